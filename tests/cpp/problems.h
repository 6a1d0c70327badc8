/*
 * Problems of a realistic shape for the differential tests of training and
 * prediction (test_engine.cpp, test_predict.cpp): one table of sizes, the
 * counts drawn from the model, and the description of an input that a
 * failing test prints.
 */
#ifndef HQ_TEST_PROBLEMS_H
#define HQ_TEST_PROBLEMS_H

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "oracle_predict.h"

/* The sizes of one problem: features, test cases, class sizes, n_half, the
 * order of the transform and theta_range. */
struct ModelProblem {
    int n_feature, n_test, n0, n1, n_half, order;
    double lo, hi;
};

/* Problems from a few to a few hundred features: balanced and unbalanced
 * classes, every order of the transform, ranges that touch 0 and 1 and
 * ranges inside them. */
extern const std::vector<ModelProblem> MODEL_PROBLEMS;

/* The input of problem p, drawn by model_predict_input. */
PredictInput problem_input(std::mt19937_64 &rng, const ModelProblem &p);

/* Case k's sizes and theta_range, for a failure message. */
testing::Message describe(int k, const PredictInput &in);

#endif /* HQ_TEST_PROBLEMS_H */
