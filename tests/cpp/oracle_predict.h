/*
 * A plain, literal transcription of the prediction engine, the oracle that
 * predict_int is held equal to bit for bit, and the tools of that comparison:
 * a generator of random inputs, a runner that calls an engine on guarded,
 * sentinel-filled outputs, and a bitwise comparison of two runs.
 */
#ifndef ORACLE_PREDICT_H
#define ORACLE_PREDICT_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

/* The signature shared by predict_int and oracle_predict_int. */
typedef void (*predict_fn)(const int *n_feature, const int *n_test, const int *n0,
                           const int *n1, const int *n_alpha, const int *n_half,
                           const int *x_test, const double *theta_range,
                           const int *count1, const int *count0,
                           const double *log_prior_alpha, const double *alpha,
                           double *pred_prob, const int *n_theta, double *log_integrand,
                           double *theta_grid, double *log_jacobian, double *pred_one0,
                           double *pred_one1, const int *order, double *log_post_alpha);

/* The engine written out loop by loop, one bern per grid point, with the same
 * early returns (n_alpha < 1; n_theta < 1 with a feature) and the same clamp
 * of grid thetas into [0, 1]. Scratch comes from std::vector, not R_alloc. */
void oracle_predict_int(const int *n_feature, const int *n_test, const int *n0,
                        const int *n1, const int *n_alpha, const int *n_half,
                        const int *x_test, const double *theta_range, const int *count1,
                        const int *count0, const double *log_prior_alpha,
                        const double *alpha, double *pred_prob, const int *n_theta,
                        double *log_integrand, double *theta_grid, double *log_jacobian,
                        double *pred_one0, double *pred_one1, const int *order,
                        double *log_post_alpha);

/* The inputs of one prediction. */
struct PredictInput {
    int n_feature, n_test, n0, n1, n_alpha, n_half, n_theta, order;
    std::vector<int> x_test, count1, count0;
    std::vector<double> theta_range, log_prior_alpha, alpha;
};

/* The outputs of one prediction, each followed by guard elements. */
struct PredictOutput {
    std::vector<double> pred_prob, log_integrand, theta_grid, log_jacobian, pred_one0,
        pred_one1, log_post_alpha;
};

/* Value written into every output element before a run. */
extern const double predict_sentinel;
/* Guard elements after the length an output is expected to be written to. */
extern const std::ptrdiff_t predict_guard;

/* How random_predict_input draws the training counts. */
enum class CountPattern {
    /* Up to 12 features on 1 to 4 distinct count pairs, counts often 0 or n_c. */
    few_pairs,
    /* 20 to 90 features on 1 to 4 pooled counts with up to 5 splits each
     * between the classes (so that pairs share a pooled count, and features
     * a pair), class sizes often equal (so that mirrored pairs occur), and
     * now and then a feature with counts of its own. */
    shared_pooled
};

/* A random valid input: orders 0-3, n_half 1-6, class sizes from 0 to 30
 * with n0 + n1 >= 1, counts as the pattern says, test values 0, 1 and now
 * and then other ints, theta ranges often touching 0 or 1; with probability
 * p_other_theta an n_theta other than 2 n_half + 1. */
PredictInput random_predict_input(std::mt19937_64 &rng, double p_other_theta = 0.3,
                                  CountPattern pattern = CountPattern::few_pairs);

/* An input drawn from the model: per feature theta uniform on (0, 1), each
 * class's probability of a one from Beta(4 theta, 4 (1 - theta)), training
 * counts binomial, each test case's values from a class drawn with weights
 * n0 and n1; 20 alpha points log-spaced from 0.5 to 100. */
PredictInput model_predict_input(std::mt19937_64 &rng, int n_feature, int n_test, int n0,
                                 int n1, int n_half, int order,
                                 std::vector<double> theta_range);

/* Runs fn on the input with every output filled with predict_sentinel and
 * predict_guard extra elements after the lengths the engine writes, and
 * releases the engine's R_alloc memory afterwards. */
PredictOutput run_predict(predict_fn fn, const PredictInput &in);

/* Runs predict_int_c; only pred_prob and log_post_alpha are filled. */
PredictOutput run_predict_c(const PredictInput &in);

/* Bitwise equality, any NaN matching any NaN. */
bool same_double(double a, double b);

/* "" when the two runs agree element by element (guards included);
 * otherwise the first output and element that differ, with both values. */
std::string first_difference(const PredictOutput &a, const PredictOutput &b);

#endif /* ORACLE_PREDICT_H */
