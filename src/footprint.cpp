/*
 * The memory a training or scoring run takes beyond its inputs, in bytes:
 * the one statement of it, which the R code reads (hq_memory_estimate) to
 * refuse a call that would not fit before it starts. Every figure is a
 * double, so that no product of sizes overflows; the terms are added in one
 * fixed order, so the same shape always gives the same bits.
 *
 * Training (train.cpp, n_a alpha points, n_f features, n_p distinct count
 * pairs, n_g <= n_p groups, g_max the most pairs of one group, n_t = 2
 * n_half + 1 grid points, T threads, r = min(n_train + 1, 2 n_f + 65536)
 * buckets of the counting sorts, which give way to a comparison sort past
 * that range):
 *
 *     8 (9 n_a n_p + 5 n_a + n_t) + 16 n_f + 8 r + 216 n_p
 *         + (missing values) 24 n_f + 20 s + 32 n_p + T 8 n_t (2 + v)
 *         + T 8 (n_t (3 g_max + 3) + 5 g_max)
 *
 * The fitted state is the 9 n_a n_p doubles (four test sums, the training
 * sum, two differences of a one and two of a missing value per pair and
 * alpha point) and 5 n_a more; the sorts take 8 n_f for the orders and 8 r
 * for the buckets; the grouping 96 bytes a pair and 120 a group, bounded
 * here by the pairs (216 n_p). With missing values (s distinct observed
 * sizes) the sizes take 24 n_f and 20 s, the clusters of groups of one
 * grid 32 n_p for the distinct counts and slots of their pairs, and each
 * thread a cluster's lgamma values at one alpha point, n_t (2 + v) doubles,
 * v the most distinct counts of ones and zeros of a cluster, at most 4 n_p
 * and 2 (n_train + 1). Each thread holds the scratch of one group: three
 * rows of n_t values per pair of the largest group, n_t more three times,
 * and five values per pair.
 *
 * Scoring (score.cpp, n_test cases, B = 128 cases a block for dense
 * newdata and 2048 for sparse, a list of 32 places a case):
 *
 *     24 n_test + (fewer than 32 T cases) 16 n_a n_test
 *         + T (16 B n_a + 132 B + (sparse) 4 n_f)
 *
 * the three results a case, the running sums of every case when so few
 * cases split the lanes of a block between threads, and per thread the
 * running sums of a block, its lists and, for sparse newdata, a cursor per
 * column. No test case, no scoring.
 */
#include <algorithm>

#include <Rinternals.h>

#include "args.h"
#include "engine.h"
#include "memory.h"

namespace engine
{

double scoring_bytes(const MemoryShape &m)
{
    if (m.n_test <= 0) return 0.0;
    const double block = m.sparse ? 2048.0 : 128.0;
    const double few = m.n_test < 32.0 * m.threads ? 16.0 * m.n_alpha * m.n_test : 0.0;
    return 24.0 * m.n_test + few +
           m.threads * (16.0 * block * m.n_alpha + 132.0 * block +
                        (m.sparse ? 4.0 * m.n_feature : 0.0));
}

double training_bytes(const MemoryShape &m)
{
    const double n_theta = 2.0 * m.n_half + 1.0;
    const double buckets = std::min(m.n_train + 1.0, 2.0 * m.n_feature + 65536.0);
    double sizes = 0.0;
    if (m.n_size > 0) {
        const double shared = std::min(4.0 * m.n_pair, 2.0 * (m.n_train + 1.0));
        sizes = 24.0 * m.n_feature + 20.0 * m.n_size + 32.0 * m.n_pair +
                m.threads * 8.0 * n_theta * (2.0 + shared);
    }
    return 8.0 * (9.0 * m.n_alpha * m.n_pair + 5.0 * m.n_alpha + n_theta) +
           16.0 * m.n_feature + 8.0 * buckets + 216.0 * m.n_pair + sizes +
           m.threads * 8.0 *
               (n_theta * (3.0 * m.max_group_pairs + 3.0) + 5.0 * m.max_group_pairs);
}

} // namespace engine

namespace
{

/* One size of the shape: a number >= 0 (a double, as sizes past the int
 * range may be asked about). */
double size_of(SEXP x, const char *name)
{
    if ((TYPEOF(x) != REALSXP && TYPEOF(x) != INTSXP) || XLENGTH(x) != 1)
        Rf_error("'%s' must be one number", name);
    const double v = TYPEOF(x) == REALSXP
                         ? REAL(x)[0]
                         : (INTEGER(x)[0] == NA_INTEGER ? NA_REAL : INTEGER(x)[0]);
    if (!(v >= 0.0)) Rf_error("'%s' must be a number >= 0", name);
    return v;
}

} // namespace

SEXP hq_memory_estimate(SEXP n_alpha, SEXP n_feature, SEXP n_pair, SEXP max_group_pairs,
                        SEXP n_half, SEXP n_test, SEXP threads, SEXP n_train, SEXP sparse,
                        SEXP n_size)
{
    engine::MemoryShape m;
    m.n_alpha = size_of(n_alpha, "n_alpha");
    m.n_feature = size_of(n_feature, "n_feature");
    m.n_pair = size_of(n_pair, "n_pair");
    m.max_group_pairs = size_of(max_group_pairs, "max_group_pairs");
    m.n_half = size_of(n_half, "n_half");
    m.n_test = size_of(n_test, "n_test");
    m.threads = size_of(threads, "threads");
    m.n_train = size_of(n_train, "n_train");
    m.sparse = args::flag(sparse, "sparse");
    m.n_size = size_of(n_size, "n_size");
    SEXP res = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(res)[0] = engine::training_bytes(m);
    REAL(res)[1] = engine::scoring_bytes(m);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("training"));
    SET_STRING_ELT(names, 1, Rf_mkChar("scoring"));
    Rf_setAttrib(res, R_NamesSymbol, names);
    UNPROTECT(2);
    return res;
}
