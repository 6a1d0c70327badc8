/*
 * The phi correlation of a binary feature with the class from its counts,
 * and the probability of low correlation of selection.cpp as C++ routines
 * over one struct, for the sources that run it on threads (correction.cpp):
 * prob_lowcor_theta and prob_lowcor_alpha are these routines with the
 * arguments read from their pointers, and give the same bits.
 *
 * Includes r_math.h, so it comes after the standard headers.
 */
#ifndef HQ_SELECTION_H
#define HQ_SELECTION_H

#include <cstdint>

#include "r_math.h"

namespace lowcor
{

/* The phi correlation of count0 ones among the class-0 cases and count1
 * among the class-1 cases, n_train cases in all, frac1 = n1 / n_train and
 * class_norm = R_pow((1 - frac1) n1, 0.5), with the operations of calcorl in
 * its order (selection.cpp states the mathematics): 0 for e = count0 +
 * count1 equal to 0 or n_train, else ((1 - frac1) count1 - count0 frac1) /
 * (R_pow(e - R_pow_di(e, 2) / n_train, 0.5) class_norm). The counts are held
 * in 64 bits, so that neither e nor n_train can overflow. Inline: the
 * boundary walks evaluate it up to n0 + n1 times per call. */
inline double phi_correlation(std::int64_t count0, std::int64_t count1,
                              std::int64_t n_train, double frac1, double class_norm)
{
    std::int64_t e = count0 + count1;
    if (e == 0 || e == n_train) return 0.0;
    double ones = (double)e;
    double v = ones - R_pow_di(ones, 2) / (double)n_train;
    double den = R_pow(v, 0.5) * class_norm;
    double num = (1.0 - frac1) * (double)count1 - (double)count0 * frac1;
    return num / den;
}

/* The selection boundaries and class sizes of one probability of low
 * correlation (the arguments of prob_lowcor_theta but alpha and theta), with
 * lchoose(n1, first_count1), which Rf_lchoose gives only on R's own thread. */
struct Tail {
    std::int64_t n0, n1, n_bound;
    const int *bounds;
    std::int64_t first_count1, last_count0;
    double log_choose_first;
};

/* The Tail of prob_lowcor_theta's arguments; calls Rf_lchoose. */
Tail tail_of(const int *n0, const int *n1, const int *n_bound, const int *bounds,
             const int *first_count1, const int *last_count0);
/* prob_lowcor_theta at (alpha, theta); no R function but Rf_lgammafn. */
double theta_value(const Tail &t, double alpha, double theta);
/* prob_lowcor_alpha at alpha; no R function but Rf_lgammafn. */
double alpha_mean(const Tail &t, int n_half, double alpha, const double *theta_range);

} // namespace lowcor

#endif /* HQ_SELECTION_H */
