/*
 * The prediction engine, for the library's own sources and the C++ tests
 * (not part of the exported interface of halvorquinte.h).
 *
 * Training (train.cpp) turns the counts of the training data into a
 * compact fitted state: the normalised posterior log weights of the alpha
 * grid and, per distinct count pair of a feature (its counts of ones and,
 * where values are missing, its observed class sizes), its theta sums.
 * Scoring (score.cpp) takes that state and test cases, dense or sparse, and
 * forms each case's two class scores at each alpha point as the all-zeros
 * baseline plus, for each of the case's ones and missing values in
 * increasing feature order, the stored difference that a one (or a missing
 * value) makes. The .C entries predict_int and predict_int_c
 * (predict_entries.cpp) train the same way and score by their own stated
 * order, one stored sum per feature; calls.cpp holds the .Call entries of
 * the fitted state. Beside them: the grouping of the features by their
 * counts (grouping.cpp), the one-feature marginal (marginal.cpp), the
 * terms of scoring formed from the theta sums (terms.cpp), the runner of
 * units and chunks on the threads (runner.h), the end of a run and its
 * raising in R (status.cpp, status.h). The sources state the mathematics
 * and the orders of the sums.
 *
 * The memory a run takes beyond its inputs is stated once, in
 * footprint.cpp (training_bytes, scoring_bytes), which the R code reads.
 */
#ifndef HQ_ENGINE_H
#define HQ_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine
{

/* The inputs of a training run; the pointers are read only. n0_feature and
 * n1_feature, the observed class sizes of each feature (cases of the class
 * where the feature is not missing, count_c <= n_c_feature <= n_c), are both
 * null when no value is missing: every feature then has n0 and n1. */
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
    const int *n0_feature = nullptr;
    const int *n1_feature = nullptr;
};

/* Where a training run writes the fitted state (n_pair distinct count
 * pairs). Lengths: log_post and joint_start n_alpha, pair_of n_feature,
 * test_sums 4 n_alpha n_pair, pair_sums n_alpha n_pair, base 2 n_alpha,
 * one_diff and na_diff 2 n_alpha n_pair, const_sum n_alpha. test_sums,
 * base, one_diff, na_diff and const_sum may be null when not wanted
 * (test_sums is needed for base, one_diff and na_diff). const_sum[a] is the
 * sum over the features of the theta-free constant of their marginals,
 * joint_start[a] less the prior log weight. */
struct TrainOutput {
    double *log_post;
    double *joint_start;
    int *pair_of;
    double *test_sums;
    double *pair_sums;
    double *base;
    double *one_diff;
    double log_norm; /* the log-sum-exp subtracted from log_post */
    double log_step; /* sum over features of log(step / 3) */
    double *na_diff = nullptr;
    double *const_sum = nullptr;
};

/* Gives a training run the arrays of its fitted state once the number of
 * count pairs is known: sets the pointers of out (log_norm and log_step
 * are the run's) and returns false when memory runs out. */
struct StateAllocator {
    bool (*allocate)(void *context, std::ptrdiff_t n_pair, TrainOutput &out);
    void *context;
};

/* Room for the text of an exception a run met. */
const std::size_t FAILURE_TEXT = 160;

/* How a training or scoring run may use the machine. */
struct RunControl {
    int threads;           /* asked for; threads::thread_count decides */
    bool check_interrupts; /* check for a user interrupt between chunks */
    /* Scales the work of a unit and of a chunk between checks (1: a few ms
     * a unit, 0.1 s a chunk); the tests make it tiny to split small inputs
     * into many units and chunks. */
    double work_scale;
    /* Null, or FAILURE_TEXT chars for the what() of an exception. */
    char *failure = nullptr;
};

/* The end of a run. */
enum class Status { done, interrupted, no_memory, lgamma_error, failed };

/* The features by count pair and by group (a pooled count at one observed
 * size). The observed sizes (n0_j, n1_j) of the features are numbered by
 * rank from 0 in increasing order of n0_j, then n1_j (one size, numbered 0,
 * when no value is missing); pairs are numbered in the order of (size,
 * pooled count, count0); the features of pair p are
 * feature_order[pair_first[p] .. pair_first[p + 1]), increasing; the pairs
 * of group g are group_begin[g] .. group_begin[g + 1] - 1, its sizes
 * group_n0[g], group_n1[g]. Size k holds size_features[k] features. Per
 * group, the distinct numbers of ones (count0, count1) and of zeros (n0_j -
 * count0, n1_j - count1) among its pairs stand sorted in ones[ones_begin[g]
 * .. ones_begin[g + 1]) and zeros[...]; slots[4 p .. 4 p + 3] say where
 * pair p's ones1, ones0, zeros0 and zeros1 stand in its group's lists
 * (counted from the group's first), the four lgamma terms of urn1 in its
 * order. */
struct FeatureGroups {
    std::ptrdiff_t n_feature = 0, n_pair = 0, n_group = 0;
    std::vector<int> feature_order, pair_of, pair_first, group_of_pair;
    std::vector<int> pair_count0, pair_count1, group_begin, group_n0, group_n1;
    std::vector<int> ones, ones_begin, zeros, zeros_begin, slots;
    std::vector<int> size_n0, size_n1, size_features;

    std::ptrdiff_t pairs_of_group(std::ptrdiff_t g) const
    {
        return group_begin[g + 1] - group_begin[g];
    }
};

/* The grouping of the features of the input (counts as given, n_feature
 * below 1 as none). */
void group_features(const TrainInput &in, FeatureGroups &fg);

/* The sizes of a grouping: its pairs, the most pairs of one group, and the
 * distinct observed sizes (1 without missing values, 0 without features). */
struct GroupSummary {
    std::ptrdiff_t n_pair = 0, max_group_pairs = 0, n_size = 0;
};

/* The grouping of the input's features (counts and sizes as given; they
 * need not be valid counts): each feature's pair number into pair_of
 * (n_feature ints) and the sizes; false when memory runs out. */
bool summarise_groups(const TrainInput &in, int *pair_of, GroupSummary &sum);

/* What a training run hands a sink, as it forms them (predict_int's
 * workspaces): a group's grid (at least once), and per alpha point its rows
 * (per pair of the group, n_theta values each of the log integrand and the
 * two predictive probabilities of a one, pair q's at q n_theta). The calls
 * come from the run's threads, so a run with a sink takes one. */
class RowSink
{
  public:
    virtual void grid(const FeatureGroups &fg, std::ptrdiff_t g, const double *theta,
                      const double *log_jacobian) = 0;
    virtual void rows(const FeatureGroups &fg, std::ptrdiff_t g, std::ptrdiff_t a,
                      const double *integrand, const double *one0,
                      const double *one1) = 0;

  protected:
    ~RowSink() = default;
};

/* Training: the fitted state of the input, its arrays from alloc, its rows
 * to sink when one is given (run.threads then 1). Requires n_alpha >= 1,
 * and n_theta >= 1 when there is a feature. */
Status train(const TrainInput &in, const RunControl &run, const StateAllocator &alloc,
             TrainOutput &out, RowSink *sink = nullptr);

/* The terms of the sparse form of scoring, from the test sums: base[c
 * n_alpha + a] = joint_start[a] plus the term for a 0 of every feature's
 * pair (per pair, in increasing pair order, its term times its number of
 * features, in a compensated sum), one_diff[(p 2 + c) n_alpha + a] = the
 * term for a 1 minus the term for a 0. */
void sparse_terms(int n_alpha, std::ptrdiff_t n_feature, std::ptrdiff_t n_pair,
                  const int *pair_of, const double *joint_start, const double *test_sums,
                  double *base, double *one_diff);

/* The term of a missing value: na_diff[(p 2 + c) n_alpha + a] = pair_sums[p
 * n_alpha + a] (the training theta sum, which a feature that drops out of a
 * case's likelihood contributes) minus the term for a 0 of class c. */
void missing_terms(int n_alpha, std::ptrdiff_t n_pair, const double *pair_sums,
                   const double *test_sums, double *na_diff);

/* The parts of a fitted state that scoring reads. */
struct ScoreModel {
    int n_alpha;
    std::ptrdiff_t n_feature;
    int n0, n1;
    const double *base;     /* 2 n_alpha */
    const double *one_diff; /* 2 n_alpha n_pair */
    const int *pair_of;     /* n_feature, each in 0..n_pair-1 */
    /* 2 n_alpha n_pair; read only for cases that may hold missing values. */
    const double *na_diff = nullptr;
};

/* Test cases as a dense array: case t, feature i at
 * t * case_stride + i * feature_stride. A one is the int 1 (ints) or the
 * double 1.0 (doubles); with missing set, NA_INTEGER (ints) or a NaN
 * (doubles) is a missing value; every other value is a zero. Exactly one of
 * ints and doubles is set. */
struct DenseCases {
    const int *ints;
    const double *doubles;
    std::ptrdiff_t n_test, n_feature;
    std::ptrdiff_t case_stride, feature_stride;
    bool missing = false;
};

/* Test cases in compressed sparse column form, one column per feature: the
 * stored entries of feature i are row_idx[col_ptr[i] .. col_ptr[i + 1]),
 * rows increasing; values (null for a pattern matrix) holds their values,
 * and a stored 1 is a one, with missing set a stored NaN a missing value,
 * any other stored value and every entry not stored a zero. */
struct SparseCases {
    const int *col_ptr;
    const int *row_idx;
    const double *values;
    std::ptrdiff_t n_test;
    bool missing = false;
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

/* The scoring kernel: joint[0 .. width) adds terms[rows[q] stride + e] for
 * q = 0 .. n - 1, one row after the other, each lane on its own (every
 * rows[q] >= 0). */
void add_rows(double *joint, const int *rows, std::ptrdiff_t n, std::ptrdiff_t stride,
              std::ptrdiff_t width, const double *terms);

/* The end of one case t from its 2 n_alpha class scores J (class 0's
 * first): A_c = log(n_c + 1) + log sum_a exp(J_c[a]), and the outputs. */
void finish_case(int n_alpha, int n0, int n1, const double *joint, std::ptrdiff_t t,
                 const ScoreOutput &out);

/* The status of a run that threw, called in its catch block: no_memory for
 * std::bad_alloc, else failed with the exception's text in failure (null,
 * or FAILURE_TEXT chars; status.cpp). */
Status status_of_exception(char *failure);
Status status_of_exception(const RunControl &run);

/* run(), or the status of an exception it throws (status_of_exception),
 * after the objects it made are gone. */
template <class Run> Status run_or_status(Run &&run, char *failure)
{
    try {
        return run();
    } catch (...) {
        return status_of_exception(failure);
    }
}

/* The shape of a run for its memory estimate, every size a double:
 * n_size the distinct observed sizes, 0 when no value is missing; threads
 * as many as the run takes. */
struct MemoryShape {
    double n_alpha = 0, n_feature = 0, n_pair = 0, max_group_pairs = 0, n_half = 0;
    double n_test = 0, threads = 1, n_train = 0, n_size = 0;
    bool sparse = false;
};

/* Bytes of a training run of shape m beyond its inputs, the fitted state
 * included (footprint.cpp). */
double training_bytes(const MemoryShape &m);

/* Bytes of scoring m.n_test cases beyond the inputs and the fitted state,
 * the results included; 0 without a case. */
double scoring_bytes(const MemoryShape &m);

} // namespace engine

#endif /* HQ_ENGINE_H */
