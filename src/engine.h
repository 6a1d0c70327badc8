/*
 * The prediction engine in two parts, for the library's own sources and the
 * C++ tests (not part of the exported interface of halvorquinte.h).
 *
 * Training turns the counts of the training data into a compact fitted
 * state: the normalised posterior log weights of the alpha grid, and per
 * distinct count pair of a feature its theta sums (the training sum and the
 * four sums a test case can need). Scoring takes that state and a block of
 * test cases, dense or sparse, and forms each case's class scores by adding
 * one stored sum per feature in increasing feature order. predict.cpp
 * states the mathematics and the memory; fit.cpp holds the .Call entries.
 */
#ifndef HQ_ENGINE_H
#define HQ_ENGINE_H

#include <cstddef>
#include <cstdint>

namespace engine
{

/* The inputs of a training run; the pointers are read only. */
struct TrainInput {
    int n_feature;       /* features; below 1 counts as none */
    int n0, n1;          /* training cases of each class */
    const int *count0;   /* n_feature counts of ones in class 0 */
    const int *count1;   /* n_feature counts of ones in class 1 */
    int n_alpha;         /* points of the alpha grid, at least 1 */
    const double *alpha; /* the alpha grid */
    const double *log_prior;
    const double *theta_range; /* lower and upper end */
    int n_half;                /* half the number of Simpson intervals */
    int n_theta;               /* grid points per feature, 2 n_half + 1 expected */
    int order;                 /* order of the power transform */
};

/* Where a training run writes the fitted state. Lengths: log_post and
 * joint_start n_alpha, pair_of n_feature, test_sums 4 n_alpha n_pair,
 * pair_sums n_alpha n_pair (both may be null when not wanted: test_sums is
 * needed only to score, pair_sums only to return it). */
struct TrainOutput {
    double *log_post;
    double *joint_start;
    int *pair_of;
    double *test_sums;
    double *pair_sums;
    double log_norm; /* the log-sum-exp subtracted from log_post */
    double log_step; /* sum over features of log(step / 3) */
};

/* How a training or scoring run may use the machine. */
struct RunControl {
    int threads;           /* 1: serial; more only where OpenMP is built in */
    bool check_interrupts; /* check for a user interrupt between chunks */
    /* Scales the work of a unit and of a chunk between checks (1: about 5 ms
     * a unit, 0.1 s a chunk); the tests make it tiny to split small inputs
     * into many units and chunks. */
    double work_scale;
};

/* The end of a run. */
enum class Status { done, interrupted, no_memory, lgamma_error };

/* The number of distinct count pairs (count0, count1) among the features,
 * which sizes test_sums and pair_sums; -1 when memory runs out. */
std::ptrdiff_t count_pairs(int n_feature, const int *count0, const int *count1);

/* Training: the fitted state of the input into out. Requires n_alpha >= 1,
 * and n_theta >= 1 when there is a feature. */
Status train(const TrainInput &in, const RunControl &run, TrainOutput &out);

/* The parts of a fitted state that scoring reads. */
struct ScoreModel {
    int n_alpha;
    std::ptrdiff_t n_feature;
    int n0, n1;
    const double *joint_start; /* n_alpha */
    const double *test_sums;   /* 4 n_alpha n_pair */
    const int *pair_of;        /* n_feature, each in 0..n_pair-1 */
};

/* Test cases as a dense array: case t, feature i at
 * t * case_stride + i * feature_stride. A one is the int 1 (ints) or the
 * double 1.0 (doubles); every other value is a zero. Exactly one of ints and
 * doubles is set. */
struct DenseCases {
    const int *ints;
    const double *doubles;
    std::ptrdiff_t n_test, n_feature;
    std::ptrdiff_t case_stride, feature_stride;
};

/* Test cases in compressed sparse column form, one column per feature: the
 * stored entries of feature i are row_idx[col_ptr[i] .. col_ptr[i + 1]),
 * rows increasing; values (null for a pattern matrix) holds their values,
 * and a stored 1 is a one, any other stored value and every entry not
 * stored a zero. */
struct SparseCases {
    const int *col_ptr;
    const int *row_idx;
    const double *values;
    std::ptrdiff_t n_test;
};

/* Where scoring writes; any of the three may be null. */
struct ScoreOutput {
    double *prob1; /* 1 / (exp(A0 - A1) + 1) */
    double *prob0; /* 1 / (exp(A1 - A0) + 1) */
    double *link;  /* A1 - A0 */
};

Status score_dense(const ScoreModel &model, const DenseCases &cases,
                   const RunControl &run, const ScoreOutput &out);
Status score_sparse(const ScoreModel &model, const SparseCases &cases,
                    const RunControl &run, const ScoreOutput &out);

} // namespace engine

#endif /* HQ_ENGINE_H */
