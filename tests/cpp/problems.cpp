/* The problems of problems.h. */
#include "problems.h"

// Rows are filled in by position as n_feature, n_test, n0, n1, n_half, order, lo, hi. The third
// row is 60 features, 3 test cases, classes of 5 and 5, n_half 3, order 0, range 0 to 1. Six plain
// ints in a row mean that reordering the struct's fields would still compile.
const std::vector<ModelProblem> MODEL_PROBLEMS = {
    {150, 140, 30, 30, 10, 1, 0.0, 1.0},  {80, 70, 12, 40, 6, 2, 0.02, 0.97},
    {60, 3, 5, 5, 3, 0, 0.0, 1.0},        {200, 30, 40, 40, 20, 1, 0.0, 1.0},
    {200, 30, 40, 25, 10, 2, 0.01, 0.99}, {300, 20, 10, 10, 8, 0, 0.0, 1.0},
    {120, 10, 3, 60, 6, 3, 0.0, 0.5},
};

PredictInput problem_input(std::mt19937_64 &rng, const ModelProblem &p)
{
    return model_predict_input(rng, p.n_feature, p.n_test, p.n0, p.n1, p.n_half, p.order,
                               {p.lo, p.hi});
}

testing::Message describe(int k, const PredictInput &in)
{
    return testing::Message() << "case " << k << ": n_feature " << in.n_feature
                              << " n_test " << in.n_test << " n0 " << in.n0 << " n1 "
                              << in.n1 << " n_alpha " << in.n_alpha << " n_half "
                              << in.n_half << " n_theta " << in.n_theta << " order "
                              << in.order << " range " << in.theta_range[0] << " "
                              << in.theta_range[1];
}
