/* The two-class log marginal urn1, and the prediction engine held equal bit
 * for bit to its literal transcription on random inputs. */
#include <cmath>
#include <random>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "halvorquinte.h"
#include "oracle_predict.h"
#include "problems.h"
#include "r_call.h"

namespace
{

/* log of the probability of a 0/1 sequence with s ones and f zeros under a
 * Beta(a, b) prior, as a product of rising factorials:
 * a (a+1) ... (a+s-1) b (b+1) ... (b+f-1) / (alpha (alpha+1) ... (alpha+n-1)). */
double log_sequence_prob(double alpha, double theta, int s, int f)
{
    double a = alpha * theta, b = alpha * (1.0 - theta), p = 0.0;
    for (int k = 0; k < s; ++k)
        p += std::log(a + k);
    for (int k = 0; k < f; ++k)
        p += std::log(b + k);
    for (int k = 0; k < s + f; ++k)
        p -= std::log(alpha + k);
    return p;
}

/* The theta-free part that urn1 leaves out. */
double theta_free(double alpha, int n0, int n1)
{
    return 2.0 * std::lgamma(alpha) - std::lgamma(n0 + alpha) - std::lgamma(n1 + alpha);
}

TEST(Urn1, ImpossibleCountsAtTheEndsGiveLogZero)
{
    struct {
        double theta;
        int ones0, zeros0, ones1, zeros1;
    } rows[] = {
        {0.0, 1, 0, 0, 0}, {-0.0, 1, 0, 0, 0}, {0.0, 0, 4, 2, 3}, {-0.0, 3, 1, 5, 0},
        {1.0, 0, 0, 0, 1}, {1.0, 2, 1, 3, 0},  {1.0, 5, 0, 2, 2},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "theta " << r.theta << " counts " << r.ones0 << " " << r.zeros0
                     << " " << r.ones1 << " " << r.zeros1);
        EXPECT_EQ(urn1(2.5, r.theta, r.ones0, r.zeros0, r.ones1, r.zeros1), LOG_ZERO);
    }
}

TEST(Urn1, PossibleCountsAtTheEndsAreTheLimits)
{
    /* alpha = 1: lgamma(3) + lgamma(4) = log 2 + log 6. */
    EXPECT_NEAR(urn1(1.0, 0.0, 0, 2, 0, 3), std::log(12.0), 1e-14);
    EXPECT_EQ(urn1(1.0, -0.0, 0, 2, 0, 3), urn1(1.0, 0.0, 0, 2, 0, 3));
    EXPECT_NEAR(urn1(1.0, 1.0, 2, 0, 3, 0), std::log(12.0), 1e-14);
    for (double alpha : {0.3, 1.0, 7.0}) {
        EXPECT_EQ(urn1(alpha, 0.0, 0, 0, 0, 0), 0.0);
        EXPECT_EQ(urn1(alpha, 1.0, 0, 0, 0, 0), 0.0);
        /* The end-point values are the limits of the general formula. */
        EXPECT_NEAR(urn1(alpha, 1e-13, 0, 4, 0, 2), urn1(alpha, 0.0, 0, 4, 0, 2), 1e-9);
        EXPECT_NEAR(urn1(alpha, 1.0 - 1e-13, 3, 0, 1, 0), urn1(alpha, 1.0, 3, 0, 1, 0),
                    1e-9);
    }
}

TEST(Urn1, TinyThetaTakesTheGeneralFormula)
{
    double v = urn1(1.0, 1e-300, 1, 0, 0, 0);
    EXPECT_NE(v, LOG_ZERO);
    EXPECT_NEAR(v, std::log(1e-300), 1e-9);
    EXPECT_NEAR(urn1(1.0, 0.5, 1, 0, 0, 0), std::log(0.5), 1e-15);
    EXPECT_TRUE(std::isnan(urn1(1.0, NAN, 1, 0, 0, 0)));
    EXPECT_TRUE(std::isnan(urn1(1.0, NAN, 0, 0, 0, 0)));
}

TEST(Urn1, PlusTheThetaFreeTermsIsTheTwoClassMarginal)
{
    struct {
        double alpha, theta;
        int ones0, zeros0, ones1, zeros1;
    } rows[] = {
        {2.0, 0.3, 2, 1, 0, 3}, {0.5, 0.9, 4, 0, 1, 6},     {10.0, 0.05, 0, 7, 2, 2},
        {1.0, 0.5, 0, 0, 0, 0}, {35.0, 0.62, 9, 11, 14, 3},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "alpha " << r.alpha << " theta " << r.theta);
        double want = log_sequence_prob(r.alpha, r.theta, r.ones0, r.zeros0) +
                      log_sequence_prob(r.alpha, r.theta, r.ones1, r.zeros1);
        double got = urn1(r.alpha, r.theta, r.ones0, r.zeros0, r.ones1, r.zeros1) +
                     theta_free(r.alpha, r.ones0 + r.zeros0, r.ones1 + r.zeros1);
        EXPECT_NEAR(got, want, 1e-11);
        EXPECT_NEAR(urn1(r.alpha, r.theta, r.ones1, r.zeros1, r.ones0, r.zeros0),
                    urn1(r.alpha, r.theta, r.ones0, r.zeros0, r.ones1, r.zeros1), 1e-12);
    }
}

bool all_sentinel(const std::vector<double> &v)
{
    for (double x : v)
        if (!same_double(x, predict_sentinel)) return false;
    return true;
}

/* Every output of predict_int, the five workspaces included, is bitwise that
 * of the literal transcription; nothing is written past the lengths the
 * engine is given; predict_int_c gives what predict_int gives with
 * n_theta = 2 n_half + 1. */
void expect_same_as_transcription(const PredictInput &in)
{
    PredictOutput want = run_predict(oracle_predict_int, in);
    PredictOutput got = run_predict(predict_int, in);
    ASSERT_EQ(first_difference(got, want), "");

    const std::vector<double> *outputs[] = {
        &got.pred_prob, &got.log_integrand, &got.theta_grid,    &got.log_jacobian,
        &got.pred_one0, &got.pred_one1,     &got.log_post_alpha};
    for (const std::vector<double> *v : outputs)
        for (std::size_t e = v->size() - predict_guard; e < v->size(); ++e)
            ASSERT_TRUE(same_double((*v)[e], predict_sentinel)) << "guard " << e;

    /* The Simpson rule over a valid range gives a probability for every
     * test case (a one-point grid at theta 0 may not), as long as the
     * training data leave the alpha posterior a number: two features whose
     * grids carry no mass (each sum LOG_ZERO, as with counts 0 of n0 and n1
     * of n1 on a three-point grid whose middle point has derivative 0) add
     * up to -Inf, and every result is NaN, in the transcription too. */
    bool posterior = true;
    for (int a = 0; a < in.n_alpha; ++a)
        posterior = posterior && std::isfinite(got.log_post_alpha[a]);
    for (int t = 0; t < in.n_test && in.n_theta == 2 * in.n_half + 1 && posterior; ++t) {
        EXPECT_TRUE(got.pred_prob[t] >= 0.0 && got.pred_prob[t] <= 1.0)
            << "pred_prob[" << t << "] = " << got.pred_prob[t];
    }

    if (in.n_theta == 2 * in.n_half + 1) {
        PredictOutput c = run_predict_c(in), direct;
        direct.pred_prob = want.pred_prob;
        direct.log_post_alpha = want.log_post_alpha;
        ASSERT_EQ(first_difference(c, direct), "");
    }
}

/* The number of distinct count pairs and of distinct pooled counts. */
std::pair<std::size_t, std::size_t> distinct_counts(const PredictInput &in)
{
    std::set<std::pair<int, int>> pairs;
    std::set<int> pooled;
    for (int i = 0; i < in.n_feature; ++i) {
        pairs.insert({in.count0[i], in.count1[i]});
        pooled.insert(in.count0[i] + in.count1[i]);
    }
    return {pairs.size(), pooled.size()};
}

TEST(Predict, EqualsTheLiteralTranscriptionBitForBit)
{
    std::mt19937_64 rng(20240611);
    int n_other_theta = 0;
    for (int k = 0; k < 400; ++k) {
        PredictInput in = random_predict_input(rng);
        SCOPED_TRACE(describe(k, in));
        ASSERT_NO_FATAL_FAILURE(expect_same_as_transcription(in));
        if (in.n_theta != 2 * in.n_half + 1) ++n_other_theta;
    }
    EXPECT_GT(n_other_theta, 50);
}

/* Many features on few pooled counts: pairs that share a grid but not their
 * counts, mirrored pairs, a class count equal to the other class's. */
TEST(Predict, EqualsTheTranscriptionWhenPairsSharePooledCounts)
{
    std::mt19937_64 rng(77031);
    int n_shared = 0;
    for (int k = 0; k < 300; ++k) {
        PredictInput in = random_predict_input(rng, 0.2, CountPattern::shared_pooled);
        SCOPED_TRACE(describe(k, in));
        ASSERT_NO_FATAL_FAILURE(expect_same_as_transcription(in));
        std::pair<std::size_t, std::size_t> d = distinct_counts(in);
        if (d.first > d.second && d.first * 2 < (std::size_t)in.n_feature) ++n_shared;
    }
    /* Most cases have more pairs than pooled counts and on average two
     * features or more per pair. */
    EXPECT_GT(n_shared, 200);
}

/* The problems of a realistic shape, counts drawn from the model. */
TEST(Predict, EqualsTheTranscriptionOnLargerProblems)
{
    std::mt19937_64 rng(5150);
    for (std::size_t k = 0; k < MODEL_PROBLEMS.size(); ++k) {
        PredictInput in = problem_input(rng, MODEL_PROBLEMS[k]);
        SCOPED_TRACE(describe((int)k, in));
        ASSERT_NO_FATAL_FAILURE(expect_same_as_transcription(in));
    }
}

/* One one in class 0 out of 25 + 25 cases, order 1, theta_range (0, 1): the
 * transform maps u_lo, the image of theta 0, back to a hair below 0. The
 * grid holds 0 there, and a test value 1 gets a probability. */
TEST(Predict, GridThetaIsKeptInTheUnitInterval)
{
    double centre = 1.0 / 50.0;
    double below = tfm_unif(tfm_unif_inv(0.0, centre, 1), centre, 1);
    ASSERT_LT(below, 0.0);

    PredictInput in;
    in.n_feature = 1;
    in.n_test = 2;
    in.n0 = in.n1 = 25;
    in.n_alpha = 2;
    in.n_half = 3;
    in.n_theta = 7;
    in.order = 1;
    in.theta_range = {0.0, 1.0};
    in.count0 = {1};
    in.count1 = {0};
    in.x_test = {1, 0};
    in.alpha = {1.0, 10.0};
    in.log_prior_alpha = {0.0, 0.0};
    PredictOutput got = run_predict(predict_int, in);
    EXPECT_EQ(got.theta_grid[0], 0.0);
    EXPECT_FALSE(std::signbit(got.theta_grid[0]));
    for (int t = 0; t < 2; ++t)
        EXPECT_TRUE(std::isfinite(got.pred_prob[t])) << got.pred_prob[t];
    /* A one is likelier in class 0, where it was seen. */
    EXPECT_LT(got.pred_prob[0], got.pred_prob[1]);
}

TEST(Predict, EmptyGridsReturnWithOutputsUntouched)
{
    std::mt19937_64 rng(7);
    PredictInput base = random_predict_input(rng, 0.0);
    while (base.n_feature < 1 || base.n_test < 1)
        base = random_predict_input(rng, 0.0);

    struct {
        int n_alpha, n_theta;
    } rows[] = {{0, 5}, {-1, 5}, {-2147483647 - 1, 5}, {3, 0}, {3, -1}, {0, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "n_alpha " << r.n_alpha << " n_theta " << r.n_theta);
        PredictInput in = base;
        in.n_alpha = r.n_alpha;
        in.n_theta = r.n_theta;
        /* Inputs as long as the valid call had, outputs sized for it too. */
        in.alpha.resize(3, 1.0);
        in.log_prior_alpha.resize(3, 0.0);
        PredictInput sized = in;
        sized.n_alpha = 3;
        sized.n_theta = 5;
        PredictOutput shape = run_predict(oracle_predict_int, sized);
        for (predict_fn fn : {predict_fn(predict_int), predict_fn(oracle_predict_int)}) {
            PredictOutput out = shape;
            for (std::vector<double> *v :
                 {&out.pred_prob, &out.log_integrand, &out.theta_grid, &out.log_jacobian,
                  &out.pred_one0, &out.pred_one1, &out.log_post_alpha})
                v->assign(v->size(), predict_sentinel);
            fn(&in.n_feature, &in.n_test, &in.n0, &in.n1, &in.n_alpha, &in.n_half,
               in.x_test.data(), in.theta_range.data(), in.count1.data(),
               in.count0.data(), in.log_prior_alpha.data(), in.alpha.data(),
               out.pred_prob.data(), &in.n_theta, out.log_integrand.data(),
               out.theta_grid.data(), out.log_jacobian.data(), out.pred_one0.data(),
               out.pred_one1.data(), &in.order, out.log_post_alpha.data());
            EXPECT_TRUE(all_sentinel(out.pred_prob));
            EXPECT_TRUE(all_sentinel(out.log_integrand));
            EXPECT_TRUE(all_sentinel(out.theta_grid));
            EXPECT_TRUE(all_sentinel(out.log_jacobian));
            EXPECT_TRUE(all_sentinel(out.pred_one0));
            EXPECT_TRUE(all_sentinel(out.pred_one1));
            EXPECT_TRUE(all_sentinel(out.log_post_alpha));
        }
    }

    /* Through predict_int_c: n_alpha 0, and n_half -1 (n_theta = -1). */
    for (int which = 0; which < 2; ++which) {
        PredictInput in = base;
        if (which == 0)
            in.n_alpha = 0;
        else
            in.n_half = -1;
        PredictOutput out = run_predict_c(in);
        EXPECT_TRUE(all_sentinel(out.pred_prob)) << which;
        EXPECT_TRUE(all_sentinel(out.log_post_alpha)) << which;
    }
}

/* With no feature an empty theta grid is never summed: the call goes through
 * and gives the prior, and the class weights (n_c + 1) alone. */
TEST(Predict, NoFeatureNeedsNoGrid)
{
    for (int n_theta : {-4, 0, 1, 5}) {
        PredictInput in;
        in.n_feature = 0;
        in.n_test = 3;
        in.n0 = 3;
        in.n1 = 1;
        in.n_alpha = 3;
        in.n_half = 2;
        in.n_theta = n_theta;
        in.order = 1;
        in.theta_range = {0.0, 1.0};
        in.alpha = {0.5, 2.0, 40.0};
        in.log_prior_alpha = {-1.0, 0.25, 2.0};
        PredictOutput got = run_predict(predict_int, in);
        ASSERT_EQ(first_difference(got, run_predict(oracle_predict_int, in)), "");
        double h = log_sum_exp(3, in.log_prior_alpha.data());
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(got.log_post_alpha[a], in.log_prior_alpha[a] - h);
        for (int t = 0; t < 3; ++t)
            EXPECT_NEAR(got.pred_prob[t], 1.0 / 3.0, 1e-15);
    }
}

/* A small valid call with one feature, to vary one argument at a time. */
PredictInput one_feature_input()
{
    PredictInput in;
    in.n_feature = 1;
    in.n_test = 2;
    in.n0 = 4;
    in.n1 = 3;
    in.n_alpha = 2;
    in.n_half = 1;
    in.n_theta = 3;
    in.order = 0;
    in.theta_range = {0.25, 0.75};
    in.count0 = {1};
    in.count1 = {2};
    in.x_test = {1, 0};
    in.alpha = {1.0, 5.0};
    in.log_prior_alpha = {0.0, -0.5};
    return in;
}

/* n0 - count0 past the int range: the count of zeros is taken as the
 * nearest int, INT_MIN here, as urn1 is then given it. */
TEST(Predict, ZerosPastTheIntRangeAreTakenAsTheNearestInt)
{
    PredictInput in = one_feature_input();
    in.n0 = -2147483647;
    in.count0 = {65536};
    PredictOutput got = run_predict(predict_int, in);
    for (int a = 0; a < in.n_alpha; ++a)
        for (int l = 0; l < in.n_theta; ++l) {
            double theta = got.theta_grid[l];
            double want = urn1(in.alpha[a], theta, 65536, -2147483647 - 1, 2, 1) +
                          got.log_jacobian[l];
            EXPECT_TRUE(same_double(got.log_integrand[a * in.n_theta + l], want))
                << "alpha point " << a << " grid point " << l;
        }
}

/* A count of features below 1 has no feature: the results are those of the
 * transcription, which scales the theta-free constants by n_feature as it
 * stands and loops over no feature. */
TEST(Predict, NegativeFeatureCountHasNoFeature)
{
    for (int n_feature : {-1, -7, -2147483647 - 1}) {
        PredictInput in = one_feature_input();
        in.n_feature = n_feature;
        in.count0.clear();
        in.count1.clear();
        in.x_test.clear();
        ASSERT_EQ(first_difference(run_predict(predict_int, in),
                                   run_predict(oracle_predict_int, in)),
                  "")
            << n_feature;
        PredictOutput c = run_predict_c(in), direct = run_predict(predict_int, in);
        direct.log_integrand = direct.theta_grid = direct.log_jacobian = {};
        direct.pred_one0 = direct.pred_one1 = {};
        EXPECT_EQ(first_difference(c, direct), "") << n_feature;
    }
}

/* Without a feature the grid is never summed, so a grid of INT_MAX points
 * takes no scratch and no time; the vector heap is held to 4 GB, so that a
 * scratch of n_theta doubles would fail with an R error. */
TEST(Predict, NoFeatureTakesNoGridScratch)
{
    VectorHeapLimit limit;
    PredictInput in = one_feature_input();
    in.n_feature = 0;
    in.count0.clear();
    in.count1.clear();
    in.x_test.clear();
    in.n_theta = 2147483647;
    PredictOutput got;
    ASSERT_TRUE(without_r_error([&] { got = run_predict(predict_int, in); }));
    in.n_theta = 3;
    EXPECT_EQ(first_difference(got, run_predict(oracle_predict_int, in)), "");
}

/* predict_int_c: a grid of 2 n_half + 1 points that is no int is not laid,
 * and a call that returns at once takes no workspace (with n_alpha = 0 the
 * two grid workspaces of n_feature (2 n_half + 1) doubles would be 15 GB). */
TEST(Predict, EntryReturnsAtOnceForGridsNoIntCounts)
{
    VectorHeapLimit limit;
    for (int n_half : {-2147483647 - 1, -(1 << 30) - 1, 1 << 30, 2147483647})
        for (int n_feature : {0, 1}) {
            SCOPED_TRACE(testing::Message()
                         << "n_half " << n_half << " n_feature " << n_feature);
            PredictInput in = one_feature_input();
            in.n_half = n_half;
            if (n_feature == 0) {
                in.n_feature = 0;
                in.count0.clear();
                in.count1.clear();
                in.x_test.clear();
            }
            PredictOutput out;
            ASSERT_TRUE(without_r_error([&] { out = run_predict_c(in); }));
            EXPECT_TRUE(all_sentinel(out.pred_prob));
            EXPECT_TRUE(all_sentinel(out.log_post_alpha));
        }

    PredictInput in;
    in.n_feature = 1 << 28;
    in.n_test = 0;
    in.n0 = in.n1 = 5;
    in.n_alpha = 0;
    in.n_half = 3;
    in.order = 1;
    in.theta_range = {0.0, 1.0};
    PredictOutput out;
    ASSERT_TRUE(without_r_error([&] { out = run_predict_c(in); }));
    EXPECT_TRUE(all_sentinel(out.log_post_alpha));
}

} // namespace
