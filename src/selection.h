/*
 * The probability of low correlation of selection.cpp as C++ routines over
 * one struct, for the sources that run it on threads (correction.cpp):
 * prob_lowcor_theta and prob_lowcor_alpha are these routines with the
 * arguments read from their pointers, and give the same bits.
 */
#ifndef HQ_SELECTION_H
#define HQ_SELECTION_H

#include <cstdint>

namespace lowcor
{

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
