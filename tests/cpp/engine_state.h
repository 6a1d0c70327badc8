/*
 * A fitted state of the engine held in vectors, for the C++ tests: training
 * into it (every array the state can hold, filled beforehand with
 * predict_sentinel so that an element left unwritten shows) and comparing
 * vectors bit for bit.
 */
#ifndef HQ_TEST_ENGINE_STATE_H
#define HQ_TEST_ENGINE_STATE_H

#include <cstddef>
#include <vector>

#include "engine.h"
#include "oracle_predict.h"

namespace engine_test
{

/* A fitted state in vectors, as training writes it. */
struct State {
    std::vector<double> log_post, joint_start, test_sums, pair_sums, base, one_diff,
        na_diff, const_sum;
    std::vector<int> pair_of;
    double log_norm = 0.0, log_step = 0.0;
    engine::Status status = engine::Status::done;
    std::ptrdiff_t n_pair = 0;
};

/* The training input of a prediction problem: its counts and settings,
 * pointing into in. */
engine::TrainInput train_input(const PredictInput &in);

/* Training of the input into a State. */
State train(const engine::TrainInput &in, engine::RunControl run);

/* Equal length and every element the same double (NaN equal to NaN). */
bool same_vector(const std::vector<double> &a, const std::vector<double> &b);

} // namespace engine_test

#endif /* HQ_TEST_ENGINE_STATE_H */
