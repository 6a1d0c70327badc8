/*
 * Property test over every routine of the library: arbitrary argument
 * values, inside and far outside what the callers promise (negative and
 * huge counts and sizes, NaN and infinite doubles, thresholds of any sign,
 * theta ranges reversed or empty, huge orders), with every vector allocated
 * to the length the routine is entitled to use and surrounded by guard zones
 * of sentinel values. Sizes that set a length are kept small, and so is the
 * work a call is asked for; every other value is arbitrary.
 *
 * What each call must show: no crash and no sanitizer report (the sanitizer
 * build also poisons the guard zones, so that a read there is reported, not
 * only a write), a return within a time bound (a watchdog ends the process
 * with the case's arguments if a call hangs), guard zones untouched, and
 * outputs untouched where the library returns without writing. Where the
 * arguments happen to be valid, the results are also held bit for bit to
 * the literal transcriptions.
 *
 * The time bound is a check for calls that hang or run practically without
 * end, generous against the milliseconds any call here takes; speed is the
 * benchmarks' business.
 *
 * The draws come from a fixed seed. Settings, from the environment:
 *   HQ_PROPERTY_ITER=N       cases per test (by default 4000 to 60000, a few
 *                            seconds in all)
 *   HQ_PROPERTY_LONG=1       25 times the default number of cases
 *   HQ_PROPERTY_SEED=S       another seed
 *   HQ_PROPERTY_TIME_BOUND=T seconds a call may take (default 10)
 */
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#define R_INTERFACE_PTRS
#include <Rinterface.h>

#include "halvorquinte.h"
#include "oracle_predict.h"
#include "oracle_selection.h"
#include "r_call.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define GUARD_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define GUARD_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define GUARD_POISON(p, n) ((void)(p), (void)(n))
#define GUARD_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace
{

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

/* ---- Settings ---- */

long env_long(const char *name, long fallback)
{
    const char *v = std::getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    return std::strtol(v, nullptr, 10);
}

/* Cases per routine: base by default, HQ_PROPERTY_ITER when set. */
long cases(long base)
{
    long n = env_long("HQ_PROPERTY_ITER", 0);
    if (n > 0) return n;
    return env_long("HQ_PROPERTY_LONG", 0) ? 25 * base : base;
}

std::uint64_t seed_for(std::uint64_t salt)
{
    return (std::uint64_t)env_long("HQ_PROPERTY_SEED", 20261231) * 1000003u + salt;
}

double time_bound()
{
    return (double)env_long("HQ_PROPERTY_TIME_BOUND", 10);
}

/* ---- Watchdog: a call that does not return ends the process. ---- */

char watch_label[2048];
std::size_t watch_length = 0;

extern "C" void on_alarm(int)
{
    static const char head[] = "\nproperty test: a call did not return in time: ";
    ssize_t ignored = write(2, head, sizeof head - 1);
    ignored = write(2, watch_label, watch_length);
    ignored = write(2, "\n", 1);
    (void)ignored;
    _exit(124);
}

/* Runs f under the watchdog (three time bounds) and says whether it took
 * less than one time bound. */
testing::AssertionResult returns_in_time(const std::string &label,
                                         const std::function<void()> &f)
{
    watch_length = std::min(label.size(), sizeof watch_label);
    std::memcpy(watch_label, label.data(), watch_length);
    std::signal(SIGALRM, on_alarm);
    alarm((unsigned)std::ceil(3 * time_bound()));
    auto start = std::chrono::steady_clock::now();
    f();
    auto stop = std::chrono::steady_clock::now();
    alarm(0);
    double seconds = std::chrono::duration<double>(stop - start).count();
    if (seconds < time_bound()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << seconds << " s for " << label;
}

/* ---- Guarded buffers ---- */

constexpr std::ptrdiff_t GUARD = 16;
const int INT_SENTINEL = -555555555;
const double DOUBLE_SENTINEL = -7.25e77;

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool same_bits(int a, int b)
{
    return a == b;
}

/* n elements (none when n < 0) between two guard zones of GUARD sentinels;
 * the elements start as sentinels too. Under AddressSanitizer the guard
 * zones are poisoned, so that any access to them is reported. */
template <class T> class Guarded
{
  public:
    Guarded(std::int64_t n, T sentinel)
        : n_(n > 0 ? (std::ptrdiff_t)n : 0), sentinel_(sentinel),
          store_(new T[n_ + 2 * GUARD])
    {
        std::fill(store_.get(), store_.get() + n_ + 2 * GUARD, sentinel);
        poison();
    }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    ~Guarded()
    {
        unpoison();
    }

    T *data()
    {
        return store_.get() + GUARD;
    }
    T &operator[](std::ptrdiff_t i)
    {
        return data()[i];
    }
    std::ptrdiff_t size() const
    {
        return n_;
    }

    bool guards_intact()
    {
        unpoison();
        bool intact = all_sentinel(store_.get(), GUARD) &&
                      all_sentinel(store_.get() + GUARD + n_, GUARD);
        poison();
        return intact;
    }
    bool untouched()
    {
        return guards_intact() && all_sentinel(data(), n_);
    }
    /* Whether no element still holds the sentinel: all were written. */
    bool all_written()
    {
        for (std::ptrdiff_t i = 0; i < n_; ++i)
            if (same_bits(data()[i], sentinel_)) return false;
        return true;
    }

  private:
    bool all_sentinel(const T *p, std::ptrdiff_t n) const
    {
        for (std::ptrdiff_t i = 0; i < n; ++i)
            if (!same_bits(p[i], sentinel_)) return false;
        return true;
    }
    void poison()
    {
        GUARD_POISON(store_.get(), GUARD * sizeof(T));
        GUARD_POISON(store_.get() + GUARD + n_, GUARD * sizeof(T));
    }
    void unpoison()
    {
        GUARD_UNPOISON(store_.get(), (n_ + 2 * GUARD) * sizeof(T));
    }

    std::ptrdiff_t n_;
    T sentinel_;
    std::unique_ptr<T[]> store_;
};

/* A guarded scalar argument, holding v. */
template <class T> struct Scalar : Guarded<T> {
    Scalar(T v, T sentinel) : Guarded<T>(1, sentinel)
    {
        (*this)[0] = v;
    }
};
struct IntArg : Scalar<int> {
    explicit IntArg(int v) : Scalar<int>(v, INT_SENTINEL) {}
};
struct DoubleArg : Scalar<double> {
    explicit DoubleArg(double v) : Scalar<double>(v, DOUBLE_SENTINEL) {}
};

/* ---- Draws ---- */

const int EDGE_INTS[] = {0,           1,
                         -1,          2,
                         INT_MAX,     INT_MIN,
                         INT_MAX - 1, INT_MIN + 1,
                         1 << 30,     (1 << 30) - 1,
                         -(1 << 30),  -(1 << 30) - 1,
                         46341, /* its square passes INT_MAX */
                         1 << 16};

const double EDGE_DOUBLES[] = {0.0,
                               -0.0,
                               1.0,
                               -1.0,
                               0.5,
                               2.0,
                               NaN,
                               -NaN,
                               INF,
                               -INF,
                               std::numeric_limits<double>::max(),
                               -std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::min(),
                               std::numeric_limits<double>::denorm_min(),
                               0.99999999999999989, /* the double below 1 */
                               1.0000000000000002,  /* the double above 1 */
                               LOG_ZERO,
                               1e-300,
                               1e300};

struct Draw {
    std::mt19937_64 gen;
    explicit Draw(std::uint64_t seed) : gen(seed) {}

    std::int64_t integer(std::int64_t lo, std::int64_t hi)
    {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(gen);
    }
    double uniform(double lo, double hi)
    {
        return std::uniform_real_distribution<double>(lo, hi)(gen);
    }
    bool chance(double p)
    {
        return uniform(0.0, 1.0) < p;
    }
    template <class T, std::size_t N> T pick(const T (&values)[N])
    {
        return values[integer(0, (std::int64_t)N - 1)];
    }

    /* Any int: small, an edge of the range, or any 32-bit pattern. */
    int any_int()
    {
        switch (integer(0, 3)) {
        case 0:
            return (int)integer(-3, 12);
        case 1:
            return pick(EDGE_INTS);
        case 2:
            return (int)(std::uint32_t)gen();
        default:
            return (int)integer(-100, 1000);
        }
    }
    /* A count of ones: mostly within 0..n, now and then anything. */
    int count_in(int n)
    {
        if (n >= 0 && chance(0.8)) return (int)integer(0, n);
        return any_int();
    }
    /* Any double: special values, probabilities, ordinary and extreme magnitudes. */
    double any_double()
    {
        switch (integer(0, 4)) {
        case 0:
            return pick(EDGE_DOUBLES);
        case 1:
            return uniform(0.0, 1.0);
        case 2:
            return uniform(-2.0, 2.0);
        case 3:
            return (chance(0.5) ? -1.0 : 1.0) * std::exp(uniform(-700.0, 700.0));
        default:
            return (double)integer(-5, 50);
        }
    }
    /* A concentration: mostly positive and of ordinary size. */
    double alpha()
    {
        if (chance(0.7)) return std::exp(uniform(std::log(1e-3), std::log(1e3)));
        return any_double();
    }
    /* A theta: mostly inside [0, 1], its ends included. */
    double theta()
    {
        if (chance(0.6)) return uniform(0.0, 1.0);
        if (chance(0.5)) return pick(EDGE_DOUBLES);
        return any_double();
    }
    double threshold()
    {
        static const double odd[] = {0.0, -0.0, -0.2, -1.0, 1.0, 1.5, NaN, INF, -INF};
        if (chance(0.6)) return uniform(0.01, 1.05);
        if (chance(0.7)) return pick(odd);
        return any_double();
    }
    /* lo and hi of a theta range: forward, reversed, empty or not numbers. */
    void theta_range(double *range)
    {
        range[0] = theta();
        range[1] = chance(0.1) ? range[0] : theta();
        if (chance(0.3)) {
            range[0] = 0.0;
            range[1] = 1.0;
        }
    }
    /* A size that sets a length: small, or below 1 in any way. */
    int small_size(int hi)
    {
        if (chance(0.85)) return (int)integer(-2, hi);
        static const int below[] = {0, -1, INT_MIN, -(1 << 30) - 1, INT_MIN + 1};
        return pick(below);
    }
};

std::string describe(std::initializer_list<std::pair<const char *, double>> args)
{
    std::ostringstream s;
    s.precision(17);
    for (const auto &a : args)
        s << a.first << " " << a.second << "  ";
    return s.str();
}

template <class T> std::string describe_vector(const char *name, Guarded<T> &v)
{
    std::ostringstream s;
    s.precision(17);
    s << name << " (";
    for (std::ptrdiff_t i = 0; i < v.size(); ++i)
        s << (i ? ", " : "") << v[i];
    s << ")  ";
    return s.str();
}

/* ---- Primitives, transform, two-class marginal, correlation ---- */

TEST(Property, LogSpacePrimitives)
{
    Draw draw(seed_for(1));
    for (long k = 0; k < cases(60000); ++k) {
        int y = draw.any_int();
        double p = draw.any_double();
        std::string label = describe({{"y", y}, {"p", p}});
        double r = 0;
        ASSERT_TRUE(returns_in_time("bern " + label, [&] { r = bern(y, p); }));
        ASSERT_TRUE(same_bits(r, bern(y == 1 ? 1 : 0, p))) << label;

        int count = draw.small_size(12);
        Guarded<double> values(count, DOUBLE_SENTINEL);
        for (std::ptrdiff_t i = 0; i < values.size(); ++i)
            values[i] = draw.chance(0.2) ? LOG_ZERO : draw.any_double();
        label =
            "count " + std::to_string(count) + " " + describe_vector("values", values);
        double m = 0, s = 0;
        ASSERT_TRUE(returns_in_time("findmax, log_sum_exp " + label, [&] {
            m = findmax(count, values.data());
            s = log_sum_exp(count, values.data());
        }));
        ASSERT_TRUE(values.guards_intact()) << label;
        if (count <= 0) {
            ASSERT_EQ(m, -INF) << label;
            ASSERT_EQ(s, -INF) << label;
            continue;
        }
        /* The maximum is an element, and the log of the sum is not below it. */
        bool is_element = false;
        for (std::ptrdiff_t i = 0; i < count; ++i)
            is_element = is_element || same_bits(values[i], m);
        ASSERT_TRUE(is_element) << label;
        ASSERT_TRUE(std::isnan(s) || s >= m) << label << ": " << s << " below " << m;
    }
}

TEST(Property, TransformOfTheUnitInterval)
{
    Draw draw(seed_for(2));
    for (long k = 0; k < cases(60000); ++k) {
        double x = draw.chance(0.5) ? draw.theta() : draw.any_double();
        double centre = draw.chance(0.5) ? draw.theta() : draw.any_double();
        int order = draw.chance(0.5) ? (int)draw.integer(0, 8) : draw.any_int();
        std::string label = describe({{"x", x}, {"centre", centre}, {"order", order}});
        double t = 0, inv = 0, dir = 0;
        ASSERT_TRUE(returns_in_time(label, [&] {
            t = tfm_unif(x, centre, order);
            inv = tfm_unif_inv(x, centre, order);
            dir = tfm_unif_dir(x, centre, order);
        }));
        std::int64_t d = 2 * (std::int64_t)order + 1;
        if (d > INT_MAX || d < INT_MIN) {
            ASSERT_TRUE(std::isnan(t) && std::isnan(inv) && std::isnan(dir)) << label;
        }
        /* The ends of the unit interval stay put for every valid centre, for
         * orders below 512: past that both powers of the normaliser can
         * underflow to 0, and T(0) = 0 / 0. (A centre of -0.0 has 1/centre =
         * -Inf and a NaN pivot.) */
        if (order >= 0 && order < 512 && centre >= 0.0 && centre <= 1.0 &&
            !std::signbit(centre)) {
            ASSERT_EQ(tfm_unif(0.0, centre, order), 0.0) << label;
            ASSERT_EQ(tfm_unif(1.0, centre, order), 1.0) << label;
        }
    }
}

/* Counts the lines that reach R's console. */
long console_lines = 0;
void count_lines(const char *buf, int len)
{
    console_lines += std::count(buf, buf + len, '\n');
}

/* Sends R's console output to count_lines while it lives. */
class CountingConsole
{
  public:
    CountingConsole()
        : file_(R_Outputfile), plain_(ptr_R_WriteConsole), ex_(ptr_R_WriteConsoleEx)
    {
        R_Outputfile = nullptr;
        ptr_R_WriteConsole = count_lines;
        console_lines = 0;
    }
    ~CountingConsole()
    {
        R_Outputfile = file_;
        ptr_R_WriteConsole = plain_;
        ptr_R_WriteConsoleEx = ex_;
    }

  private:
    FILE *file_;
    void (*plain_)(const char *, int);
    void (*ex_)(const char *, int, int);
};

TEST(Property, PrintingEntriesPrintOneLineAndWriteNothing)
{
    Draw draw(seed_for(3));
    typedef void (*printer)(const double *, const double *, const int *);
    const printer entries[] = {tfm_unif2, tfm_unif_inv2, tfm_unif_dir2};
    CountingConsole console;
    for (long k = 0; k < cases(10000); ++k) {
        DoubleArg x(draw.chance(0.5) ? draw.theta() : draw.any_double());
        DoubleArg centre(draw.chance(0.5) ? draw.theta() : draw.any_double());
        IntArg order(draw.chance(0.5) ? (int)draw.integer(0, 8) : draw.any_int());
        std::string label =
            describe({{"x", x[0]}, {"centre", centre[0]}, {"order", order[0]}});
        for (printer entry : entries) {
            long before = console_lines;
            double x0 = x[0], c0 = centre[0];
            int o0 = order[0];
            ASSERT_TRUE(returns_in_time(
                label, [&] { entry(x.data(), centre.data(), order.data()); }));
            ASSERT_EQ(console_lines - before, 1) << label;
            ASSERT_TRUE(same_bits(x[0], x0) && same_bits(centre[0], c0) && order[0] == o0)
                << label;
            ASSERT_TRUE(x.guards_intact() && centre.guards_intact() &&
                        order.guards_intact())
                << label;
        }
    }
}

TEST(Property, TwoClassMarginalAndCorrelation)
{
    Draw draw(seed_for(4));
    for (long k = 0; k < cases(60000); ++k) {
        double alpha = draw.alpha(), theta = draw.theta();
        int ones0 = draw.any_int(), zeros0 = draw.any_int();
        int ones1 = draw.any_int(), zeros1 = draw.any_int();
        std::string label = describe({{"alpha", alpha},
                                      {"theta", theta},
                                      {"ones0", ones0},
                                      {"zeros0", zeros0},
                                      {"ones1", ones1},
                                      {"zeros1", zeros1}});
        double u = 0;
        ASSERT_TRUE(returns_in_time(
            label, [&] { u = urn1(alpha, theta, ones0, zeros0, ones1, zeros1); }));
        if (theta == 0.0 && (ones0 != 0 || ones1 != 0)) {
            ASSERT_EQ(u, LOG_ZERO) << label;
        }
        if (theta == 1.0 && (zeros0 != 0 || zeros1 != 0)) {
            ASSERT_EQ(u, LOG_ZERO) << label;
        }

        int count0 = draw.any_int(), count1 = draw.any_int(), n_train = draw.any_int();
        if (draw.chance(0.2)) n_train = (int)((std::int64_t)count0 + count1);
        double frac1 = draw.any_double(), norm = draw.any_double();
        label = describe({{"count0", count0},
                          {"count1", count1},
                          {"n_train", n_train},
                          {"frac1", frac1},
                          {"class_norm", norm}});
        double r = 0;
        ASSERT_TRUE(returns_in_time(
            label, [&] { r = calcorl(count0, count1, n_train, frac1, norm); }));
        std::int64_t e = (std::int64_t)count0 + count1;
        if (e == 0 || e == n_train) {
            ASSERT_EQ(r, 0.0) << label;
        }
    }
}

/* ---- Selection boundaries ---- */

/* n0, n1, first_count1 and a threshold with n1 - first_count1 + 1 small or
 * below 1, and a walk that stays short: n0 is large only where the
 * correlation falls below the threshold within a few thousand counts. */
struct BoundsCase {
    int n0, n1, first;
    double threshold;
    std::int64_t n_bound() const
    {
        return (std::int64_t)n1 - first + 1;
    }
};

BoundsCase draw_bounds_case(Draw &draw)
{
    BoundsCase c;
    c.threshold = draw.threshold();
    for (;;) {
        c.n1 = draw.chance(0.5) ? (int)draw.integer(-3, 60) : draw.any_int();
        std::int64_t want = draw.small_size(40);
        std::int64_t first = (std::int64_t)c.n1 - want + 1;
        if (first >= INT_MIN && first <= INT_MAX && draw.chance(0.8))
            c.first = (int)first;
        else
            c.first = draw.any_int();
        if (c.n_bound() <= 41) break;
    }
    bool short_walk = c.threshold >= 0.05 && c.n1 >= 1 && c.n1 <= 1000;
    if (short_walk || c.n_bound() < 1)
        c.n0 = draw.chance(0.5) ? draw.any_int() : (int)draw.integer(-3, 3000);
    else
        c.n0 =
            draw.chance(0.2) ? draw.pick(EDGE_INTS) % 3001 : (int)draw.integer(-3, 3000);
    return c;
}

TEST(Property, SelectionBoundaries)
{
    Draw draw(seed_for(5));
    for (long k = 0; k < cases(20000); ++k) {
        BoundsCase c = draw_bounds_case(draw);
        IntArg n0(c.n0), n1(c.n1), first(c.first);
        DoubleArg threshold(c.threshold);
        Guarded<int> bounds(c.n_bound(), INT_SENTINEL);
        std::string label = "select_bd " + describe({{"n0", c.n0},
                                                     {"n1", c.n1},
                                                     {"threshold", c.threshold},
                                                     {"first_count1", c.first}});
        ASSERT_TRUE(returns_in_time(label, [&] {
            select_bd(n0.data(), n1.data(), threshold.data(), first.data(),
                      bounds.data());
        }));
        ASSERT_TRUE(bounds.guards_intact()) << label;
        ASSERT_TRUE(n0[0] == c.n0 && n1[0] == c.n1 && first[0] == c.first &&
                    same_bits(threshold[0], c.threshold))
            << label;
        if (c.n_bound() < 1) {
            ASSERT_TRUE(bounds.untouched()) << label;
            continue;
        }
        /* Every walk starts at 0 and ends by count0 = n0, never going back. */
        for (std::ptrdiff_t j = 0; j < bounds.size(); ++j) {
            ASSERT_GE(bounds[j], 0) << label << " entry " << j;
            ASSERT_LE(bounds[j], std::max(c.n0, 0)) << label << " entry " << j;
            if (j > 0) {
                ASSERT_GE(bounds[j], bounds[j - 1]) << label << " entry " << j;
            }
        }
        bool valid = c.n0 >= 1 && c.n1 >= 1 && c.first >= 0 && c.first <= c.n1 &&
                     c.threshold > 0 && (std::int64_t)c.n0 + c.n1 <= INT_MAX;
        if (valid) {
            Guarded<int> want(c.n_bound(), INT_SENTINEL);
            oracle_select_bd(&c.n0, &c.n1, &c.threshold, &c.first, want.data());
            for (std::ptrdiff_t j = 0; j < bounds.size(); ++j)
                ASSERT_EQ(bounds[j], want[j]) << label << " entry " << j;
        }
    }
}

/* ---- Probability of low correlation ---- */

const std::int64_t SHORT_WALK = 100000;

/* The arguments of prob_lowcor_theta after the first three, and its work
 * kept small: the class-0 walk runs to the smallest of the largest bound
 * and min(last_count0, n0), so when all of these are large one is made
 * small. */
struct TailCase {
    int n0, n1, n_bound, first, last;
    std::vector<int> bounds;
    double alpha;
};

TailCase draw_tail_case(Draw &draw)
{
    TailCase c;
    c.n0 = draw.chance(0.6) ? (int)draw.integer(-2, 60) : draw.any_int();
    c.n1 = draw.chance(0.6) ? (int)draw.integer(-2, 60) : draw.any_int();
    c.n_bound = draw.small_size(30);
    c.first =
        draw.chance(0.6) ? (int)draw.integer(-2, std::max(c.n1, 0)) : draw.any_int();
    c.last = draw.chance(0.5)   ? c.n0
             : draw.chance(0.5) ? draw.count_in(c.n0)
                                : draw.any_int();
    for (int i = 0; i < c.n_bound; ++i)
        c.bounds.push_back(draw.chance(0.7) ? draw.count_in(std::max(c.last, 0))
                                            : draw.any_int());
    if (draw.chance(0.5)) std::sort(c.bounds.begin(), c.bounds.end());
    std::int64_t top = 0;
    for (int b : c.bounds)
        top = std::max<std::int64_t>(top, b);
    if (std::min<std::int64_t>(c.last, c.n0) > SHORT_WALK && top > SHORT_WALK) {
        if (draw.chance(0.5))
            c.last = (int)draw.integer(-2, 50);
        else
            c.n0 = (int)draw.integer(-2, 50);
    }
    c.alpha = draw.alpha();
    return c;
}

std::string describe_tail(const TailCase &c)
{
    std::ostringstream s;
    s.precision(17);
    s << "n0 " << c.n0 << " n1 " << c.n1 << " n_bound " << c.n_bound << " first_count1 "
      << c.first << " last_count0 " << c.last << " alpha " << c.alpha << " bounds (";
    for (std::size_t i = 0; i < c.bounds.size(); ++i)
        s << (i ? ", " : "") << c.bounds[i];
    s << ")";
    return s.str();
}

/* Whether the counts and bounds are those the routine is promised, with
 * sums in the int range and a table the transcription can hold. */
bool valid_counts(const TailCase &c)
{
    if (c.n_bound < 1 || c.n0 < 0 || c.n1 < 0 || c.first < 0 || c.last < 0) return false;
    if (c.last > c.n0 || c.last > SHORT_WALK) return false;
    if ((std::int64_t)c.first + c.n_bound - 1 > c.n1) return false;
    if ((std::int64_t)c.n0 + c.n1 > INT_MAX) return false;
    for (int b : c.bounds)
        if (b < 0 || b > c.last) return false;
    return true;
}

bool valid_alpha(double alpha)
{
    return alpha > 0 && std::isfinite(alpha);
}

bool valid_theta(double theta)
{
    return theta >= 0.0 && theta <= 1.0;
}

struct TailArgs {
    IntArg n0, n1, n_bound, first, last;
    Guarded<int> bounds;
    DoubleArg alpha;
    explicit TailArgs(const TailCase &c)
        : n0(c.n0), n1(c.n1), n_bound(c.n_bound), first(c.first), last(c.last),
          bounds(c.n_bound, INT_SENTINEL), alpha(c.alpha)
    {
        for (int i = 0; i < c.n_bound; ++i)
            bounds[i] = c.bounds[i];
    }
    bool intact(const TailCase &c)
    {
        bool same = n0[0] == c.n0 && n1[0] == c.n1 && n_bound[0] == c.n_bound &&
                    first[0] == c.first && last[0] == c.last &&
                    same_bits(alpha[0], c.alpha);
        for (int i = 0; i < c.n_bound; ++i)
            same = same && bounds[i] == c.bounds[i];
        return same && n0.guards_intact() && n1.guards_intact() &&
               n_bound.guards_intact() && first.guards_intact() && last.guards_intact() &&
               bounds.guards_intact() && alpha.guards_intact();
    }
};

TEST(Property, LowCorrelationAtOneTheta)
{
    Draw draw(seed_for(6));
    for (long k = 0; k < cases(30000); ++k) {
        TailCase c = draw_tail_case(draw);
        TailArgs args(c);
        DoubleArg theta(draw.theta());
        std::string label = describe_tail(c) + describe({{" theta", theta[0]}});
        double p = 0;
        ASSERT_TRUE(returns_in_time(label, [&] {
            p = prob_lowcor_theta(args.n0.data(), args.n1.data(), args.n_bound.data(),
                                  args.bounds.data(), args.first.data(), args.last.data(),
                                  args.alpha.data(), theta.data());
        }));
        ASSERT_TRUE(args.intact(c) && theta.guards_intact()) << label;
        if (theta[0] == 0.0 || theta[0] == 1.0 || c.n_bound < 1) {
            ASSERT_EQ(p, 1.0) << label;
        }
        if (valid_counts(c) && valid_alpha(c.alpha) && valid_theta(theta[0])) {
            double want =
                oracle_prob_lowcor_theta(&c.n0, &c.n1, &c.n_bound, c.bounds.data(),
                                         &c.first, &c.last, &c.alpha, theta.data());
            ASSERT_TRUE(same_double(p, want)) << label << ": " << p << " vs " << want;
        }
    }
}

/* n_half small, below 1, or too large for its grid to be counted in an int;
 * large grids that fit are real work and stay out. */
int draw_n_half(Draw &draw)
{
    static const int odd[] = {0,       -1,      INT_MIN,      -(1 << 30) - 1,
                              1 << 30, INT_MAX, (1 << 30) + 7};
    if (draw.chance(0.8)) return (int)draw.integer(1, 25);
    return draw.pick(odd);
}

TEST(Property, LowCorrelationOverTheAlphaGrid)
{
    Draw draw(seed_for(7));
    const int max_half = (INT_MAX - 1) / 2;
    for (long k = 0; k < cases(4000); ++k) {
        TailCase c = draw_tail_case(draw);
        TailArgs args(c);
        const int grid_half = draw_n_half(draw);
        int n_alpha_value = draw.small_size(4);
        /* With no alpha point to evaluate, a grid of any size. */
        IntArg n_half(n_alpha_value < 1 && draw.chance(0.5) ? draw.any_int() : grid_half);
        IntArg n_alpha(n_alpha_value);
        Guarded<double> alpha(n_alpha_value, DOUBLE_SENTINEL),
            prob_low(n_alpha_value, DOUBLE_SENTINEL);
        for (std::ptrdiff_t i = 0; i < alpha.size(); ++i)
            alpha[i] = draw.alpha();
        Guarded<double> range(2, DOUBLE_SENTINEL);
        draw.theta_range(range.data());
        std::string label = describe_tail(c) +
                            describe({{" n_half", n_half[0]},
                                      {"n_alpha", n_alpha_value},
                                      {"lo", range[0]},
                                      {"hi", range[1]}}) +
                            describe_vector("alpha", alpha);

        ASSERT_TRUE(returns_in_time("prob_lowcor " + label, [&] {
            prob_lowcor(n_half.data(), args.n0.data(), args.n1.data(), n_alpha.data(),
                        args.n_bound.data(), args.bounds.data(), args.first.data(),
                        args.last.data(), alpha.data(), range.data(), prob_low.data());
        }));
        ASSERT_TRUE(args.intact(c) && alpha.guards_intact() && range.guards_intact() &&
                    n_half.guards_intact() && n_alpha.guards_intact() &&
                    prob_low.guards_intact())
            << label;
        if (n_alpha_value < 1 || n_half[0] > max_half) {
            ASSERT_TRUE(prob_low.untouched()) << label;
        } else {
            ASSERT_TRUE(prob_low.all_written()) << label;
        }
        if (n_half[0] < 1 && n_alpha_value >= 1) {
            for (std::ptrdiff_t i = 0; i < prob_low.size(); ++i)
                ASSERT_TRUE(std::isnan(prob_low[i])) << label;
        }

        /* One alpha point on its own: n_alpha is carried along, not read. */
        n_half[0] = grid_half;
        DoubleArg one_alpha(draw.alpha());
        IntArg any_count(draw.any_int());
        double mean = 0;
        ASSERT_TRUE(returns_in_time("prob_lowcor_alpha " + label, [&] {
            mean = prob_lowcor_alpha(n_half.data(), args.n0.data(), args.n1.data(),
                                     any_count.data(), args.n_bound.data(),
                                     args.bounds.data(), args.first.data(),
                                     args.last.data(), one_alpha.data(), range.data());
        }));
        ASSERT_TRUE(args.intact(c) && one_alpha.guards_intact() && range.guards_intact())
            << label;
        if (n_half[0] < 1 || n_half[0] > max_half) {
            ASSERT_TRUE(std::isnan(mean)) << label;
        }
        bool valid = n_half[0] <= 25 && valid_counts(c) && valid_theta(range[0]) &&
                     valid_theta(range[1]);
        for (std::ptrdiff_t i = 0; i < alpha.size(); ++i)
            valid = valid && valid_alpha(alpha[i]);
        if (valid && n_alpha_value >= 1) {
            Guarded<double> want(n_alpha_value, DOUBLE_SENTINEL);
            oracle_prob_lowcor(n_half.data(), &c.n0, &c.n1, n_alpha.data(), &c.n_bound,
                               c.bounds.data(), &c.first, &c.last, alpha.data(),
                               range.data(), want.data());
            for (std::ptrdiff_t i = 0; i < prob_low.size(); ++i)
                ASSERT_TRUE(same_double(prob_low[i], want[i])) << label << " entry " << i;
        }
    }
}

} // namespace

namespace
{

/* ---- Prediction ---- */

std::int64_t length_of(std::int64_t a, std::int64_t b = 1, std::int64_t c = 1)
{
    if (a <= 0 || b <= 0 || c <= 0) return 0;
    return a * b * c;
}

/* The scalar arguments of a prediction and the values of its input vectors.
 * Sizes that set a length are small or below 1; n_theta, a length only with
 * a feature, may be anything when there is none. The work, n_alpha n_feature
 * n_theta (n_test + 1), stays small. */
struct PredictCase {
    int n_feature, n_test, n0, n1, n_alpha, n_half, n_theta, order;
    std::vector<int> x_test, count1, count0;
    double theta_range[2];
    std::vector<double> log_prior_alpha, alpha;
};

/* n_half with 2 n_half + 1 small, or not an int at all. */
int small_or_unrepresentable_half(Draw &draw)
{
    static const int odd[] = {1 << 30, INT_MAX, INT_MIN, -(1 << 30) - 1, (1 << 30) + 3};
    return draw.chance(0.85) ? (int)draw.integer(-3, 6) : draw.pick(odd);
}

PredictCase draw_predict_case(Draw &draw)
{
    PredictCase c;
    c.n_feature = draw.small_size(6);
    c.n_test = draw.small_size(4);
    c.n_alpha = draw.small_size(4);
    c.n_half = draw.chance(0.6) ? (int)draw.integer(1, 6) : draw.any_int();
    if (draw.chance(0.6) && c.n_half >= 1 && c.n_half <= 6)
        c.n_theta = 2 * c.n_half + 1;
    else
        c.n_theta = draw.small_size(13);
    if (c.n_feature < 1 && draw.chance(0.4)) c.n_theta = draw.any_int();
    c.n0 = draw.chance(0.7) ? (int)draw.integer(0, 30) : draw.any_int();
    c.n1 = draw.chance(0.7) ? (int)draw.integer(0, 30) : draw.any_int();
    c.order = draw.chance(0.6) ? (int)draw.integer(0, 4) : draw.any_int();
    for (std::int64_t i = 0; i < length_of(c.n_feature); ++i) {
        c.count0.push_back(draw.count_in(c.n0));
        c.count1.push_back(draw.count_in(c.n1));
    }
    for (std::int64_t k = 0; k < length_of(c.n_test, c.n_feature); ++k)
        c.x_test.push_back(draw.chance(0.9) ? (int)draw.integer(0, 1) : draw.any_int());
    draw.theta_range(c.theta_range);
    for (std::int64_t a = 0; a < length_of(c.n_alpha); ++a) {
        c.alpha.push_back(draw.alpha());
        c.log_prior_alpha.push_back(draw.chance(0.8) ? draw.uniform(-3.0, 1.0)
                                                     : draw.any_double());
    }
    return c;
}

std::string describe_predict(const PredictCase &c)
{
    std::ostringstream s;
    s.precision(17);
    s << "n_feature " << c.n_feature << " n_test " << c.n_test << " n0 " << c.n0 << " n1 "
      << c.n1 << " n_alpha " << c.n_alpha << " n_half " << c.n_half << " n_theta "
      << c.n_theta << " order " << c.order << " theta_range " << c.theta_range[0] << " "
      << c.theta_range[1];
    auto list = [&s](const char *name, const auto &v) {
        s << " " << name << " (";
        for (std::size_t i = 0; i < v.size(); ++i)
            s << (i ? ", " : "") << v[i];
        s << ")";
    };
    list("count1", c.count1);
    list("count0", c.count0);
    list("x_test", c.x_test);
    list("alpha", c.alpha);
    list("log_prior_alpha", c.log_prior_alpha);
    return s.str();
}

/* Whether the case is within what the engine is promised (with n_theta as
 * given), in ranges where the transcription's int arithmetic holds. */
bool valid_prediction(const PredictCase &c, int n_theta)
{
    /* The transcription takes n_theta doubles of scratch whatever n_feature. */
    if (c.n_feature < 0 || c.n_test < 0 || c.n_alpha < 1 || n_theta < 1 || n_theta > 1000)
        return false;
    if (c.n_half < 1 || c.n_half > (1 << 20) || c.order < 0 || c.order > 1000)
        return false;
    if (c.n0 < 0 || c.n1 < 0 || c.n0 + (std::int64_t)c.n1 < 1 ||
        c.n0 + (std::int64_t)c.n1 > INT_MAX - 2)
        return false;
    for (std::size_t i = 0; i < c.count0.size(); ++i)
        if (c.count0[i] < 0 || c.count0[i] > c.n0 || c.count1[i] < 0 ||
            c.count1[i] > c.n1)
            return false;
    for (double a : c.alpha)
        if (!valid_alpha(a)) return false;
    return valid_theta(c.theta_range[0]) && valid_theta(c.theta_range[1]);
}

/* Every argument of predict_int in guarded buffers. */
struct PredictArgs {
    IntArg n_feature, n_test, n0, n1, n_alpha, n_half;
    Guarded<int> x_test;
    Guarded<double> theta_range;
    Guarded<int> count1, count0;
    Guarded<double> log_prior_alpha, alpha, pred_prob;
    IntArg n_theta;
    Guarded<double> log_integrand, theta_grid, log_jacobian, pred_one0, pred_one1;
    IntArg order;
    Guarded<double> log_post_alpha;

    /* Vectors of the lengths the sizes give, or all empty. */
    PredictArgs(const PredictCase &c, int n_theta_value, bool empty = false)
        : n_feature(c.n_feature), n_test(c.n_test), n0(c.n0), n1(c.n1),
          n_alpha(c.n_alpha), n_half(c.n_half), x_test(c.x_test.size(), INT_SENTINEL),
          theta_range(2, DOUBLE_SENTINEL), count1(c.count1.size(), INT_SENTINEL),
          count0(c.count0.size(), INT_SENTINEL),
          log_prior_alpha(c.log_prior_alpha.size(), DOUBLE_SENTINEL),
          alpha(c.alpha.size(), DOUBLE_SENTINEL),
          pred_prob(empty ? 0 : length_of(c.n_test), DOUBLE_SENTINEL),
          n_theta(n_theta_value),
          log_integrand(empty ? 0 : length_of(c.n_alpha, n_theta_value, c.n_feature),
                        DOUBLE_SENTINEL),
          theta_grid(empty ? 0 : length_of(n_theta_value, c.n_feature), DOUBLE_SENTINEL),
          log_jacobian(empty ? 0 : length_of(n_theta_value, c.n_feature),
                       DOUBLE_SENTINEL),
          pred_one0(empty ? 0 : length_of(c.n_alpha, n_theta_value, c.n_feature),
                    DOUBLE_SENTINEL),
          pred_one1(empty ? 0 : length_of(c.n_alpha, n_theta_value, c.n_feature),
                    DOUBLE_SENTINEL),
          order(c.order),
          log_post_alpha(empty ? 0 : length_of(c.n_alpha), DOUBLE_SENTINEL)
    {
        std::copy(c.x_test.begin(), c.x_test.end(), x_test.data());
        std::copy(c.theta_range, c.theta_range + 2, theta_range.data());
        std::copy(c.count1.begin(), c.count1.end(), count1.data());
        std::copy(c.count0.begin(), c.count0.end(), count0.data());
        std::copy(c.log_prior_alpha.begin(), c.log_prior_alpha.end(),
                  log_prior_alpha.data());
        std::copy(c.alpha.begin(), c.alpha.end(), alpha.data());
    }

    void run(predict_fn fn)
    {
        fn(n_feature.data(), n_test.data(), n0.data(), n1.data(), n_alpha.data(),
           n_half.data(), x_test.data(), theta_range.data(), count1.data(), count0.data(),
           log_prior_alpha.data(), alpha.data(), pred_prob.data(), n_theta.data(),
           log_integrand.data(), theta_grid.data(), log_jacobian.data(), pred_one0.data(),
           pred_one1.data(), order.data(), log_post_alpha.data());
    }
    void run_c()
    {
        predict_int_c(n_feature.data(), n_test.data(), n0.data(), n1.data(),
                      n_alpha.data(), n_half.data(), x_test.data(), theta_range.data(),
                      count1.data(), count0.data(), log_prior_alpha.data(), alpha.data(),
                      pred_prob.data(), order.data(), log_post_alpha.data());
    }

    /* Inputs unchanged and every guard zone intact. */
    bool inputs_intact(const PredictCase &c, int n_theta_value)
    {
        bool same = n_feature[0] == c.n_feature && n_test[0] == c.n_test &&
                    n0[0] == c.n0 && n1[0] == c.n1 && n_alpha[0] == c.n_alpha &&
                    n_half[0] == c.n_half && n_theta[0] == n_theta_value &&
                    order[0] == c.order &&
                    std::equal(c.x_test.begin(), c.x_test.end(), x_test.data()) &&
                    std::equal(c.count1.begin(), c.count1.end(), count1.data()) &&
                    std::equal(c.count0.begin(), c.count0.end(), count0.data());
        for (int k = 0; k < 2; ++k)
            same = same && same_bits(theta_range[k], c.theta_range[k]);
        for (std::size_t a = 0; a < c.alpha.size(); ++a)
            same = same && same_bits(alpha[a], c.alpha[a]) &&
                   same_bits(log_prior_alpha[a], c.log_prior_alpha[a]);
        return same && n_feature.guards_intact() && n_test.guards_intact() &&
               n0.guards_intact() && n1.guards_intact() && n_alpha.guards_intact() &&
               n_half.guards_intact() && x_test.guards_intact() &&
               theta_range.guards_intact() && count1.guards_intact() &&
               count0.guards_intact() && log_prior_alpha.guards_intact() &&
               alpha.guards_intact() && n_theta.guards_intact() && order.guards_intact();
    }
    Guarded<double> *outputs[7] = {&pred_prob,     &log_integrand, &theta_grid,
                                   &log_jacobian,  &pred_one0,     &pred_one1,
                                   &log_post_alpha};
};

const char *const OUTPUT_NAMES[7] = {"pred_prob",     "log_integrand", "theta_grid",
                                     "log_jacobian",  "pred_one0",     "pred_one1",
                                     "log_post_alpha"};

TEST(Property, PredictionEngine)
{
    Draw draw(seed_for(8));
    VectorHeapLimit limit;
    for (long k = 0; k < cases(20000); ++k) {
        PredictCase c = draw_predict_case(draw);
        PredictArgs args(c, c.n_theta);
        std::string label = "predict_int " + describe_predict(c);
        bool ok = true;
        ASSERT_TRUE(returns_in_time(
            label, [&] { ok = without_r_error([&] { args.run(predict_int); }); }));
        ASSERT_TRUE(ok) << "R error from " << label;
        ASSERT_TRUE(args.inputs_intact(c, c.n_theta)) << label;
        bool early = c.n_alpha < 1 || (c.n_theta < 1 && c.n_feature >= 1);
        for (int o = 0; o < 7; ++o) {
            Guarded<double> &out = *args.outputs[o];
            ASSERT_TRUE(out.guards_intact()) << OUTPUT_NAMES[o] << " of " << label;
            if (early) {
                ASSERT_TRUE(out.untouched()) << OUTPUT_NAMES[o] << " of " << label;
            } else {
                ASSERT_TRUE(out.all_written()) << OUTPUT_NAMES[o] << " of " << label;
            }
        }
        if (valid_prediction(c, c.n_theta)) {
            PredictArgs want(c, c.n_theta);
            ASSERT_TRUE(without_r_error([&] { want.run(oracle_predict_int); }));
            for (int o = 0; o < 7; ++o)
                for (std::ptrdiff_t e = 0; e < args.outputs[o]->size(); ++e)
                    ASSERT_TRUE(same_double((*args.outputs[o])[e], (*want.outputs[o])[e]))
                        << OUTPUT_NAMES[o] << "[" << e << "] of " << label;
        }
    }
}

TEST(Property, PredictionEntryAllocatingItsWorkspaces)
{
    Draw draw(seed_for(9));
    VectorHeapLimit limit;
    for (long k = 0; k < cases(20000); ++k) {
        PredictCase c = draw_predict_case(draw);
        /* The grid of 2 n_half + 1 points is work only with a feature and an
         * alpha point; then n_half is small or its grid not an int. */
        if (c.n_feature >= 1 && c.n_alpha >= 1)
            c.n_half = small_or_unrepresentable_half(draw);
        std::int64_t points = 2 * (std::int64_t)c.n_half + 1;
        PredictArgs args(c, 0);
        std::string label = "predict_int_c " + describe_predict(c);
        bool ok = true;
        ASSERT_TRUE(
            returns_in_time(label, [&] { ok = without_r_error([&] { args.run_c(); }); }));
        ASSERT_TRUE(ok) << "R error from " << label;
        ASSERT_TRUE(args.inputs_intact(c, 0)) << label;
        bool unrepresentable = points > INT_MAX || points < INT_MIN;
        bool early = c.n_alpha < 1 || unrepresentable || (points < 1 && c.n_feature >= 1);
        for (Guarded<double> *out : {&args.pred_prob, &args.log_post_alpha}) {
            ASSERT_TRUE(out->guards_intact()) << label;
            if (early) {
                ASSERT_TRUE(out->untouched()) << label;
            } else {
                ASSERT_TRUE(out->all_written()) << label;
            }
        }
        if (!unrepresentable && valid_prediction(c, (int)points)) {
            PredictArgs want(c, (int)points);
            ASSERT_TRUE(without_r_error([&] { want.run(oracle_predict_int); }));
            for (std::ptrdiff_t t = 0; t < args.pred_prob.size(); ++t)
                ASSERT_TRUE(same_double(args.pred_prob[t], want.pred_prob[t])) << label;
            for (std::ptrdiff_t a = 0; a < args.log_post_alpha.size(); ++a)
                ASSERT_TRUE(same_double(args.log_post_alpha[a], want.log_post_alpha[a]))
                    << label;
        }
    }
}

/* A call that returns at once reads none of its vectors: here every vector
 * is empty, its guard zones poisoned under AddressSanitizer, while the sizes
 * claim lengths up to the int range. */
TEST(Property, PredictionThatReturnsAtOnceReadsNothing)
{
    Draw draw(seed_for(10));
    VectorHeapLimit limit;
    for (long k = 0; k < cases(15000); ++k) {
        PredictCase c;
        c.n_feature = draw.any_int();
        c.n_test = draw.any_int();
        c.n_half = draw.any_int();
        c.n0 = draw.any_int();
        c.n1 = draw.any_int();
        c.order = draw.any_int();
        c.theta_range[0] = draw.any_double();
        c.theta_range[1] = draw.any_double();
        /* No alpha point; or alpha points and an empty grid with features. */
        if (draw.chance(0.5)) {
            c.n_alpha = draw.small_size(0);
            c.n_theta = draw.any_int();
        } else {
            c.n_alpha = draw.chance(0.5) ? (int)draw.integer(1, INT_MAX) : draw.any_int();
            c.n_theta = draw.small_size(0);
            c.n_feature = (int)draw.integer(1, INT_MAX);
            if (draw.chance(0.5)) c.n_half = -(int)draw.integer(0, 1 << 30);
        }
        std::string label = describe_predict(c);
        bool early_c = c.n_alpha < 1 ||
                       (c.n_feature >= 1 && 2 * (std::int64_t)c.n_half + 1 < 1) ||
                       2 * (std::int64_t)c.n_half + 1 > INT_MAX;
        PredictArgs args(c, c.n_theta, true);
        bool ok = true;
        ASSERT_TRUE(returns_in_time("predict_int " + label, [&] {
            ok = without_r_error([&] { args.run(predict_int); });
        }));
        ASSERT_TRUE(ok) << "R error from predict_int " << label;
        if (early_c) {
            ASSERT_TRUE(returns_in_time("predict_int_c " + label, [&] {
                ok = without_r_error([&] { args.run_c(); });
            }));
            ASSERT_TRUE(ok) << "R error from predict_int_c " << label;
        }
        ASSERT_TRUE(args.inputs_intact(c, c.n_theta)) << label;
        for (int o = 0; o < 7; ++o)
            ASSERT_TRUE(args.outputs[o]->untouched())
                << OUTPUT_NAMES[o] << " of " << label;
    }
}

} // namespace
