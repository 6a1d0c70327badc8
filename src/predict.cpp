/*
 * Prediction: the two-class beta-binomial log marginal of one feature, the
 * prediction engine and the entry that allocates its workspaces.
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
 * formulas state, so each result is fixed to the last bit. A grid theta that
 * rounding in the transform puts a hair outside [0, 1] (near an end of a
 * range that touches 0 or 1) is set back to that end: a negative theta would
 * make p_c negative and its log NaN.
 *
 * Sharing the work. Everything a feature contributes is a function of its
 * two counts, and the grid of its pooled count alone. So the features are
 * sorted by (pooled count, count0); each distinct pooled count builds one
 * grid, and at each (alpha, theta) takes lgamma(a), lgamma(b) once and
 * lgamma(k + a), lgamma(k + b) once per distinct count k among its pairs;
 * each distinct pair (count0, count1) forms its caches and theta sums once,
 * and every feature gets copies. The workspaces are still written in full.
 *
 * A test value is 1 or counts as a zero, so at each alpha point, pair and
 * class the test phase's theta sum takes one of two values. Those 4 n_alpha
 * n_pair sums are taken once per call, each from the same terms as above;
 * a test case then costs two additions per alpha point and feature, made in
 * increasing feature order as the running sums J_c[a] require, and no log
 * or exp except in the two sums over the alpha grid.
 *
 * Nothing is validated. Two calls would read an empty array and return at
 * once with every output untouched: n_alpha < 1, and n_theta < 1 with at
 * least one feature; predict_int_c takes no workspace for them, and returns
 * at once too when its grid of 2 n_half + 1 points has no int count. A
 * count of features below 1 has no feature and no grid. Element counts,
 * indices and the counts of zeros n_c - count_c are formed in 64 bits.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <R_ext/Memory.h>
/* Rmath.h last: it maps lgammafn onto R's Rf_lgammafn, and its other short
 * names (beta, dt, ...) must not reach the standard headers. */
#include <Rmath.h>

#include "halvorquinte.h"

/* ln 2, for the log Simpson weights log 2 and log 4 = 2 ln 2. */
static const double LN2 = 0.6931471805599453;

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

/* A block of n doubles from R_alloc; a negative n takes nothing. */
static double *alloc_doubles(std::int64_t n)
{
    return (double *)R_alloc(n > 0 ? (std::size_t)n : 0, sizeof(double));
}

/* A block of n ints from R_alloc; a negative n takes nothing. */
static int *alloc_ints(std::int64_t n)
{
    return (int *)R_alloc(n > 0 ? (std::size_t)n : 0, sizeof(int));
}

/* The element count a b of a workspace, in 64 bits so that a large request
 * is never cut short; a product beyond 64 bits asks for more than R can give,
 * and R's allocator reports it. A factor below 1 leaves a workspace that the
 * engine never touches. */
static std::int64_t element_count(std::int64_t a, std::int64_t b)
{
    if (a <= 0 || b <= 0) return 0;
    if (a > INT64_MAX / b) return INT64_MAX;
    return a * b;
}

/* Log Simpson weight of grid point l of n_theta: log 1 at both ends, log 4 at
 * odd l, log 2 at even l. */
static double simpson_log_weight(std::ptrdiff_t l, std::ptrdiff_t n_theta)
{
    if (l == 0 || l == n_theta - 1) return 0.0;
    return (double)(l % 2 + 1) * LN2;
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

/* The pooled count of ones of feature i, in 64 bits. */
static std::int64_t pooled_count(const int *count1, const int *count0, std::ptrdiff_t i)
{
    return (std::int64_t)count1[i] + count0[i];
}

/* Grouping, step 1: the feature indices sorted by pooled count, then count0,
 * then index, so that the features of one count pair, and the pairs of one
 * pooled count, stand together. */
static void sort_by_counts(int n_feature, const int *count1, const int *count0,
                           int *by_counts)
{
    for (std::ptrdiff_t i = 0; i < n_feature; ++i)
        by_counts[i] = (int)i;
    std::sort(by_counts, by_counts + n_feature, [count1, count0](int i, int j) {
        std::int64_t si = pooled_count(count1, count0, i);
        std::int64_t sj = pooled_count(count1, count0, j);
        if (si != sj) return si < sj;
        if (count0[i] != count0[j]) return count0[i] < count0[j];
        return i < j;
    });
}

/* Grouping, step 2: numbers the distinct count pairs and the distinct pooled
 * counts in the sorted order. Writes pair_of (the pair of each feature),
 * pair_feature (the smallest feature index of each pair), group_begin (the
 * pairs of pooled count g are group_begin[g] to group_begin[g + 1] - 1) and
 * group_of (the group of each pair). Returns the number of pairs and puts
 * the number of groups in n_group. */
static int number_pairs(int n_feature, const int *count1, const int *count0,
                        const int *by_counts, int *pair_of, int *pair_feature,
                        int *group_begin, int *group_of, int *n_group)
{
    int n_pair = 0, n_grp = 0;
    for (std::ptrdiff_t k = 0; k < n_feature; ++k) {
        int i = by_counts[k], prev = k > 0 ? by_counts[k - 1] : -1;
        bool new_group = prev < 0 || pooled_count(count1, count0, i) !=
                                         pooled_count(count1, count0, prev);
        if (new_group) group_begin[n_grp++] = n_pair;
        if (new_group || count0[i] != count0[prev]) {
            pair_feature[n_pair] = i;
            group_of[n_pair] = n_grp - 1;
            ++n_pair;
        }
        pair_of[i] = n_pair - 1;
    }
    group_begin[n_grp] = n_pair;
    *n_group = n_grp;
    return n_pair;
}

/* Sorts values[begin, end) and drops repeats; returns the new end. */
static int sort_unique(int *values, int begin, int end)
{
    std::sort(values + begin, values + end);
    return (int)(std::unique(values + begin, values + end) - values);
}

/* Where value stands in the sorted values[begin, end) that hold it. */
static int slot_of(const int *values, int begin, int end, int value)
{
    return (int)(std::lower_bound(values + begin, values + end, value) - values);
}

/* Grouping, step 3: per pooled count, the distinct numbers of ones (count0,
 * count1) and of zeros (n0 - count0, n1 - count1) among its pairs, sorted,
 * in ones[ones_begin[g], ones_begin[g + 1]) and zeros[zeros_begin[g], ...);
 * and for each pair p where its ones1, ones0, zeros0 and zeros1 stand in
 * those lists, in slots[4 p] to slots[4 p + 3]: the four lgamma terms of
 * urn1 in its order. */
static void distinct_counts(int n0, int n1, int n_group, const int *group_begin,
                            const int *pair_feature, const int *count1, const int *count0,
                            int *ones, int *ones_begin, int *zeros, int *zeros_begin,
                            int *slots)
{
    int n_ones = 0, n_zeros = 0;
    for (std::ptrdiff_t g = 0; g < n_group; ++g) {
        ones_begin[g] = n_ones;
        zeros_begin[g] = n_zeros;
        for (std::ptrdiff_t p = group_begin[g]; p < group_begin[g + 1]; ++p) {
            int i = pair_feature[p];
            ones[n_ones++] = count0[i];
            ones[n_ones++] = count1[i];
            zeros[n_zeros++] = zeros_of(n0, count0[i]);
            zeros[n_zeros++] = zeros_of(n1, count1[i]);
        }
        n_ones = sort_unique(ones, ones_begin[g], n_ones);
        n_zeros = sort_unique(zeros, zeros_begin[g], n_zeros);
        for (std::ptrdiff_t p = group_begin[g]; p < group_begin[g + 1]; ++p) {
            int i = pair_feature[p];
            slots[4 * p] = slot_of(ones, ones_begin[g], n_ones, count1[i]);
            slots[4 * p + 1] = slot_of(ones, ones_begin[g], n_ones, count0[i]);
            slots[4 * p + 2] =
                slot_of(zeros, zeros_begin[g], n_zeros, zeros_of(n0, count0[i]));
            slots[4 * p + 3] =
                slot_of(zeros, zeros_begin[g], n_zeros, zeros_of(n1, count1[i]));
        }
    }
    ones_begin[n_group] = n_ones;
    zeros_begin[n_group] = n_zeros;
}

/* Phase 1: per pooled count, n_theta points evenly spaced in u from the image
 * of theta_range[0], at the spacing that puts point 2 n_half on the image of
 * theta_range[1]; theta = T(u) and log T'(u) at each. The grid is built in
 * the column of the group's first feature and copied to the others. */
static void build_theta_grids(int n_feature, int n0, int n1, int n_half, int n_theta,
                              const double *theta_range, const int *count1,
                              const int *count0, int order, int n_group,
                              const int *group_begin, const int *group_of,
                              const int *pair_feature, const int *pair_of,
                              double *theta_grid, double *log_jacobian)
{
    double n_train = (double)((std::int64_t)n0 + n1);
    double n_interval = (double)(2 * (std::int64_t)n_half);
    for (std::ptrdiff_t g = 0; g < n_group; ++g) {
        std::ptrdiff_t i = pair_feature[group_begin[g]];
        double centre = (double)pooled_count(count1, count0, i) / n_train;
        double u_lo = tfm_unif_inv(theta_range[0], centre, order);
        double u_hi = tfm_unif_inv(theta_range[1], centre, order);
        double step = (u_hi - u_lo) / n_interval;
        for (std::ptrdiff_t l = 0; l < n_theta; ++l) {
            double u = (double)l * step + u_lo;
            std::ptrdiff_t k = l * n_feature + i;
            theta_grid[k] = clamp_theta(tfm_unif(u, centre, order));
            log_jacobian[k] = std::log(tfm_unif_dir(u, centre, order));
        }
    }
    for (std::ptrdiff_t l = 0; l < n_theta; ++l) {
        double *theta_row = theta_grid + l * n_feature;
        double *jacobian_row = log_jacobian + l * n_feature;
        for (std::ptrdiff_t i = 0; i < n_feature; ++i) {
            std::ptrdiff_t source = pair_feature[group_begin[group_of[pair_of[i]]]];
            theta_row[i] = theta_row[source];
            jacobian_row[i] = jacobian_row[source];
        }
    }
}

/* Phase 2: the theta-free part of one feature's log marginal, per alpha. */
static void alpha_constants(int n_alpha, int n0, int n1, const double *alpha,
                            double *alpha_const)
{
    for (std::ptrdiff_t a = 0; a < n_alpha; ++a) {
        double g = Rf_lgammafn(alpha[a]);
        alpha_const[a] = (g + g) - Rf_lgammafn((double)n0 + alpha[a]) -
                         Rf_lgammafn((double)n1 + alpha[a]);
    }
}

/* urn1(al, th, count0, n0 - count0, count1, n1 - count1) for the pairs
 * [p_begin, p_end) of one pooled count, into marginal[p]. Inside (0, 1) the
 * lgamma values are taken once per distinct argument (lg_ones at the slots
 * of the ones list, lg_zeros of the zeros list) and added in urn1's order;
 * at theta exactly 0 or 1 urn1 is called itself. */
static void group_marginals(double al, double th, int n0, int n1, std::ptrdiff_t p_begin,
                            std::ptrdiff_t p_end, const int *pair_feature,
                            const int *count1, const int *count0, const int *ones,
                            std::ptrdiff_t ones_begin, std::ptrdiff_t ones_end,
                            const int *zeros, std::ptrdiff_t zeros_begin,
                            std::ptrdiff_t zeros_end, const int *slots, double *lg_ones,
                            double *lg_zeros, double *marginal)
{
    if (th == 0.0 || th == 1.0) {
        for (std::ptrdiff_t p = p_begin; p < p_end; ++p) {
            int i = pair_feature[p];
            marginal[p] = urn1(al, th, count0[i], zeros_of(n0, count0[i]), count1[i],
                               zeros_of(n1, count1[i]));
        }
        return;
    }

    double a = al * th;
    double b = (1.0 - th) * al;
    double ga = Rf_lgammafn(a);
    double gb = Rf_lgammafn(b);
    for (std::ptrdiff_t k = ones_begin; k < ones_end; ++k)
        lg_ones[k] = Rf_lgammafn((double)ones[k] + a);
    for (std::ptrdiff_t k = zeros_begin; k < zeros_end; ++k)
        lg_zeros[k] = Rf_lgammafn((double)zeros[k] + b);
    for (std::ptrdiff_t p = p_begin; p < p_end; ++p) {
        const int *s = slots + 4 * p;
        marginal[p] = lg_ones[s[0]] + lg_ones[s[1]] + lg_zeros[s[2]] + lg_zeros[s[3]] -
                      (ga + ga) - (gb + gb);
    }
}

/* Phase 3 at one (alpha, grid point): per pair the log integrand and the two
 * predictive probabilities of a one, then the row of each workspace, copied
 * feature by feature from the feature's pair. */
static void train_row(std::ptrdiff_t l, double al, int n_feature, int n0, int n1,
                      int n_group, const int *group_begin, const int *pair_feature,
                      const int *pair_of, const int *count1, const int *count0,
                      const int *ones, const int *ones_begin, const int *zeros,
                      const int *zeros_begin, const int *slots, const double *theta_grid,
                      const double *log_jacobian, double *lg_ones, double *lg_zeros,
                      double *pair_integrand, double *pair_one0, double *pair_one1,
                      double *integrand_row, double *one0_row, double *one1_row)
{
    double d0 = (double)n0 + al, d1 = (double)n1 + al;
    for (std::ptrdiff_t g = 0; g < n_group; ++g) {
        std::ptrdiff_t p_begin = group_begin[g], p_end = group_begin[g + 1];
        std::ptrdiff_t k = l * n_feature + pair_feature[p_begin];
        double th = theta_grid[k];
        group_marginals(al, th, n0, n1, p_begin, p_end, pair_feature, count1, count0,
                        ones, ones_begin[g], ones_begin[g + 1], zeros, zeros_begin[g],
                        zeros_begin[g + 1], slots, lg_ones, lg_zeros, pair_integrand);
        double at = al * th;
        for (std::ptrdiff_t p = p_begin; p < p_end; ++p) {
            int i = pair_feature[p];
            pair_one0[p] = ((double)count0[i] + at) / d0;
            pair_one1[p] = ((double)count1[i] + at) / d1;
            pair_integrand[p] = pair_integrand[p] + log_jacobian[k];
        }
    }
    for (std::ptrdiff_t i = 0; i < n_feature; ++i) {
        int p = pair_of[i];
        integrand_row[i] = pair_integrand[p];
        one0_row[i] = pair_one0[p];
        one1_row[i] = pair_one1[p];
    }
}

/* Phase 3: the training pass. Fills the three caches and the normalised
 * posterior log weights of the alpha grid, starting each from joint_start;
 * the Simpson sum of each pair over its grid, read back from the cache, is
 * added once for every feature of the pair, in increasing feature order. */
static void
train(int n_feature, int n0, int n1, int n_alpha, int n_theta, int n_group, int n_pair,
      const int *group_begin, const int *pair_feature, const int *pair_of,
      const int *count1, const int *count0, const int *ones, const int *ones_begin,
      const int *zeros, const int *zeros_begin, const int *slots, const double *alpha,
      const double *joint_start, const double *log_weight, const double *theta_grid,
      const double *log_jacobian, double *log_integrand, double *pred_one0,
      double *pred_one1, double *lg_ones, double *lg_zeros, double *pair_integrand,
      double *pair_one0, double *pair_one1, double *point_terms, double *log_post_alpha)
{
    std::ptrdiff_t plane = (std::ptrdiff_t)n_theta * n_feature;
    for (std::ptrdiff_t a = 0; a < n_alpha; ++a) {
        for (std::ptrdiff_t l = 0; l < n_theta; ++l) {
            std::ptrdiff_t row = a * plane + l * n_feature;
            train_row(l, alpha[a], n_feature, n0, n1, n_group, group_begin, pair_feature,
                      pair_of, count1, count0, ones, ones_begin, zeros, zeros_begin,
                      slots, theta_grid, log_jacobian, lg_ones, lg_zeros, pair_integrand,
                      pair_one0, pair_one1, log_integrand + row, pred_one0 + row,
                      pred_one1 + row);
        }

        /* pair_integrand now holds each pair's Simpson sum. */
        double *pair_sum = pair_integrand;
        for (std::ptrdiff_t p = 0; p < n_pair; ++p) {
            const double *column = log_integrand + a * plane + pair_feature[p];
            for (std::ptrdiff_t l = 0; l < n_theta; ++l)
                point_terms[l] = column[l * n_feature] + log_weight[l];
            pair_sum[p] = log_sum_exp(n_theta, point_terms);
        }
        log_post_alpha[a] = joint_start[a];
        for (std::ptrdiff_t i = 0; i < n_feature; ++i)
            log_post_alpha[a] = log_post_alpha[a] + pair_sum[pair_of[i]];
    }

    double h = log_sum_exp(n_alpha, log_post_alpha);
    for (std::ptrdiff_t a = 0; a < n_alpha; ++a)
        log_post_alpha[a] = log_post_alpha[a] - h;
}

/* Phase 4, once per call: for each pair, test value x (0 standing for every
 * value other than 1) and class c, the log of a feature's theta sum with the
 * test value's predictive probability in each term, over the alpha grid:
 *
 *     log sum_l exp(bern(x, pred_one_c[a, l, i]) + log_integrand[a, l, i] + w(l)),
 *
 * in test_sums[((p 2 + x) 2 + c) n_alpha + a]. A test case then reads, per
 * feature, the 2 n_alpha values of its pair and value in one block. */
static void pair_test_sums(int n_feature, int n_alpha, int n_theta, int n_pair,
                           const int *pair_feature, const double *log_weight,
                           const double *log_integrand, const double *pred_one0,
                           const double *pred_one1, double *point_terms,
                           double *test_sums)
{
    std::ptrdiff_t plane = (std::ptrdiff_t)n_theta * n_feature;
    for (std::ptrdiff_t p = 0; p < n_pair; ++p) {
        for (int x = 0; x < 2; ++x) {
            for (int c = 0; c < 2; ++c) {
                const double *pred_one = c == 0 ? pred_one0 : pred_one1;
                double *sums = test_sums + ((p * 2 + x) * 2 + c) * n_alpha;
                for (std::ptrdiff_t a = 0; a < n_alpha; ++a) {
                    std::ptrdiff_t k = a * plane + pair_feature[p];
                    for (std::ptrdiff_t l = 0; l < n_theta; ++l, k += n_feature)
                        point_terms[l] =
                            bern(x, pred_one[k]) + log_integrand[k] + log_weight[l];
                    sums[a] = log_sum_exp(n_theta, point_terms);
                }
            }
        }
    }
}

/* Adds to each of the eight running sums log_joint[0, 8) the value at its
 * place in every feature's block, feature after feature in increasing order.
 * The sums live in locals, so that eight of them advance side by side while
 * each still takes its terms one at a time in feature order. */
static void add_blocks8(int n_feature, const std::ptrdiff_t *block_start,
                        const double *sums, double *log_joint)
{
    double s0 = log_joint[0], s1 = log_joint[1], s2 = log_joint[2], s3 = log_joint[3];
    double s4 = log_joint[4], s5 = log_joint[5], s6 = log_joint[6], s7 = log_joint[7];
    for (std::ptrdiff_t i = 0; i < n_feature; ++i) {
        const double *v = sums + block_start[i];
        s0 = s0 + v[0];
        s1 = s1 + v[1];
        s2 = s2 + v[2];
        s3 = s3 + v[3];
        s4 = s4 + v[4];
        s5 = s5 + v[5];
        s6 = s6 + v[6];
        s7 = s7 + v[7];
    }
    log_joint[0] = s0;
    log_joint[1] = s1;
    log_joint[2] = s2;
    log_joint[3] = s3;
    log_joint[4] = s4;
    log_joint[5] = s5;
    log_joint[6] = s6;
    log_joint[7] = s7;
}

/* The same for two running sums. */
static void add_blocks2(int n_feature, const std::ptrdiff_t *block_start,
                        const double *sums, double *log_joint)
{
    double s0 = log_joint[0], s1 = log_joint[1];
    for (std::ptrdiff_t i = 0; i < n_feature; ++i) {
        const double *v = sums + block_start[i];
        s0 = s0 + v[0];
        s1 = s1 + v[1];
    }
    log_joint[0] = s0;
    log_joint[1] = s1;
}

/* Phase 4, test case t: the probability of class 1. log_joint holds J_0 in
 * its first n_alpha elements and J_1 in the next, each started from
 * joint_start and added to feature by feature from the feature's block of
 * test_sums, which block_start receives. */
static double predict_case(std::ptrdiff_t t, int n_feature, int n0, int n1, int n_alpha,
                           const int *x_test, const int *pair_of,
                           const double *joint_start, const double *test_sums,
                           std::ptrdiff_t *block_start, double *log_joint)
{
    std::ptrdiff_t width = 2 * (std::ptrdiff_t)n_alpha;
    for (std::ptrdiff_t a = 0; a < n_alpha; ++a) {
        log_joint[a] = joint_start[a];
        log_joint[n_alpha + a] = joint_start[a];
    }
    const int *x = x_test + t * n_feature;
    for (std::ptrdiff_t i = 0; i < n_feature; ++i)
        block_start[i] = ((std::ptrdiff_t)pair_of[i] * 2 + (x[i] == 1 ? 1 : 0)) * width;

    /* width is even: runs of 8 sums, then of 2. */
    std::ptrdiff_t k = 0;
    for (; k + 8 <= width; k += 8)
        add_blocks8(n_feature, block_start, test_sums + k, log_joint + k);
    for (; k < width; k += 2)
        add_blocks2(n_feature, block_start, test_sums + k, log_joint + k);

    double a0 =
        std::log((double)((std::int64_t)n0 + 1)) + log_sum_exp(n_alpha, log_joint);
    double a1 = std::log((double)((std::int64_t)n1 + 1)) +
                log_sum_exp(n_alpha, log_joint + n_alpha);
    return 1.0 / (std::exp(a0 - a1) + 1.0);
}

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
    int nf = n_feature[0], nt = n_theta[0], na = n_alpha[0];
    if (returns_at_once(nf, nt, na)) return;

    /* A count of features below 1 has no feature, and with no feature no
     * grid is laid or summed; n_feature itself still scales the theta-free
     * constants as it stands. */
    const int n_feat = nf > 0 ? nf : 0;
    if (n_feat == 0) nt = 0;

    /* The features by count pair and pooled count. */
    int *by_counts = alloc_ints(n_feat);
    int *pair_of = alloc_ints(n_feat);
    int *pair_feature = alloc_ints(n_feat);
    int *group_of = alloc_ints(n_feat);
    int *group_begin = alloc_ints((std::int64_t)n_feat + 1);
    int n_group = 0;
    sort_by_counts(n_feat, count1, count0, by_counts);
    int n_pair = number_pairs(n_feat, count1, count0, by_counts, pair_of, pair_feature,
                              group_begin, group_of, &n_group);
    int *ones = alloc_ints(2 * (std::int64_t)n_pair);
    int *zeros = alloc_ints(2 * (std::int64_t)n_pair);
    int *ones_begin = alloc_ints((std::int64_t)n_group + 1);
    int *zeros_begin = alloc_ints((std::int64_t)n_group + 1);
    int *slots = alloc_ints(4 * (std::int64_t)n_pair);
    distinct_counts(n0[0], n1[0], n_group, group_begin, pair_feature, count1, count0,
                    ones, ones_begin, zeros, zeros_begin, slots);

    double *log_weight = alloc_doubles(nt);
    double *point_terms = alloc_doubles(nt);
    double *alpha_const = alloc_doubles(na);
    double *joint_start = alloc_doubles(na);
    double *lg_ones = alloc_doubles(2 * (std::int64_t)n_pair);
    double *lg_zeros = alloc_doubles(2 * (std::int64_t)n_pair);
    double *pair_integrand = alloc_doubles(n_pair);
    double *pair_one0 = alloc_doubles(n_pair);
    double *pair_one1 = alloc_doubles(n_pair);
    for (std::ptrdiff_t l = 0; l < nt; ++l)
        log_weight[l] = simpson_log_weight(l, nt);

    /* Training phase. */
    build_theta_grids(n_feat, n0[0], n1[0], n_half[0], nt, theta_range, count1, count0,
                      order[0], n_group, group_begin, group_of, pair_feature, pair_of,
                      theta_grid, log_jacobian);
    alpha_constants(na, n0[0], n1[0], alpha, alpha_const);
    for (std::ptrdiff_t a = 0; a < na; ++a)
        joint_start[a] = (double)nf * alpha_const[a] + log_prior_alpha[a];
    train(n_feat, n0[0], n1[0], na, nt, n_group, n_pair, group_begin, pair_feature,
          pair_of, count1, count0, ones, ones_begin, zeros, zeros_begin, slots, alpha,
          joint_start, log_weight, theta_grid, log_jacobian, log_integrand, pred_one0,
          pred_one1, lg_ones, lg_zeros, pair_integrand, pair_one0, pair_one1, point_terms,
          log_post_alpha);

    /* Test phase. */
    if (n_test[0] < 1) return;
    double *test_sums = alloc_doubles(4 * (std::int64_t)na * n_pair);
    double *log_joint = alloc_doubles(2 * (std::int64_t)na);
    std::ptrdiff_t *block_start = (std::ptrdiff_t *)R_alloc(
        n_feat > 0 ? (std::size_t)n_feat : 0, sizeof(std::ptrdiff_t));
    pair_test_sums(n_feat, na, nt, n_pair, pair_feature, log_weight, log_integrand,
                   pred_one0, pred_one1, point_terms, test_sums);
    for (std::ptrdiff_t t = 0; t < n_test[0]; ++t)
        pred_prob[t] = predict_case(t, n_feat, n0[0], n1[0], na, x_test, pair_of,
                                    joint_start, test_sums, block_start, log_joint);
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
    /* No workspace for a call that predict_int returns from at once. */
    if (returns_at_once(n_feature[0], n_theta, n_alpha[0])) return;

    std::int64_t grid = element_count(n_feature[0], n_theta);
    std::int64_t cache = element_count(n_alpha[0], grid);
    double *log_integrand = alloc_doubles(cache);
    double *pred_one0 = alloc_doubles(cache);
    double *pred_one1 = alloc_doubles(cache);
    double *theta_grid = alloc_doubles(grid);
    double *log_jacobian = alloc_doubles(grid);

    predict_int(n_feature, n_test, n0, n1, n_alpha, n_half, x_test, theta_range, count1,
                count0, log_prior_alpha, alpha, pred_prob, &n_theta, log_integrand,
                theta_grid, log_jacobian, pred_one0, pred_one1, order, log_post_alpha);
}
