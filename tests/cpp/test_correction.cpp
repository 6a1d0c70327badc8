/* The selection correction on threads: the probability of low correlation
 * given the pooled count against a direct sum over the splits, and the
 * routines over one struct against the .C routines they stand for. */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "correction.h"
#include "halvorquinte.h"
#include "selection.h"

#include "r_math.h"

namespace
{

// Compares representations, not values: 0.0 and -0.0 differ here, while a NaN equals a NaN of the
// same bits, the reverse of == on both counts.
bool same_double(double x, double y)
{
    std::uint64_t bx, by;
    std::memcpy(&bx, &x, sizeof bx);
    std::memcpy(&by, &y, sizeof by);
    return bx == by;
}

/* The beta-binomial probability of k ones among n, straight from lbeta. */
double beta_binomial(int k, int n, double a, double b)
{
    // Formed in logs and exponentiated once, so that a large binomial coefficient and a tiny beta
    // function do not overflow or underflow apart. With a = b = 1 every k has probability 1 / (n +
    // 1): n = 4, k = 2 gives 6 B(3, 3) = 0.2. Both a and b must be positive.
    return std::exp(Rf_lchoose(n, k) + Rf_lbeta(k + a, n - k + b) - Rf_lbeta(a, b));
}

/* log P(low | e, alpha): the Simpson sums of the products of the two classes'
 * probabilities over the left-out splits and over every split, in linear
 * space. */
double direct_log_prob(int n0, int n1, int e, int out_first, int out_last, double alpha,
                       double lo, double hi, int n_half)
{
    // Simpson's rule needs an even number of intervals, which doubling n_half ensures: n_half = 6
    // on 0 to 1 gives 12 steps of 1/12 and 13 points.
    const int m = 2 * n_half;
    const double h = (hi - lo) / m;
    double num = 0.0, den = 0.0;
    for (int j = 0; j <= m; ++j) {
        const double theta = j * h + lo;
        // At an end a or b would be 0 and lbeta infinite. The term itself is 0 there for 0 < e <
        // n0 + n1, as theta = 0 allows no ones and theta = 1 nothing else; the pooled counts used
        // in these tests all lie strictly between.
        if (theta == 0.0 || theta == 1.0) continue;
        // Simpson weights 1, 4, 2, ..., 4, 1; for n_half = 2 they are 1, 4, 2, 4, 1.
        const double w = (j == 0 || j == m) ? 1.0 : (j % 2 == 1 ? 4.0 : 2.0);
        const double a = alpha * theta, b = alpha * (1.0 - theta);
        // c1 is the part of the e ones in class 1, and the limits keep e - c1 within 0 to n0. For
        // n0 = 6, n1 = 5, e = 10 only c1 = 4 and 5 are possible.
        for (int c1 = std::max(0, e - n0); c1 <= std::min(e, n1); ++c1) {
            const double p =
                beta_binomial(e - c1, n0, a, b) * beta_binomial(c1, n1, a, b);
            den += w * p;
            // Both limits are inclusive, and num takes a subset of den's terms, so the ratio
            // cannot exceed 1.
            if (c1 >= out_first && c1 <= out_last) num += w * p;
        }
    }
    // The factor h / 3 of Simpson's rule is common to both sums and cancels, which is why neither
    // carries it.
    return std::log(num / den);
}

// pooled, first and last run in parallel: for pooled[q] the left-out splits are c1 = first[q] to
// last[q].
struct GivenCase {
    int n0, n1;
    std::vector<int> pooled, first, last;
    double lo, hi;
    int n_half;
};

TEST(ProbLowGiven, IsTheSumOverTheSplitsOnTheSimpsonGrid)
{
    // The first case's e = 1 leaves out both possible splits, so its log probability is 0; its e =
    // 10 leaves out c1 = 5 and keeps c1 = 4.
    const GivenCase cases[] = {
        {6, 5, {1, 3, 5, 10}, {0, 1, 1, 5}, {1, 2, 4, 5}, 0.0, 1.0, 6},
        {9, 4, {2, 7, 12}, {0, 1, 3}, {1, 3, 4}, 0.05, 0.6, 5},
        {30, 25, {1, 20, 40}, {0, 7, 17}, {0, 12, 21}, 0.0, 0.2, 10},
    };
    const double alphas[] = {0.2, 3.0, 40.0, 900.0};
    for (const GivenCase &k : cases) {
        correction::PooledSplits s = {k.n0,
                                      k.n1,
                                      (std::ptrdiff_t)k.pooled.size(),
                                      k.pooled.data(),
                                      k.first.data(),
                                      k.last.data()};
        correction::ThetaGrid grid = {k.lo, k.hi, k.n_half};
        std::vector<double> got(k.pooled.size());
        for (double alpha : alphas) {
            correction::log_prob_low_given(s, grid, alpha, got.data());
            for (std::size_t q = 0; q < k.pooled.size(); ++q) {
                double want = direct_log_prob(k.n0, k.n1, k.pooled[q], k.first[q],
                                              k.last[q], alpha, k.lo, k.hi, k.n_half);
                // Relative for values beyond 1 in size and absolute below, since a purely relative
                // tolerance would shrink to nothing where want is 0.
                EXPECT_NEAR(got[q], want, 1e-12 * std::max(1.0, std::fabs(want)))
                    << "n0 " << k.n0 << " n1 " << k.n1 << " e " << k.pooled[q]
                    << " alpha " << alpha;
            }
        }
    }
}

TEST(ProbLowGiven, SeveralThresholdsInOneRunGiveTheBitsOfEachAlone)
{
    /* Three nested runs per pooled count (a threshold each), one of them
     * every split; each threshold's values are those of a run at it alone,
     * and the direct sum's within 1e-12. */
    const int n0 = 30, n1 = 25;
    const std::vector<int> pooled = {1, 20, 40, 54};
    // Limits are stored threshold by threshold: threshold t's run for pooled[q] is at t * np + q.
    // For t = 1, q = 2 that is index 6, the splits 17 to 21 of e = 40.
    const std::vector<int> first = {1, 9, 18, 25, /**/ 0, 7, 17, 24, /**/ 0, 0, 10, 24};
    const std::vector<int> last = {1, 11, 20, 25, /**/ 1, 12, 21, 25, /**/ 1, 20, 25, 25};
    const std::ptrdiff_t np = (std::ptrdiff_t)pooled.size(), nth = 3;
    const correction::ThetaGrid grid = {0.0, 0.4, 8};
    for (double alpha : {0.2, 3.0, 900.0}) {
        // The two null pointers stand where the next test passes class sizes per pooled count;
        // here n0 and n1 hold for all of them.
        correction::PooledSplits all = {
            n0, n1, np, pooled.data(), first.data(), last.data(), nullptr, nullptr, nth};
        std::vector<double> got((std::size_t)(np * nth));
        correction::log_prob_low_given(all, grid, alpha, got.data());
        for (std::ptrdiff_t t = 0; t < nth; ++t) {
            correction::PooledSplits one = {
                n0, n1, np, pooled.data(), first.data() + t * np, last.data() + t * np};
            std::vector<double> alone((std::size_t)np);
            correction::log_prob_low_given(one, grid, alpha, alone.data());
            for (std::ptrdiff_t q = 0; q < np; ++q) {
                // Results are laid out the other way round from the limits, thresholds fastest: t
                // = 1, q = 2 is read from got[7].
                const double v = got[(std::size_t)(q * nth + t)];
                EXPECT_TRUE(same_double(v, alone[(std::size_t)q]))
                    << "alpha " << alpha << " threshold " << t << " e " << pooled[q];
                const double want = direct_log_prob(n0, n1, pooled[q], first[t * np + q],
                                                    last[t * np + q], alpha, grid.lo,
                                                    grid.hi, grid.n_half);
                EXPECT_NEAR(v, want, 1e-12 * std::max(1.0, std::fabs(want)))
                    << "alpha " << alpha << " threshold " << t << " e " << pooled[q];
            }
        }
    }
}

TEST(ProbLowGiven, SeveralClassSizesInOneRunGiveTheBitsOfEachAlone)
{
    /* The three cases of the test above in one run, each pooled count with
     * its own class sizes, the largest sizes last. */
    const GivenCase cases[] = {
        {6, 5, {1, 3, 5, 10}, {0, 1, 1, 5}, {1, 2, 4, 5}, 0.0, 1.0, 6},
        {9, 4, {2, 7, 12}, {0, 1, 3}, {1, 3, 4}, 0.0, 1.0, 6},
        {30, 25, {1, 20, 40}, {0, 7, 17}, {0, 12, 21}, 0.0, 1.0, 6},
    };
    // Flattens the cases into ten pooled counts with their own sizes alongside. One run has one
    // theta grid, so the three cases share the range 0 to 1 and n_half 6.
    std::vector<int> pooled, first, last, size0, size1;
    for (const GivenCase &k : cases)
        for (std::size_t q = 0; q < k.pooled.size(); ++q) {
            pooled.push_back(k.pooled[q]);
            first.push_back(k.first[q]);
            last.push_back(k.last[q]);
            size0.push_back(k.n0);
            size1.push_back(k.n1);
        }
    // The leading 30 and 25 are the largest class sizes among the cases; size0 and size1 give
    // those of each pooled count.
    correction::PooledSplits all = {30,
                                    25,
                                    (std::ptrdiff_t)pooled.size(),
                                    pooled.data(),
                                    first.data(),
                                    last.data(),
                                    size0.data(),
                                    size1.data()};
    const correction::ThetaGrid grid = {0.0, 1.0, 6};
    for (double alpha : {0.2, 3.0, 40.0, 900.0}) {
        std::vector<double> got(pooled.size());
        correction::log_prob_low_given(all, grid, alpha, got.data());
        // Runs on across the cases, in the order they were flattened: the second case's results
        // start at 4 and the third's at 7.
        std::size_t at = 0;
        for (const GivenCase &k : cases) {
            correction::PooledSplits one = {k.n0,
                                            k.n1,
                                            (std::ptrdiff_t)k.pooled.size(),
                                            k.pooled.data(),
                                            k.first.data(),
                                            k.last.data()};
            std::vector<double> want(k.pooled.size());
            correction::log_prob_low_given(one, grid, alpha, want.data());
            for (std::size_t q = 0; q < k.pooled.size(); ++q, ++at)
                EXPECT_TRUE(same_double(got[at], want[q]))
                    << "n0 " << k.n0 << " n1 " << k.n1 << " e " << k.pooled[q]
                    << " alpha " << alpha;
        }
    }
}

TEST(ProbLowGiven, EverySplitLeftOutIsProbabilityOneExactly)
{
    /* e = 1 of n0 = n1 = 4: the splits c1 = 0 and 1 both left out. */
    const int pooled[] = {1}, first[] = {0}, last[] = {1};
    correction::PooledSplits s = {4, 4, 1, pooled, first, last};
    // Starts at a value no log probability can have, so a result left unwritten fails the test.
    double got = -1.0;
    correction::log_prob_low_given(s, {0.0, 1.0, 10}, 2.5, &got);
    // Exactly log 1: a rounding residue such as -1e-16 would fail, and so would -0.0.
    EXPECT_TRUE(same_double(got, 0.0));
}

TEST(LowcorTail, GivesTheBitsOfTheCRoutines)
{
    const int n0 = 10, n1 = 12, n_bound = 10, first = 3, last = 10;
    const int bounds[] = {0, 0, 1, 2, 2, 3, 4, 5, 6, 8};
    const double range[] = {0.1, 0.8};
    lowcor::Tail t = lowcor::tail_of(&n0, &n1, &n_bound, bounds, &first, &last);
    for (double alpha : {0.5, 2.0, 20.0, 3e4}) {
        // Takes in both ends, where alpha theta or alpha (1 - theta) is 0, and a theta just above
        // 0.
        for (double theta : {0.0, 1e-300, 0.25, 0.5, 0.999, 1.0}) {
            EXPECT_TRUE(same_double(lowcor::theta_value(t, alpha, theta),
                                    prob_lowcor_theta(&n0, &n1, &n_bound, bounds, &first,
                                                      &last, &alpha, &theta)))
                << alpha << " " << theta;
        }
        for (int n_half : {1, 7, 50}) {
            const int n_alpha = 1;
            // The .C routine takes its alphas as an array, so n_alpha = 1 and the address of the
            // loop's alpha make a grid of one point. Equal bits, not a tolerance, are asked for: a
            // change to the order of additions in just one of the two routines can fail here.
            EXPECT_TRUE(
                same_double(lowcor::alpha_mean(t, n_half, alpha, range),
                            prob_lowcor_alpha(&n_half, &n0, &n1, &n_alpha, &n_bound,
                                              bounds, &first, &last, &alpha, range)))
                << alpha << " " << n_half;
        }
    }
}

} // namespace
