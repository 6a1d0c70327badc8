/*
 * Scoring: the class-1 probabilities of test cases against a fitted state
 * (train.cpp), from dense or sparse newdata.
 *
 * The mathematics. At alpha point a, a test case x taken as class c has the
 * log joint weight
 *
 *     J_c[a] = joint_start[a] + sum_i T[pair i, x_i, c, a],
 *
 * T the stored theta sum of the feature's pair for its test value (a value
 * other than 1 counts as 0). Written from the all-zeros case,
 *
 *     J_c[a] = base[c, a] + D_c[a],  D_c[a] = sum_{i : x_i = 1} one_diff[pair i, c, a]
 *                                             + sum_{i : x_i NA} na_diff[pair i, c, a],
 *
 * base[c, a] = joint_start[a] + sum_i T[pair i, 0, c, a], one_diff[p, c,
 * a] = T[p, 1, c, a] - T[p, 0, c, a] and na_diff[p, c, a] = S[p, a] - T[p,
 * 0, c, a], S the pair's training theta sum, all formed once at training
 * (base as a compensated sum, terms.cpp). A missing value (NA) thus makes
 * its feature add S, the same for both classes: the predictive
 * probabilities of its 0 and its 1 sum to one, and integrating the value
 * out drops the feature from the case's likelihood. A case then costs 2
 * n_alpha additions per one or missing value it holds, however many
 * features the fit has. With the class weights n_c + 1,
 *
 *     A_c = log(n_c + 1) + log sum_a exp(J_c[a]),
 *     prob1 = 1 / (exp(A0 - A1) + 1),  prob0 = 1 / (exp(A1 - A0) + 1),
 *     link = A1 - A0.
 *
 * The order. Each D_c[a] starts from 0 and adds the differences of the
 * case's ones and missing values in increasing feature order, one at a
 * time; then J_c[a] = base[c, a] + D_c[a], and the log-sum-exps run over the alpha points
 * in order (primitives.cpp). The ones' sum, far smaller than the baseline, and the nearly
 * exact baseline keep J_c[a] within a few units in the last place of its exact value. A
 * dense matrix is scanned for its ones and goes the same way as a sparse one, so dense
 * and sparse newdata give the same bits, and so does any number of threads: every J_c[a]
 * of a case is formed by one thread. This order differs from that of the .C entries (one
 * stored sum per feature, predict_entries.cpp), which round at every feature at the size
 * of the whole sum: the differential tests against the literal transcription
 * (tests/cpp/oracle_predict.cpp) hold the class-1 probability within 1e-12, and the link
 * within 1e-9 (1 + |link|), of the transcription's terms summed in extended precision,
 * and the probability within 1e-12 of the transcription's own beyond the rounding its
 * sums may have.
 *
 * The work. Cases are split into ranges and the 2 n_alpha running sums of
 * a case into lane groups; a unit of work is one range over one lane
 * group, and units run on the threads. With many cases every unit holds
 * all lanes and a range's cases finish in their unit; with few cases
 * (fewer ranges of at least MIN_RANGE cases than four per thread) the lanes
 * are split too, the running sums of all cases stand in one shared array
 * and each case finishes after its last unit. Inside a unit, a block of
 * cases is read feature by feature in increasing order (a dense column's
 * part, or a sparse column from a cursor that moves down the block's rows);
 * each one found appends the feature's pair to its case's list (a missing
 * value, looked for only when the cases may hold one, appends the pair's
 * complement ~p, which points into na_diff), and a full list (and every
 * list at the end of the block) is added into the case's running sums by
 * the kernel: per lane a register sum that takes the list's differences in
 * order. The lanes of a sum are independent, so the kernel has a portable
 * form and, on x86-64 processors that have them, a form on 256-bit AVX2
 * vectors, chosen at run time (__builtin_cpu_supports): both make the same
 * additions (no fused multiply-add; -ffp-contract=off).
 * The .C entries add their stored sums through the same kernel (add_rows).
 *
 * The memory a run takes is stated in footprint.cpp (scoring_bytes): the
 * outputs, per thread a block of B = DENSE_BLOCK = 128 dense cases or B =
 * SPARSE_BLOCK = 2048 sparse ones (every block of sparse cases looks at
 * every column, whose next entry is seldom in a cache, so sparse blocks are
 * large) with their lists of LIST places, and the running sums of every
 * case when so few cases split the lanes.
 *
 * Threads and interrupts: runner.h; between chunks of units the main
 * thread checks for a user interrupt. Scratch comes from std::vector,
 * allocated before the parallel part; a run that throws returns a status.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine.h"
#include "halvorquinte.h"
#include "runner.h"

namespace engine
{

namespace
{

/* Cases read together (dense, sparse), places a case's list holds, the
 * fewest cases of a range, and the fewest lanes of a lane group. */
const std::ptrdiff_t DENSE_BLOCK = 128;
const std::ptrdiff_t SPARSE_BLOCK = 2048;
const std::ptrdiff_t LIST = 32;
const std::ptrdiff_t MIN_RANGE = 8;
const std::ptrdiff_t MIN_LANES = 8;

/* R's NA of an integer or logical value, the smallest int. */
const int NA_INT = INT_MIN;

/* The kernel: the running sums joint[e0 .. e1) of one case take, one after
 * the other, the differences one_diff[pairs[q] stride + e] of its list
 * (with missing values, na_diff[~pairs[q] stride + e] for pairs[q] < 0). */
struct KernelCall {
    double *joint;
    const int *pairs;
    std::ptrdiff_t n, stride, e0, e1;
    const double *one_diff;
    const double *na_diff;
};

#if defined(__GNUC__)
#define HQ_INLINE inline __attribute__((always_inline))
#else
#define HQ_INLINE inline
#endif

#if defined(__GNUC__) && !defined(__clang__)
#define HQ_UNROLL _Pragma("GCC unroll 16")
#elif defined(__clang__)
#define HQ_UNROLL _Pragma("unroll")
#else
#define HQ_UNROLL
#endif

/* The row of the list's entry r: one_diff's row r, or (with missing
 * values) na_diff's row ~r for r < 0. */
template <bool Missing>
HQ_INLINE const double *row_of(const KernelCall &k, int r, std::ptrdiff_t e)
{
    if (Missing && r < 0) return k.na_diff + (std::ptrdiff_t)(~r) * k.stride + e;
    return k.one_diff + (std::ptrdiff_t)r * k.stride + e;
}

/* N lanes from e on: N register sums, each adding the list's terms in
 * order (the loops over the lanes unrolled, so that the sums stay in
 * registers and the compiler may pack them into vectors). */
template <int N, bool Missing>
HQ_INLINE void add_lanes(const KernelCall &k, std::ptrdiff_t e)
{
    double s[N];
    HQ_UNROLL
    for (int j = 0; j < N; ++j)
        s[j] = k.joint[e + j];
    for (std::ptrdiff_t q = 0; q < k.n; ++q) {
        const double *d = row_of<Missing>(k, k.pairs[q], e);
        HQ_UNROLL
        for (int j = 0; j < N; ++j)
            s[j] = s[j] + d[j];
    }
    HQ_UNROLL
    for (int j = 0; j < N; ++j)
        k.joint[e + j] = s[j];
}

template <bool Missing> HQ_INLINE void add_list_body(const KernelCall &k)
{
    std::ptrdiff_t e = k.e0;
    for (; e + 16 <= k.e1; e += 16)
        add_lanes<16, Missing>(k, e);
    for (; e + 4 <= k.e1; e += 4)
        add_lanes<4, Missing>(k, e);
    for (; e < k.e1; ++e)
        add_lanes<1, Missing>(k, e);
}

template <bool Missing> void add_list_portable(const KernelCall &k)
{
    add_list_body<Missing>(k);
}

typedef void (*Kernel)(const KernelCall &);

#if defined(__GNUC__) && defined(__x86_64__)
template <bool Missing>
__attribute__((target("avx2"))) void add_list_avx2(const KernelCall &k)
{
    add_list_body<Missing>(k);
}

/* The kernel for this processor, reading na_diff when missing is set. */
Kernel choose_kernel(bool missing)
{
    if (__builtin_cpu_supports("avx2"))
        return missing ? add_list_avx2<true> : add_list_avx2<false>;
    return missing ? add_list_portable<true> : add_list_portable<false>;
}
#else
Kernel choose_kernel(bool missing)
{
    return missing ? add_list_portable<true> : add_list_portable<false>;
}
#endif

/* One thread's scratch: the running sums of a block (when the lanes are
 * not split), per case of the block its list and its length, and for
 * sparse newdata a cursor into each column. */
struct ScoreScratch {
    std::vector<double> joint;
    std::vector<int> pairs, n_listed, cursor;
    ScoreScratch(std::ptrdiff_t block, std::ptrdiff_t width, bool own_joint,
                 std::ptrdiff_t n_cursor)
        : joint(own_joint ? block * width : 0), pairs(block * LIST), n_listed(block),
          cursor(n_cursor)
    {
    }
};

/* A unit of work: the cases [t0, t1) over the lanes [e0, e1). */
struct ScoreUnit {
    std::ptrdiff_t t0, t1, e0, e1;
};

/* What every unit reads, and where it writes. */
struct ScoreContext {
    const ScoreModel *m;
    std::ptrdiff_t width; /* 2 n_alpha */
    std::ptrdiff_t block; /* cases read together */
    double *shared_joint; /* n_test x width when the lanes are split, else null */
    const ScoreOutput *out;
    Kernel kernel;
};

/* A block of cases [b0, b0 + nb) being read: its running sums (case k's at
 * k width) and lists. */
struct Block {
    const ScoreContext *ctx;
    const ScoreUnit *unit;
    double *joint;
    ScoreScratch *s;
    std::ptrdiff_t b0, nb;

    void add_list(std::ptrdiff_t k) const
    {
        KernelCall call = {joint + k * ctx->width,
                           s->pairs.data() + k * LIST,
                           s->n_listed[k],
                           ctx->width,
                           unit->e0,
                           unit->e1,
                           ctx->m->one_diff,
                           ctx->m->na_diff};
        ctx->kernel(call);
        s->n_listed[k] = 0;
    }

    /* Case b0 + k holds a one at a feature of pair p (or, for an entry ~p,
     * a missing value). */
    void one_at(std::ptrdiff_t k, int p) const
    {
        int &n = s->n_listed[k];
        s->pairs[k * LIST + n] = p;
        if (++n == LIST) add_list(k);
    }
};

/* A dense value's kind: a one, or a missing value (NA_INTEGER for ints, a
 * NaN for doubles). */
inline bool is_one(int x)
{
    return x == 1;
}
inline bool is_one(double x)
{
    return x == 1.0;
}
inline bool is_missing(int x)
{
    return x == NA_INT;
}
inline bool is_missing(double x)
{
    return std::isnan(x);
}

/* The ones (and, with missing set, the missing values) of the block's
 * cases in the column at v, one case every stride values. */
template <class T>
void read_column(const T *v, std::ptrdiff_t stride, int p, bool missing, const Block &b)
{
    if (missing) {
        for (std::ptrdiff_t k = 0; k < b.nb; ++k) {
            T x = v[k * stride];
            if (is_one(x))
                b.one_at(k, p);
            else if (is_missing(x))
                b.one_at(k, ~p);
        }
    } else {
        for (std::ptrdiff_t k = 0; k < b.nb; ++k)
            if (is_one(v[k * stride])) b.one_at(k, p);
    }
}

/* The ones of the block among the dense cases, feature after feature; with
 * missing values, their entries too. */
void read_ones(const DenseCases &cases, const Block &b)
{
    const ScoreModel &m = *b.ctx->m;
    for (std::ptrdiff_t i = 0; i < m.n_feature; ++i) {
        std::ptrdiff_t e = b.b0 * cases.case_stride + i * cases.feature_stride;
        int p = m.pair_of[i];
        if (cases.ints != nullptr)
            read_column(cases.ints + e, cases.case_stride, p, cases.missing, b);
        else
            read_column(cases.doubles + e, cases.case_stride, p, cases.missing, b);
    }
}

/* The same among sparse cases; each column's cursor stands at its first
 * entry of a row at or after b0. */
void read_ones(const SparseCases &cases, const Block &b)
{
    const ScoreModel &m = *b.ctx->m;
    int *cursor = b.s->cursor.data();
    const std::ptrdiff_t b1 = b.b0 + b.nb;
    for (std::ptrdiff_t i = 0; i < m.n_feature; ++i) {
        std::ptrdiff_t c = cursor[i], end = cases.col_ptr[i + 1];
        for (; c < end && cases.row_idx[c] < b1; ++c) {
            if (cases.values == nullptr || cases.values[c] == 1.0)
                b.one_at(cases.row_idx[c] - b.b0, m.pair_of[i]);
            else if (cases.missing && std::isnan(cases.values[c]))
                b.one_at(cases.row_idx[c] - b.b0, ~m.pair_of[i]);
        }
        cursor[i] = (int)c;
    }
}

/* Before a unit of sparse cases from t0: each column's cursor at its first
 * row at or after t0. */
void start_cursors(const SparseCases &cases, std::ptrdiff_t n_feature, std::ptrdiff_t t0,
                   ScoreScratch &s)
{
    for (std::ptrdiff_t i = 0; i < n_feature; ++i) {
        const int *first = cases.row_idx + cases.col_ptr[i];
        const int *last = cases.row_idx + cases.col_ptr[i + 1];
        if (t0 > 0) first = std::lower_bound(first, last, (int)t0);
        s.cursor[i] = (int)(first - cases.row_idx);
    }
}

void start_cursors(const DenseCases &, std::ptrdiff_t, std::ptrdiff_t, ScoreScratch &) {}

/* The end of case t: its class scores base + ones into joint, then
 * finish_case. */
void finish_from_base(const ScoreModel &m, double *joint, std::ptrdiff_t t,
                      const ScoreOutput &out)
{
    for (std::ptrdiff_t e = 0; e < 2 * (std::ptrdiff_t)m.n_alpha; ++e)
        joint[e] = m.base[e] + joint[e];
    finish_case(m.n_alpha, m.n0, m.n1, joint, t, out);
}

/* One unit on one thread. */
template <class Cases>
void score_unit(const ScoreContext &ctx, const Cases &cases, const ScoreUnit &u,
                ScoreScratch &s)
{
    const ScoreModel &m = *ctx.m;
    const std::ptrdiff_t width = ctx.width;
    start_cursors(cases, m.n_feature, u.t0, s);
    for (std::ptrdiff_t b0 = u.t0; b0 < u.t1; b0 += ctx.block) {
        Block b = {&ctx, &u, nullptr, &s, b0, std::min(ctx.block, u.t1 - b0)};
        b.joint =
            ctx.shared_joint != nullptr ? ctx.shared_joint + b0 * width : s.joint.data();
        for (std::ptrdiff_t k = 0; k < b.nb; ++k) {
            for (std::ptrdiff_t e = u.e0; e < u.e1; ++e)
                b.joint[k * width + e] = 0.0;
            s.n_listed[k] = 0;
        }
        read_ones(cases, b);
        for (std::ptrdiff_t k = 0; k < b.nb; ++k)
            if (s.n_listed[k] > 0) b.add_list(k);
        if (ctx.shared_joint == nullptr)
            for (std::ptrdiff_t k = 0; k < b.nb; ++k)
                finish_from_base(m, b.joint + k * width, b0 + k, *ctx.out);
    }
}

/* How the work is cut. */
struct ScorePlan {
    int threads;
    std::ptrdiff_t range, n_range; /* cases per range, and ranges */
    std::ptrdiff_t lanes, n_lane;  /* lanes per group, and groups */
    std::ptrdiff_t per_chunk;      /* units between two checks for an interrupt */
};

/* Additions of a unit of work, about 5 ms, and of a chunk of units between
 * two checks for an interrupt, per thread, about 0.1 s. */
const double UNIT_WORK = 1e7;
const double CHUNK_WORK = 2e8;
/* The least work, about 2 ms, that repays one more thread of a run. */
const double THREAD_WORK = 4e6;

/* The rough work of one case: a look at every feature, and the additions
 * of its ones. */
double case_work(const ScoreModel &m, double ones_per_case)
{
    return (double)m.n_feature + ones_per_case * 2.0 * m.n_alpha;
}

/* The same among sparse cases, which look at every column once a block. */
double sparse_case_work(const ScoreModel &m, double ones_per_case)
{
    return (double)m.n_feature / (double)SPARSE_BLOCK + ones_per_case * 2.0 * m.n_alpha;
}

/* Additions of a unit of sparse cases, about 0.2 s; and the additions that
 * one step of a unit's search of a column for its first row costs, most
 * steps being cache misses (some 50), times 20, so that the search of every
 * column takes at most about 5% of a unit (measured: 9 ms a unit on 2e4
 * columns of 1000 entries). */
const double SPARSE_UNIT_WORK = 2.5e8;
const double SPARSE_LOOK = 1000.0;

/* The cases of a unit of sparse newdata. Every unit searches every column
 * for its first row, so a sparse unit is large: the cases of a thread, cut
 * to units of about SPARSE_UNIT_WORK when they do more, so that the main
 * thread checks for an interrupt within about a second; but never fewer
 * than a block, nor than the cases that keep the search a small share of
 * the unit's work. work_scale scales all three (tests run units of one
 * case). */
std::ptrdiff_t sparse_range(const ScoreModel &m, std::ptrdiff_t n_test,
                            double ones_per_case, std::ptrdiff_t range, double work_scale)
{
    const double work = sparse_case_work(m, ones_per_case);
    const double per_column =
        ones_per_case * (double)n_test / std::max(1.0, (double)m.n_feature);
    const double search = (double)m.n_feature * std::log2(2.0 + per_column);
    const double most = SPARSE_UNIT_WORK / work;
    const double fewest = SPARSE_LOOK * search / work;
    const double cap =
        work_scale * std::max(std::max(most, fewest), (double)SPARSE_BLOCK);
    if (cap < (double)range) {
        /* The thread's cases in equal parts, so that every thread has as
         * many units of the same size and none waits for another's last. */
        const double parts = std::ceil((double)range / std::max(1.0, cap));
        range = (std::ptrdiff_t)std::ceil((double)range / parts);
    }
    return range;
}

/* The cut of the work. Dense ranges hold a quarter of the cases a thread,
 * at least MIN_RANGE and at most UNIT_WORK, so that chunks between checks
 * for an interrupt stay short. Every unit of sparse cases looks at every
 * column (to find its first row there, and once a block), so a sparse
 * range holds the cases of a thread, cut by sparse_range to units of
 * bounded work. With few cases (fewer than 4 MIN_RANGE
 * a thread) the lanes are split into groups, as many as keep each unit's
 * additions at least four times its look at the columns. */
ScorePlan plan_of(const ScoreModel &m, std::ptrdiff_t n_test, double ones_per_case,
                  bool sparse, const RunControl &run)
{
    ScorePlan plan;
    const std::ptrdiff_t width = 2 * (std::ptrdiff_t)m.n_alpha;
    double work = case_work(m, ones_per_case);
    plan.threads = threads::thread_count_for_work(run.threads, (double)n_test * work,
                                                  THREAD_WORK * run.work_scale);
    std::ptrdiff_t most = (std::ptrdiff_t)(UNIT_WORK * run.work_scale / work);
    const std::ptrdiff_t per_thread = sparse ? 1 : 4;
    std::ptrdiff_t range =
        (n_test + per_thread * plan.threads - 1) / (per_thread * plan.threads);
    range = std::max(range, MIN_RANGE);
    if (sparse)
        range = sparse_range(m, n_test, ones_per_case, range, run.work_scale);
    else
        range = std::min(range, most);
    range = std::max<std::ptrdiff_t>(1, range);
    plan.range = range;
    plan.n_range = (n_test + range - 1) / range;
    plan.n_lane = 1;
    plan.lanes = width;
    if (plan.threads > 1 && plan.n_range < 4 * plan.threads &&
        n_test < 4 * plan.threads * MIN_RANGE && width > MIN_LANES) {
        std::ptrdiff_t groups = (4 * plan.threads + plan.n_range - 1) / plan.n_range;
        groups = std::min(groups, width / MIN_LANES);
        double adds = (double)range * ones_per_case * (double)width;
        double look = (double)m.n_feature * (sparse ? 1.0 : (double)range);
        while (groups > 1 && adds / (double)groups < 4.0 * look)
            --groups;
        std::ptrdiff_t lanes = (width + groups - 1) / groups;
        plan.lanes = (lanes + 3) / 4 * 4;
        plan.n_lane = (width + plan.lanes - 1) / plan.lanes;
    }
    double unit_work = (double)range * work * (double)plan.lanes / (double)width;
    std::ptrdiff_t per_chunk =
        (std::ptrdiff_t)((double)plan.threads * CHUNK_WORK * run.work_scale / unit_work);
    per_chunk = std::max<std::ptrdiff_t>(per_chunk, plan.threads);
    /* Whole ranges per chunk, so that every case of a chunk can finish. */
    plan.per_chunk = (per_chunk + plan.n_lane - 1) / plan.n_lane * plan.n_lane;
    return plan;
}

/* Dense newdata: the ones of a case taken as a tenth of the features. */
double ones_per_case(const DenseCases &cases)
{
    return 0.1 * (double)cases.n_feature;
}

template <class Cases> std::ptrdiff_t cursors_needed(const Cases &, std::ptrdiff_t)
{
    return 0;
}

template <> std::ptrdiff_t cursors_needed(const SparseCases &, std::ptrdiff_t n_feature)
{
    return n_feature;
}

template <class Cases>
Status score_all(const ScoreModel &m, const Cases &given, double ones,
                 const RunControl &run, const ScoreOutput &out)
{
    /* Missing values are looked for only where the model has their terms. */
    Cases cases = given;
    cases.missing = given.missing && m.na_diff != nullptr;
    const std::ptrdiff_t n_test = cases.n_test, width = 2 * (std::ptrdiff_t)m.n_alpha;
    if (n_test < 1) return Status::done;
    const ScorePlan plan = plan_of(m, n_test, ones, cursors_needed(cases, 1) > 0, run);

    const std::ptrdiff_t n_unit = plan.n_range * plan.n_lane;
    int n_thread = (int)std::min<std::ptrdiff_t>(plan.threads, n_unit);
    const bool split = plan.n_lane > 1;

    std::vector<double> shared(split ? n_test * width : 0);
    std::vector<ScoreScratch> scratch;
    scratch.reserve(n_thread);
    const bool sparse = cursors_needed(cases, 1) > 0;
    const std::ptrdiff_t block =
        std::min(plan.range, sparse ? SPARSE_BLOCK : DENSE_BLOCK);
    for (int t = 0; t < n_thread; ++t)
        scratch.emplace_back(block, width, !split, cursors_needed(cases, m.n_feature));
    ScoreContext ctx = {&m,    width,
                        block, split ? shared.data() : nullptr,
                        &out,  choose_kernel(cases.missing)};

    /* Unit k: range k / n_lane over lane group k % n_lane. */
    auto unit_of = [&plan, n_test, width](std::ptrdiff_t k) {
        std::ptrdiff_t r = k / plan.n_lane, q = k % plan.n_lane;
        ScoreUnit u = {r * plan.range, std::min(n_test, (r + 1) * plan.range),
                       q * plan.lanes, std::min(width, (q + 1) * plan.lanes)};
        return u;
    };
    std::ptrdiff_t k0 = 0;
    auto more = [&k0, n_unit] { return k0 < n_unit; };
    auto chunk = [&] {
        const std::ptrdiff_t k1 = std::min(n_unit, k0 + plan.per_chunk);
        runner::for_each_unit(k0, k1, n_thread, [&](std::ptrdiff_t k, int t) {
            score_unit(ctx, cases, unit_of(k), scratch[t]);
        });
        if (split) {
            std::ptrdiff_t t0 = unit_of(k0).t0, t1 = unit_of(k1 - 1).t1;
            for (std::ptrdiff_t t = t0; t < t1; ++t)
                finish_from_base(m, shared.data() + t * width, t, out);
        }
        k0 = k1;
        return true;
    };
    if (runner::run_chunks(run.check_interrupts, more, chunk) == runner::End::interrupted)
        return Status::interrupted;
    return Status::done;
}

} // namespace

void add_rows(double *joint, const int *rows, std::ptrdiff_t n, std::ptrdiff_t stride,
              std::ptrdiff_t width, const double *terms)
{
    KernelCall call = {joint, rows, n, stride, 0, width, terms, nullptr};
    choose_kernel(false)(call);
}

void finish_case(int n_alpha, int n0, int n1, const double *joint, std::ptrdiff_t t,
                 const ScoreOutput &out)
{
    double a0 = std::log((double)((std::int64_t)n0 + 1)) + log_sum_exp(n_alpha, joint);
    double a1 =
        std::log((double)((std::int64_t)n1 + 1)) + log_sum_exp(n_alpha, joint + n_alpha);
    if (out.prob1 != nullptr) out.prob1[t] = 1.0 / (std::exp(a0 - a1) + 1.0);
    if (out.prob0 != nullptr) out.prob0[t] = 1.0 / (std::exp(a1 - a0) + 1.0);
    if (out.link != nullptr) out.link[t] = a1 - a0;
}

Status score_dense(const ScoreModel &model, const DenseCases &cases,
                   const RunControl &run, const ScoreOutput &out)
{
    return run_or_status(
        [&] { return score_all(model, cases, ones_per_case(cases), run, out); },
        run.failure);
}

Status score_sparse(const ScoreModel &model, const SparseCases &cases,
                    const RunControl &run, const ScoreOutput &out)
{
    const double ones =
        cases.n_test > 0 ? (double)cases.col_ptr[model.n_feature] / (double)cases.n_test
                         : 0.0;
    return run_or_status([&] { return score_all(model, cases, ones, run, out); },
                         run.failure);
}

} // namespace engine
