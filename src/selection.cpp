/*
 * The marginal selection correction: the probability under the model that
 * a feature's correlation with the class stays below a threshold, given
 * the selection boundaries of its counts for that threshold (bounds.cpp),
 * at one theta and averaged over theta.
 *
 * Low correlation at one (alpha, theta). Under the model the two counts are
 * independent beta-binomial with a = alpha theta and b = alpha - a:
 *
 *     P(k) = C(n, k) Gamma(k + a) Gamma(n - k + b) / Gamma(n + alpha)
 *            * Gamma(alpha) / (Gamma(a) Gamma(b)),
 *     P(k + 1) = P(k) (k + a) / (k + 1) (n - k) / (n - k - 1 + b).
 *
 * Two starting values come from log-gamma terms and every other one from the
 * ratio. With F0 the distribution function of the class-0 count, the upper
 * tail B = sum_i P1(first_count1 + i) F0(bounds[i]) is the probability that
 * the correlation reaches the threshold; exchanging ones and zeros gives the
 * lower tail the same weight, so the result is 1 - 2B. At theta 0 or 1 (a or
 * b zero, where log-gamma has its pole) the feature is constant, its
 * correlation 0, and the probability is its limit 1.
 *
 * Average over theta. The composite Simpson rule on 2 n_half equal intervals
 * of [lo, hi], weights 1, 4, 2, 4, ..., 2, 4, 1 times h / 3, divided by
 * hi - lo: the mean for theta uniform on the range.
 *
 * The probability of low correlation is formed by the routines of
 * selection.h over one struct, lowcor::Tail: prob_lowcor_theta and
 * prob_lowcor_alpha read their arguments into it and call them, and the
 * threaded entry of correction.cpp calls them directly. The Tail holds
 * lchoose(n1, first_count1), formed once on R's thread, as Rf_lchoose
 * checks R's C stack and so cannot run on another.
 *
 * Every floating-point step is taken in the order written; integer
 * differences are formed exactly in 64 bits and converted once, so that
 * n - k - 1 + b is b > 0 itself at k = n - 1 even when n + b rounds to n,
 * and likewise the log-gamma argument n1 - first_count1 + b.
 *
 * Nothing is validated or reported: the caller keeps n_bound >= 1, every
 * bound within 0..last_count0 <= n0, first_count1 + n_bound - 1 <= n1,
 * alpha > 0 and theta in [0, 1]. What cannot be computed shows as NaN or an
 * infinity. Outside these ranges no call runs longer, reads or writes more
 * than its sizes allow: the class-0 walk stops at min(last_count0, n0), with
 * n_bound < 1 no bound is read, and a theta grid whose 2 n_half + 1 points
 * do not fit an int is not laid.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include <cmath>

#include "halvorquinte.h"
#include "r_math.h"
#include "selection.h"

namespace
{

/* Tables up to this many doubles live on the stack, larger ones on the heap. */
constexpr std::ptrdiff_t STACK_TABLE = 512;

/* The largest n_half whose theta grid, 2 n_half + 1 points, has a number of
 * points that fits an int. */
constexpr int MAX_HALF = (std::numeric_limits<int>::max() - 1) / 2;

const double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

/* One ratio step of the beta-binomial over n cases: P(k + 1) from p = P(k).
 * Both differences are exact integers before b is added. */
double next_prob(double p, std::int64_t k, std::int64_t n, double a, double b)
{
    return p * ((double)k + a) / (double)(k + 1) * (double)(n - k) /
           ((double)(n - k - 1) + b);
}

/* Whether bounds[0..n_bound-1] start at 0 or above and never decrease, as
 * select_bd writes them; bounds[0] alone when n_bound < 2. */
bool bounds_rise(std::int64_t n_bound, const int *bounds)
{
    if (bounds[0] < 0) return false;
    for (std::ptrdiff_t i = 1; i < n_bound; ++i)
        if (bounds[i] < bounds[i - 1]) return false;
    return true;
}

/* The largest of bounds[0..n_bound-1], bounds[0] alone when n_bound < 2. */
std::int64_t largest_bound(std::int64_t n_bound, const int *bounds)
{
    std::int64_t top = bounds[0];
    for (std::ptrdiff_t i = 1; i < n_bound; ++i)
        if (bounds[i] > top) top = bounds[i];
    return top;
}

/* The upper tail B = sum_i P1(start + i) F0(bounds[i]) for bounds that never
 * decrease, from p0 = P0(0) and p1 = P1(start): F0 is carried forward as the
 * bounds grow, so no table is kept, and the class-0 and class-1 ratio chains,
 * independent of each other, run side by side. F0 is formed up to count0 =
 * end at most; a bound past it takes F0(end). */
double upper_tail_rising(double p0, double p1, std::int64_t n0, std::int64_t n1,
                         std::int64_t start, std::int64_t n_bound, const int *bounds,
                         std::int64_t end, double a, double b)
{
    std::int64_t y = 0;
    double cdf = p0;
    for (; y < std::min<std::int64_t>(bounds[0], end); ++y) {
        p0 = next_prob(p0, y, n0, a, b);
        cdf = cdf + p0;
    }
    double upper = p1 * cdf;
    for (std::ptrdiff_t i = 1; i < n_bound; ++i) {
        p1 = next_prob(p1, start + i - 1, n1, a, b);
        for (; y < std::min<std::int64_t>(bounds[i], end); ++y) {
            p0 = next_prob(p0, y, n0, a, b);
            cdf = cdf + p0;
        }
        upper = upper + p1 * cdf;
    }
    return upper;
}

/* F0 at a bound from the table cdf0[0..top]: 0 below count0 = 0, where no
 * count lies, and cdf0[top] past the table's end. */
double cdf_at(const double *cdf0, std::int64_t top, std::int64_t bound)
{
    if (bound < 0) return 0.0;
    return cdf0[std::min(bound, top)];
}

/* The same sum for bounds in any order, from a table of F0 up to the largest
 * bound or to count0 = end, whichever comes first: on the stack when small,
 * on the heap otherwise (a few million class-0 cases would overflow a C
 * stack). NaN if the table cannot be had. */
double upper_tail_tabled(double p0, double p1, std::int64_t n0, std::int64_t n1,
                         std::int64_t start, std::int64_t n_bound, const int *bounds,
                         std::int64_t end, double a, double b)
{
    std::int64_t top = std::min(largest_bound(n_bound, bounds), end);
    if (top < 0) top = 0;
    double stack_table[STACK_TABLE];
    std::unique_ptr<double[]> heap_table;
    double *cdf0 = stack_table;
    if (top + 1 > STACK_TABLE) {
        heap_table.reset(new (std::nothrow) double[(std::size_t)(top + 1)]);
        if (!heap_table) return NOT_A_NUMBER;
        cdf0 = heap_table.get();
    }

    cdf0[0] = p0;
    for (std::int64_t y = 0; y < top; ++y) {
        p0 = next_prob(p0, y, n0, a, b);
        cdf0[y + 1] = cdf0[y] + p0;
    }
    double upper = p1 * cdf_at(cdf0, top, bounds[0]);
    for (std::ptrdiff_t i = 1; i < n_bound; ++i) {
        p1 = next_prob(p1, start + i - 1, n1, a, b);
        upper = upper + p1 * cdf_at(cdf0, top, bounds[i]);
    }
    return upper;
}

} // namespace

namespace lowcor
{

Tail tail_of(const int *n0, const int *n1, const int *n_bound, const int *bounds,
             const int *first_count1, const int *last_count0)
{
    Tail t;
    t.n0 = n0[0];
    t.n1 = n1[0];
    t.n_bound = n_bound[0];
    t.bounds = bounds;
    t.first_count1 = first_count1[0];
    t.last_count0 = last_count0[0];
    t.log_choose_first = Rf_lchoose((double)t.n1, (double)t.first_count1);
    return t;
}

/* The distribution function F0 of the class-0 count is needed only at the
 * bounds, so it is formed up to the largest bound and no further; the caller
 * keeps every bound within last_count0 <= n0, so the result is that of the
 * full table up to last_count0. Bounds outside that range are read as F0
 * itself gives them: 0 below count0 = 0, and F0 at min(last_count0, n0) past
 * it, so that no walk runs past the counts the table can hold. With no
 * bound (n_bound < 1) the upper tail is an empty sum and bounds is not read. */
double theta_value(const Tail &t, double al, double th)
{
    if (th == 0.0 || th == 1.0) return 1.0;
    const std::int64_t count = t.n_bound;
    if (count < 1) return 1.0;

    const double a = al * th;
    const double b = al - a;
    /* alpha theta rounded to 0 or to alpha: the end-point value. */
    if (a == 0.0 || b == 0.0) return 1.0;
    const double log_norm = Rf_lgammafn(al) - Rf_lgammafn(a) - Rf_lgammafn(b);

    const std::int64_t size0 = t.n0, size1 = t.n1, start = t.first_count1;
    const std::int64_t end =
        std::max<std::int64_t>(std::min<std::int64_t>(t.last_count0, size0), 0);

    /* P1(start), and P0(0) with lchoose(n0, 0) = 0 left out. */
    const double p1 = std::exp(t.log_choose_first + Rf_lgammafn((double)start + a) +
                               Rf_lgammafn((double)(size1 - start) + b) -
                               Rf_lgammafn((double)size1 + al) + log_norm);
    const double p0 = std::exp(Rf_lgammafn((double)size0 + b) + Rf_lgammafn(a) -
                               Rf_lgammafn((double)size0 + al) + log_norm);

    const int *bounds = t.bounds;
    const double upper =
        bounds_rise(count, bounds)
            ? upper_tail_rising(p0, p1, size0, size1, start, count, bounds, end, a, b)
            : upper_tail_tabled(p0, p1, size0, size1, start, count, bounds, end, a, b);
    return 1.0 - (upper + upper);
}

/* The grid point theta_j = j h + lo is formed where it is used; the values
 * are summed in the order j = 0, m, odd j, even j, which is the order of the
 * Simpson sum. */
double alpha_mean(const Tail &t, int n_half, double alpha, const double *theta_range)
{
    const std::int64_t half = n_half;
    if (half < 1 || half > MAX_HALF) return NOT_A_NUMBER;

    const std::int64_t m = 2 * half;
    const double lo = theta_range[0], hi = theta_range[1];
    const double h = (hi - lo) / (double)m;
    auto at = [&](std::int64_t j) {
        const double theta = (double)j * h + lo;
        return theta_value(t, alpha, theta);
    };

    const double f_first = at(0);
    const double f_last = at(m);
    double sum = f_last + f_first;
    for (std::int64_t j = 1; j < m; j += 2)
        sum = sum + at(j) * 4.0;
    for (std::int64_t j = 2; j < m; j += 2)
        sum = sum + 2.0 * at(j);
    return ((sum * h) / 3.0) / (hi - lo);
}

} // namespace lowcor

double prob_lowcor_theta(const int *n0, const int *n1, const int *n_bound,
                         const int *bounds, const int *first_count1,
                         const int *last_count0, const double *alpha, const double *theta)
{
    const double th = theta[0];
    if (th == 0.0 || th == 1.0) return 1.0;
    return lowcor::theta_value(
        lowcor::tail_of(n0, n1, n_bound, bounds, first_count1, last_count0), alpha[0],
        th);
}

double prob_lowcor_alpha(const int *n_half, const int *n0, const int *n1,
                         const int * /* n_alpha */, const int *n_bound, const int *bounds,
                         const int *first_count1, const int *last_count0,
                         const double *alpha, const double *theta_range)
{
    if (n_half[0] < 1 || n_half[0] > MAX_HALF) return NOT_A_NUMBER;
    return lowcor::alpha_mean(
        lowcor::tail_of(n0, n1, n_bound, bounds, first_count1, last_count0), n_half[0],
        alpha[0], theta_range);
}

void prob_lowcor(const int *n_half, const int *n0, const int *n1, const int *n_alpha,
                 const int *n_bound, const int *bounds, const int *first_count1,
                 const int *last_count0, const double *alpha, const double *theta_range,
                 double *prob_low)
{
    /* A grid whose number of points does not fit an int is not laid. */
    if (n_half[0] > MAX_HALF) return;

    const std::int64_t count = n_alpha[0];
    for (std::ptrdiff_t i = 0; i < count; ++i)
        prob_low[i] =
            prob_lowcor_alpha(n_half, n0, n1, n_alpha, n_bound, bounds, first_count1,
                              last_count0, alpha + i, theta_range);
}
