/* The selection correction: phi correlation, boundaries, probability of low
 * correlation; worked values, end points, and a differential test against the
 * literal transcription in oracle_selection.cpp. */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#define R_NO_REMAP_RMATH
#include <Rmath.h>

#include "halvorquinte.h"
#include "oracle_selection.h"

namespace
{

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

/* Bit for bit, any NaN matching any NaN. */
bool same_double(double x, double y)
{
    // Without this case two NaNs with different payload bits would count as a mismatch.
    if (std::isnan(x) && std::isnan(y)) return true;
    std::uint64_t bx, by;
    // Comparing the raw bits keeps 0.0 and -0.0 apart, which == would not, and memcpy reads them
    // without breaking the aliasing rules.
    std::memcpy(&bx, &x, sizeof bx);
    std::memcpy(&by, &y, sizeof by);
    return bx == by;
}

/* frac1 and class_norm as select_bd forms them. */
struct ClassSizes {
    int n0, n1, n_train;
    // frac1 has to stay declared before class_norm: members are initialised in declaration order
    // and class_norm is computed from frac1. For 10 zeros and 12 ones, frac1 is 12/22 and
    // class_norm is sqrt(120/22), about 2.336.
    double frac1, class_norm;
    ClassSizes(int zeros, int ones)
        : n0(zeros), n1(ones), n_train(zeros + ones),
          frac1((double)ones / (double)(zeros + ones)),
          class_norm(R_pow((1.0 - frac1) * ones, 0.5))
    {
    }
};

/* Bounds of the threshold 0.3 for n0 = 10, n1 = 12 from first_count1 = 3. */
const int bounds_10_12[] = {0, 0, 1, 2, 2, 3, 4, 5, 6, 8};

// Takes plain values and passes the addresses of its own parameters on, so the tests can write
// literals although prob_lowcor_theta wants pointers.
double theta_prob(int n0, int n1, int n_bound, const int *bounds, int first_count1,
                  int last_count0, double alpha, double theta)
{
    return prob_lowcor_theta(&n0, &n1, &n_bound, bounds, &first_count1, &last_count0,
                             &alpha, &theta);
}

TEST(Calcorl, ConstantFeatureIsExactlyZero)
{
    /* Whatever frac1 and class_norm hold, even NaN or 0. */
    for (double frac1 : {0.25, 0.0, NaN})
        for (double norm : {1.5, 0.0, NaN, INF}) {
            SCOPED_TRACE(testing::Message() << "frac1 " << frac1 << " norm " << norm);
            EXPECT_EQ(calcorl(0, 0, 22, frac1, norm), 0.0);
            EXPECT_EQ(calcorl(10, 12, 22, frac1, norm), 0.0);
            // 4 + 18 equals n_train although it does not match the 10 and 12 of the line above, so
            // the expected zero has to follow from the total count alone.
            EXPECT_EQ(calcorl(4, 18, 22, frac1, norm), 0.0);
            // EXPECT_EQ accepts -0.0 as equal to 0.0, so the sign needs its own check.
            EXPECT_FALSE(std::signbit(calcorl(10, 12, 22, frac1, norm)));
        }
}

TEST(Calcorl, CornersArePlusAndMinusOne)
{
    // A feature present in exactly the class 1 cases gives +1, and one present in exactly the
    // class 0 cases gives -1. The sizes include very uneven ones; a tolerance is used because the
    // square roots and quotients round.
    for (auto sizes : {ClassSizes(8, 8), ClassSizes(10, 12), ClassSizes(1, 30),
                       ClassSizes(977, 3), ClassSizes(1, 1)}) {
        SCOPED_TRACE(testing::Message() << "n0 " << sizes.n0 << " n1 " << sizes.n1);
        EXPECT_NEAR(calcorl(0, sizes.n1, sizes.n_train, sizes.frac1, sizes.class_norm),
                    1.0, 1e-13);
        EXPECT_NEAR(calcorl(sizes.n0, 0, sizes.n_train, sizes.frac1, sizes.class_norm),
                    -1.0, 1e-13);
    }
}

TEST(Calcorl, HalfIsExactAtEightAndEight)
{
    /* v = 4 and class_norm = 2: every step is exact. */
    ClassSizes s(8, 8);
    EXPECT_EQ(s.class_norm, 2.0);
    // The feature occurs 8 times in 16 cases, so v = 8 * (1 - 8/16) = 4. The numerator is 6 - 0.5
    // * 8 = 2 and the denominator is 2 * sqrt(4) = 4, which gives 0.5. Swapping the two counts
    // only flips the sign.
    EXPECT_EQ(calcorl(2, 6, s.n_train, s.frac1, s.class_norm), 0.5);
    EXPECT_EQ(calcorl(6, 2, s.n_train, s.frac1, s.class_norm), -0.5);
}

TEST(ProbLowcorTheta, UniformCountsAtAlphaTwoThetaHalf)
{
    /* a = b = 1: every count equally likely, 1 - 2 sum(bounds + 1) / (11 * 13). */
    EXPECT_NEAR(theta_prob(10, 12, 10, bounds_10_12, 3, 10, 2.0, 0.5), 61.0 / 143.0,
                1e-14);
    /* One entry: cdf0[n0] = 1, so 1 - 2 P1(12) = 1 - 2/13. */
    const int all_zeros[] = {10};
    EXPECT_NEAR(theta_prob(10, 12, 1, all_zeros, 12, 10, 2.0, 0.5), 11.0 / 13.0, 1e-14);
    /* last_count0 = 0: the table is P0(0) = 1/11 alone, B = (10/13) (1/11). */
    const int zeros[10] = {0};
    // All ten entries read the same cell, so B = 10/143 and the result is 1 - 20/143.
    EXPECT_NEAR(theta_prob(10, 12, 10, zeros, 3, 0, 2.0, 0.5), 123.0 / 143.0, 1e-14);
}

TEST(ProbLowcorTheta, EndPointsGiveExactlyOneAndReadNothing)
{
    /* No bounds to read (a null pointer), NaN alpha, nonsense counts. */
    for (double theta : {0.0, -0.0, 1.0})
        for (double alpha : {2.0, NaN, -1.0}) {
            SCOPED_TRACE(testing::Message() << "theta " << theta << " alpha " << alpha);
            // The end-point test on theta has to come before any use of alpha or the bounds: a NaN
            // alpha gives 1 here but NaN at theta = 0.5, as NotANumberPropagates expects.
            EXPECT_EQ(theta_prob(10, 12, 10, nullptr, 3, 10, alpha, theta), 1.0);
            EXPECT_EQ(theta_prob(-1, -5, 0, nullptr, 99, -3, alpha, theta), 1.0);
        }
}

TEST(ProbLowcorTheta, ParameterRoundingToZeroGivesTheEndPointValue)
{
    /* alpha the smallest subnormal: alpha * 0.25 rounds to 0 (a = 0) and
     * alpha * 0.75 rounds to alpha (b = 0); both are the limit 1. */
    const double tiny = std::numeric_limits<double>::denorm_min();
    // theta lies strictly inside (0, 1) here, so a test on theta alone would miss these cases; the
    // products a and b must be checked too.
    EXPECT_EQ(theta_prob(10, 12, 10, bounds_10_12, 3, 10, tiny, 0.25), 1.0);
    EXPECT_EQ(theta_prob(10, 12, 10, bounds_10_12, 3, 10, tiny, 0.75), 1.0);
}

TEST(ProbLowcorTheta, NotANumberPropagates)
{
    EXPECT_TRUE(std::isnan(theta_prob(10, 12, 10, bounds_10_12, 3, 10, 2.0, NaN)));
    EXPECT_TRUE(std::isnan(theta_prob(10, 12, 10, bounds_10_12, 3, 10, NaN, 0.5)));
}

TEST(ProbLowcorTheta, NextToTheEndsStaysFiniteAndNearOne)
{
    /* b (or a) a few units in the last place: n1 + b rounds to n1, yet the
     * last ratio denominators and lgamma(n1 - s + b) at s = n1 are b > 0.
     * The feature is then almost surely constant, so the value is near 1. */
    const double below_one = std::nextafter(1.0, 0.0);
    // With alpha = 0.5 the product with this theta is a tie that rounds to even, hence to a = 0,
    // so that pair takes the end-point route while the larger alphas keep a tiny positive a.
    const double above_zero = std::numeric_limits<double>::denorm_min();
    // Paired with first_count1 = 12, this single entry isolates the term s = n1.
    const int one_entry[] = {8};
    for (double alpha : {0.5, 2.0, 11.0, 20.0})
        for (double theta : {below_one, above_zero, 1e-300}) {
            SCOPED_TRACE(testing::Message() << "alpha " << alpha << " theta " << theta);
            double all = theta_prob(10, 12, 10, bounds_10_12, 3, 10, alpha, theta);
            double last = theta_prob(10, 12, 1, one_entry, 12, 10, alpha, theta);
            EXPECT_TRUE(std::isfinite(all));
            EXPECT_TRUE(std::isfinite(last));
            EXPECT_NEAR(all, 1.0, 1e-10);
            EXPECT_NEAR(last, 1.0, 1e-10);
        }
}

TEST(ProbLowcorAlpha, NoIntervalsGiveNaNWithoutEvaluating)
{
    /* bounds and theta_range are never read: null pointers. */
    double alpha = 2.0;
    int n0 = 10, n1 = 12, n_alpha = 1, n_bound = 10, first = 3, last = 10;
    // The last value is the most negative int, spelled as a difference because 2147483648 does not
    // fit an int literal. Negating or doubling it would overflow, so the test for no intervals
    // must come before such arithmetic.
    for (int n_half : {0, -1, -2147483647 - 1}) {
        SCOPED_TRACE(testing::Message() << "n_half " << n_half);
        EXPECT_TRUE(
            std::isnan(prob_lowcor_alpha(&n_half, &n0, &n1, &n_alpha, &n_bound, nullptr,
                                         &first, &last, &alpha, nullptr)));
    }
}

/* ---- Differential tests against the literal transcription. ---- */

struct Draw {
    // Every draw advances this one generator, so adding, removing or reordering draws changes all
    // later trials. The distributions are implementation-defined, so one seed may give different
    // cases under different standard libraries.
    std::mt19937_64 gen;
    explicit Draw(std::uint64_t seed) : gen(seed) {}
    int integer(int lo, int hi)
    {
        // Both ends are included, and lo <= hi is a precondition of the distribution; callers must
        // keep their ranges non-empty.
        return std::uniform_int_distribution<int>(lo, hi)(gen);
    }
    double uniform(double lo, double hi)
    {
        return std::uniform_real_distribution<double>(lo, hi)(gen);
    }
    bool chance(double p)
    {
        // The draw lies in [0, 1), so p = 0 cannot succeed.
        return uniform(0.0, 1.0) < p;
    }
    /* Class sizes mostly small, now and then a table that leaves the stack. */
    int class_size()
    {
        return chance(0.1) ? integer(500, 3000) : integer(1, 40);
    }
    double alpha()
    {
        // Uniform in the logarithm, so each of the six decades from 0.001 to 1000 is equally
        // likely; a plain uniform draw would hardly produce an alpha below 1.
        return std::exp(uniform(std::log(1e-3), std::log(1e3)));
    }
    double theta()
    {
        static const double edges[] = {0.0,
                                       -0.0,
                                       1.0,
                                       std::nextafter(1.0, 0.0),
                                       std::numeric_limits<double>::denorm_min(),
                                       1e-300,
                                       1.0 - 1e-12,
                                       0.5,
                                       NaN};
        // About 15 percent of draws come from the edge list, since a uniform draw would
        // practically never hit these values. The -1 is there because integer() includes its upper
        // end.
        if (chance(0.15))
            return edges[integer(0, (int)(sizeof edges / sizeof edges[0]) - 1)];
        return uniform(0.0, 1.0);
    }
    double threshold()
    {
        // Holds zero, negative, above-one and NaN thresholds, which lie outside or at the edge of
        // the useful range.
        static const double odd[] = {0.5, 0.0, -0.2, -1.0, 1.0, 1.5, NaN};
        if (chance(0.1)) return odd[integer(0, (int)(sizeof odd / sizeof odd[0]) - 1)];
        return uniform(0.01, 1.05);
    }
};

// Negative, so it cannot be mistaken for a bound computed within the preconditions, which is at
// least 0.
const int SENTINEL = -777;

TEST(SelectionDifferential, BoundsMatchTheTranscription)
{
    Draw draw(20261222);
    for (int trial = 0; trial < 3000; ++trial) {
        int n0 = draw.chance(0.05) ? draw.integer(-2, 0) : draw.class_size();
        int n1 = draw.chance(0.05) ? draw.integer(-2, 0) : draw.class_size();
        // max(n1, 0) keeps the range non-empty when n1 was drawn negative. The rare wider range
        // lets first run past both ends, so n_bound can be as low as -2.
        int first = draw.chance(0.05) ? draw.integer(-3, n1 + 3)
                                      : draw.integer(0, std::max(n1, 0));
        double threshold = draw.threshold();
        int n_bound = n1 - first + 1;
        // Four spare slots follow the last bound, and since they hold the sentinel, comparing the
        // whole vectors also exposes writes past the end.
        std::size_t room = (std::size_t)std::max(n_bound, 0) + 4;
        std::vector<int> got(room, SENTINEL), want(room, SENTINEL);
        select_bd(&n0, &n1, &threshold, &first, got.data());
        oracle_select_bd(&n0, &n1, &threshold, &first, want.data());
        ASSERT_EQ(got, want) << "n0 " << n0 << " n1 " << n1 << " threshold " << threshold
                             << " first_count1 " << first;
        // Agreement with the transcription would also hold if both wrote something, so the empty
        // case is checked against the untouched sentinels as well.
        if (n_bound < 1) {
            EXPECT_EQ(got, std::vector<int>(room, SENTINEL));
        }
        // Both classes must be non-empty, otherwise frac1 or class_norm becomes degenerate.
        if (n0 >= 1 && n1 >= 1) {
            ClassSizes sizes(n0, n1);
            int count0 = draw.integer(0, n0), count1 = draw.integer(0, n1);
            ASSERT_TRUE(same_double(
                calcorl(count0, count1, sizes.n_train, sizes.frac1, sizes.class_norm),
                oracle_calcorl(count0, count1, sizes.n_train, sizes.frac1,
                               sizes.class_norm)));
        }
        /* Within the preconditions: 0 .. n0 - 1, never decreasing. */
        if (n0 >= 1 && n1 >= 1 && first >= 0 && first <= n1 && threshold > 0) {
            for (int j = 0; j < n_bound; ++j) {
                ASSERT_GE(got[j], 0);
                ASSERT_LE(got[j], n0 - 1);
                if (j > 0) {
                    ASSERT_GE(got[j], got[j - 1]);
                }
            }
        }
    }
}

/* A valid argument set for prob_lowcor_theta: bounds from select_bd, or
 * arbitrary entries (in any order) within 0..last_count0. */
struct TailCase {
    // Rules kept by draw_tail_case: first + n_bound - 1 <= n1, n_bound >= 1, last <= n0, and each
    // bound lies in 0..last.
    int n0, n1, n_bound, first, last;
    std::vector<int> bounds;
};

TailCase draw_tail_case(Draw &draw)
{
    TailCase c;
    c.n0 = draw.class_size();
    c.n1 = draw.class_size();
    if (draw.chance(0.5)) {
        // A positive threshold together with first in 0..n1 meets the preconditions of select_bd,
        // so its entries stay below n0 and therefore within last.
        double threshold = draw.uniform(0.01, 0.9);
        c.first = draw.integer(0, c.n1);
        c.n_bound = c.n1 - c.first + 1;
        c.last = c.n0;
        c.bounds.resize(c.n_bound);
        select_bd(&c.n0, &c.n1, &threshold, &c.first, c.bounds.data());
    } else {
        c.last = draw.integer(0, c.n0);
        c.first = draw.integer(0, c.n1);
        // The run of class 1 counts may stop short of n1, unlike in the branch above, where it
        // always reaches n1.
        c.n_bound = draw.integer(1, c.n1 - c.first + 1);
        for (int i = 0; i < c.n_bound; ++i)
            c.bounds.push_back(draw.integer(0, c.last));
    }
    return c;
}

TEST(SelectionDifferential, ProbabilityAtOneThetaMatchesTheTranscription)
{
    Draw draw(7031);
    for (int trial = 0; trial < 3000; ++trial) {
        TailCase c = draw_tail_case(draw);
        double alpha = draw.alpha(), theta = draw.theta();
        double got = prob_lowcor_theta(&c.n0, &c.n1, &c.n_bound, c.bounds.data(),
                                       &c.first, &c.last, &alpha, &theta);
        double want = oracle_prob_lowcor_theta(&c.n0, &c.n1, &c.n_bound, c.bounds.data(),
                                               &c.first, &c.last, &alpha, &theta);
        // theta may be NaN here, so == would reject matching results.
        ASSERT_TRUE(same_double(got, want))
            << "n0 " << c.n0 << " n1 " << c.n1 << " n_bound " << c.n_bound << " first "
            << c.first << " last " << c.last << " alpha " << alpha << " theta " << theta
            << ": " << got << " vs " << want;
    }
}

TEST(SelectionDifferential, ThetaMeansOverTheAlphaGridMatchTheTranscription)
{
    Draw draw(99);
    for (int trial = 0; trial < 300; ++trial) {
        TailCase c = draw_tail_case(draw);
        // Now and then zero or negative, the case with no intervals.
        int n_half = draw.chance(0.05) ? draw.integer(-2, 0) : draw.integer(1, 40);
        int n_alpha = draw.integer(0, 4);
        double range[2];
        switch (draw.integer(0, 4)) {
        case 0:
        case 1:
            range[0] = 0.0;
            range[1] = 1.0;
            break;
        case 2:
            range[0] = draw.uniform(0.0, 0.5);
            range[1] = draw.uniform(0.5, 1.0);
            break;
        case 3: /* reversed */
            range[0] = draw.uniform(0.5, 1.0);
            range[1] = draw.uniform(0.0, 0.5);
            break;
        default: /* empty */
            // An interval of zero width; only agreement with the transcription is required, not a
            // particular value.
            range[0] = range[1] = draw.uniform(0.0, 1.0);
        }
        std::vector<double> alpha;
        for (int i = 0; i < n_alpha; ++i)
            alpha.push_back(draw.alpha());
        // It also keeps alpha.data() pointing at a real element when n_alpha is 0.
        alpha.push_back(1.0); /* one past the end, never read as a grid point */
        // -5.0 cannot be a mean of probabilities, so it marks entries that were not written.
        std::vector<double> got(n_alpha + 2, -5.0), want(n_alpha + 2, -5.0);
        prob_lowcor(&n_half, &c.n0, &c.n1, &n_alpha, &c.n_bound, c.bounds.data(),
                    &c.first, &c.last, alpha.data(), range, got.data());
        oracle_prob_lowcor(&n_half, &c.n0, &c.n1, &n_alpha, &c.n_bound, c.bounds.data(),
                           &c.first, &c.last, alpha.data(), range, want.data());
        for (int i = 0; i < n_alpha + 2; ++i)
            ASSERT_TRUE(same_double(got[i], want[i]))
                << "entry " << i << " n_half " << n_half << " n0 " << c.n0 << " n1 "
                << c.n1 << " range " << range[0] << " " << range[1] << ": " << got[i]
                << " vs " << want[i];
        // Checked against the marker itself, because the loop above would pass if both functions
        // wrote one entry too many.
        EXPECT_EQ(got[n_alpha], -5.0);
    }
}

TEST(SelectionDifferential, MillionsOfClassZeroCasesStayOffTheStack)
{
    /* Bounds past a million: carried forward as select_bd writes them, and
     * in reverse order, which needs a table of millions of doubles, far
     * beyond a C stack. */
    int n0 = 3000000, n1 = 40;
    // At 40 ones in class 1 the correlation drops to 0.001 when the feature covers about 40/43 of
    // all cases, so the last bound is near 2.79 million, or some 22 MB as a table of doubles.
    double threshold = 0.001;
    int first = 0;
    std::vector<int> rising(n1 + 1);
    select_bd(&n0, &n1, &threshold, &first, rising.data());
    // Guards the point of the test: with smaller bounds the rest would pass without needing a
    // large table.
    ASSERT_GT(rising.back(), 1000000);
    std::vector<int> falling(rising.rbegin(), rising.rend());
    int n_bound = n1 + 1, last = n0;
    for (const std::vector<int> *bounds : {&rising, &falling})
        for (double alpha : {0.7, 30.0}) {
            double theta = 0.3;
            double got = prob_lowcor_theta(&n0, &n1, &n_bound, bounds->data(), &first,
                                           &last, &alpha, &theta);
            double want = oracle_prob_lowcor_theta(&n0, &n1, &n_bound, bounds->data(),
                                                   &first, &last, &alpha, &theta);
            // same_double accepts two NaNs as equal, so finiteness is checked separately.
            EXPECT_TRUE(std::isfinite(got));
            EXPECT_TRUE(same_double(got, want)) << got << " vs " << want;
        }
}

} // namespace
