/*
 * Training: the run that turns the counts of the training data into the
 * fitted state, unit by unit over clusters of groups and alpha points.
 *
 * The marginal of one feature, and its treatment of missing values, are
 * stated in marginal.cpp (urn1); the grouping of the features by their
 * counts in grouping.cpp; the terms of scoring formed from the fitted state
 * in terms.cpp.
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
 *     p_c = (count_c + alpha theta) / (n_c + alpha).
 *
 * A grid theta that rounding in the transform puts a hair outside [0, 1]
 * (near an end of a range that touches 0 or 1) is set back to that end: a
 * negative theta would make p_c negative and its log NaN.
 *
 * Sharing the work. Each group of features (grouping.cpp) builds one grid
 * and, at each (alpha, theta), takes lgamma(a), lgamma(b) once and
 * lgamma(k + a), lgamma(k + b) once per distinct count k among its pairs;
 * each distinct pair forms its theta sums once. With missing values groups
 * of different sizes can have the same grid (a pooled count of 0 has the
 * centre 0 at every size): such a cluster of groups lays it once and at
 * each (alpha, theta) takes lgamma(a), lgamma(b) and one lgamma value per
 * distinct count among all its pairs, the same arguments and so the same
 * bits as group by group (GridClusters). The grouping is made once per
 * run: the run learns the number of pairs from it and only then asks for
 * the arrays of the state (StateAllocator).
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
 * feature order, starting from joint_start[a] = const_sum[a] +
 * log_prior_alpha[a], const_sum[a] = n_feature alpha_const[a] with no
 * missing value, else the sum over the sizes in increasing rank of (the
 * size's features) alpha_const(n0_j, n1_j)[a], from the first size's
 * product on. Last, for scoring by the ones of a case (score.cpp), the
 * terms of terms.cpp: the all-zeros baseline base, and per pair the
 * differences one_diff and na_diff that a one and a missing value make.
 *
 * Each sum is formed from the same operands in the same order as the
 * literal transcription in the test tree (tests/cpp/oracle_predict.cpp)
 * forms it, so log_post_alpha and every stored theta sum equal it bit for
 * bit; the differential tests hold them to it.
 *
 * The memory a run takes is stated in footprint.cpp (training_bytes).
 *
 * Threads. A run takes one thread per THREAD_COST of work (about 2 ms),
 * at most those asked for (threads.h), so that a small fit starts no team
 * of threads. Training runs in parallel over units of work (a run of whole
 * clusters of groups of one grid, or one cluster and a run of its alpha
 * points), each writing only its own pairs' sums (runner.h). No sum whose
 * order fixes a bit is split: each theta
 * sum is formed by one thread, the sums over the features after the
 * parallel part on one thread. So results are identical for every number
 * of threads. A worker calls no R function that can reach R's interpreter:
 * the transform's R_pow and R_pow_di, and the C library's log and exp, are
 * pure arithmetic, and so is Rf_lgammafn at every argument that is not
 * negative (R's lgammafn warns, which calls R, only of lost precision near
 * a negative integer below -10). Every argument of a run is alpha, alpha
 * theta or (1 - theta) alpha, plus a count of ones, of zeros or a class
 * size, so none is negative when the counts lie in 0..n_c and no alpha
 * point is negative, as the .Call entries check. Only the .C entries, which
 * check nothing, can hand training other values: such a run takes the main
 * thread alone, and there a negative argument goes to Rf_lgammafn inside
 * R_ToplevelExec, so that a warning made an error (options(warn = 2))
 * cannot jump over a C++ destructor: the run ends and the entry reports the
 * error after everything is freed. All scratch is allocated before the
 * parallel part, one set per thread. Between chunks of units the main
 * thread checks for a user interrupt. Element counts, indices and the
 * counts of zeros n_c - count_c are formed in 64 bits. Scratch comes from
 * std::vector; a run that throws returns a status (status.cpp) after its
 * vectors are freed.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <utility>
#include <vector>

/* Before R's headers: Rinternals.h defines a macro `match` that some OpenMP
 * headers use as a word of their own. */
#include "runner.h"

#include <R_ext/Error.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include "engine.h"
#include "grouping.h"
#include "halvorquinte.h"
#include "r_math.h"

namespace engine
{

/* ---- Log-gamma away from R's interpreter. ---- */

/* What a run's log-gamma calls met: an R error raised inside lgamma (a
 * warning made an error) at a negative argument, on the main thread. */
struct LgammaGuard {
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

/* Rf_lgammafn(x), the same value; a negative x, at which it may warn, is
 * taken inside R_ToplevelExec (on the main thread: a run whose arguments
 * may be negative has no other, serial_lgamma). */
static double lgamma_of(double x, LgammaGuard &guard)
{
    if (!(x < 0.0)) return Rf_lgammafn(x);
    LgammaCall c = {x, std::numeric_limits<double>::quiet_NaN()};
    if (!R_ToplevelExec(call_lgamma, &c)) guard.failed = true;
    return c.value;
}

/* Whether a run may hand lgamma a negative argument, and so must stay on
 * the main thread: a negative class size or alpha point, or a count of ones
 * outside 0..n_c (n_c the feature's observed size where values are
 * missing). */
static bool serial_lgamma(const TrainInput &in)
{
    if (in.n0 < 0 || in.n1 < 0) return true;
    for (int a = 0; a < in.n_alpha; ++a)
        if (in.alpha[a] < 0.0) return true;
    for (std::ptrdiff_t i = 0; i < (std::ptrdiff_t)in.n_feature; ++i) {
        const int n0 = in.n0_feature != nullptr ? in.n0_feature[i] : in.n0;
        const int n1 = in.n1_feature != nullptr ? in.n1_feature[i] : in.n1;
        if (in.count0[i] < 0 || in.count0[i] > n0 || in.count1[i] < 0 ||
            in.count1[i] > n1)
            return true;
    }
    return false;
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

/* ---- Training. ---- */

/* A group's grid: n_theta points u = l step + u_lo, step set so that point
 * 2 n_half falls on the image of theta_range[1]. */
struct GroupGrid {
    double centre, u_lo, step;
};

/* Groups whose grids are the same points: every group of one observed
 * size has a pooled count of its own and so a centre of its own, but with
 * missing values groups of different sizes meet at one centre (a pooled
 * count of 0 is the centre 0 at every size; e / n_j = e' / n_k). Such a
 * cluster of groups lays its grid once and, at each alpha point and grid
 * point, takes lgamma(a), lgamma(b) and the lgamma values of the distinct
 * counts of ones and of zeros among all its pairs once: the same arguments
 * as group by group (a, b and each count are the same numbers), so the
 * same values to the bit, with lgamma(n_j - count + b) the only terms a
 * size adds. A cluster of one group is trained as the group alone. */
struct GridClusters {
    std::vector<int> groups;           /* the groups, cluster after cluster */
    std::vector<std::ptrdiff_t> begin; /* cluster k: groups[begin[k] .. begin[k + 1]) */
    /* Per cluster (empty for a cluster of one group) the distinct numbers of
     * ones and of zeros of its pairs, sorted, in ones[ones_begin[k] ..
     * ones_begin[k + 1]) and zeros[...]; slots[4 p .. 4 p + 3] of a pair of
     * a shared cluster: where its ones1, ones0, zeros0 and zeros1 stand in
     * them, counted from the cluster's first. */
    std::vector<int> ones, ones_begin, zeros, zeros_begin, slots;
    std::ptrdiff_t most_values = 0; /* the most distinct counts of one cluster */

    std::ptrdiff_t n_cluster() const
    {
        return (std::ptrdiff_t)begin.size() - 1;
    }
    std::ptrdiff_t groups_of(std::ptrdiff_t k) const
    {
        return begin[k + 1] - begin[k];
    }
};

/* One thread's scratch, sized for the group with the most pairs and the
 * shared cluster with the most distinct counts. */
struct TrainScratch {
    std::vector<double> theta, log_jacobian, point_terms;
    std::vector<double> lg_ones, lg_zeros, marginal;
    /* Per pair of the group, n_theta values each: pair q's are at q n_theta. */
    std::vector<double> integrand, one0, one1;
    /* A shared cluster's lgamma values at one alpha point: per grid point l,
     * at l (2 + most_values), lgamma(a), lgamma(b), those of its ones, then
     * those of its zeros. */
    std::vector<double> table;
    LgammaGuard guard;

    TrainScratch(std::ptrdiff_t n_theta, std::ptrdiff_t most_pairs,
                 std::ptrdiff_t most_values)
        : theta(n_theta), log_jacobian(n_theta), point_terms(n_theta),
          lg_ones(2 * most_pairs), lg_zeros(2 * most_pairs), marginal(most_pairs),
          integrand(n_theta * most_pairs), one0(n_theta * most_pairs),
          one1(n_theta * most_pairs),
          table(most_values > 0 ? n_theta * (2 + most_values) : 0)
    {
    }
};

/* What every unit of training reads, and where it writes. */
struct TrainContext {
    const TrainInput *in;
    const FeatureGroups *groups;
    const std::vector<GroupGrid> *grids;
    const GridClusters *clusters;
    const double *log_weight;
    TrainOutput *out;
    RowSink *sink; /* null but for predict_int's workspaces */
};

/* Training work that one thread does at a time: the clusters of groups
 * [g_begin, g_end) over the alpha points [a_begin, a_end). */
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
        const int n0 = fg.group_n0[g], n1 = fg.group_n1[g];
        for (std::ptrdiff_t p = p_begin; p < p_end; ++p) {
            int c0 = fg.pair_count0[p], c1 = fg.pair_count1[p];
            s.marginal[p - p_begin] =
                end_marginal(al, th, c0, zeros_of(n0, c0), c1, zeros_of(n1, c1), s.guard);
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

/* The lgamma values of shared cluster k at alpha al, for every grid point
 * inside (0, 1), into s.table (the ends take no table). */
static void cluster_table(const TrainContext &ctx, std::ptrdiff_t k, double al,
                          TrainScratch &s)
{
    const GridClusters &gc = *ctx.clusters;
    const std::ptrdiff_t ob = gc.ones_begin[k], n_ones = gc.ones_begin[k + 1] - ob;
    const std::ptrdiff_t zb = gc.zeros_begin[k], n_zeros = gc.zeros_begin[k + 1] - zb;
    const std::ptrdiff_t width = 2 + gc.most_values;
    for (std::ptrdiff_t l = 0; l < ctx.in->n_theta; ++l) {
        double th = s.theta[l];
        if (th == 0.0 || th == 1.0) continue;
        double *row = s.table.data() + l * width;
        double a = al * th;
        double b = (1.0 - th) * al;
        row[0] = lgamma_of(a, s.guard);
        row[1] = lgamma_of(b, s.guard);
        for (std::ptrdiff_t j = 0; j < n_ones; ++j)
            row[2 + j] = lgamma_of((double)gc.ones[ob + j] + a, s.guard);
        for (std::ptrdiff_t j = 0; j < n_zeros; ++j)
            row[2 + n_ones + j] = lgamma_of((double)gc.zeros[zb + j] + b, s.guard);
    }
}

/* urn1 for every pair of group g of shared cluster k at grid point l inside
 * (0, 1), from the cluster's table, the four terms added in urn1's order. */
static void table_marginals(const TrainContext &ctx, std::ptrdiff_t k, std::ptrdiff_t g,
                            std::ptrdiff_t l, TrainScratch &s)
{
    const FeatureGroups &fg = *ctx.groups;
    const GridClusters &gc = *ctx.clusters;
    const std::ptrdiff_t n_ones = gc.ones_begin[k + 1] - gc.ones_begin[k];
    const double *row = s.table.data() + l * (2 + gc.most_values);
    const double ga = row[0], gb = row[1];
    const double *lg_ones = row + 2, *lg_zeros = row + 2 + n_ones;
    const std::ptrdiff_t p_begin = fg.group_begin[g];
    for (std::ptrdiff_t p = p_begin; p < fg.group_begin[g + 1]; ++p) {
        const int *slot = gc.slots.data() + 4 * p;
        s.marginal[p - p_begin] = lg_ones[slot[0]] + lg_ones[slot[1]] +
                                  lg_zeros[slot[2]] + lg_zeros[slot[3]] - (ga + ga) -
                                  (gb + gb);
    }
}

/* Group g at alpha point a: per pair and grid point the log integrand and the
 * two predictive probabilities of a one, into s; with shared >= 0 the
 * group's marginals inside (0, 1) come from the table of that cluster. */
static void group_rows(const TrainContext &ctx, std::ptrdiff_t g, std::ptrdiff_t a,
                       TrainScratch &s, std::ptrdiff_t shared = -1)
{
    const FeatureGroups &fg = *ctx.groups;
    const std::ptrdiff_t p_begin = fg.group_begin[g], p_end = fg.group_begin[g + 1];
    const std::ptrdiff_t nt = ctx.in->n_theta;
    const double al = ctx.in->alpha[a];
    const double d0 = (double)fg.group_n0[g] + al, d1 = (double)fg.group_n1[g] + al;
    for (std::ptrdiff_t l = 0; l < nt; ++l) {
        double th = s.theta[l];
        if (shared >= 0 && th != 0.0 && th != 1.0)
            table_marginals(ctx, shared, g, l, s);
        else
            group_marginals(ctx, g, al, th, s);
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

/* Cluster k over the alpha points [a_begin, a_end): the grid once, at each
 * alpha point the cluster's table when it is shared, then group by group
 * the rows and the sums. */
static void train_cluster(const TrainContext &ctx, std::ptrdiff_t k,
                          std::ptrdiff_t a_begin, std::ptrdiff_t a_end, TrainScratch &s)
{
    const GridClusters &gc = *ctx.clusters;
    const bool shared = gc.groups_of(k) > 1;
    lay_grid(ctx, gc.groups[gc.begin[k]], s.theta.data(), s.log_jacobian.data());
    if (ctx.sink != nullptr)
        for (std::ptrdiff_t j = gc.begin[k]; j < gc.begin[k + 1]; ++j)
            ctx.sink->grid(*ctx.groups, gc.groups[j], s.theta.data(),
                           s.log_jacobian.data());
    for (std::ptrdiff_t a = a_begin; a < a_end; ++a) {
        if (shared) cluster_table(ctx, k, ctx.in->alpha[a], s);
        for (std::ptrdiff_t j = gc.begin[k]; j < gc.begin[k + 1]; ++j) {
            const std::ptrdiff_t g = gc.groups[j];
            group_rows(ctx, g, a, s, shared ? k : -1);
            group_sums(ctx, g, a, s);
            if (ctx.sink != nullptr)
                ctx.sink->rows(*ctx.groups, g, a, s.integrand.data(), s.one0.data(),
                               s.one1.data());
        }
    }
}

/* One unit of training on one thread. */
static void train_unit(const TrainContext &ctx, const TrainUnit &unit, TrainScratch &s)
{
    for (std::ptrdiff_t k = unit.g_begin; k < unit.g_end; ++k) {
        train_cluster(ctx, k, unit.a_begin, unit.a_end, s);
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

/* The rough cost of cluster k at one alpha point: that of its groups. */
static double cluster_cost(const TrainContext &ctx, std::ptrdiff_t k)
{
    const GridClusters &gc = *ctx.clusters;
    double cost = 0.0;
    for (std::ptrdiff_t j = gc.begin[k]; j < gc.begin[k + 1]; ++j)
        cost += group_cost(*ctx.groups, gc.groups[j], ctx.in->n_theta);
    return cost;
}

/* The cost of a unit of training work, about 5 ms on one core (a unit of one
 * group at one alpha point may cost more); a chunk of units between two
 * checks for an interrupt costs about sixteen units per thread. */
static const double UNIT_COST = 2.5e5;
static const int UNITS_PER_THREAD = 16;
/* The least cost, about 2 ms, that repays one more thread of a run. */
static const double THREAD_COST = 1e5;

/* How far the training has come: cluster g, from its alpha point a on. */
struct TrainCursor {
    std::ptrdiff_t g = 0, a = 0;
};

/* The next chunk of units from the cursor on, each of about unit_cost: a run
 * of whole groups, or one group over a run of its alpha points. */
static void next_chunk(const TrainContext &ctx, int n_thread, double unit_cost,
                       TrainCursor &at, std::vector<TrainUnit> &chunk)
{
    chunk.clear();
    const std::ptrdiff_t na = ctx.in->n_alpha, n_cluster = ctx.clusters->n_cluster();
    const double most = (double)n_thread * UNITS_PER_THREAD * unit_cost;
    double chunk_cost = 0.0;
    while (at.g < n_cluster && chunk_cost < most) {
        double per_alpha = cluster_cost(ctx, at.g);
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
        /* Whole clusters while their cost stays within unit_cost. */
        TrainUnit unit = {at.g, at.g + 1, 0, na};
        double total = per_alpha * (double)na;
        while (unit.g_end < n_cluster) {
            double c = cluster_cost(ctx, unit.g_end) * (double)na;
            if (c >= unit_cost || total + c > unit_cost) break;
            total += c;
            ++unit.g_end;
        }
        chunk.push_back(unit);
        chunk_cost += total;
        at.g = unit.g_end;
    }
}

/* Every unit of the training, chunk after chunk (runner.h), checking for an
 * interrupt between chunks. */
static Status run_units(const TrainContext &ctx, const RunControl &run,
                        std::vector<TrainScratch> &scratch)
{
    const std::ptrdiff_t n_cluster = ctx.clusters->n_cluster();
    const int n_thread = (int)scratch.size();
    std::vector<TrainUnit> chunk;
    TrainCursor at;
    auto more = [&at, n_cluster] { return at.g < n_cluster; };
    auto next = [&] {
        next_chunk(ctx, n_thread, UNIT_COST * run.work_scale, at, chunk);
        runner::for_each_unit(
            0, (std::ptrdiff_t)chunk.size(), n_thread,
            [&](std::ptrdiff_t k, int t) { train_unit(ctx, chunk[k], scratch[t]); });
        return !scratch[0].guard.failed;
    };
    const runner::End end = runner::run_chunks(run.check_interrupts, more, next);
    if (end == runner::End::interrupted) return Status::interrupted;
    return end == runner::End::stopped ? Status::lgamma_error : Status::done;
}

/* Each group's grid and the sum over the features of log(step / 3). */
static double group_grids(const TrainInput &in, const FeatureGroups &fg,
                          std::vector<GroupGrid> &grids)
{
    const double n_interval = (double)(2 * (std::int64_t)in.n_half);
    grids.resize(fg.n_group);
    std::vector<double> log_step(fg.n_group);
    for (std::ptrdiff_t g = 0; g < fg.n_group; ++g) {
        const double n_train = (double)((std::int64_t)fg.group_n0[g] + fg.group_n1[g]);
        std::ptrdiff_t p = fg.group_begin[g];
        /* A feature observed in no case has the same marginal, 1, at every
         * alpha and theta: its grid, centred at 1/2, matters to nothing. */
        double centre =
            n_train > 0.0
                ? (double)((std::int64_t)fg.pair_count1[p] + fg.pair_count0[p]) / n_train
                : 0.5;
        double u_lo = tfm_unif_inv(in.theta_range[0], centre, in.order);
        double u_hi = tfm_unif_inv(in.theta_range[1], centre, in.order);
        double step = (u_hi - u_lo) / n_interval;
        grids[g] = {centre, u_lo, step};
        log_step[g] = std::log(step / 3.0);
    }
    double sum = 0.0;
    for (std::ptrdiff_t i = 0; i < fg.n_feature; ++i)
        sum = sum + log_step[fg.group_of_pair[fg.pair_of[i]]];
    return sum;
}

/* The bits of a grid, for telling equal grids. */
static bool same_grid(const GroupGrid &x, const GroupGrid &y)
{
    return std::memcmp(&x.centre, &y.centre, sizeof x.centre) == 0 &&
           std::memcmp(&x.u_lo, &y.u_lo, sizeof x.u_lo) == 0 &&
           std::memcmp(&x.step, &y.step, sizeof x.step) == 0;
}

static bool grid_before(const GroupGrid &x, const GroupGrid &y)
{
    if (std::memcmp(&x.centre, &y.centre, sizeof x.centre) != 0)
        return std::memcmp(&x.centre, &y.centre, sizeof x.centre) < 0;
    if (std::memcmp(&x.u_lo, &y.u_lo, sizeof x.u_lo) != 0)
        return std::memcmp(&x.u_lo, &y.u_lo, sizeof x.u_lo) < 0;
    return std::memcmp(&x.step, &y.step, sizeof x.step) < 0;
}

/* The distinct counts of ones and of zeros of shared cluster k, and the
 * slots of its pairs in them. */
static void cluster_counts(const FeatureGroups &fg, std::ptrdiff_t k, GridClusters &gc)
{
    const int ob = (int)gc.ones.size(), zb = (int)gc.zeros.size();
    gc.ones_begin[k] = ob;
    gc.zeros_begin[k] = zb;
    distinct_counts_of(fg, gc.groups.data() + gc.begin[k], gc.groups_of(k), gc.ones,
                       gc.zeros, gc.slots);
    const std::ptrdiff_t n_values =
        ((std::ptrdiff_t)gc.ones.size() - ob) + ((std::ptrdiff_t)gc.zeros.size() - zb);
    gc.most_values = std::max(gc.most_values, n_values);
}

/* The groups in clusters of equal grids, the clusters in the order of
 * their first groups (each group a cluster of its own when every feature
 * has one observed size: its pooled count then fixes its centre). */
static void cluster_groups(const FeatureGroups &fg, const std::vector<GroupGrid> &grids,
                           bool by_size, GridClusters &gc)
{
    const std::ptrdiff_t n_group = fg.n_group;
    std::vector<int> by_grid(n_group);
    for (std::ptrdiff_t g = 0; g < n_group; ++g)
        by_grid[g] = (int)g;
    if (by_size)
        std::sort(by_grid.begin(), by_grid.end(), [&grids](int i, int j) {
            if (grid_before(grids[i], grids[j])) return true;
            if (grid_before(grids[j], grids[i])) return false;
            return i < j;
        });
    /* Runs of equal grids, each led by its first (smallest) group. */
    std::vector<std::pair<int, std::ptrdiff_t>> runs;
    for (std::ptrdiff_t j = 0; j < n_group; ++j)
        if (!by_size || j == 0 || !same_grid(grids[by_grid[j]], grids[by_grid[j - 1]]))
            runs.push_back(std::make_pair(by_grid[j], j));
    std::vector<std::ptrdiff_t> run_end(runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r)
        run_end[r] = r + 1 < runs.size() ? runs[r + 1].second : n_group;
    std::vector<std::size_t> run_order(runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r)
        run_order[r] = r;
    std::sort(run_order.begin(), run_order.end(), [&runs](std::size_t x, std::size_t y) {
        return runs[x].first < runs[y].first;
    });
    gc.groups.clear();
    gc.begin.assign(1, 0);
    for (std::size_t r : run_order) {
        for (std::ptrdiff_t j = runs[r].second; j < run_end[r]; ++j)
            gc.groups.push_back(by_grid[j]);
        gc.begin.push_back((std::ptrdiff_t)gc.groups.size());
    }
    const std::ptrdiff_t n_cluster = gc.n_cluster();
    gc.ones.clear();
    gc.zeros.clear();
    gc.ones_begin.assign(n_cluster + 1, 0);
    gc.zeros_begin.assign(n_cluster + 1, 0);
    gc.slots.assign(by_size ? 4 * fg.n_pair : 0, 0);
    gc.most_values = 0;
    for (std::ptrdiff_t k = 0; k < n_cluster; ++k) {
        if (gc.groups_of(k) > 1) {
            cluster_counts(fg, k, gc);
        } else {
            gc.ones_begin[k] = (int)gc.ones.size();
            gc.zeros_begin[k] = (int)gc.zeros.size();
        }
    }
    gc.ones_begin[n_cluster] = (int)gc.ones.size();
    gc.zeros_begin[n_cluster] = (int)gc.zeros.size();
}

/* The theta-free constant of a feature's marginal at alpha al for observed
 * sizes n0, n1: 2 lgamma(al) - lgamma(n0 + al) - lgamma(n1 + al). */
static double alpha_constant(double al, int n0, int n1, LgammaGuard &guard)
{
    double g = lgamma_of(al, guard);
    return (g + g) - lgamma_of((double)n0 + al, guard) -
           lgamma_of((double)n1 + al, guard);
}

/* The start of every sum over the features, per alpha point: const_sum[a]
 * + log_prior[a], on the main thread. Without missing values const_sum[a] =
 * n_feature alpha_const(n0, n1)[a]; with them, the products (features of
 * the size) alpha_const(size)[a] added over the sizes in increasing rank,
 * from the first size's product. */
static void joint_starts(const TrainInput &in, const FeatureGroups &fg,
                         LgammaGuard &guard, double *joint_start, double *const_sum)
{
    const bool by_size = in.n0_feature != nullptr && fg.n_feature > 0;
    for (std::ptrdiff_t a = 0; a < in.n_alpha; ++a) {
        double al = in.alpha[a], sum;
        if (!by_size) {
            sum = (double)in.n_feature * alpha_constant(al, in.n0, in.n1, guard);
        } else {
            sum = (double)fg.size_features[0] *
                  alpha_constant(al, fg.size_n0[0], fg.size_n1[0], guard);
            for (std::size_t k = 1; k < fg.size_n0.size(); ++k)
                sum = sum + (double)fg.size_features[k] *
                                alpha_constant(al, fg.size_n0[k], fg.size_n1[k], guard);
        }
        if (const_sum != nullptr) const_sum[a] = sum;
        joint_start[a] = sum + in.log_prior[a];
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

/* The whole training run: grouping, the per-thread scratch, the units, the
 * sums over the features. With a sink, or arguments of lgamma that may be
 * negative, the run is serial. */
static Status train_all(const TrainInput &given, const RunControl &run,
                        const StateAllocator &alloc, TrainOutput &out, RowSink *sink)
{
    TrainInput in = given;
    FeatureGroups fg;
    group_features(in, fg);
    if (fg.n_feature == 0) in.n_theta = 0;
    if (!alloc.allocate(alloc.context, fg.n_pair, out)) return Status::no_memory;
    std::copy(fg.pair_of.begin(), fg.pair_of.end(), out.pair_of);

    std::vector<GroupGrid> grids;
    out.log_step = group_grids(in, fg, grids);
    GridClusters clusters;
    cluster_groups(fg, grids, in.n0_feature != nullptr && in.n1_feature != nullptr,
                   clusters);
    std::vector<double> log_weight(in.n_theta > 0 ? in.n_theta : 0);
    for (std::ptrdiff_t l = 0; l < (std::ptrdiff_t)log_weight.size(); ++l)
        log_weight[l] = simpson_log_weight(l, in.n_theta);

    std::ptrdiff_t most = 0;
    for (std::ptrdiff_t g = 0; g < fg.n_group; ++g)
        most = std::max(most, fg.pairs_of_group(g));
    double total_cost = 0.0;
    for (std::ptrdiff_t g = 0; g < fg.n_group; ++g)
        total_cost += group_cost(fg, g, in.n_theta) * (double)in.n_alpha;
    int n_thread = sink != nullptr || serial_lgamma(in)
                       ? 1
                       : threads::thread_count_for_work(run.threads, total_cost,
                                                        THREAD_COST * run.work_scale);
    const std::ptrdiff_t n_unit = clusters.n_cluster() * in.n_alpha;
    if (n_thread > n_unit) n_thread = (int)n_unit;
    if (n_thread < 1) n_thread = 1;
    std::vector<TrainScratch> scratch;
    scratch.reserve(n_thread);
    for (int t = 0; t < n_thread; ++t)
        scratch.emplace_back(in.n_theta, most, clusters.most_values);

    TrainContext ctx = {&in, &fg, &grids, &clusters, log_weight.data(), &out, sink};
    joint_starts(in, fg, scratch[0].guard, out.joint_start, out.const_sum);
    if (scratch[0].guard.failed) return Status::lgamma_error;
    Status status = run_units(ctx, run, scratch);
    if (status != Status::done) return status;
    out.log_norm = alpha_posterior(in, fg, out);
    if (out.base != nullptr && (out.test_sums != nullptr || fg.n_pair == 0))
        sparse_terms(in.n_alpha, fg.n_feature, fg.n_pair, out.pair_of, out.joint_start,
                     out.test_sums, out.base, out.one_diff);
    if (out.na_diff != nullptr && out.test_sums != nullptr)
        missing_terms(in.n_alpha, fg.n_pair, out.pair_sums, out.test_sums, out.na_diff);
    return Status::done;
}

Status train(const TrainInput &in, const RunControl &run, const StateAllocator &alloc,
             TrainOutput &out, RowSink *sink)
{
    return run_or_status([&] { return train_all(in, run, alloc, out, sink); },
                         run.failure);
}

} // namespace engine
