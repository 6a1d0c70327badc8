/*
 * The selection correction for the fitted model, its alpha points on the
 * threads: the probability of low correlation averaged over theta (the
 * marginal correction), and that probability given a feature's pooled count
 * of ones (the conditional correction).
 *
 * Marginal. hq_prob_lowcor_grid gives per alpha point the value of
 * prob_lowcor_alpha (selection.cpp), which the .C entry prob_lowcor takes
 * for each point in turn: the same routine (lowcor::alpha_mean) with the
 * same arguments, so the values are prob_lowcor's to the bit whatever the
 * number of threads. Its one call of Rf_lchoose, which checks R's C stack
 * and so may run on R's thread only, is made before the threads start.
 *
 * Conditional. Under the model a feature's counts of ones c0 (of n0 class-0
 * cases) and c1 (of n1 class-1 cases) are, given alpha and theta,
 * independent beta-binomial with a = alpha theta and b = alpha (1 - theta):
 *
 *     log BB_n(k) = lchoose(n, k) + lgamma(k + a) + lgamma(n - k + b)
 *                   - lgamma(n + alpha) + lgamma(alpha) - lgamma(a) - lgamma(b),
 *
 * and their two-class marginal is M(c0, c1) = int BB_n0(c0) BB_n1(c1) dtheta
 * over theta_range (up to the constant 1 / (hi - lo), which cancels). A
 * feature left out by the selection has a pooled count e = c0 + c1 and a
 * split (e - c1, c1) whose absolute correlation is below the threshold. Its
 * probability given e is
 *
 *     P(low | e, alpha) = sum_{c1 in O(e)} M(e - c1, c1)
 *                         / sum_{c1 in S(e)} M(e - c1, c1),
 *
 * S(e) every split, max(0, e - n0) <= c1 <= min(e, n1), and O(e) those
 * below the threshold, one run of class-1 counts (the correlation rises with
 * c1 at fixed e), which the caller gives. With K(e) = S(e) \ O(e), the
 * splits that reach the threshold, and the theta integral by the composite
 * Simpson rule on the grid theta_j = j h + lo, j = 0 .. 2 n_half, weights
 * w_j = 1, 4, 2, ..., 4, 1,
 *
 *     log P(low | e, alpha) = 0 - log1p(M_K / M_O),
 *     M_X = sum_{c1 in X} I(c1),  I(c1) = sum_j w_j BB_n0(e - c1) BB_n1(c1).
 *
 * The integral I(c1) of every split (its cell) does not depend on the
 * threshold: it is formed once, over the grid points in increasing j, and
 * each threshold of a call reads its value from the cells, the sums M_O of
 * its left-out run and M_K of the kept splits below and above it, each in
 * increasing c1 (kept = below + above). So one call serves every threshold
 * of a path, and a value does not depend on the other thresholds asked with
 * it. At each theta_j the products are formed from the terms of each class
 * scaled by the largest of that class, bb_n(k) = exp(log BB_n(k) - m_n),
 * and added to the cells times w_j exp(m_n0 + m_n1 - s), s the log of the
 * pooled count's scale: the log of the whole sum over its splits at the
 * first grid point, raised (and the cells lowered) when a later point's
 * sum exceeds it by more than e^64, so that the cells keep the precision of
 * the largest points. Where the scaled sum at a point is below 1e-270, as
 * underflow would cost it digits, the point is added from the log terms
 * instead, exp(log w_j + log BB_n0 + log BB_n1 - s) per split; a point all
 * of whose terms lie below exp(-746) of s adds exactly +0 to every cell
 * there, and is passed over. The products of the splits are formed in the
 * lanes of vectors where the processor has them (AVX2), each lane doing
 * what the scalar code does to its element, so the bits do not depend on
 * the processor's vectors. The order of
 * these sums (over j inside each split, then over the splits) is held to a
 * direct sum within 1e-12 by the tests. A pooled count all
 * of whose splits are below the threshold has probability 1, exactly 0 in
 * log. At theta exactly 0 or 1 (a or b zero) the counts are 0 or all ones,
 * so a pooled count strictly between 0 and n0 + n1 has no mass there: the
 * point adds nothing. Per (alpha, theta_j) the log-gamma terms of every count
 * 0 .. max(n0, n1) are formed once, the log beta-binomial terms of each
 * class from them, and the sums per pooled count from those; lchoose is
 * formed once per call. Features with missing values have class sizes of
 * their own: a call can take, for each pooled count, the class sizes
 * (n0, n1) it belongs to, the pooled counts of a size consecutive; the
 * log-gamma terms up to the largest size then serve every size, and the
 * beta-binomial terms of a size are formed from them where its pooled
 * counts start (those of a class whose number of cases is that of the size
 * before are kept: the terms of a class depend on that number alone), so
 * that each value has the bits of a call for its size alone. The R code
 * forms the correction of the prior of alpha from these values,
 * sum_q n_features[q] log P(low | e_q, alpha).
 *
 * Threads. The work runs in units: an alpha point of the marginal
 * correction; an alpha point and a block of consecutive pooled counts of the
 * conditional one (blocks of about CHUNK_STEPS, each forming its own
 * log-gamma terms). Each unit is computed by one thread from start to end,
 * in a fixed order of operations, and a pooled count's value does not depend
 * on its block, so the results are the same bits for any number of threads;
 * the sums over the pooled counts run afterwards on the main thread. The
 * units run in chunks; between chunks the main thread checks for a user
 * interrupt (R_CheckUserInterrupt inside R_ToplevelExec, so that its jump
 * stays there), and an interrupted run returns, its vectors are freed and
 * the entry raises the interrupt. A unit of the conditional correction can
 * take many seconds (the log-gamma terms of every count at millions of
 * cases, at every grid point): the main thread, which runs units like the
 * others, checks again at each grid point of its unit once POLL_SECONDS
 * have passed, and every unit ends at its next grid point once it has seen
 * an interrupt. A worker calls no R function that can
 * reach R's interpreter. Rf_lgammafn warns (a call into R) only of lost
 * precision near a negative integer below -10; the entries' alpha is
 * positive and their theta_range inside [0, 1], so every argument is
 * at least 0 but where a grid point j h + lo rounds a hair above 1. There
 * the marginal run's b = alpha - a is -k ulp(alpha), an integer once
 * ulp(alpha) >= 1 and above -2 otherwise, so that it and a count plus it
 * are whole or above -10: no warning. The conditional run's b = (1 - theta)
 * alpha is not so bound, and a unit whose b is negative at some grid point
 * runs on the main thread inside R_ToplevelExec (as every unit does on one
 * thread), where a warning made an error ends the run with an error after
 * the vectors are freed. All scratch is allocated before the threads
 * start, one set per thread.
 *
 * Memory: the conditional run takes per thread c + 2 (max(n0, n1) + 1) +
 * 2 (n0 + n1 + 2) + b (T + 3) doubles, c the splits of the block of most
 * splits (at most n1 + 1 per pooled count), b the largest block of pooled
 * counts (at most n_pooled), T the thresholds, and once n0 + n1 + 2 per
 * class size (n0, n1 the largest sizes); the marginal run only what prob_lowcor_alpha
 * takes. The R layer estimates both before the call.
 *
 * The tests hold the conditional correction to a direct sum over the
 * splits (tests/cpp/test_correction.cpp) and to integrate() over theta
 * (tests/testthat/test-r-correction.R), and the marginal one to prob_lowcor
 * to the bit.
 *
 * The entries check what keeps the memory safe (types, lengths, ranges) and
 * nothing else; the R layer checks the user's arguments and words the
 * errors.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

/* Before R's headers: Rinternals.h defines a macro `match` that some OpenMP
 * headers use as a word of their own. */
#include "runner.h"

#include <R_ext/Utils.h>
#include <Rinternals.h>

#include "args.h"
#include "correction.h"
#include "halvorquinte.h"
#include "r_math.h"
#include "selection.h"
#include "status.h"

namespace correction
{
namespace
{

const double MINUS_INF = -std::numeric_limits<double>::infinity();

/* Simple steps (a ratio step, a term of a log-sum-exp) per thread and chunk
 * between two checks for an interrupt: about 0.1 s. */
constexpr double CHUNK_STEPS = 1e7;

/* The cost of one log-gamma value in simple steps, for sizing chunks. */
constexpr double LGAMMA_STEPS = 10.0;

using engine::Status;

/* The threads a run uses: those threads::thread_count allows (one in a
 * forked child), never more than the work items. */
int usable_threads(int threads, std::ptrdiff_t items)
{
    std::ptrdiff_t t = std::min<std::ptrdiff_t>(threads::thread_count(threads), items);
    return t < 1 ? 1 : (int)t;
}

/* log of the Simpson weight of grid point j of 0 .. m: 1 at the ends, 4 at
 * odd j, 2 at even j. */
double log_simpson_weight(std::int64_t j, std::int64_t m)
{
    if (j == 0 || j == m) return 0.0;
    return (j % 2 == 1) ? 2.0 * M_LN2 : M_LN2;
}

/* Whether b = (1 - theta) alpha of the conditional run is negative at some
 * point of the grid (a point a hair above 1), where lgamma may warn. */
bool needs_main_thread(double alpha, const ThetaGrid &grid)
{
    const std::int64_t m = 2 * (std::int64_t)grid.n_half;
    const double h = (grid.hi - grid.lo) / (double)m;
    for (std::int64_t j = 0; j <= m; ++j) {
        const double theta = (double)j * h + grid.lo;
        if (theta == 0.0 || theta == 1.0) continue;
        const double a = alpha * theta;
        const double b = (1.0 - theta) * alpha;
        if (a < 0.0 || b < 0.0) return true;
    }
    return false;
}

/* ---- The conditional correction. ---- */

/* The class sizes of pooled count q. */
int size0_at(const PooledSplits &s, std::ptrdiff_t q)
{
    return s.size0 ? s.size0[q] : s.n0;
}

int size1_at(const PooledSplits &s, std::ptrdiff_t q)
{
    return s.size1 ? s.size1[q] : s.n1;
}

/* Read-only tables of a run: per class size (a run of consecutive pooled
 * counts of the same sizes), lchoose of every count of each class, and the
 * size of every pooled count. */
struct GivenTables {
    std::vector<int> n0, n1;                             /* per size */
    std::vector<std::vector<double>> lchoose0, lchoose1; /* per size */
    std::vector<int> size_of;                            /* per pooled count */
};

/* One thread's scratch. */
struct GivenScratch {
    std::vector<double> lgamma_a, lgamma_b; /* max(n0, n1) + 1 */
    std::vector<double> log_bb0, log_bb1;   /* n0 + 1, n1 + 1 */
    std::vector<double> bb0, bb1;           /* exp(log_bb - top), n0 + 1, n1 + 1 */
    double top0, top1;                      /* the largest log_bb0, log_bb1 */
    /* Per pooled count of a block, the theta integral of each of its splits
     * from cell_at[q] on, relative to exp(scale[q]); nan[q] when a term was
     * not a number. */
    std::vector<double> cells, scale;
    std::vector<std::size_t> cell_at;
    std::vector<char> nan;
};

std::vector<double> lchoose_table(int n)
{
    std::vector<double> table((std::size_t)n + 1);
    for (std::int64_t k = 0; k <= n; ++k)
        table[(std::size_t)k] = Rf_lchoose((double)n, (double)k);
    return table;
}

GivenTables given_tables(const PooledSplits &s)
{
    GivenTables t;
    t.size_of.resize((std::size_t)s.n_pooled);
    for (std::ptrdiff_t q = 0; q < s.n_pooled; ++q) {
        const int n0 = size0_at(s, q), n1 = size1_at(s, q);
        if (t.n0.empty() || n0 != t.n0.back() || n1 != t.n1.back()) {
            t.n0.push_back(n0);
            t.n1.push_back(n1);
            t.lchoose0.push_back(lchoose_table(n0));
            t.lchoose1.push_back(lchoose_table(n1));
        }
        t.size_of[(std::size_t)q] = (int)t.n0.size() - 1;
    }
    return t;
}

/* Scratch for blocks of at most n_pooled pooled counts and n_cell splits. */
GivenScratch given_scratch(const PooledSplits &s, std::size_t n_cell)
{
    GivenScratch w;
    const std::size_t top = (std::size_t)std::max(s.n0, s.n1) + 1;
    w.lgamma_a.resize(top);
    w.lgamma_b.resize(top);
    w.log_bb0.resize((std::size_t)s.n0 + 1);
    w.log_bb1.resize((std::size_t)s.n1 + 1);
    w.bb0.resize((std::size_t)s.n0 + 1);
    w.bb1.resize((std::size_t)s.n1 + 1);
    w.cells.resize(n_cell);
    w.scale.resize((std::size_t)s.n_pooled + 1);
    w.cell_at.resize((std::size_t)s.n_pooled + 1);
    w.nan.resize((std::size_t)s.n_pooled + 1);
    return w;
}

/* The splits of pooled count e: class-1 counts first .. last. */
struct SplitRange {
    std::int64_t first, last;
};

SplitRange all_splits(std::int64_t e, int n0, int n1)
{
    return {std::max<std::int64_t>(0, e - n0), std::min<std::int64_t>(e, n1)};
}

/* The left-out run of pooled count q at threshold t. */
SplitRange out_run(const PooledSplits &s, std::ptrdiff_t q, std::ptrdiff_t t)
{
    const std::ptrdiff_t at = q + t * s.n_pooled;
    return {s.out_first[at], s.out_last[at]};
}

bool every_split_out(const PooledSplits &s, std::ptrdiff_t q, std::ptrdiff_t t)
{
    SplitRange all = all_splits(s.pooled[q], size0_at(s, q), size1_at(s, q));
    SplitRange out = out_run(s, q, t);
    return out.first == all.first && out.last == all.last;
}

/* Whether every split of pooled count q is left out at every threshold. */
bool out_at_every_threshold(const PooledSplits &s, std::ptrdiff_t q)
{
    for (std::ptrdiff_t t = 0; t < s.n_threshold; ++t)
        if (!every_split_out(s, q, t)) return false;
    return true;
}

/* The number of splits of pooled count q. */
std::size_t split_count(const PooledSplits &s, std::ptrdiff_t q)
{
    SplitRange all = all_splits(s.pooled[q], size0_at(s, q), size1_at(s, q));
    return (std::size_t)(all.last - all.first + 1);
}

/* log sum exp of log_bb0[e - c1] + log_bb1[c1] over c1 in the runs r1 and
 * r2 (either may be empty), the largest term factored out; -Inf for no term,
 * NaN when a term is. */
double log_sum_splits(const double *bb0, const double *bb1, std::int64_t e, SplitRange r1,
                      SplitRange r2)
{
    double top = MINUS_INF;
    bool nan = false;
    for (SplitRange r : {r1, r2})
        for (std::int64_t c1 = r.first; c1 <= r.last; ++c1) {
            const double t = bb0[e - c1] + bb1[c1];
            if (std::isnan(t)) nan = true;
            if (t > top) top = t;
        }
    if (nan) return std::numeric_limits<double>::quiet_NaN();
    if (top == MINUS_INF) return MINUS_INF;
    double sum = 0.0;
    for (SplitRange r : {r1, r2})
        for (std::int64_t c1 = r.first; c1 <= r.last; ++c1)
            sum = sum + std::exp((bb0[e - c1] + bb1[c1]) - top);
    return top + std::log(sum);
}

/* The log-gamma values lgamma(k + a) and lgamma(k + b) of every count k up
 * to the largest class size, at one (alpha, theta), a and b positive, and
 * norm = lgamma(alpha) - lgamma(a) - lgamma(b): formed once for all the
 * class sizes of a run. */
double log_gammas(const PooledSplits &s, double alpha, double a, double b,
                  GivenScratch &w)
{
    const std::int64_t top = std::max(s.n0, s.n1);
    const double norm = Rf_lgammafn(alpha) - Rf_lgammafn(a) - Rf_lgammafn(b);
    for (std::int64_t k = 0; k <= top; ++k) {
        w.lgamma_a[k] = Rf_lgammafn((double)k + a);
        w.lgamma_b[k] = Rf_lgammafn((double)k + b);
    }
    return norm;
}

/* The largest of values[0 .. n] (NaN is passed over); -Inf when there is none. */
double largest_of(const std::vector<double> &values, std::int64_t n)
{
    double top = MINUS_INF;
    for (std::int64_t k = 0; k <= n; ++k)
        if (values[k] > top) top = values[k];
    return top;
}

/* The log beta-binomial terms of one class of n cases (lchoose: its table),
 * from the log-gamma values of log_gammas, into log_bb, and the terms scaled
 * by the largest of them (top) into bb. */
void class_terms(std::int64_t n, const std::vector<double> &lchoose, double alpha,
                 double norm, const GivenScratch &w, std::vector<double> &log_bb,
                 std::vector<double> &bb, double &top)
{
    const double total = Rf_lgammafn((double)n + alpha);
    for (std::int64_t k = 0; k <= n; ++k)
        log_bb[k] = lchoose[k] + w.lgamma_a[k] + w.lgamma_b[n - k] - total + norm;
    top = largest_of(log_bb, n);
    for (std::int64_t k = 0; k <= n; ++k)
        bb[k] = std::exp(log_bb[k] - top);
}

/* The class sizes whose terms a thread's scratch holds at the current
 * (alpha, theta), -1 for none. */
struct HeldSizes {
    std::int64_t n0 = -1, n1 = -1;
};

/* The log beta-binomial terms of both classes of size g of the tables and
 * the terms scaled by the largest of their class (class_terms). The terms of
 * a class depend on its number of cases alone, so a class whose number the
 * scratch already holds at this (alpha, theta) keeps its terms: consecutive
 * sizes (n0, n1), in increasing order, mostly share n0. */
void log_beta_binomials(const GivenTables &t, int g, double alpha, double norm,
                        GivenScratch &w, HeldSizes &held)
{
    const std::int64_t n0 = t.n0[g], n1 = t.n1[g];
    if (n0 != held.n0)
        class_terms(n0, t.lchoose0[g], alpha, norm, w, w.log_bb0, w.bb0, w.top0);
    if (n1 != held.n1)
        class_terms(n1, t.lchoose1[g], alpha, norm, w, w.log_bb1, w.bb1, w.top1);
    held.n0 = n0;
    held.n1 = n1;
}

/* Below this a sum of the scaled products may hold terms that lost digits
 * to underflow (normal doubles end at 2.2e-308), and it is formed in log
 * space instead. */
constexpr double SCALED_LEAST = 1e-270;

/* sum over c1 in the run r of bb0[e - c1] bb1[c1], in four running sums
 * (c1 - r.first modulo 4, each in increasing c1) added as (s0 + s1) + (s2 +
 * s3): a fixed order, with four independent additions in flight. The AVX2
 * build holds the four sums in the lanes of one vector, each lane adding
 * the same products in the same order, so both builds give the same bits. */
double scaled_sum_portable(const double *bb0, const double *bb1, std::int64_t e,
                           SplitRange r)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::int64_t c1 = r.first;
    for (; c1 + 3 <= r.last; c1 += 4) {
        s0 = s0 + bb0[e - c1] * bb1[c1];
        s1 = s1 + bb0[e - c1 - 1] * bb1[c1 + 1];
        s2 = s2 + bb0[e - c1 - 2] * bb1[c1 + 2];
        s3 = s3 + bb0[e - c1 - 3] * bb1[c1 + 3];
    }
    if (c1 <= r.last) s0 = s0 + bb0[e - c1] * bb1[c1];
    if (c1 + 1 <= r.last) s1 = s1 + bb0[e - c1 - 1] * bb1[c1 + 1];
    if (c1 + 2 <= r.last) s2 = s2 + bb0[e - c1 - 2] * bb1[c1 + 2];
    return (s0 + s1) + (s2 + s3);
}

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2"))) double
scaled_sum_avx2(const double *bb0, const double *bb1, std::int64_t e, SplitRange r)
{
    __m256d sums = _mm256_setzero_pd();
    std::int64_t c1 = r.first;
    for (; c1 + 3 <= r.last; c1 += 4) {
        /* bb0[e - c1 - 3 .. e - c1], reversed into lanes 0 .. 3. */
        const __m256d down =
            _mm256_permute4x64_pd(_mm256_loadu_pd(bb0 + (e - c1 - 3)), 0x1B);
        sums = _mm256_add_pd(sums, _mm256_mul_pd(down, _mm256_loadu_pd(bb1 + c1)));
    }
    alignas(32) double s[4];
    _mm256_store_pd(s, sums);
    if (c1 <= r.last) s[0] = s[0] + bb0[e - c1] * bb1[c1];
    if (c1 + 1 <= r.last) s[1] = s[1] + bb0[e - c1 - 1] * bb1[c1 + 1];
    if (c1 + 2 <= r.last) s[2] = s[2] + bb0[e - c1 - 2] * bb1[c1 + 2];
    return (s[0] + s[1]) + (s[2] + s[3]);
}
#endif

double scaled_sum(const GivenScratch &w, std::int64_t e, SplitRange r)
{
#if defined(__GNUC__) && defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        return scaled_sum_avx2(w.bb0.data(), w.bb1.data(), e, r);
#endif
    return scaled_sum_portable(w.bb0.data(), w.bb1.data(), e, r);
}

/* How a unit of work ends: done, or stopped by the user's interrupt
 * without a result. */
enum class UnitEnd { done, stopped };

/* Seconds between two checks for an interrupt by the main thread, also
 * inside a unit (a unit at millions of cases takes many seconds). */
constexpr double POLL_SECONDS = 0.2;

/* The user's interrupt as the units of a run see it: the main thread (thread
 * 0 of the run) asks R every POLL_SECONDS, and once it has seen one every
 * unit stops at its next grid point. */
struct Watch {
    std::atomic<bool> stopped{false};
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

/* Whether the unit running on thread stops here: the main thread checks for
 * an interrupt when POLL_SECONDS have passed since its last check, any other
 * thread reads what the main thread saw. */
bool stop_here(Watch *watch, int thread)
{
    if (watch == nullptr) return false;
    if (watch->stopped.load(std::memory_order_relaxed)) return true;
    if (thread != 0) return false;
    const auto now = std::chrono::steady_clock::now();
    if (std::chrono::duration<double>(now - watch->last).count() < POLL_SECONDS)
        return false;
    watch->last = now;
    if (!threads::interrupt_pending()) return false;
    watch->stopped.store(true, std::memory_order_relaxed);
    return true;
}

/* The cells of a pooled count are held relative to exp(scale), scale the
 * log of a grid point's whole sum over its splits; a later point larger by
 * more than RESCALE_LOG raises the scale and lowers the cells, so that no
 * cell overflows (at most 2 n_half + 1 terms of exp(RESCALE_LOG) each). */
constexpr double RESCALE_LOG = 64.0;

void raise_scale(GivenScratch &w, std::ptrdiff_t k, std::size_t n_cell, double log_term)
{
    double &scale = w.scale[(std::size_t)k];
    if (scale == MINUS_INF) {
        scale = log_term; /* every cell is still 0 */
        return;
    }
    if (!(log_term > scale + RESCALE_LOG)) return;
    const double factor = std::exp(scale - log_term);
    double *cell = &w.cells[w.cell_at[(std::size_t)k]];
    for (std::size_t i = 0; i < n_cell; ++i)
        cell[i] = cell[i] * factor;
    scale = log_term;
}

/* cell[i] += factor (down0[-i] up1[i]) for i < n: each cell on its own,
 * so the lanes of a vector do what the scalar loop does, element by
 * element (no sum is reordered; no contraction, -ffp-contract=off), and
 * the AVX2 build gives the same bits as the portable one. */
inline void add_products_body(double *__restrict cell, const double *__restrict down0,
                              const double *__restrict up1, std::ptrdiff_t n,
                              double factor)
{
#pragma omp simd
    for (std::ptrdiff_t i = 0; i < n; ++i)
        cell[i] = cell[i] + factor * (down0[-i] * up1[i]);
}

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2"))) void add_products_avx2(double *cell, const double *down0,
                                                       const double *up1,
                                                       std::ptrdiff_t n, double factor)
{
    add_products_body(cell, down0, up1, n, factor);
}
#endif

void add_products(double *cell, const double *down0, const double *up1, std::ptrdiff_t n,
                  double factor)
{
#if defined(__GNUC__) && defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        return add_products_avx2(cell, down0, up1, n, factor);
#endif
    add_products_body(cell, down0, up1, n, factor);
}

/* exp(x) is exactly +0 for x below -745.14 (half the least subnormal
 * rounds to 0); a term of a cell below EXP_ZERO_LOG adds exactly nothing. */
constexpr double EXP_ZERO_LOG = -746.0;

/* Whether grid point j (log weight log_w) of pooled count e, block entry k,
 * adds exactly nothing to its cells in log space: every term w_j BB_n0 BB_n1
 * is then below exp(EXP_ZERO_LOG) of the scale, so each exp() is +0, the
 * cells keep their bits, and their whole sum, below the scale times
 * n_cell exp(EXP_ZERO_LOG) (n_cell < e^64), raises no scale. A point whose
 * terms hold a NaN is not passed over (it marks the pooled count). */
bool below_every_cell(const GivenScratch &w, std::ptrdiff_t k, std::int64_t e,
                      SplitRange all, double log_w)
{
    const double scale = w.scale[(std::size_t)k];
    if (scale == MINUS_INF) return false;
    const double *lb0 = w.log_bb0.data(), *lb1 = w.log_bb1.data();
    double top = MINUS_INF;
    for (std::int64_t c1 = all.first; c1 <= all.last; ++c1) {
        const double t = lb0[e - c1] + lb1[c1];
        if (std::isnan(t)) return false;
        if (t > top) top = t;
    }
    return (log_w + top) - scale < EXP_ZERO_LOG;
}

/* Adds grid point j (log Simpson weight log_w) of pooled count e, block
 * entry k, to the cells of its splits all: w_j BB_n0(e - c1) BB_n1(c1)
 * relative to the scale, from the scaled terms where their sum over the
 * splits is large enough for underflow not to matter, else from the log
 * terms. */
void add_grid_point(GivenScratch &w, std::ptrdiff_t k, std::int64_t e, SplitRange all,
                    double log_w)
{
    const std::size_t n_cell = (std::size_t)(all.last - all.first + 1);
    const double sum = scaled_sum(w, e, all);
    double *cell = &w.cells[w.cell_at[(std::size_t)k]];
    if (sum >= SCALED_LEAST) {
        const double log_top = log_w + (w.top0 + w.top1);
        raise_scale(w, k, n_cell, log_top + std::log(sum));
        const double factor = std::exp(log_top - w.scale[(std::size_t)k]);
        add_products(cell, w.bb0.data() + (e - all.first), w.bb1.data() + all.first,
                     (std::ptrdiff_t)n_cell, factor);
        return;
    }
    if (below_every_cell(w, k, e, all, log_w)) return;
    const SplitRange none = {1, 0};
    const double log_sum =
        log_sum_splits(w.log_bb0.data(), w.log_bb1.data(), e, all, none);
    if (std::isnan(log_sum)) {
        w.nan[(std::size_t)k] = 1;
        return;
    }
    if (log_sum == MINUS_INF) return;
    raise_scale(w, k, n_cell, log_w + log_sum);
    const double scale = w.scale[(std::size_t)k];
    const double *lb0 = w.log_bb0.data(), *lb1 = w.log_bb1.data();
    for (std::int64_t c1 = all.first; c1 <= all.last; ++c1)
        cell[c1 - all.first] =
            cell[c1 - all.first] + std::exp((log_w + (lb0[e - c1] + lb1[c1])) - scale);
}

/* The sum of cell[c1 - first] over c1 in the run r, in increasing c1. */
double run_sum(const double *cell, std::int64_t first, SplitRange r)
{
    double sum = 0.0;
    for (std::int64_t c1 = r.first; c1 <= r.last; ++c1)
        sum = sum + cell[c1 - first];
    return sum;
}

/* One alpha point and the pooled counts q_begin .. q_end - 1: log P(low |
 * e_q, alpha) at each threshold t into log_prob[(q - q_begin) n_threshold +
 * t]. The theta integral of every split is formed once (the cells), in
 * increasing grid point, and each threshold's value read from it: the sums
 * of the cells of its left-out run and of the kept splits below and above
 * it, each in increasing c1,
 *
 *     log P(low | e, alpha) = 0 - log1p((kept_below + kept_above) / out).
 *
 * The value of a pooled count at a threshold depends neither on the other
 * pooled counts of its block nor on the other thresholds. The unit ends
 * stopped when the user interrupts (watch). */
UnitEnd given_block(const PooledSplits &s, const ThetaGrid &grid, const GivenTables &t,
                    double alpha, std::ptrdiff_t q_begin, std::ptrdiff_t q_end,
                    int thread, Watch *watch, GivenScratch &w, double *log_prob)
{
    const std::int64_t m = 2 * (std::int64_t)grid.n_half;
    const double h = (grid.hi - grid.lo) / (double)m;
    const std::ptrdiff_t nth = s.n_threshold;
    std::size_t at = 0;
    for (std::ptrdiff_t q = q_begin; q < q_end; ++q) {
        const std::size_t k = (std::size_t)(q - q_begin);
        w.cell_at[k] = at;
        w.scale[k] = MINUS_INF;
        w.nan[k] = 0;
        if (out_at_every_threshold(s, q)) continue;
        const std::size_t n = split_count(s, q);
        std::fill(w.cells.begin() + (std::ptrdiff_t)at,
                  w.cells.begin() + (std::ptrdiff_t)(at + n), 0.0);
        at += n;
    }
    for (std::int64_t j = 0; j <= m; ++j) {
        if (stop_here(watch, thread)) return UnitEnd::stopped;
        const double theta = (double)j * h + grid.lo;
        const double a = alpha * theta;
        const double b = (1.0 - theta) * alpha;
        /* Every count 0, or every count n: no mass strictly between. */
        if (theta == 0.0 || theta == 1.0 || a == 0.0 || b == 0.0) continue;
        const double norm = log_gammas(s, alpha, a, b, w);
        const double log_w = log_simpson_weight(j, m);
        int size = -1; /* the size whose terms the scratch holds */
        HeldSizes held;
        for (std::ptrdiff_t q = q_begin; q < q_end; ++q) {
            if (out_at_every_threshold(s, q)) continue;
            if (t.size_of[q] != size) {
                size = t.size_of[q];
                log_beta_binomials(t, size, alpha, norm, w, held);
            }
            const std::int64_t e = s.pooled[q];
            add_grid_point(w, q - q_begin, e, all_splits(e, t.n0[size], t.n1[size]),
                           log_w);
        }
    }
    for (std::ptrdiff_t q = q_begin; q < q_end; ++q) {
        const std::size_t k = (std::size_t)(q - q_begin);
        const SplitRange all = all_splits(s.pooled[q], size0_at(s, q), size1_at(s, q));
        const double *cell = w.cells.data() + w.cell_at[k];
        for (std::ptrdiff_t th = 0; th < nth; ++th) {
            double *value = &log_prob[(std::ptrdiff_t)k * nth + th];
            if (every_split_out(s, q, th)) {
                *value = 0.0;
                continue;
            }
            if (w.nan[k]) {
                *value = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            const SplitRange out = out_run(s, q, th);
            const double out_sum = run_sum(cell, all.first, out);
            const double kept = run_sum(cell, all.first, {all.first, out.first - 1}) +
                                run_sum(cell, all.first, {out.last + 1, all.last});
            *value = 0.0 - std::log1p(kept / out_sum);
        }
    }
    return UnitEnd::done;
}

/* ---- Running units of work in chunks. ---- */

/* A run of n_unit units: compute(u, thread) computes unit u and says how it
 * ended (UnitEnd); main_only(u) sends unit u to the main thread. A chunk of per_chunk
 * units runs between two checks for an interrupt; the units that watch the interrupt
 * themselves share watch. */
template <class Compute, class MainOnly> struct UnitRun {
    std::ptrdiff_t n_unit, per_chunk;
    int threads;
    MainOnly main_only;
    Compute compute;
    Watch *watch;
};

template <class Compute> struct MainCall {
    Compute *compute;
    std::ptrdiff_t u;
    UnitEnd end;
};

template <class Compute> void main_call(void *data)
{
    MainCall<Compute> *c = static_cast<MainCall<Compute> *>(data);
    c->end = (*c->compute)(c->u, 0);
}

/* Every unit, chunk after chunk: the chunk's units on the threads, then on
 * the main thread (inside R_ToplevelExec) those that must run there, in
 * increasing order; between chunks, and inside the units that watch it, a
 * check for an interrupt. */
template <class Compute, class MainOnly> Status run_units(UnitRun<Compute, MainOnly> &run)
{
    const std::ptrdiff_t n = run.n_unit;
    const int threads = run.threads;
    const std::ptrdiff_t chunk = std::max<std::ptrdiff_t>(run.per_chunk, 1);
    std::ptrdiff_t begin = 0;
    Status ended = Status::done;
    auto more = [&begin, n] { return begin < n; };
    auto next = [&] {
        const std::ptrdiff_t end = std::min(n, begin + chunk);
        if (threads > 1)
            runner::for_each_unit(begin, end, threads, [&run](std::ptrdiff_t u, int t) {
                if (!run.main_only(u)) run.compute(u, t);
            });
        if (run.watch && run.watch->stopped.load()) {
            ended = Status::interrupted;
            return false;
        }
        for (std::ptrdiff_t u = begin; u < end; ++u) {
            if (threads > 1 && !run.main_only(u)) continue;
            MainCall<Compute> c = {&run.compute, u, UnitEnd::done};
            if (!R_ToplevelExec(main_call<Compute>, &c)) ended = Status::lgamma_error;
            if (c.end == UnitEnd::stopped) ended = Status::interrupted;
            if (ended != Status::done) return false;
        }
        begin = end;
        return true;
    };
    /* ended is done unless a unit stopped the run. */
    if (runner::run_chunks(true, more, next) == runner::End::interrupted)
        return Status::interrupted;
    return ended;
}

/* Units of a chunk: per thread as many as fit CHUNK_STEPS, at least one. */
std::ptrdiff_t units_per_chunk(double steps_per_unit, int threads)
{
    double per_thread = std::floor(CHUNK_STEPS / std::max(steps_per_unit, 1.0));
    return (std::ptrdiff_t)std::max(1.0, std::min(per_thread, 1e6)) * threads;
}

/* ---- Reading arguments. ---- */

using args::int_at_least;
using args::need_type;

ThetaGrid theta_grid(SEXP theta_range, SEXP n_half)
{
    const double *range = args::theta_range(theta_range);
    return {range[0], range[1], args::n_half(n_half)};
}

/* ---- The two runs, each owning its C++ objects. ---- */

struct GridInput {
    int n_half, n0, n1, n_alpha, n_bound, first_count1, last_count0;
    const int *bounds;
    const double *alpha, *theta_range;
};

Status run_grid(const GridInput &in, int threads, double *prob_low)
{
    /* lchoose once, here on R's thread; then what prob_lowcor_alpha computes. */
    const lowcor::Tail tail = lowcor::tail_of(&in.n0, &in.n1, &in.n_bound, in.bounds,
                                              &in.first_count1, &in.last_count0);
    auto compute = [&in, &tail, prob_low](std::ptrdiff_t i, int) {
        prob_low[i] = lowcor::alpha_mean(tail, in.n_half, in.alpha[i], in.theta_range);
        return UnitEnd::done;
    };
    const double steps =
        (2.0 * in.n_half + 1.0) *
        ((double)in.last_count0 + (double)in.n_bound + 4.0 * LGAMMA_STEPS);
    const int n_thread = usable_threads(threads, in.n_alpha);
    /* No argument of the marginal run makes lgamma warn (see the head of
     * this file): no unit needs the main thread. */
    auto on_main = [](std::ptrdiff_t) { return false; };
    UnitRun<decltype(compute), decltype(on_main)> run = {
        in.n_alpha, units_per_chunk(steps, n_thread), n_thread, on_main, compute,
        nullptr};
    return run_units(run);
}

struct GivenInput {
    PooledSplits splits;
    ThetaGrid grid;
    int n_alpha;
    const double *alpha;
};

/* The steps of one pooled count at one alpha point: two passes over its
 * splits at every grid point, and one per threshold over the cells; none
 * when every split is left out at every threshold. */
double pooled_steps(const PooledSplits &s, std::ptrdiff_t q, std::int64_t nt)
{
    if (out_at_every_threshold(s, q)) return 0.0;
    return (double)split_count(s, q) * (2.0 * (double)nt + (double)s.n_threshold);
}

/* The cells of the pooled counts q_begin .. q_end - 1: the splits of those
 * not left out at every threshold. */
std::size_t block_cells(const PooledSplits &s, std::ptrdiff_t q_begin,
                        std::ptrdiff_t q_end)
{
    std::size_t n = 0;
    for (std::ptrdiff_t q = q_begin; q < q_end; ++q)
        if (!out_at_every_threshold(s, q)) n += split_count(s, q);
    return n;
}

/* Blocks of consecutive pooled counts, block k from begin[k] to begin[k + 1]:
 * each worth at least a chunk of steps, and eight times the log-gamma terms
 * that every block forms anew, unless the pooled counts run out. */
std::vector<std::ptrdiff_t> pooled_blocks(const PooledSplits &s, const ThetaGrid &grid)
{
    const std::int64_t nt = 2 * (std::int64_t)grid.n_half + 1;
    const double lgamma_steps =
        2.0 * LGAMMA_STEPS * ((double)std::max(s.n0, s.n1) + 1.0) * (double)nt;
    const double least = std::max(CHUNK_STEPS, 8.0 * lgamma_steps);
    std::vector<std::ptrdiff_t> begin(1, 0);
    double steps = 0.0;
    for (std::ptrdiff_t q = 0; q < s.n_pooled; ++q) {
        steps += pooled_steps(s, q, nt);
        if (steps >= least && q + 1 < s.n_pooled) {
            begin.push_back(q + 1);
            steps = 0.0;
        }
    }
    begin.push_back(s.n_pooled);
    return begin;
}

Status run_given(const GivenInput &in, int threads, double *log_prob)
{
    const std::ptrdiff_t na = in.n_alpha, np = in.splits.n_pooled;
    const std::ptrdiff_t nth = in.splits.n_threshold;
    const std::vector<std::ptrdiff_t> block = pooled_blocks(in.splits, in.grid);
    const std::ptrdiff_t n_block = (std::ptrdiff_t)block.size() - 1;
    std::ptrdiff_t widest = 0;
    std::size_t most_cells = 0;
    for (std::ptrdiff_t k = 0; k < n_block; ++k) {
        widest = std::max(widest, block[k + 1] - block[k]);
        most_cells = std::max(most_cells, block_cells(in.splits, block[k], block[k + 1]));
    }
    const int n_thread = usable_threads(threads, na * n_block);

    const GivenTables tables = given_tables(in.splits);
    PooledSplits widest_block = in.splits;
    widest_block.n_pooled = widest;
    std::vector<GivenScratch> scratch;
    std::vector<std::vector<double>> results((std::size_t)n_thread);
    for (int k = 0; k < n_thread; ++k) {
        scratch.push_back(given_scratch(widest_block, most_cells));
        results[(std::size_t)k].resize((std::size_t)(widest * nth));
    }
    std::vector<char> main_only((std::size_t)na, 0);
    for (std::ptrdiff_t i = 0; i < na; ++i)
        main_only[i] = needs_main_thread(in.alpha[i], in.grid);
    Watch watch;

    /* Unit u: alpha point u / n_block and block u % n_block, into row
     * u / n_block of the n_alpha x n_pooled x n_threshold result. */
    auto compute = [&](std::ptrdiff_t u, int thread) {
        const std::ptrdiff_t i = u / n_block, k = u % n_block;
        double *value = results[(std::size_t)thread].data();
        const UnitEnd end =
            given_block(in.splits, in.grid, tables, in.alpha[i], block[k], block[k + 1],
                        thread, &watch, scratch[(std::size_t)thread], value);
        if (end != UnitEnd::done) return end;
        for (std::ptrdiff_t q = block[k]; q < block[k + 1]; ++q)
            for (std::ptrdiff_t th = 0; th < nth; ++th)
                log_prob[i + q * na + th * na * np] = value[(q - block[k]) * nth + th];
        return UnitEnd::done;
    };
    auto on_main = [&main_only, n_block](std::ptrdiff_t u) {
        return main_only[u / n_block] != 0;
    };
    const std::int64_t nt = 2 * (std::int64_t)in.grid.n_half + 1;
    double steps = 0.0;
    for (std::ptrdiff_t q = 0; q < np; ++q)
        steps += pooled_steps(in.splits, q, nt);
    UnitRun<decltype(compute), decltype(on_main)> run = {
        na * n_block, units_per_chunk(steps / (double)n_block, n_thread),
        n_thread,     on_main,
        compute,      &watch};
    return run_units(run);
}

} // namespace

void log_prob_low_given(const PooledSplits &splits, const ThetaGrid &grid, double alpha,
                        double *log_prob)
{
    const GivenTables tables = given_tables(splits);
    GivenScratch w = given_scratch(splits, block_cells(splits, 0, splits.n_pooled));
    given_block(splits, grid, tables, alpha, 0, splits.n_pooled, 0, nullptr, w, log_prob);
}

} // namespace correction

using args::int_at_least;
using args::need_type;
using engine::Status;

SEXP hq_prob_lowcor_grid(SEXP n_half, SEXP n0, SEXP n1, SEXP bounds, SEXP first_count1,
                         SEXP last_count0, SEXP alpha, SEXP theta_range, SEXP threads)
{
    correction::GridInput in;
    const correction::ThetaGrid grid = correction::theta_grid(theta_range, n_half);
    in.n_half = grid.n_half;
    in.n0 = int_at_least(n0, "n0", 1);
    in.n1 = int_at_least(n1, "n1", 1);
    need_type(bounds, INTSXP, "bounds", "an integer vector");
    if (XLENGTH(bounds) < 1 || XLENGTH(bounds) > INT_MAX)
        Rf_error("'bounds' must have at least one entry");
    in.n_bound = (int)XLENGTH(bounds);
    in.first_count1 = int_at_least(first_count1, "first_count1", 0);
    if ((std::int64_t)in.first_count1 + in.n_bound - 1 > in.n1)
        Rf_error("'bounds' must have at most n1 - first_count1 + 1 entries");
    in.last_count0 = int_at_least(last_count0, "last_count0", 0);
    if (in.last_count0 > in.n0) Rf_error("'last_count0' must be at most n0");
    in.bounds = INTEGER(bounds);
    for (int j = 0; j < in.n_bound; ++j)
        if (in.bounds[j] < 0 || in.bounds[j] > in.last_count0)
            Rf_error("'bounds'[%d] must lie in 0..last_count0", j + 1);
    in.n_alpha = (int)args::alpha_grid(alpha);
    in.alpha = REAL(alpha);
    in.theta_range = REAL(theta_range);
    const int n_thread = int_at_least(threads, "threads", 1);

    SEXP prob_low = PROTECT(Rf_allocVector(REALSXP, in.n_alpha));
    double *out = REAL(prob_low);
    const Status status = engine::run_or_status(
        [&] { return correction::run_grid(in, n_thread, out); }, nullptr);
    UNPROTECT(1);
    stop_on(status, "probability of low correlation");
    return prob_low;
}

SEXP hq_prob_lowcor_given(SEXP n0, SEXP n1, SEXP pooled, SEXP out_first, SEXP out_last,
                          SEXP alpha, SEXP theta_range, SEXP n_half, SEXP threads)
{
    correction::GivenInput in;
    correction::PooledSplits &s = in.splits;
    need_type(pooled, INTSXP, "pooled", "an integer vector");
    if (XLENGTH(n0) != 1 || XLENGTH(n1) != 1) {
        /* A class size of each class per pooled count. */
        need_type(n0, INTSXP, "n0", "one integer or an integer vector");
        need_type(n1, INTSXP, "n1", "one integer or an integer vector");
        if (XLENGTH(n0) != XLENGTH(pooled) || XLENGTH(n1) != XLENGTH(pooled))
            Rf_error("'n0' and 'n1' must have one value or the length of 'pooled'");
        s.size0 = INTEGER(n0);
        s.size1 = INTEGER(n1);
        s.n0 = s.n1 = 1;
        for (R_xlen_t q = 0; q < XLENGTH(pooled); ++q) {
            if (s.size0[q] == NA_INTEGER || s.size1[q] == NA_INTEGER || s.size0[q] < 1 ||
                s.size1[q] < 1 || (std::int64_t)s.size0[q] + s.size1[q] > INT_MAX)
                Rf_error("'n0'[%lld] and 'n1'[%lld] must be at least 1, their sum an int",
                         (long long)q + 1, (long long)q + 1);
            /* The pooled counts of a size consecutive: sizes in order. */
            if (q > 0 && (s.size0[q] < s.size0[q - 1] ||
                          (s.size0[q] == s.size0[q - 1] && s.size1[q] < s.size1[q - 1])))
                Rf_error("'n0' and 'n1' must be in increasing order of n0, then n1");
            s.n0 = std::max(s.n0, s.size0[q]);
            s.n1 = std::max(s.n1, s.size1[q]);
        }
    } else {
        s.n0 = int_at_least(n0, "n0", 1);
        s.n1 = int_at_least(n1, "n1", 1);
        if ((std::int64_t)s.n0 + s.n1 > INT_MAX) Rf_error("'n0' + 'n1' must fit an int");
    }
    need_type(out_first, INTSXP, "out_first", "an integer vector");
    need_type(out_last, INTSXP, "out_last", "an integer vector");
    s.n_pooled = XLENGTH(pooled);
    if (s.n_pooled > INT_MAX) Rf_error("'pooled' must have at most %d values", INT_MAX);
    /* One run per pooled count, or a column of them per threshold. */
    s.n_threshold = s.n_pooled > 0 ? XLENGTH(out_first) / s.n_pooled : 1;
    if (s.n_threshold < 1 || XLENGTH(out_first) != s.n_pooled * s.n_threshold ||
        XLENGTH(out_last) != XLENGTH(out_first) || s.n_threshold > INT_MAX)
        Rf_error("'out_first' and 'out_last' must have the length of 'pooled' (the runs "
                 "a column of that length per threshold)");
    s.pooled = INTEGER(pooled);
    s.out_first = INTEGER(out_first);
    s.out_last = INTEGER(out_last);
    for (R_xlen_t q = 0; q < s.n_pooled; ++q) {
        const std::int64_t e = s.pooled[q];
        const std::int64_t size0 = correction::size0_at(s, q),
                           size1 = correction::size1_at(s, q);
        if (e < 1 || e >= size0 + size1)
            Rf_error("'pooled'[%lld] must lie in 1..n0 + n1 - 1", (long long)q + 1);
        const std::int64_t lo = std::max<std::int64_t>(0, e - size0),
                           hi = std::min<std::int64_t>(e, size1);
        for (R_xlen_t t = 0; t < s.n_threshold; ++t) {
            const R_xlen_t at = q + t * s.n_pooled;
            if (!(lo <= s.out_first[at] && s.out_first[at] <= s.out_last[at] &&
                  s.out_last[at] <= hi))
                Rf_error("'out_first'[%lld] .. 'out_last'[%lld] must be a run of the "
                         "splits of 'pooled'[%lld]",
                         (long long)at + 1, (long long)at + 1, (long long)q + 1);
        }
    }
    in.grid = correction::theta_grid(theta_range, n_half);
    in.n_alpha = (int)args::alpha_grid(alpha);
    in.alpha = REAL(alpha);
    const int n_thread = int_at_least(threads, "threads", 1);

    /* n_alpha x n_pooled, or n_alpha x n_pooled x n_threshold with more
     * than one threshold. */
    SEXP log_prob =
        PROTECT(s.n_threshold == 1 ? Rf_allocMatrix(REALSXP, in.n_alpha, (int)s.n_pooled)
                                   : Rf_alloc3DArray(REALSXP, in.n_alpha, (int)s.n_pooled,
                                                     (int)s.n_threshold));
    double *lp = REAL(log_prob);
    const Status status = engine::run_or_status(
        [&] { return correction::run_given(in, n_thread, lp); }, nullptr);
    UNPROTECT(1);
    stop_on(status, "correction given the pooled counts");
    return log_prob;
}
