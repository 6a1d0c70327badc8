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
 * Every operation is done in the order written, so each result is fixed to
 * the last bit. A grid theta that rounding in the transform puts a hair
 * outside [0, 1] (near an end of a range that touches 0 or 1) is set back to
 * that end: a negative theta would make p_c negative and its log NaN.
 *
 * Nothing is validated. Two calls would read an empty array and return at
 * once with every output untouched: n_alpha < 1, and n_theta < 1 with at
 * least one feature. Element counts and indices are formed in 64 bits.
 */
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

double urn1(double alpha, double theta, int ones0, int zeros0, int ones1, int zeros1) {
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
static double *alloc_doubles(std::int64_t n) {
    return (double *)R_alloc(n > 0 ? (std::size_t)n : 0, sizeof(double));
}

/* The element count a b of a workspace, in 64 bits so that a large request
 * is never cut short; a product beyond 64 bits asks for more than R can give,
 * and R's allocator reports it. A factor below 1 leaves a workspace that the
 * engine never touches. */
static std::int64_t element_count(std::int64_t a, std::int64_t b) {
    if (a <= 0 || b <= 0) return 0;
    if (a > INT64_MAX / b) return INT64_MAX;
    return a * b;
}

/* Log Simpson weight of grid point l of n_theta: log 1 at both ends, log 4 at
 * odd l, log 2 at even l. */
static double simpson_log_weight(std::ptrdiff_t l, std::ptrdiff_t n_theta) {
    if (l == 0 || l == n_theta - 1) return 0.0;
    return (double)(l % 2 + 1) * LN2;
}

/* Theta is a probability: undo rounding that puts it outside [0, 1]. */
static double clamp_theta(double theta) {
    if (theta < 0.0) return 0.0;
    if (theta > 1.0) return 1.0;
    return theta;
}

/* Phase 1: per feature, n_theta points evenly spaced in u from the image of
 * theta_range[0], at the spacing that puts point 2 n_half on the image of
 * theta_range[1]; theta = T(u) and log T'(u) at each. */
static void build_theta_grids(int n_feature, int n0, int n1, int n_half, int n_theta,
                              const double *theta_range, const int *count1,
                              const int *count0, int order, double *theta_grid,
                              double *log_jacobian) {
    double n_train = (double)((std::int64_t)n0 + n1);
    double n_interval = (double)(2 * (std::int64_t)n_half);
    for (std::ptrdiff_t i = 0; i < n_feature; ++i) {
        double centre = (double)((std::int64_t)count1[i] + count0[i]) / n_train;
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
}

/* Phase 2: the theta-free part of one feature's log marginal, per alpha. */
static void alpha_constants(int n_alpha, int n0, int n1, const double *alpha,
                            double *alpha_const) {
    for (std::ptrdiff_t a = 0; a < n_alpha; ++a) {
        double g = Rf_lgammafn(alpha[a]);
        alpha_const[a] = (g + g) - Rf_lgammafn((double)n0 + alpha[a]) -
                         Rf_lgammafn((double)n1 + alpha[a]);
    }
}

/* Phase 3: the training pass. Fills the three caches and the normalised
 * posterior log weights of the alpha grid. */
static void train(int n_feature, int n0, int n1, int n_alpha, int n_theta,
                  const int *count1, const int *count0, const double *log_prior_alpha,
                  const double *alpha, const double *alpha_const,
                  const double *theta_grid, const double *log_jacobian,
                  double *log_integrand, double *pred_one0, double *pred_one1,
                  double *point_terms, double *log_post_alpha) {
    std::ptrdiff_t plane = (std::ptrdiff_t)n_theta * n_feature;
    for (std::ptrdiff_t a = 0; a < n_alpha; ++a) {
        double al = alpha[a];
        log_post_alpha[a] = (double)n_feature * alpha_const[a] + log_prior_alpha[a];
        for (std::ptrdiff_t i = 0; i < n_feature; ++i) {
            for (std::ptrdiff_t l = 0; l < n_theta; ++l) {
                std::ptrdiff_t k = l * n_feature + i;
                std::ptrdiff_t ak = a * plane + k;
                double th = theta_grid[k];
                pred_one0[ak] = ((double)count0[i] + al * th) / ((double)n0 + al);
                pred_one1[ak] = ((double)count1[i] + al * th) / ((double)n1 + al);
                log_integrand[ak] =
                    urn1(al, th, count0[i], n0 - count0[i], count1[i], n1 - count1[i]) +
                    log_jacobian[k];
                point_terms[l] = log_integrand[ak] + simpson_log_weight(l, n_theta);
            }
            log_post_alpha[a] = log_post_alpha[a] + log_sum_exp(n_theta, point_terms);
        }
    }

    double h = log_sum_exp(n_alpha, log_post_alpha);
    for (std::ptrdiff_t a = 0; a < n_alpha; ++a)
        log_post_alpha[a] = log_post_alpha[a] - h;
}

/* Phase 4, test case t: the probability of class 1, from the caches of the
 * training pass. */
static double predict_case(std::ptrdiff_t t, int n_feature, int n0, int n1, int n_alpha,
                           int n_theta, const int *x_test, const double *log_prior_alpha,
                           const double *alpha_const, const double *log_integrand,
                           const double *pred_one0, const double *pred_one1,
                           double *point_terms0, double *point_terms1, double *log_joint0,
                           double *log_joint1) {
    std::ptrdiff_t plane = (std::ptrdiff_t)n_theta * n_feature;
    for (std::ptrdiff_t a = 0; a < n_alpha; ++a) {
        /* Start again from the prior: log_post_alpha is not read. */
        log_joint0[a] = (double)n_feature * alpha_const[a] + log_prior_alpha[a];
        log_joint1[a] = log_joint0[a];
        for (std::ptrdiff_t i = 0; i < n_feature; ++i) {
            int x = x_test[t * n_feature + i];
            for (std::ptrdiff_t l = 0; l < n_theta; ++l) {
                std::ptrdiff_t ak = a * plane + l * n_feature + i;
                double w = simpson_log_weight(l, n_theta);
                point_terms0[l] = bern(x, pred_one0[ak]) + log_integrand[ak] + w;
                point_terms1[l] = bern(x, pred_one1[ak]) + log_integrand[ak] + w;
            }
            log_joint0[a] = log_joint0[a] + log_sum_exp(n_theta, point_terms0);
            log_joint1[a] = log_joint1[a] + log_sum_exp(n_theta, point_terms1);
        }
    }

    double a0 =
        std::log((double)((std::int64_t)n0 + 1)) + log_sum_exp(n_alpha, log_joint0);
    double a1 =
        std::log((double)((std::int64_t)n1 + 1)) + log_sum_exp(n_alpha, log_joint1);
    return 1.0 / (std::exp(a0 - a1) + 1.0);
}

void predict_int(const int *n_feature, const int *n_test, const int *n0, const int *n1,
                 const int *n_alpha, const int *n_half, const int *x_test,
                 const double *theta_range, const int *count1, const int *count0,
                 const double *log_prior_alpha, const double *alpha, double *pred_prob,
                 const int *n_theta, double *log_integrand, double *theta_grid,
                 double *log_jacobian, double *pred_one0, double *pred_one1,
                 const int *order, double *log_post_alpha) {
    int nf = n_feature[0], nt = n_theta[0], na = n_alpha[0];

    /* The sums over the alpha grid, or over a feature's grid points, would
     * have no element to start from. */
    if (na < 1 || (nt < 1 && nf >= 1)) return;

    double *point_terms0 = alloc_doubles(nt);
    double *point_terms1 = alloc_doubles(nt);
    double *log_joint0 = alloc_doubles(na);
    double *log_joint1 = alloc_doubles(na);
    double *alpha_const = alloc_doubles(na);

    build_theta_grids(nf, n0[0], n1[0], n_half[0], nt, theta_range, count1, count0,
                      order[0], theta_grid, log_jacobian);
    alpha_constants(na, n0[0], n1[0], alpha, alpha_const);
    train(nf, n0[0], n1[0], na, nt, count1, count0, log_prior_alpha, alpha, alpha_const,
          theta_grid, log_jacobian, log_integrand, pred_one0, pred_one1, point_terms0,
          log_post_alpha);

    for (std::ptrdiff_t t = 0; t < n_test[0]; ++t)
        pred_prob[t] = predict_case(t, nf, n0[0], n1[0], na, nt, x_test, log_prior_alpha,
                                    alpha_const, log_integrand, pred_one0, pred_one1,
                                    point_terms0, point_terms1, log_joint0, log_joint1);
}

void predict_int_c(const int *n_feature, const int *n_test, const int *n0, const int *n1,
                   const int *n_alpha, const int *n_half, const int *x_test,
                   const double *theta_range, const int *count1, const int *count0,
                   const double *log_prior_alpha, const double *alpha, double *pred_prob,
                   const int *order, double *log_post_alpha) {
    /* Simpson's rule over the whole range: 2 n_half intervals. */
    int n_theta = (int)(2 * (std::int64_t)n_half[0] + 1);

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
