/* The log-space primitives bern, findmax and log_sum_exp. */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "halvorquinte.h"

namespace
{

const double inf = INFINITY;

TEST(Bern, OneIsAOneAndEveryOtherValueAZero)
{
    EXPECT_EQ(bern(1, 0.25), std::log(0.25));
    // Only y == 1 selects log(p); the other values, both ends of the int range included, must
    // select log(1 - p).
    for (int y : {0, 2, -1, -2147483647 - 1, 2147483647}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(bern(y, 0.25), std::log(0.75));
    }
    EXPECT_EQ(bern(1, 0.0), -inf);
    EXPECT_EQ(bern(0, 1.0), -inf);
    EXPECT_EQ(bern(0, 0.0), 0.0);
    // A tiny negative p must reach the log as it is: 1 - (-1e-17) would round to 1 and hide the
    // sign.
    EXPECT_TRUE(std::isnan(bern(1, -1e-17)));
    EXPECT_TRUE(std::isnan(bern(0, 1.0 + 1e-15)));
}

TEST(Findmax, StrictComparisonFromTheFirstElement)
{
    // A NaN after the first element never compares greater, so the running maximum passes over it.
    struct {
        std::vector<double> values;
        double want;
    } rows[] = {
        {{4.5}, 4.5},
        {{3, NAN, 5}, 5},
        {{3, 5, NAN}, 5},
        {{-inf, -inf}, -inf},
        {{1, 7, 7, 2}, 7},
        {{-3, -1, -2}, -1},
        {{LOG_ZERO, -inf}, LOG_ZERO},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "first " << r.values[0] << " of " << r.values.size());
        EXPECT_EQ(findmax((int)r.values.size(), r.values.data()), r.want);
    }
    // With NaN as the starting maximum every comparison is false, so it stays to the end.
    double nan_first[] = {NAN, 3, 5};
    EXPECT_TRUE(std::isnan(findmax(3, nan_first)));
    EXPECT_TRUE(std::isnan(findmax(1, nan_first)));

    /* Of equal elements the earliest wins: zeros keep the first sign. */
    double zeros[] = {-0.0, 0.0};
    // The sign bit is tested because -0.0 == 0.0, so EXPECT_EQ could not tell which zero was
    // returned.
    EXPECT_TRUE(std::signbit(findmax(2, zeros)));
    double zeros_up[] = {0.0, -0.0};
    EXPECT_FALSE(std::signbit(findmax(2, zeros_up)));
}

/* An empty array reads no element (a null pointer would fault). */
TEST(Findmax, EmptyArrayIsMinusInfinity)
{
    for (int count : {0, -1, -2147483647 - 1}) {
        EXPECT_EQ(findmax(count, nullptr), -inf);
        EXPECT_EQ(log_sum_exp(count, nullptr), -inf);
    }
}

TEST(LogSumExp, OrdinaryValues)
{
    double v = -3.141592653589793;
    EXPECT_EQ(log_sum_exp(1, &v), v);
    double zeros[] = {0.0, 0.0};
    EXPECT_EQ(log_sum_exp(2, zeros), std::log(2.0));
    double mixed[] = {-1.0, 2.0, 0.5, -30.0};
    EXPECT_NEAR(
        log_sum_exp(4, mixed),
        std::log(std::exp(-1.0) + std::exp(2.0) + std::exp(0.5) + std::exp(-30.0)),
        1e-15);
    /* Far beyond exp's range, the maximum factored out keeps the sum finite. */
    double big[] = {1000.0, 1000.0, 999.0};
    // The factored sum is 1000 + log(1 + 1 + exp(-1)), about 1000.862, while exp(1000) alone
    // overflows to infinity.
    EXPECT_NEAR(log_sum_exp(3, big), 1000.0 + std::log(2.0 + std::exp(-1.0)), 1e-12);
}

TEST(LogSumExp, LogZeroAndInfinities)
{
    for (int count : {1, 2, 5, 1000}) {
        SCOPED_TRACE(count);
        std::vector<double> all(count, LOG_ZERO);
        EXPECT_EQ(log_sum_exp(count, all.data()), LOG_ZERO);
        std::vector<double> minus_inf(count, -inf);
        // Subtracting a maximum of -inf from -inf gives NaN, unlike the empty array, whose result
        // is -inf.
        EXPECT_TRUE(std::isnan(log_sum_exp(count, minus_inf.data())));
    }
    // At -745.5 a plain exp underflows to 0 and its log would be -inf; relative to the maximum the
    // term is exp(0) = 1, so x comes back exactly.
    for (double x : {-745.5, -1.25, 0.0, 3.0, 700.0}) {
        SCOPED_TRACE(x);
        double zero_first[] = {LOG_ZERO, x}, zero_last[] = {x, LOG_ZERO};
        EXPECT_EQ(log_sum_exp(2, zero_first), x);
        EXPECT_EQ(log_sum_exp(2, zero_last), x);
        double with_minus_inf[] = {-inf, x, -inf};
        EXPECT_EQ(log_sum_exp(3, with_minus_inf), x);
    }
    double with_nan[] = {0.0, NAN, 1.0}, with_inf[] = {0.0, inf},
           nan_first[] = {NAN, 1.0};
    // The maximum skips this NaN, but the sum still takes it in; in with_inf, inf - inf makes the
    // NaN.
    EXPECT_TRUE(std::isnan(log_sum_exp(3, with_nan)));
    EXPECT_TRUE(std::isnan(log_sum_exp(2, with_inf)));
    EXPECT_TRUE(std::isnan(log_sum_exp(2, nan_first)));
}

} // namespace
