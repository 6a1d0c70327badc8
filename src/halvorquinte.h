/*
 * halvorquinte: the exported routines of the library.
 *
 * Seven are entry points for R's .C interface (every argument a pointer to
 * the data of an R vector, scalars in element 0, results written into the
 * vectors passed); the other ten are internal routines that take values or
 * pointers and return a double. All seventeen have C linkage, so that R and
 * the tests find each under its plain name.
 */
#ifndef HALVORQUINTE_H
#define HALVORQUINTE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The log of a zero probability: the most negative finite double, so that
 * sums of such logs stay finite and log_sum_exp of them gives it back. */
#define LOG_ZERO (-1.7976931348623157e308)

/* Log-space primitives. */

/* log p when y is 1, log(1 - p) for any other y. */
double bern(int y, double p);
/* The largest of values[0..count-1]; NaN only from values[0]; -Inf when count <= 0. */
double findmax(int count, const double *values);
/* log(sum exp(values[i])) with the maximum factored out; -Inf when count <= 0. */
double log_sum_exp(int count, const double *values);

/* Power transform of the unit interval, pivot mapped onto centre. */

/* T(x) = ((x - b)^d + b^d) / ((1 - b)^d + b^d), d = 2 order + 1. */
double tfm_unif(double x, double centre, int order);
/* The inverse of tfm_unif. */
double tfm_unif_inv(double y, double centre, int order);
/* The derivative of tfm_unif with respect to x. */
double tfm_unif_dir(double x, double centre, int order);
/* .C: print tfm_unif(*x, *centre, *order) with "%f\n". */
void tfm_unif2(const double *x, const double *centre, const int *order);
/* .C: print tfm_unif_inv(*y, *centre, *order) with "%f\n". */
void tfm_unif_inv2(const double *y, const double *centre, const int *order);
/* .C: print tfm_unif_dir(*x, *centre, *order) with "%f\n". */
void tfm_unif_dir2(const double *x, const double *centre, const int *order);

/* Prediction. */

/* Theta-dependent part of the two-class beta-binomial log marginal of one
 * feature; LOG_ZERO for counts impossible at theta exactly 0 or 1. */
double urn1(double alpha, double theta, int ones0, int zeros0, int ones1, int zeros1);
/* .C: alpha posterior and class-1 predictive probabilities; the caller
 * supplies the five workspaces, which come back filled. */
void predict_int(const int *n_feature, const int *n_test, const int *n0, const int *n1,
                 const int *n_alpha, const int *n_half, const int *x_test,
                 const double *theta_range, const int *count1, const int *count0,
                 const double *log_prior_alpha, const double *alpha, double *pred_prob,
                 const int *n_theta, double *log_integrand, double *theta_grid,
                 double *log_jacobian, double *pred_one0, double *pred_one1,
                 const int *order, double *log_post_alpha);
/* .C: the results of predict_int without its workspaces: training into the
 * compact fitted state, then scoring of the test cases. */
void predict_int_c(const int *n_feature, const int *n_test, const int *n0, const int *n1,
                   const int *n_alpha, const int *n_half, const int *x_test,
                   const double *theta_range, const int *count1, const int *count0,
                   const double *log_prior_alpha, const double *alpha, double *pred_prob,
                   const int *order, double *log_post_alpha);

/* Selection correction. */

/* Sample (phi) correlation of a binary feature with the class, from counts. */
double calcorl(int count0, int count1, int n_train, double frac1, double class_norm);
/* .C: per class-1 count from first_count1 to n1, the largest class-0 count at
 * which the correlation still reaches the threshold. */
void select_bd(const int *n0, const int *n1, const double *cor_threshold,
               const int *first_count1, int *bounds);
/* Probability that the correlation stays below the threshold, at one
 * (alpha, theta). */
double prob_lowcor_theta(const int *n0, const int *n1, const int *n_bound,
                         const int *bounds, const int *first_count1,
                         const int *last_count0, const double *alpha,
                         const double *theta);
/* prob_lowcor_theta averaged over theta uniform on theta_range (Simpson). */
double prob_lowcor_alpha(const int *n_half, const int *n0, const int *n1,
                         const int *n_alpha, const int *n_bound, const int *bounds,
                         const int *first_count1, const int *last_count0,
                         const double *alpha, const double *theta_range);
/* .C: prob_lowcor_alpha for every point of the alpha grid. */
void prob_lowcor(const int *n_half, const int *n0, const int *n1, const int *n_alpha,
                 const int *n_bound, const int *bounds, const int *first_count1,
                 const int *last_count0, const double *alpha, const double *theta_range,
                 double *prob_low);

#ifdef __cplusplus
}
#endif

#endif /* HALVORQUINTE_H */
