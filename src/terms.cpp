/*
 * The terms of scoring by the ones of a case, formed from the fitted
 * state's theta sums: at training (train.cpp) and, for a state saved
 * without them, when it is read (calls.cpp, path_score.cpp).
 *
 * For scoring by the ones of a case (score.cpp), sparse_terms forms on one
 * thread, from the test sums of the fitted state (train.cpp),
 *
 *     base[c n_alpha + a] = joint_start[a] + sum_i test_sums[pair i, x = 0, c, a]
 *         = joint_start[a] + sum_p m_p test_sums[p, x = 0, c, a],
 *
 * m_p the number of features of pair p: the products formed exactly (hi +
 * lo, Dekker) and added pair after pair in increasing pair order with the
 * rounding error of each addition and each lo kept aside and added at the
 * end (a compensated sum), so that the baseline is within about a unit in
 * the last place of its exact value at a cost of n_pair, not n_feature,
 * per alpha point; and
 *
 *     one_diff[(p 2 + c) n_alpha + a] = test_sums[p, 1, c, a] - test_sums[p, 0, c, a],
 *     na_diff[(p 2 + c) n_alpha + a] = pair_sums[p, a] - test_sums[p, 0, c, a],
 *
 * the second for a missing value of a new case: its feature then adds its
 * training theta sum alone (the predictive probabilities of 0 and 1 sum to
 * one), the same for both classes.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine.h"

namespace engine
{

/* sum + v, with the rounding error of the addition, exact by Knuth's
 * two-sum (no branch), added to lost: a compensated sum. */
static inline double compensated_add(double sum, double v, double &lost)
{
    double t = sum + v;
    double v_part = t - sum;
    lost = lost + ((sum - (t - v_part)) + (v - v_part));
    return t;
}

/* hi + lo = a m exactly, for a whole number m below 2^31: Dekker's product
 * with Veltkamp's split, in plain operations (no fused multiply-add). A
 * factor too large to split (past about 1e300) gives lo = 0. */
static inline void exact_product(double a, double m, double &hi, double &lo)
{
    const double split = 134217729.0; /* 2^27 + 1 */
    hi = a * m;
    double ca = split * a, cm = split * m;
    if (!std::isfinite(ca) || !std::isfinite(hi)) {
        lo = 0.0;
        return;
    }
    double a_hi = ca - (ca - a), a_lo = a - a_hi;
    double m_hi = cm - (cm - m), m_lo = m - m_hi;
    lo = ((a_hi * m_hi - hi) + a_hi * m_lo + a_lo * m_hi) + a_lo * m_lo;
}

void sparse_terms(int n_alpha, std::ptrdiff_t n_feature, std::ptrdiff_t n_pair,
                  const int *pair_of, const double *joint_start, const double *test_sums,
                  double *base, double *one_diff)
{
    const std::ptrdiff_t na = n_alpha, width = 2 * na;
    std::vector<double> lost(width, 0.0);
    std::vector<std::int64_t> features_of_pair(n_pair, 0);
    for (std::ptrdiff_t i = 0; i < n_feature; ++i)
        ++features_of_pair[pair_of[i]];
    for (std::ptrdiff_t c = 0; c < 2; ++c)
        for (std::ptrdiff_t a = 0; a < na; ++a)
            base[c * na + a] = joint_start[a];
    for (std::ptrdiff_t p = 0; p < n_pair; ++p) {
        if (features_of_pair[p] == 0) continue;
        const double m = (double)features_of_pair[p];
        const double *zero = test_sums + p * 4 * na;
        for (std::ptrdiff_t e = 0; e < width; ++e) {
            double hi, lo;
            exact_product(zero[e], m, hi, lo);
            base[e] = compensated_add(base[e], hi, lost[e]);
            lost[e] = lost[e] + lo;
        }
    }
    for (std::ptrdiff_t e = 0; e < width; ++e) {
        double sum = base[e] + lost[e];
        if (std::isfinite(sum)) base[e] = sum;
    }
    for (std::ptrdiff_t p = 0; p < n_pair; ++p) {
        const double *zero = test_sums + p * 4 * na, *one = zero + 2 * na;
        double *diff = one_diff + p * 2 * na;
        for (std::ptrdiff_t e = 0; e < 2 * na; ++e)
            diff[e] = one[e] - zero[e];
    }
}

void missing_terms(int n_alpha, std::ptrdiff_t n_pair, const double *pair_sums,
                   const double *test_sums, double *na_diff)
{
    const std::ptrdiff_t na = n_alpha;
    for (std::ptrdiff_t p = 0; p < n_pair; ++p) {
        const double *zero = test_sums + p * 4 * na, *train = pair_sums + p * na;
        double *diff = na_diff + p * 2 * na;
        for (std::ptrdiff_t c = 0; c < 2; ++c)
            for (std::ptrdiff_t a = 0; a < na; ++a)
                diff[c * na + a] = train[a] - zero[c * na + a];
    }
}

} // namespace engine
