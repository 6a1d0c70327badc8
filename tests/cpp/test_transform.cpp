/* The power transform of the unit interval, its inverse and derivative. */
#include <cmath>

#include <gtest/gtest.h>

#include "halvorquinte.h"

namespace
{

// Both ends of the interval are included because 1/centre - 1 is infinite at 0 and zero at 1, and
// 1/9 because it gives order 1 the round pivot 1/3.
const double centres[] = {0.0, 1e-9, 0.02, 1.0 / 9.0, 0.25, 0.4, 0.5, 0.6, 0.97, 1.0};

/* Pivot b = 1 / ((1/centre - 1)^(1/d) + 1) in plain arithmetic. */
double naive_pivot(double centre, int order)
{
    // Centre 0 relies on IEEE division: 1/0 is infinity, its root stays infinite and the result is
    // 0. Centre 1 takes the root of 0 and gives 1.
    return 1.0 / (std::pow(1.0 / centre - 1.0, 1.0 / (2 * order + 1)) + 1.0);
}

TEST(Transform, EndPointsAreExact)
{
    for (double c : centres)
        for (int order = 0; order <= 5; ++order) {
            // EXPECT failures do not stop the loop, so the trace tells which combination failed.
            SCOPED_TRACE(testing::Message() << "centre " << c << " order " << order);
            EXPECT_EQ(tfm_unif(0.0, c, order), 0.0);
            EXPECT_EQ(tfm_unif(1.0, c, order), 1.0);
        }
}

TEST(Transform, PivotMapsOntoCentre)
{
    for (double c : centres)
        for (int order = 0; order <= 5; ++order) {
            SCOPED_TRACE(testing::Message() << "centre " << c << " order " << order);
            double b = naive_pivot(c, order);
            EXPECT_NEAR(tfm_unif(b, c, order), c, 1e-12);
            // Order 0 has slope 1 everywhere, so only higher orders are flat at the pivot. The
            // comparison is exact: for order 1, even a last-bit difference between the pivots
            // would square to a nonzero slope.
            if (order >= 1) {
                EXPECT_EQ(tfm_unif_dir(b, c, order), 0.0);
            }
        }
    EXPECT_NEAR(naive_pivot(1.0 / 9.0, 1), 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(tfm_unif(1.0 / 3.0, 1.0 / 9.0, 1), 1.0 / 9.0, 1e-15);
    // A tiny positive slope would give a finite logarithm and a negative one NaN, so this passes
    // only for a slope of exactly zero.
    EXPECT_EQ(std::log(tfm_unif_dir(naive_pivot(0.5, 2), 0.5, 2)), -INFINITY);
}

// With d = 1 the pivot equals the centre, for example 1 / (3 + 1) = 0.25 for centre 0.25.
TEST(Transform, OrderZeroIsTheIdentity)
{
    for (double c : centres)
        for (double x : {0.0, 0.1, 0.37, 0.5, 0.93, 1.0}) {
            SCOPED_TRACE(testing::Message() << "centre " << c << " x " << x);
            EXPECT_NEAR(tfm_unif(x, c, 0), x, 1e-15);
            EXPECT_NEAR(tfm_unif_inv(x, c, 0), x, 1e-15);
            EXPECT_NEAR(tfm_unif_dir(x, c, 0), 1.0, 1e-15);
        }
}

TEST(Transform, InverseUndoesTheTransformAwayFromThePivot)
{
    // The inverse is infinitely steep at the centre: for order 1 and centre 0.5, an error of 1e-16
    // there grows to about 3e-6. The pivots here lie between 0.32 and 0.62, well away from each x.
    for (double c : {0.1, 0.3, 0.5, 0.8})
        for (int order = 1; order <= 3; ++order)
            for (double x : {0.0, 0.05, 0.9, 1.0}) {
                SCOPED_TRACE(testing::Message() << c << " " << order << " " << x);
                EXPECT_NEAR(tfm_unif_inv(tfm_unif(x, c, order), c, order), x, 1e-9);
            }
}

/* Centre 0 puts the pivot at 0 and centre 1 at 1: closed forms, no NaN. */
TEST(Transform, ClosedFormsAtCentreZeroAndOne)
{
    for (int order = 0; order <= 4; ++order) {
        int d = 2 * order + 1;
        for (double x : {0.0, 0.2, 0.5, 0.75, 1.0}) {
            SCOPED_TRACE(testing::Message() << "order " << order << " x " << x);
            EXPECT_NEAR(tfm_unif(x, 0.0, order), std::pow(x, d), 1e-15);
            EXPECT_NEAR(tfm_unif_inv(x, 0.0, order), std::pow(x, 1.0 / d), 1e-15);
            EXPECT_NEAR(tfm_unif_dir(x, 0.0, order), d * std::pow(x, d - 1), 1e-14);
            EXPECT_NEAR(tfm_unif(x, 1.0, order), 1.0 + std::pow(x - 1.0, d), 1e-15);
            // A fractional power of the negative x - 1 would be NaN, so the odd root is taken of 1
            // - x and subtracted.
            EXPECT_NEAR(tfm_unif_inv(x, 1.0, order), 1.0 - std::pow(1.0 - x, 1.0 / d),
                        1e-15);
            EXPECT_NEAR(tfm_unif_dir(x, 1.0, order), d * std::pow(x - 1.0, d - 1), 1e-14);
        }
        EXPECT_EQ(tfm_unif_inv(0.0, 0.0, order), 0.0);
        EXPECT_EQ(tfm_unif_inv(1.0, 1.0, order), 1.0);
    }
}

TEST(Transform, CentreOutsideTheUnitIntervalGivesNaN)
{
    // Here 1/centre - 1 is negative, -1/3 for centre 1.5, and has no real fractional power. Order
    // 0 is left out because its exponent is 1, which gives a finite pivot.
    for (double c : {-0.5, 1.5, 3.0})
        for (int order = 1; order <= 3; ++order) {
            SCOPED_TRACE(testing::Message() << "centre " << c << " order " << order);
            EXPECT_TRUE(std::isnan(tfm_unif(0.3, c, order)));
            EXPECT_TRUE(std::isnan(tfm_unif_inv(0.3, c, order)));
            EXPECT_TRUE(std::isnan(tfm_unif_dir(0.3, c, order)));
        }
}

TEST(Transform, CentreHalfIsSymmetric)
{
    for (int order = 0; order <= 5; ++order)
        for (double x : {0.0, 0.1, 0.25, 0.4}) {
            SCOPED_TRACE(testing::Message() << "order " << order << " x " << x);
            EXPECT_NEAR(tfm_unif(1.0 - x, 0.5, order), 1.0 - tfm_unif(x, 0.5, order),
                        1e-15);
        }
    /* T(x) = 4 (x - 1/2)^3 + 1/2 and T'(x) = 12 (x - 1/2)^2 for order 1. */
    EXPECT_EQ(tfm_unif(0.25, 0.5, 1), 7.0 / 16.0);
    EXPECT_EQ(tfm_unif_dir(0.25, 0.5, 1), 0.75);
    // Backwards, (7/16 - 1/2) / 4 = -1/64, whose cube root -1/4 leads to 1/4. The root may round,
    // hence the tolerance.
    EXPECT_NEAR(tfm_unif_inv(7.0 / 16.0, 0.5, 1), 0.25, 1e-15);
}

/* 2 order + 1 must be an int: past that there is no power to take. The
 * largest order whose power fits still computes, d - 1 included. */
TEST(Transform, OrderWhosePowerDoesNotFitAnIntGivesNaN)
{
    // The values at 2^30 and -2^30 - 1 sit just past the limits: d would be 2^31 + 1 and -2^31 -
    // 1.
    const int too_large[] = {1 << 30, 2147483647, -(1 << 30) - 1, -2147483647 - 1};
    for (int order : too_large)
        for (double centre : {0.0, 0.5, 1.0}) {
            SCOPED_TRACE(testing::Message() << "order " << order << " centre " << centre);
            EXPECT_TRUE(std::isnan(tfm_unif(0.25, centre, order)));
            EXPECT_TRUE(std::isnan(tfm_unif_inv(0.25, centre, order)));
            EXPECT_TRUE(std::isnan(tfm_unif_dir(0.25, centre, order)));
        }
    const int largest = (1 << 30) - 1; /* d = 2^31 - 1 */
    // Powers of 0 and 1 are exact at any positive exponent, so even this d allows exact
    // comparison.
    EXPECT_EQ(tfm_unif(0.0, 0.0, largest), 0.0);
    EXPECT_EQ(tfm_unif(1.0, 0.0, largest), 1.0);
    EXPECT_EQ(tfm_unif_inv(1.0, 0.0, largest), 1.0);
    EXPECT_EQ(tfm_unif_dir(1.0, 0.0, largest), 2147483647.0);
}

} // namespace
