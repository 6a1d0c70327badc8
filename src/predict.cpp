/*
 * Prediction: the two-class beta-binomial log marginal of one feature, the
 * prediction engine in its two parts (training into a compact fitted state,
 * scoring of test cases against that state), and the two .C entries built
 * on them.
 *
 * The model. For a binary feature, each class c has its own probability of a
 * one, with prior Beta(a, b), a = alpha theta, b = (1 - theta) alpha. A
 * sequence of n values with s ones and f zeros then has the marginal
 * probability B(s + a, f + b) / B(a, b); with a + b = alpha, its log is
 *
 *     lgamma(s + a) + lgamma(f + b) - lgamma(a) - lgamma(b)
 *         + lgamma(alpha) - lgamma(n + alpha).
 *
 * urn1 returns the sum over both classes of the theta-dependent part; the
 * rest, 2 lgamma(alpha) - lgamma(n0 + alpha) - lgamma(n1 + alpha), is the
 * same for every feature and grid point and is added once per alpha point.
 * At theta exactly 0 (or 1) one of a, b is 0, a pole of lgamma; urn1 returns
 * the limit there, and LOG_ZERO when the counts cannot occur.
 *
 * Theta belongs to each feature and is integrated with constant weight over
 * theta_range; alpha takes the points of a grid with prior log weights. Each
 * theta integral is taken by Simpson's rule in the variable u of the power
 * transform theta = T(u) centred on the feature's pooled frequency of ones,
 * so that the grid crowds where the integrand is largest; the log of T'(u)
 * enters each term. In log space, per alpha point a,
 *
 *     log_post_alpha[a] = log_prior_alpha[a] + n_feature alpha_const[a]
 *                         + sum_i log sum_l exp(log_integrand[a, l, i] + w(l)),
 *
 * with w(l) the log Simpson weight (the common factor step/3 is left out),
 * normalised so that the exponentials sum to one. A test case x is scored
 * for each class c by the same sums with each term multiplied by the
 * predictive probability of x_i given the class-c counts at (alpha, theta),
 *
 *     p_c = (count_c + alpha theta) / (n_c + alpha),
 *
 * and the class weights n_c + 1 enter before the two are compared:
 *
 *     pred_prob = 1 / (exp(A0 - A1) + 1),  A_c = log(n_c + 1) + log sum_a exp(J_c[a]).
 *
 * Every sum is formed from the same operands in the same order as these
 * formulas state, so each result is fixed to the last bit: the engine stays
 * equal, bit for bit, to the literal transcription in the test tree
 * (tests/cpp/oracle_predict.cpp), which the differential tests hold it to.
 * A grid theta that rounding in the transform puts a hair outside [0, 1]
 * (near an end of a range that touches 0 or 1) is set back to that end: a
 * negative theta would make p_c negative and its log NaN.
 *
 * Sharing the work. Everything a feature contributes is a function of its
 * two counts, and the grid of its pooled count alone. So the features are
 * sorted by (pooled count, count0); each distinct pooled count (a group)
 * builds one grid, and at each (alpha, theta) takes lgamma(a), lgamma(b)
 * once and lgamma(k + a), lgamma(k + b) once per distinct count k among its
 * pairs; each distinct pair (count0, count1) forms its theta sums once.
 *
 * The fitted state. A test value is 1 or counts as a zero, so at each alpha
 * point, pair and class a test case's theta sum takes one of two values:
 *
 *     test_sums[((p 2 + x) 2 + c) n_alpha + a]
 *         = log sum_l exp(bern(x, p_c[a, l, p]) + log_integrand[a, l, p] + w(l)),
 *
 * and the training sum pair_sums[p n_alpha + a] = log sum_l exp(log_integrand
 * [a, l, p] + w(l)). Training computes these 5 n_alpha n_pair sums group by
 * group, with per group a scratch of n_theta x (pairs of the group) for the
 * log integrand and the two predictive probabilities; then, on one thread,
 * log_post_alpha[a] adds pair_sums of each feature's pair in increasing
 * feature order. Scoring starts J_c[a] from joint_start[a] = n_feature
 * alpha_const[a] + log_prior_alpha[a] and adds, feature by feature in
 * increasing order, the stored sum of the feature's pair and test value: two
 * additions per alpha point and feature, no lgamma, log or exp but in the
 * two sums over the alpha grid. The cases x features matrix is read as R
 * stores it, features outside and a block of cases inside; each case keeps
 * its own running sums, so the order of its additions is unchanged.
 *
 * Memory, in bytes, beyond the inputs (n_a alpha points, n_f features, n_p
 * distinct pairs, n_g pooled counts, g_max the most pairs of one pooled
 * count, n_t = 2 n_half + 1 grid points, T threads, n_test test cases):
 *
 *     training  8 (5 n_a n_p + 2 n_a + n_t) + 12 n_f + 80 n_p + 48 n_g
 *               + T 8 (n_t (3 g_max + 3) + 5 g_max)
 *     scoring   24 n_test + T 64 (16 n_a + 1025)
 *
 * the fitted state (5 n_a n_p doubles of theta sums) and the outputs
 * included; n_g <= n_p. Training holds per thread the scratch of one group
 * (n_t x its pairs, three times); scoring per thread the running sums of a
 * block of 64 cases and the places of a chunk of 128 features for each. The
 * .Call entry of scoring reads newdata where R holds it, dense or sparse.
 * predict_int_c takes both, with no workspace of n_feature x n_theta x
 * n_alpha; predict_int fills its five workspaces as before.
 *
 * Threads. Training runs in parallel over units of work (a run of whole
 * groups, or one group and a run of its alpha points), each writing only
 * its own pairs' sums; scoring over blocks of test cases, each writing only
 * its own cases. No sum whose order fixes a bit is split: each theta sum is
 * formed by one thread, the sums over the features into log_post_alpha after
 * the parallel part on one thread, each case's running sums by one thread.
 * So results are identical for every number of threads. A worker calls no R
 * function that can reach R's interpreter: the transform's R_pow and
 * R_pow_di, and the C library's log and exp, are pure arithmetic, and so is
 * Rf_lgammafn except that it may warn (which calls R) for an argument that
 * is not a NaN and lies outside [2.3e-308, 2.5e305]: below (negative ones
 * included, where it may report lost precision) and above. A worker checks
 * every argument before it calls Rf_lgammafn; on the first outside that
 * range it stops and flags the run, which is then done again on the main
 * thread alone. There such an argument goes to Rf_lgammafn inside
 * R_ToplevelExec, so that a warning made an error (options(warn = 2))
 * cannot jump over a C++ destructor: the run ends and the entry reports the
 * error after everything is freed. All scratch is allocated before the
 * parallel part, one set per thread. Between chunks of units and of blocks
 * of cases the main thread checks for a user interrupt (R_CheckUserInterrupt
 * inside R_ToplevelExec, so that the jump it makes stays there); the run
 * then returns, destructors run, and the entry raises the interrupt. The
 * .C entries run on one thread and do not check.
 *
 * Nothing is validated by the .C entries. Two calls would read an empty
 * array and return at once with every output untouched: n_alpha < 1, and
 * n_theta < 1 with at least one feature; predict_int_c returns at once too
 * when its grid of 2 n_half + 1 points has no int count. A count of
 * features below 1 has no feature and no grid. Element counts, indices and
 * the counts of zeros n_c - count_c are formed in 64 bits. Scratch comes
 * from std::vector; when memory runs out the entry raises an R error after
 * the vectors are freed.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <R_ext/Error.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include "engine.h"
#include "halvorquinte.h"
#include "r_math.h"

double urn1(double alpha, double theta, int ones0, int zeros0, int ones1, int zeros1)
{
    if (theta == 0.0) {
        /* Beta(0, alpha): every value is a zero. */
        if (ones0 != 0 || ones1 != 0) return LOG_ZERO;
        double g = Rf_lgammafn(alpha);
        return Rf_lgammafn((double)zeros0 + alpha) + Rf_lgammafn((double)zeros1 + alpha) -
               (g + g);
    }
    if (theta == 1.0) {
        /* Beta(alpha, 0): every value is a one. */
        if (zeros0 != 0 || zeros1 != 0) return LOG_ZERO;
        double g = Rf_lgammafn(alpha);
        return Rf_lgammafn((double)ones0 + alpha) + Rf_lgammafn((double)ones1 + alpha) -
               (g + g);
    }

    double a = alpha * theta;
    double b = (1.0 - theta) * alpha;
    double ga = Rf_lgammafn(a);
    double gb = Rf_lgammafn(b);
    return Rf_lgammafn((double)ones1 + a) + Rf_lgammafn((double)ones0 + a) +
           Rf_lgammafn((double)zeros0 + b) + Rf_lgammafn((double)zeros1 + b) - (ga + ga) -
           (gb + gb);
}

namespace engine
{

/* ---- Log-gamma away from R's interpreter. ---- */

/* Where Rf_lgammafn is pure arithmetic: NaN, or a value in [2.3e-308,
 * 2.5e305], clear of the underflow and overflow bounds at which R's
 * lgammafn may warn, and of the negative arguments near which it reports
 * lost precision. */
static bool quiet_lgamma_argument(double x)
{
    return (x >= 2.3e-308 && x <= 2.5e305) || std::isnan(x);
}

/* What a run's log-gamma calls met: on a worker, an argument outside the
 * quiet range (the run is redone on the main thread); on the main thread, an
 * R error raised inside lgamma (a warning made an error). */
struct LgammaGuard {
    bool on_worker = false;
    bool unsafe = false;
    bool failed = false;
};

struct LgammaCall {
    double x, value;
};

static void call_lgamma(void *data)
{
    LgammaCall *c = static_cast<LgammaCall *>(data);
    c->value = Rf_lgammafn(c->x);
}

/* Rf_lgammafn(x), the same value; outside the quiet range it is taken on the
 * main thread inside R_ToplevelExec, and not at all on a worker. */
static double lgamma_of(double x, LgammaGuard &guard)
{
    if (quiet_lgamma_argument(x)) return Rf_lgammafn(x);
    if (guard.on_worker) {
        guard.unsafe = true;
        return std::numeric_limits<double>::quiet_NaN();
    }
    LgammaCall c = {x, std::numeric_limits<double>::quiet_NaN()};
    if (!R_ToplevelExec(call_lgamma, &c)) guard.failed = true;
    return c.value;
}

static void check_interrupt_once(void *)
{
    R_CheckUserInterrupt();
}

/* Whether the user asked to interrupt; on the main thread only. */
static bool interrupt_pending()
{
    return !R_ToplevelExec(check_interrupt_once, nullptr);
}

static int thread_index()
{
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;
#endif
}

/* The number of threads a run can use: 1 without OpenMP. */
static int usable_threads(int threads)
{
#ifdef _OPENMP
    return threads > 1 ? threads : 1;
#else
    (void)threads;
    return 1;
#endif
}

/* ---- Small helpers. ---- */

/* Log Simpson weight of grid point l of n_theta: log 1 at both ends, log 4 at
 * odd l, log 2 at even l. */
static double simpson_log_weight(std::ptrdiff_t l, std::ptrdiff_t n_theta)
{
    if (l == 0 || l == n_theta - 1) return 0.0;
    return (double)(l % 2 + 1) * M_LN2;
}

/* Theta is a probability: undo rounding that puts it outside [0, 1]. */
static double clamp_theta(double theta)
{
    if (theta < 0.0) return 0.0;
    if (theta > 1.0) return 1.0;
    return theta;
}

/* The number of zeros n - count of a feature among the n cases of a class,
 * formed in 64 bits; a difference past the int range, which no count within
 * 0..n gives, is taken as the nearest int. */
static int zeros_of(int n, int count)
{
    std::int64_t zeros = (std::int64_t)n - count;
    if (zeros > INT_MAX) return INT_MAX;
    if (zeros < INT_MIN) return INT_MIN;
    return (int)zeros;
}

/* ---- Grouping of the features by their counts. ---- */

/* The features by count pair and by pooled count (a group). Pairs are
 * numbered in the order of (pooled count, count0); the features of pair p
 * are feature_order[pair_first[p] .. pair_first[p + 1]), increasing; the
 * pairs of group g are group_begin[g] .. group_begin[g + 1] - 1. Per group,
 * the distinct numbers of ones (count0, count1) and of zeros (n0 - count0,
 * n1 - count1) among its pairs stand sorted in ones[ones_begin[g] ..
 * ones_begin[g + 1]) and zeros[...]; slots[4 p .. 4 p + 3] say where pair
 * p's ones1, ones0, zeros0 and zeros1 stand in its group's lists (counted
 * from the group's first), the four lgamma terms of urn1 in its order. */
struct FeatureGroups {
    std::ptrdiff_t n_feature = 0, n_pair = 0, n_group = 0;
    std::vector<int> feature_order, pair_of, pair_first;
    std::vector<int> pair_count0, pair_count1, group_begin;
    std::vector<int> ones, ones_begin, zeros, zeros_begin, slots;

    std::ptrdiff_t pairs_of_group(std::ptrdiff_t g) const
    {
        return group_begin[g + 1] - group_begin[g];
    }
};

static std::int64_t pooled_count(const int *count0, const int *count1, std::ptrdiff_t i)
{
    return (std::int64_t)count1[i] + count0[i];
}

/* The features sorted by pooled count, then count0, then index, numbered
 * into pairs and groups. */
static void number_pairs(std::ptrdiff_t n_feature, const int *count0, const int *count1,
                         FeatureGroups &fg)
{
    fg.n_feature = n_feature;
    fg.feature_order.resize(n_feature);
    fg.pair_of.resize(n_feature);
    for (std::ptrdiff_t i = 0; i < n_feature; ++i)
        fg.feature_order[i] = (int)i;
    std::sort(fg.feature_order.begin(), fg.feature_order.end(),
              [count0, count1](int i, int j) {
                  std::int64_t si = pooled_count(count0, count1, i);
                  std::int64_t sj = pooled_count(count0, count1, j);
                  if (si != sj) return si < sj;
                  if (count0[i] != count0[j]) return count0[i] < count0[j];
                  return i < j;
              });

    fg.pair_first.clear();
    fg.group_begin.clear();
    fg.pair_count0.clear();
    fg.pair_count1.clear();
    for (std::ptrdiff_t k = 0; k < n_feature; ++k) {
        int i = fg.feature_order[k], prev = k > 0 ? fg.feature_order[k - 1] : -1;
        bool new_group = prev < 0 || pooled_count(count0, count1, i) !=
                                         pooled_count(count0, count1, prev);
        if (new_group) fg.group_begin.push_back((int)fg.pair_first.size());
        if (new_group || count0[i] != count0[prev]) {
            fg.pair_first.push_back((int)k);
            fg.pair_count0.push_back(count0[i]);
            fg.pair_count1.push_back(count1[i]);
        }
        fg.pair_of[i] = (int)fg.pair_first.size() - 1;
    }
    fg.n_pair = (std::ptrdiff_t)fg.pair_first.size();
    fg.n_group = (std::ptrdiff_t)fg.group_begin.size();
    fg.pair_first.push_back((int)n_feature);
    fg.group_begin.push_back((int)fg.n_pair);
}

/* Where value stands in the sorted values[begin, end) that hold it, counted
 * from begin. */
static int slot_of(const std::vector<int> &values, int begin, int end, int value)
{
    return (int)(std::lower_bound(values.begin() + begin, values.begin() + end, value) -
                 (values.begin() + begin));
}

/* Per group, the distinct numbers of ones and of zeros and each pair's
 * slots in them. */
static void distinct_counts(int n0, int n1, FeatureGroups &fg)
{
    fg.ones.clear();
    fg.zeros.clear();
    fg.ones_begin.assign(fg.n_group + 1, 0);
    fg.zeros_begin.assign(fg.n_group + 1, 0);
    fg.slots.assign(4 * fg.n_pair, 0);
    for (std::ptrdiff_t g = 0; g < fg.n_group; ++g) {
        int ob = (int)fg.ones.size(), zb = (int)fg.zeros.size();
        fg.ones_begin[g] = ob;
        fg.zeros_begin[g] = zb;
        for (std::ptrdiff_t p = fg.group_begin[g]; p < fg.group_begin[g + 1]; ++p) {
            fg.ones.push_back(fg.pair_count0[p]);
            fg.ones.push_back(fg.pair_count1[p]);
            fg.zeros.push_back(zeros_of(n0, fg.pair_count0[p]));
            fg.zeros.push_back(zeros_of(n1, fg.pair_count1[p]));
        }
        std::sort(fg.ones.begin() + ob, fg.ones.end());
        fg.ones.erase(std::unique(fg.ones.begin() + ob, fg.ones.end()), fg.ones.end());
        std::sort(fg.zeros.begin() + zb, fg.zeros.end());
        fg.zeros.erase(std::unique(fg.zeros.begin() + zb, fg.zeros.end()),
                       fg.zeros.end());
        int oe = (int)fg.ones.size(), ze = (int)fg.zeros.size();
        for (std::ptrdiff_t p = fg.group_begin[g]; p < fg.group_begin[g + 1]; ++p) {
            int c0 = fg.pair_count0[p], c1 = fg.pair_count1[p];
            fg.slots[4 * p] = slot_of(fg.ones, ob, oe, c1);
            fg.slots[4 * p + 1] = slot_of(fg.ones, ob, oe, c0);
            fg.slots[4 * p + 2] = slot_of(fg.zeros, zb, ze, zeros_of(n0, c0));
            fg.slots[4 * p + 3] = slot_of(fg.zeros, zb, ze, zeros_of(n1, c1));
        }
    }
    fg.ones_begin[fg.n_group] = (int)fg.ones.size();
    fg.zeros_begin[fg.n_group] = (int)fg.zeros.size();
}

static std::ptrdiff_t features_of(int n_feature)
{
    return n_feature > 0 ? n_feature : 0;
}

std::ptrdiff_t count_pairs(int n_feature, const int *count0, const int *count1)
{
    try {
        FeatureGroups fg;
        number_pairs(features_of(n_feature), count0, count1, fg);
        return fg.n_pair;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

/* ---- Training. ---- */

/* A group's grid: n_theta points u = l step + u_lo, step set so that point
 * 2 n_half falls on the image of theta_range[1]. */
struct GroupGrid {
    double centre, u_lo, step;
};

/* The workspaces predict_int fills, each element of a pair's row copied to
 * every feature of the pair. */
struct Workspaces {
    double *log_integrand, *theta_grid, *log_jacobian, *pred_one0, *pred_one1;
};

/* One thread's scratch, sized for the group with the most pairs. */
struct TrainScratch {
    std::vector<double> theta, log_jacobian, point_terms;
    std::vector<double> lg_ones, lg_zeros, marginal;
    /* Per pair of the group, n_theta values each: pair q's are at q n_theta. */
    std::vector<double> integrand, one0, one1;
    LgammaGuard guard;

    TrainScratch(std::ptrdiff_t n_theta, std::ptrdiff_t most_pairs)
        : theta(n_theta), log_jacobian(n_theta), point_terms(n_theta),
          lg_ones(2 * most_pairs), lg_zeros(2 * most_pairs), marginal(most_pairs),
          integrand(n_theta * most_pairs), one0(n_theta * most_pairs),
          one1(n_theta * most_pairs)
    {
    }
};

/* What every unit of training reads, and where it writes. */
struct TrainContext {
    const TrainInput *in;
    const FeatureGroups *groups;
    const std::vector<GroupGrid> *grids;
    const double *log_weight;
    TrainOutput *out;
    const Workspaces *workspaces; /* null but for predict_int */
};

/* Training work that one thread does at a time: the groups [g_begin, g_end)
 * over the alpha points [a_begin, a_end). */
struct TrainUnit {
    std::ptrdiff_t g_begin, g_end, a_begin, a_end;
};

/* Group g's theta and log T'(u) at its n_theta grid points. */
static void lay_grid(const TrainContext &ctx, std::ptrdiff_t g, double *theta,
                     double *log_jacobian)
{
    const GroupGrid &grid = (*ctx.grids)[g];
    int order = ctx.in->order;
    for (std::ptrdiff_t l = 0; l < ctx.in->n_theta; ++l) {
        double u = (double)l * grid.step + grid.u_lo;
        theta[l] = clamp_theta(tfm_unif(u, grid.centre, order));
        log_jacobian[l] = std::log(tfm_unif_dir(u, grid.centre, order));
    }
}

/* urn1 at theta exactly 0 or 1, through the guarded log-gamma. */
static double end_marginal(double al, double th, int ones0, int zeros0, int ones1,
                           int zeros1, LgammaGuard &guard)
{
    if (th == 0.0) {
        if (ones0 != 0 || ones1 != 0) return LOG_ZERO;
        double g = lgamma_of(al, guard);
        return lgamma_of((double)zeros0 + al, guard) +
               lgamma_of((double)zeros1 + al, guard) - (g + g);
    }
    if (zeros0 != 0 || zeros1 != 0) return LOG_ZERO;
    double g = lgamma_of(al, guard);
    return lgamma_of((double)ones0 + al, guard) + lgamma_of((double)ones1 + al, guard) -
           (g + g);
}

/* urn1(al, th, count0, n0 - count0, count1, n1 - count1) for every pair of
 * group g, into s.marginal: inside (0, 1) each lgamma value is taken once
 * per distinct argument and the four terms added in urn1's order. */
static void group_marginals(const TrainContext &ctx, std::ptrdiff_t g, double al,
                            double th, TrainScratch &s)
{
    const FeatureGroups &fg = *ctx.groups;
    const std::ptrdiff_t p_begin = fg.group_begin[g], p_end = fg.group_begin[g + 1];
    if (th == 0.0 || th == 1.0) {
        for (std::ptrdiff_t p = p_begin; p < p_end; ++p) {
            int c0 = fg.pair_count0[p], c1 = fg.pair_count1[p];
            s.marginal[p - p_begin] = end_marginal(al, th, c0, zeros_of(ctx.in->n0, c0),
                                                   c1, zeros_of(ctx.in->n1, c1), s.guard);
        }
        return;
    }

    double a = al * th;
    double b = (1.0 - th) * al;
    double ga = lgamma_of(a, s.guard);
    double gb = lgamma_of(b, s.guard);
    const std::ptrdiff_t ob = fg.ones_begin[g], zb = fg.zeros_begin[g];
    for (std::ptrdiff_t k = ob; k < fg.ones_begin[g + 1]; ++k)
        s.lg_ones[k - ob] = lgamma_of((double)fg.ones[k] + a, s.guard);
    for (std::ptrdiff_t k = zb; k < fg.zeros_begin[g + 1]; ++k)
        s.lg_zeros[k - zb] = lgamma_of((double)fg.zeros[k] + b, s.guard);
    for (std::ptrdiff_t p = p_begin; p < p_end; ++p) {
        const int *slot = fg.slots.data() + 4 * p;
        s.marginal[p - p_begin] = s.lg_ones[slot[0]] + s.lg_ones[slot[1]] +
                                  s.lg_zeros[slot[2]] + s.lg_zeros[slot[3]] - (ga + ga) -
                                  (gb + gb);
    }
}

/* Group g at alpha point a: per pair and grid point the log integrand and the
 * two predictive probabilities of a one, into s. */
static void group_rows(const TrainContext &ctx, std::ptrdiff_t g, std::ptrdiff_t a,
                       TrainScratch &s)
{
    const FeatureGroups &fg = *ctx.groups;
    const std::ptrdiff_t p_begin = fg.group_begin[g], p_end = fg.group_begin[g + 1];
    const std::ptrdiff_t nt = ctx.in->n_theta;
    const double al = ctx.in->alpha[a];
    const double d0 = (double)ctx.in->n0 + al, d1 = (double)ctx.in->n1 + al;
    for (std::ptrdiff_t l = 0; l < nt; ++l) {
        double th = s.theta[l];
        group_marginals(ctx, g, al, th, s);
        if (s.guard.unsafe) return;
        double at = al * th;
        for (std::ptrdiff_t p = p_begin; p < p_end; ++p) {
            std::ptrdiff_t k = (p - p_begin) * nt + l;
            s.one0[k] = ((double)fg.pair_count0[p] + at) / d0;
            s.one1[k] = ((double)fg.pair_count1[p] + at) / d1;
            s.integrand[k] = s.marginal[p - p_begin] + s.log_jacobian[l];
        }
    }
}

/* Group g at alpha point a, from the rows in s: each pair's training theta
 * sum and its four test sums. */
static void group_sums(const TrainContext &ctx, std::ptrdiff_t g, std::ptrdiff_t a,
                       TrainScratch &s)
{
    const FeatureGroups &fg = *ctx.groups;
    const std::ptrdiff_t nt = ctx.in->n_theta, na = ctx.in->n_alpha;
    const double *w = ctx.log_weight;
    double *terms = s.point_terms.data();
    for (std::ptrdiff_t p = fg.group_begin[g]; p < fg.group_begin[g + 1]; ++p) {
        std::ptrdiff_t q = (p - fg.group_begin[g]) * nt;
        const double *f = s.integrand.data() + q;
        for (std::ptrdiff_t l = 0; l < nt; ++l)
            terms[l] = f[l] + w[l];
        ctx.out->pair_sums[p * na + a] = log_sum_exp((int)nt, terms);
        if (ctx.out->test_sums == nullptr) continue;
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 2; ++c) {
                const double *one = (c == 0 ? s.one0.data() : s.one1.data()) + q;
                for (std::ptrdiff_t l = 0; l < nt; ++l)
                    terms[l] = bern(x, one[l]) + f[l] + w[l];
                ctx.out->test_sums[((p * 2 + x) * 2 + c) * na + a] =
                    log_sum_exp((int)nt, terms);
            }
    }
}

/* predict_int: the rows of group g at alpha point a into the workspaces, at
 * every feature of each pair. */
static void copy_rows(const TrainContext &ctx, std::ptrdiff_t g, std::ptrdiff_t a,
                      const TrainScratch &s)
{
    const FeatureGroups &fg = *ctx.groups;
    const Workspaces &ws = *ctx.workspaces;
    const std::ptrdiff_t nt = ctx.in->n_theta, nf = fg.n_feature;
    const std::ptrdiff_t plane = nt * nf;
    for (std::ptrdiff_t p = fg.group_begin[g]; p < fg.group_begin[g + 1]; ++p) {
        std::ptrdiff_t q = (p - fg.group_begin[g]) * nt;
        for (std::ptrdiff_t k = fg.pair_first[p]; k < fg.pair_first[p + 1]; ++k) {
            std::ptrdiff_t e = a * plane + fg.feature_order[k];
            for (std::ptrdiff_t l = 0; l < nt; ++l, e += nf) {
                ws.log_integrand[e] = s.integrand[q + l];
                ws.pred_one0[e] = s.one0[q + l];
                ws.pred_one1[e] = s.one1[q + l];
            }
        }
    }
}

/* One unit of training on one thread. */
static void train_unit(const TrainContext &ctx, const TrainUnit &unit, TrainScratch &s)
{
    for (std::ptrdiff_t g = unit.g_begin; g < unit.g_end; ++g) {
        lay_grid(ctx, g, s.theta.data(), s.log_jacobian.data());
        for (std::ptrdiff_t a = unit.a_begin; a < unit.a_end; ++a) {
            group_rows(ctx, g, a, s);
            if (s.guard.unsafe) return;
            group_sums(ctx, g, a, s);
            if (ctx.workspaces != nullptr) copy_rows(ctx, g, a, s);
        }
    }
}

/* The rough cost of one group at one alpha point, in elementary function
 * evaluations: per grid point two lgamma values, one per distinct count, and
 * per pair two divisions, four logs and the exponentials of five sums. */
static double group_cost(const FeatureGroups &fg, std::ptrdiff_t g, std::ptrdiff_t nt)
{
    double distinct = (double)(fg.ones_begin[g + 1] - fg.ones_begin[g] +
                               fg.zeros_begin[g + 1] - fg.zeros_begin[g]);
    return (double)nt * (4.0 + distinct + 15.0 * (double)fg.pairs_of_group(g));
}

/* The cost of a unit of training work, about 5 ms on one core (a unit of one
 * group at one alpha point may cost more); a chunk of units between two
 * checks for an interrupt costs about sixteen units per thread. */
static const double UNIT_COST = 2.5e5;
static const int UNITS_PER_THREAD = 16;

/* How far the training has come: group g, from its alpha point a on. */
struct TrainCursor {
    std::ptrdiff_t g = 0, a = 0;
};

/* The next chunk of units from the cursor on, each of about unit_cost: a run
 * of whole groups, or one group over a run of its alpha points. */
static void next_chunk(const FeatureGroups &fg, const TrainInput &in, int threads,
                       double unit_cost, TrainCursor &at, std::vector<TrainUnit> &chunk)
{
    chunk.clear();
    const std::ptrdiff_t na = in.n_alpha;
    const double most = (double)threads * UNITS_PER_THREAD * unit_cost;
    double chunk_cost = 0.0;
    while (at.g < fg.n_group && chunk_cost < most) {
        double per_alpha = group_cost(fg, at.g, in.n_theta);
        if (per_alpha * (double)na >= unit_cost) {
            std::ptrdiff_t run = (std::ptrdiff_t)(unit_cost / per_alpha);
            if (run < 1) run = 1;
            std::ptrdiff_t a_end = std::min(na, at.a + run);
            chunk.push_back({at.g, at.g + 1, at.a, a_end});
            chunk_cost += per_alpha * (double)(a_end - at.a);
            at.a = a_end;
            if (at.a == na) {
                ++at.g;
                at.a = 0;
            }
            continue;
        }
        /* Whole groups while their cost stays within unit_cost. */
        TrainUnit unit = {at.g, at.g + 1, 0, na};
        double total = per_alpha * (double)na;
        while (unit.g_end < fg.n_group) {
            double c = group_cost(fg, unit.g_end, in.n_theta) * (double)na;
            if (c >= unit_cost || total + c > unit_cost) break;
            total += c;
            ++unit.g_end;
        }
        chunk.push_back(unit);
        chunk_cost += total;
        at.g = unit.g_end;
    }
}

/* Runs the units of a chunk, in parallel when threads > 1. Returns false
 * when a worker met a log-gamma argument it may not evaluate. */
static bool run_chunk(const TrainContext &ctx, const std::vector<TrainUnit> &chunk,
                      int threads, std::vector<TrainScratch> &scratch)
{
    const std::ptrdiff_t n = (std::ptrdiff_t)chunk.size();
    if (threads <= 1) {
        for (std::ptrdiff_t k = 0; k < n; ++k)
            train_unit(ctx, chunk[k], scratch[0]);
        return true;
    }
    for (TrainScratch &s : scratch) {
        s.guard.on_worker = true;
        s.guard.unsafe = false;
    }
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
#endif
    for (std::ptrdiff_t k = 0; k < n; ++k) {
        TrainScratch &s = scratch[thread_index()];
        if (!s.guard.unsafe) train_unit(ctx, chunk[k], s);
    }
    bool safe = true;
    for (TrainScratch &s : scratch)
        safe = safe && !s.guard.unsafe;
    return safe;
}

/* Every unit of the training, chunk after chunk, checking for an interrupt
 * between chunks. With threads > 1, a run that meets a log-gamma argument a
 * worker may not evaluate is done again on the main thread alone. */
static Status run_units(const TrainContext &ctx, const RunControl &run,
                        std::vector<TrainScratch> &scratch)
{
    const FeatureGroups &fg = *ctx.groups;
    int threads = (int)scratch.size();
    std::vector<TrainUnit> chunk;
    TrainCursor at;
    while (at.g < fg.n_group) {
        next_chunk(fg, *ctx.in, threads, UNIT_COST * run.work_scale, at, chunk);
        if (!run_chunk(ctx, chunk, threads, scratch)) {
            threads = 1;
            scratch[0].guard = LgammaGuard();
            at = TrainCursor();
            continue;
        }
        if (scratch[0].guard.failed) return Status::lgamma_error;
        if (run.check_interrupts && at.g < fg.n_group && interrupt_pending())
            return Status::interrupted;
    }
    return Status::done;
}

/* Each group's grid and the sum over the features of log(step / 3). */
static double group_grids(const TrainInput &in, const FeatureGroups &fg,
                          std::vector<GroupGrid> &grids)
{
    const double n_train = (double)((std::int64_t)in.n0 + in.n1);
    const double n_interval = (double)(2 * (std::int64_t)in.n_half);
    grids.resize(fg.n_group);
    std::vector<double> log_step(fg.n_group);
    for (std::ptrdiff_t g = 0; g < fg.n_group; ++g) {
        std::ptrdiff_t p = fg.group_begin[g];
        double centre =
            (double)((std::int64_t)fg.pair_count1[p] + fg.pair_count0[p]) / n_train;
        double u_lo = tfm_unif_inv(in.theta_range[0], centre, in.order);
        double u_hi = tfm_unif_inv(in.theta_range[1], centre, in.order);
        double step = (u_hi - u_lo) / n_interval;
        grids[g] = {centre, u_lo, step};
        log_step[g] = std::log(step / 3.0);
    }
    double sum = 0.0;
    for (std::ptrdiff_t i = 0; i < fg.n_feature; ++i) {
        std::ptrdiff_t p = fg.pair_of[i];
        std::ptrdiff_t g =
            std::upper_bound(fg.group_begin.begin(), fg.group_begin.end(), (int)p) -
            fg.group_begin.begin() - 1;
        sum = sum + log_step[g];
    }
    return sum;
}

/* predict_int: the grid of every feature into the workspaces. */
static void copy_grids(const TrainContext &ctx, TrainScratch &s)
{
    const FeatureGroups &fg = *ctx.groups;
    const std::ptrdiff_t nt = ctx.in->n_theta, nf = fg.n_feature;
    for (std::ptrdiff_t g = 0; g < fg.n_group; ++g) {
        lay_grid(ctx, g, s.theta.data(), s.log_jacobian.data());
        for (std::ptrdiff_t k = fg.pair_first[fg.group_begin[g]];
             k < fg.pair_first[fg.group_begin[g + 1]]; ++k) {
            std::ptrdiff_t i = fg.feature_order[k];
            for (std::ptrdiff_t l = 0; l < nt; ++l) {
                ctx.workspaces->theta_grid[l * nf + i] = s.theta[l];
                ctx.workspaces->log_jacobian[l * nf + i] = s.log_jacobian[l];
            }
        }
    }
}

/* The start of every sum over the features, per alpha point: n_feature
 * alpha_const[a] + log_prior[a], with alpha_const[a] = 2 lgamma(alpha) -
 * lgamma(n0 + alpha) - lgamma(n1 + alpha), on the main thread. */
static void joint_starts(const TrainInput &in, LgammaGuard &guard, double *joint_start)
{
    for (std::ptrdiff_t a = 0; a < in.n_alpha; ++a) {
        double al = in.alpha[a];
        double g = lgamma_of(al, guard);
        double alpha_const = (g + g) - lgamma_of((double)in.n0 + al, guard) -
                             lgamma_of((double)in.n1 + al, guard);
        joint_start[a] = (double)in.n_feature * alpha_const + in.log_prior[a];
    }
}

/* log_post[a] = joint_start[a] + the pair sums of the features in increasing
 * feature order, then normalised; returns the log-sum-exp subtracted. */
static double alpha_posterior(const TrainInput &in, const FeatureGroups &fg,
                              const TrainOutput &out)
{
    const std::ptrdiff_t na = in.n_alpha;
    double *post = out.log_post;
    for (std::ptrdiff_t a = 0; a < na; ++a)
        post[a] = out.joint_start[a];
    for (std::ptrdiff_t i = 0; i < fg.n_feature; ++i) {
        const double *v = out.pair_sums + (std::ptrdiff_t)fg.pair_of[i] * na;
        for (std::ptrdiff_t a = 0; a < na; ++a)
            post[a] = post[a] + v[a];
    }
    double h = log_sum_exp((int)na, post);
    for (std::ptrdiff_t a = 0; a < na; ++a)
        post[a] = post[a] - h;
    return h;
}

static Status train_all(const TrainInput &given, const RunControl &run, TrainOutput &out,
                        const Workspaces *workspaces)
{
    TrainInput in = given;
    FeatureGroups fg;
    number_pairs(features_of(in.n_feature), in.count0, in.count1, fg);
    distinct_counts(in.n0, in.n1, fg);
    if (fg.n_feature == 0) in.n_theta = 0;
    std::copy(fg.pair_of.begin(), fg.pair_of.end(), out.pair_of);

    std::vector<GroupGrid> grids;
    out.log_step = group_grids(in, fg, grids);
    std::vector<double> log_weight(in.n_theta > 0 ? in.n_theta : 0);
    for (std::ptrdiff_t l = 0; l < (std::ptrdiff_t)log_weight.size(); ++l)
        log_weight[l] = simpson_log_weight(l, in.n_theta);

    std::ptrdiff_t most = 0;
    for (std::ptrdiff_t g = 0; g < fg.n_group; ++g)
        most = std::max(most, fg.pairs_of_group(g));
    int threads = usable_threads(run.threads);
    if (workspaces != nullptr) threads = 1;
    if (threads > fg.n_group * in.n_alpha) threads = (int)(fg.n_group * in.n_alpha);
    if (threads < 1) threads = 1;
    std::vector<TrainScratch> scratch;
    scratch.reserve(threads);
    for (int t = 0; t < threads; ++t)
        scratch.emplace_back(in.n_theta, most);

    TrainContext ctx = {&in, &fg, &grids, log_weight.data(), &out, workspaces};
    joint_starts(in, scratch[0].guard, out.joint_start);
    if (scratch[0].guard.failed) return Status::lgamma_error;
    if (workspaces != nullptr) copy_grids(ctx, scratch[0]);
    Status status = run_units(ctx, run, scratch);
    if (status != Status::done) return status;
    out.log_norm = alpha_posterior(in, fg, out);
    return Status::done;
}

Status train(const TrainInput &in, const RunControl &run, TrainOutput &out)
{
    try {
        return train_all(in, run, out, nullptr);
    } catch (const std::bad_alloc &) {
        return Status::no_memory;
    }
}

/* ---- Scoring. ---- */

/* Cases scored together by one thread, and features taken together: the
 * block's test values are read feature by feature (a column of newdata at a
 * time), turned into the place of each case's stored sums, and then each
 * case's running sums take the features of the chunk in increasing order,
 * eight sums at a time held in registers. */
static const std::ptrdiff_t BLOCK = 64;
static const std::ptrdiff_t FEATURE_CHUNK = 128;

/* One thread's scratch: the running sums of a block, its test values of one
 * feature, and per case the places of the stored sums of a chunk of
 * features. */
struct ScoreScratch {
    std::vector<double> joint;
    std::vector<unsigned char> x;
    std::vector<std::ptrdiff_t> place;
    explicit ScoreScratch(std::ptrdiff_t n_alpha)
        : joint(BLOCK * 2 * n_alpha), x(BLOCK), place(BLOCK * FEATURE_CHUNK)
    {
    }
};

/* How many features ahead the reading of a column is asked for. */
static const std::ptrdiff_t PREFETCH_AHEAD = 16;

/* Feature i of the cases t0 .. t0 + n - 1 as 0 and 1 (x[k] for case t0 + k). */
static void read_block(const DenseCases &cases, std::ptrdiff_t i, std::ptrdiff_t t0,
                       std::ptrdiff_t n, unsigned char *x)
{
    std::ptrdiff_t e = t0 * cases.case_stride + i * cases.feature_stride;
#if defined(__GNUC__)
    /* Columns of newdata stand far apart in memory: ask for the block's part
     * of a column a few features ahead, so that reading it does not wait. */
    if (cases.case_stride == 1 && i + PREFETCH_AHEAD < cases.n_feature) {
        std::ptrdiff_t f = e + PREFETCH_AHEAD * cases.feature_stride;
        const char *ahead = cases.ints != nullptr ? (const char *)(cases.ints + f)
                                                  : (const char *)(cases.doubles + f);
        std::ptrdiff_t bytes = n * (cases.ints != nullptr ? 4 : 8);
        for (std::ptrdiff_t b = 0; b < bytes; b += 64)
            __builtin_prefetch(ahead + b);
    }
#endif
    if (cases.ints != nullptr) {
        for (std::ptrdiff_t k = 0; k < n; ++k, e += cases.case_stride)
            x[k] = cases.ints[e] == 1 ? 1 : 0;
    } else {
        for (std::ptrdiff_t k = 0; k < n; ++k, e += cases.case_stride)
            x[k] = cases.doubles[e] == 1.0 ? 1 : 0;
    }
}

static void read_block(const SparseCases &cases, std::ptrdiff_t i, std::ptrdiff_t t0,
                       std::ptrdiff_t n, unsigned char *x)
{
    std::memset(x, 0, (std::size_t)n);
    const int *first = cases.row_idx + cases.col_ptr[i];
    const int *last = cases.row_idx + cases.col_ptr[i + 1];
    const int *r = std::lower_bound(first, last, (int)t0);
    for (; r < last && *r < t0 + n; ++r)
        if (cases.values == nullptr || cases.values[r - cases.row_idx] == 1.0)
            x[*r - t0] = 1;
}

/* Adds to each of the sixteen running sums joint[0, 16) the value at its
 * place in the stored sums of every feature, feature after feature in
 * order; sixteen sums side by side hide the latency of each addition. */
static void add_features16(std::ptrdiff_t n_feature, const std::ptrdiff_t *place,
                           const double *sums, double *joint)
{
    double s0 = joint[0], s1 = joint[1], s2 = joint[2], s3 = joint[3], s4 = joint[4],
           s5 = joint[5], s6 = joint[6], s7 = joint[7], s8 = joint[8], s9 = joint[9],
           s10 = joint[10], s11 = joint[11], s12 = joint[12], s13 = joint[13],
           s14 = joint[14], s15 = joint[15];
    for (std::ptrdiff_t j = 0; j < n_feature; ++j) {
        const double *v = sums + place[j];
        s0 = s0 + v[0];
        s1 = s1 + v[1];
        s2 = s2 + v[2];
        s3 = s3 + v[3];
        s4 = s4 + v[4];
        s5 = s5 + v[5];
        s6 = s6 + v[6];
        s7 = s7 + v[7];
        s8 = s8 + v[8];
        s9 = s9 + v[9];
        s10 = s10 + v[10];
        s11 = s11 + v[11];
        s12 = s12 + v[12];
        s13 = s13 + v[13];
        s14 = s14 + v[14];
        s15 = s15 + v[15];
    }
    joint[0] = s0;
    joint[1] = s1;
    joint[2] = s2;
    joint[3] = s3;
    joint[4] = s4;
    joint[5] = s5;
    joint[6] = s6;
    joint[7] = s7;
    joint[8] = s8;
    joint[9] = s9;
    joint[10] = s10;
    joint[11] = s11;
    joint[12] = s12;
    joint[13] = s13;
    joint[14] = s14;
    joint[15] = s15;
}

/* Adds to each of the eight running sums joint[0, 8) the value at its place
 * in the stored sums of every feature, feature after feature in order. The
 * sums live in locals, so that eight of them advance side by side while
 * each still takes its terms one at a time in feature order. */
static void add_features8(std::ptrdiff_t n_feature, const std::ptrdiff_t *place,
                          const double *sums, double *joint)
{
    double s0 = joint[0], s1 = joint[1], s2 = joint[2], s3 = joint[3];
    double s4 = joint[4], s5 = joint[5], s6 = joint[6], s7 = joint[7];
    for (std::ptrdiff_t j = 0; j < n_feature; ++j) {
        const double *v = sums + place[j];
        s0 = s0 + v[0];
        s1 = s1 + v[1];
        s2 = s2 + v[2];
        s3 = s3 + v[3];
        s4 = s4 + v[4];
        s5 = s5 + v[5];
        s6 = s6 + v[6];
        s7 = s7 + v[7];
    }
    joint[0] = s0;
    joint[1] = s1;
    joint[2] = s2;
    joint[3] = s3;
    joint[4] = s4;
    joint[5] = s5;
    joint[6] = s6;
    joint[7] = s7;
}

/* The same for two running sums. */
static void add_features2(std::ptrdiff_t n_feature, const std::ptrdiff_t *place,
                          const double *sums, double *joint)
{
    double s0 = joint[0], s1 = joint[1];
    for (std::ptrdiff_t j = 0; j < n_feature; ++j) {
        const double *v = sums + place[j];
        s0 = s0 + v[0];
        s1 = s1 + v[1];
    }
    joint[0] = s0;
    joint[1] = s1;
}

/* The 2 n_alpha running sums of one case (width, even) take the features
 * whose places are given, in order. */
static void add_features(std::ptrdiff_t n_feature, const std::ptrdiff_t *place,
                         const double *sums, std::ptrdiff_t width, double *joint)
{
    std::ptrdiff_t e = 0;
    for (; e + 16 <= width; e += 16)
        add_features16(n_feature, place, sums + e, joint + e);
    for (; e + 8 <= width; e += 8)
        add_features8(n_feature, place, sums + e, joint + e);
    for (; e < width; e += 2)
        add_features2(n_feature, place, sums + e, joint + e);
}

/* The end of one case: A_c = log(n_c + 1) + log sum_a exp(J_c[a]). */
static void finish_case(const ScoreModel &m, const double *joint, std::ptrdiff_t t,
                        const double log_weight[2], const ScoreOutput &out)
{
    double a0 = log_weight[0] + log_sum_exp(m.n_alpha, joint);
    double a1 = log_weight[1] + log_sum_exp(m.n_alpha, joint + m.n_alpha);
    if (out.prob1 != nullptr) out.prob1[t] = 1.0 / (std::exp(a0 - a1) + 1.0);
    if (out.prob0 != nullptr) out.prob0[t] = 1.0 / (std::exp(a1 - a0) + 1.0);
    if (out.link != nullptr) out.link[t] = a1 - a0;
}

/* The cases t0 .. t0 + n - 1 (n <= BLOCK), on one thread. */
template <class Cases>
static void score_block(const ScoreModel &m, const Cases &cases, std::ptrdiff_t t0,
                        std::ptrdiff_t n, ScoreScratch &s, const ScoreOutput &out)
{
    const std::ptrdiff_t na = m.n_alpha, width = 2 * na;
    double *joint = s.joint.data();
    for (std::ptrdiff_t k = 0; k < n; ++k)
        for (std::ptrdiff_t a = 0; a < na; ++a) {
            joint[k * width + a] = m.joint_start[a];
            joint[k * width + na + a] = m.joint_start[a];
        }
    for (std::ptrdiff_t i0 = 0; i0 < m.n_feature; i0 += FEATURE_CHUNK) {
        std::ptrdiff_t nc = std::min(FEATURE_CHUNK, m.n_feature - i0);
        for (std::ptrdiff_t j = 0; j < nc; ++j) {
            read_block(cases, i0 + j, t0, n, s.x.data());
            std::ptrdiff_t pair = (std::ptrdiff_t)m.pair_of[i0 + j] * 2 * width;
            for (std::ptrdiff_t k = 0; k < n; ++k)
                s.place[k * FEATURE_CHUNK + j] = pair + s.x[k] * width;
        }
        for (std::ptrdiff_t k = 0; k < n; ++k)
            add_features(nc, s.place.data() + k * FEATURE_CHUNK, m.test_sums, width,
                         joint + k * width);
    }
    const double log_weight[2] = {std::log((double)((std::int64_t)m.n0 + 1)),
                                  std::log((double)((std::int64_t)m.n1 + 1))};
    for (std::ptrdiff_t k = 0; k < n; ++k)
        finish_case(m, joint + k * width, t0 + k, log_weight, out);
}

/* Additions per chunk of blocks between two checks for an interrupt, per
 * thread: about 0.1 s. */
static const double CHUNK_ADDS = 2e8;

template <class Cases>
static Status score_all(const ScoreModel &m, const Cases &cases, const RunControl &run,
                        const ScoreOutput &out)
{
    const std::ptrdiff_t n_test = cases.n_test;
    if (n_test < 1) return Status::done;
    const std::ptrdiff_t n_block = (n_test + BLOCK - 1) / BLOCK;
    int threads = usable_threads(run.threads);
    if (threads > n_block) threads = (int)n_block;
    std::vector<ScoreScratch> scratch;
    scratch.reserve(threads);
    for (int t = 0; t < threads; ++t)
        scratch.emplace_back(m.n_alpha);

    double block_adds = (double)BLOCK * (double)(m.n_feature + 1) * 2.0 * m.n_alpha;
    std::ptrdiff_t per_chunk =
        (std::ptrdiff_t)((double)threads * CHUNK_ADDS * run.work_scale / block_adds) +
        threads;
    for (std::ptrdiff_t b0 = 0; b0 < n_block; b0 += per_chunk) {
        std::ptrdiff_t b1 = std::min(n_block, b0 + per_chunk);
        if (threads <= 1) {
            for (std::ptrdiff_t b = b0; b < b1; ++b)
                score_block(m, cases, b * BLOCK, std::min(BLOCK, n_test - b * BLOCK),
                            scratch[0], out);
        } else {
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
#endif
            for (std::ptrdiff_t b = b0; b < b1; ++b)
                score_block(m, cases, b * BLOCK, std::min(BLOCK, n_test - b * BLOCK),
                            scratch[thread_index()], out);
        }
        if (run.check_interrupts && b1 < n_block && interrupt_pending())
            return Status::interrupted;
    }
    return Status::done;
}

Status score_dense(const ScoreModel &model, const DenseCases &cases,
                   const RunControl &run, const ScoreOutput &out)
{
    try {
        return score_all(model, cases, run, out);
    } catch (const std::bad_alloc &) {
        return Status::no_memory;
    }
}

Status score_sparse(const ScoreModel &model, const SparseCases &cases,
                    const RunControl &run, const ScoreOutput &out)
{
    try {
        return score_all(model, cases, run, out);
    } catch (const std::bad_alloc &) {
        return Status::no_memory;
    }
}

/* ---- The .C entries. ---- */

/* A whole prediction: training into vectors of the fitted state, then the
 * test cases of x_test (case t, feature i at t n_feature + i) scored into
 * pred_prob, on one thread. */
static Status predict_all(const TrainInput &in, const int *x_test, int n_test,
                          double *pred_prob, double *log_post,
                          const Workspaces *workspaces)
{
    std::ptrdiff_t nf = features_of(in.n_feature);
    std::ptrdiff_t n_pair = count_pairs(in.n_feature, in.count0, in.count1);
    if (n_pair < 0) return Status::no_memory;
    std::ptrdiff_t na = in.n_alpha;
    std::vector<double> joint_start(na), pair_sums(na * n_pair);
    std::vector<double> test_sums(n_test >= 1 ? 4 * na * n_pair : 0);
    std::vector<int> pair_of(nf);
    TrainOutput out = {log_post,
                       joint_start.data(),
                       pair_of.data(),
                       n_test >= 1 ? test_sums.data() : nullptr,
                       pair_sums.data(),
                       0.0,
                       0.0};
    RunControl serial = {1, false, 1.0};
    Status status = train_all(in, serial, out, workspaces);
    if (status != Status::done || n_test < 1) return status;

    ScoreModel model = {
        in.n_alpha,    nf, in.n0, in.n1, joint_start.data(), test_sums.data(),
        pair_of.data()};
    DenseCases cases = {x_test, nullptr, n_test, nf, nf, 1};
    ScoreOutput scores = {pred_prob, nullptr, nullptr};
    return score_all(model, cases, serial, scores);
}

/* predict_all, with an R error for what it could not do, raised after every
 * vector it took is freed. */
static void predict_or_stop(const TrainInput &in, const int *x_test, int n_test,
                            double *pred_prob, double *log_post,
                            const Workspaces *workspaces)
{
    Status status;
    try {
        status = predict_all(in, x_test, n_test, pred_prob, log_post, workspaces);
    } catch (const std::bad_alloc &) {
        status = Status::no_memory;
    }
    if (status == Status::no_memory) Rf_error("not enough memory for the prediction");
    if (status == Status::lgamma_error) Rf_error("log-gamma raised an error");
}

} // namespace engine

/* Whether predict_int returns at once, writing nothing: the sums over the
 * alpha grid (n_alpha < 1), or over a feature's grid points (n_theta < 1 with
 * at least one feature), would have no element to start from. */
static bool returns_at_once(int n_feature, int n_theta, int n_alpha)
{
    return n_alpha < 1 || (n_theta < 1 && n_feature >= 1);
}

void predict_int(const int *n_feature, const int *n_test, const int *n0, const int *n1,
                 const int *n_alpha, const int *n_half, const int *x_test,
                 const double *theta_range, const int *count1, const int *count0,
                 const double *log_prior_alpha, const double *alpha, double *pred_prob,
                 const int *n_theta, double *log_integrand, double *theta_grid,
                 double *log_jacobian, double *pred_one0, double *pred_one1,
                 const int *order, double *log_post_alpha)
{
    if (returns_at_once(n_feature[0], n_theta[0], n_alpha[0])) return;
    engine::TrainInput in = {n_feature[0], n0[0],      n1[0],      count0,
                             count1,       n_alpha[0], alpha,      log_prior_alpha,
                             theta_range,  n_half[0],  n_theta[0], order[0]};
    engine::Workspaces ws = {log_integrand, theta_grid, log_jacobian, pred_one0,
                             pred_one1};
    engine::predict_or_stop(in, x_test, n_test[0], pred_prob, log_post_alpha, &ws);
}

void predict_int_c(const int *n_feature, const int *n_test, const int *n0, const int *n1,
                   const int *n_alpha, const int *n_half, const int *x_test,
                   const double *theta_range, const int *count1, const int *count0,
                   const double *log_prior_alpha, const double *alpha, double *pred_prob,
                   const int *order, double *log_post_alpha)
{
    /* Simpson's rule over the whole range: 2 n_half intervals, on a grid
     * whose number of points must be an int. */
    std::int64_t points = 2 * (std::int64_t)n_half[0] + 1;
    if (points > INT_MAX || points < INT_MIN) return;
    int n_theta = (int)points;
    if (returns_at_once(n_feature[0], n_theta, n_alpha[0])) return;
    engine::TrainInput in = {n_feature[0], n0[0],      n1[0],   count0,
                             count1,       n_alpha[0], alpha,   log_prior_alpha,
                             theta_range,  n_half[0],  n_theta, order[0]};
    engine::predict_or_stop(in, x_test, n_test[0], pred_prob, log_post_alpha, nullptr);
}
