/*
 * The .C entry of the literal transcription of the prediction engine, for the
 * benchmark: R finds .C entries by their plain symbol names, and the
 * transcription in the test tree has C++ linkage.
 */
#include "oracle_predict.h"

extern "C" void oracle_predict_int_c_linkage(
    const int *n_feature, const int *n_test, const int *n0, const int *n1,
    const int *n_alpha, const int *n_half, const int *x_test, const double *theta_range,
    const int *count1, const int *count0, const double *log_prior_alpha,
    const double *alpha, double *pred_prob, const int *n_theta, double *log_integrand,
    double *theta_grid, double *log_jacobian, double *pred_one0, double *pred_one1,
    const int *order, double *log_post_alpha)
{
    oracle_predict_int(n_feature, n_test, n0, n1, n_alpha, n_half, x_test, theta_range,
                       count1, count0, log_prior_alpha, alpha, pred_prob, n_theta,
                       log_integrand, theta_grid, log_jacobian, pred_one0, pred_one1,
                       order, log_post_alpha);
}
