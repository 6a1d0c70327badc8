/* Where R's log-gamma may call into R. Rf_lgammafn warns (a call of R's
 * warning machinery) only at negative arguments, of lost precision near a
 * negative integer below -10; at zero, subnormal, huge and infinite
 * arguments it returns quietly. Training hands it alpha, alpha theta or
 * (1 - theta) alpha plus a count or a class size, none negative for the
 * counts and alpha grids the .Call entries accept, so a worker may call it;
 * the .C entries check nothing, and a negative count there makes it warn:
 * such a run stays on the main thread and, with warnings made errors, ends
 * with an error status, not a jump across the engine's C++ frames. */
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine.h"
#include "engine_state.h"
#include "halvorquinte.h"
#include "oracle_predict.h"
#include "r_call.h"
#include "r_math.h"

namespace
{

using engine_test::train_input;

/* options(warn = 2) while it lives: every warning is an R error (not
 * printed). */
class WarningsAreErrors
{
  public:
    WarningsAreErrors()
    {
        evaluate_r("options(warn = 2, show.error.messages = FALSE)");
    }
    ~WarningsAreErrors()
    {
        evaluate_r("options(warn = 0, show.error.messages = TRUE)");
    }
};

bool lgamma_is_quiet(double x)
{
    volatile double value = 0.0;
    bool quiet = without_r_error([x, &value] { value = Rf_lgammafn(x); });
    (void)value;
    return quiet;
}

} // namespace

TEST(Lgamma, WarnsOnlyNearNegativeIntegers)
{
    WarningsAreErrors strict;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double quiet[] = {0.0,    -0.0, 5e-324, 1e-310,  2.2e-308,
                            1e-306, 0.5,  1.0,    2.0,     10.0,
                            11.5,   1e17, 1e300,  2.6e305, 1.7976931348623157e308,
                            inf,    nan};
    for (double x : quiet)
        EXPECT_TRUE(lgamma_is_quiet(x)) << "lgamma(" << x << ") warned";
    const double loud[] = {-11.0 + 1e-10, -12.0 - 1e-10, -1e5 + 1e-9};
    for (double x : loud)
        EXPECT_FALSE(lgamma_is_quiet(x)) << "lgamma(" << x << ") did not warn";
}

/* A count of -12 with alpha 1e-9 hands lgamma -12 + alpha theta, within
 * 1e-9 of -12. Asked for four threads, training takes one: with warnings
 * made errors it ends with lgamma_error, and the .C entry with an R error;
 * otherwise it warns and gives the state of one thread. */
TEST(Lgamma, NegativeCountsRunOnTheMainThread)
{
    std::mt19937_64 rng(29);
    PredictInput in = model_predict_input(rng, 30, 4, 20, 20, 4, 1, {0.0, 1.0});
    for (double &a : in.alpha)
        a = 1e-9;
    in.count0[0] = -12;
    const engine::RunControl many = {4, false, 1e-12}, one = {1, false, 1.0};
    {
        WarningsAreErrors strict;
        EXPECT_EQ(engine_test::train(train_input(in), many).status,
                  engine::Status::lgamma_error);
        EXPECT_FALSE(without_r_error([&in] { run_predict(predict_int, in); }));
    }
    engine_test::State serial = engine_test::train(train_input(in), one);
    engine_test::State asked = engine_test::train(train_input(in), many);
    ASSERT_EQ(serial.status, engine::Status::done);
    ASSERT_EQ(asked.status, engine::Status::done);
    EXPECT_TRUE(engine_test::same_vector(serial.log_post, asked.log_post));
    EXPECT_TRUE(engine_test::same_vector(serial.test_sums, asked.test_sums));
}
