/*
 * The selection correction on the threads (correction.cpp): the .Call
 * entries with C linkage, as the registration table of init.cpp names them,
 * and the kernels of the correction given the pooled count, for the C++
 * tests.
 */
#ifndef HQ_CORRECTION_H
#define HQ_CORRECTION_H

#include <cstddef>

#include <Rinternals.h>

extern "C" {
/* The probability of low correlation per alpha point, prob_lowcor's values
 * to the bit, the alpha points on the threads: a double vector. */
SEXP hq_prob_lowcor_grid(SEXP n_half, SEXP n0, SEXP n1, SEXP bounds, SEXP first_count1,
                         SEXP last_count0, SEXP alpha, SEXP theta_range, SEXP threads);
/* The log probability of low correlation given each pooled count, per alpha
 * point, at one threshold or several (out_first and out_last a column of
 * runs per threshold): an n_alpha x n_pooled matrix, or an n_alpha x
 * n_pooled x n_threshold array. */
SEXP hq_prob_lowcor_given(SEXP n0, SEXP n1, SEXP pooled, SEXP out_first, SEXP out_last,
                          SEXP alpha, SEXP theta_range, SEXP n_half, SEXP threads);
}

namespace correction
{

/* The left-out splits of each pooled count at each of n_threshold
 * thresholds: pooled count e[q] has at threshold t the class-1 counts
 * out_first[q + t n_pooled] .. out_last[q + t n_pooled] below it, within
 * max(0, e - n0) .. min(e, n1); every e in 1 .. n0 + n1 - 1. With size0 and
 * size1 (one class size of each class per pooled count, the pooled counts
 * of a size consecutive) n0 and n1 stand for size0[q] and size1[q] there
 * and are the largest of them; null, every pooled count has n0 and n1. */
struct PooledSplits {
    int n0, n1;
    std::ptrdiff_t n_pooled;
    const int *pooled;
    const int *out_first;
    const int *out_last;
    const int *size0 = nullptr;
    const int *size1 = nullptr;
    std::ptrdiff_t n_threshold = 1;
};

/* The Simpson grid of 2 n_half + 1 points j h + lo over theta_range. */
struct ThetaGrid {
    double lo, hi;
    int n_half;
};

/* log P(low correlation | e, alpha) for every pooled count and threshold at
 * one alpha, that of pooled count q at threshold t written to
 * log_prob[q n_threshold + t], on the calling thread alone. */
void log_prob_low_given(const PooledSplits &splits, const ThetaGrid &grid, double alpha,
                        double *log_prob);

} // namespace correction

#endif /* HQ_CORRECTION_H */
