/*
 * Reading binary training data: per feature j, the counts of ones and of
 * missing values of the two classes,
 *
 *     count_c(j)   = #{ cases r of class c : x[r, j] = 1 },   c = 0, 1,
 *     missing_c(j) = #{ cases r of class c : x[r, j] is NA },
 *
 * and the check that every value is 0 or 1 (or NA where missing values are
 * allowed), in one read of the data. Each value is classed once, as a one,
 * a zero, a missing value (NA_INTEGER of an integer or logical column, any
 * NaN of a double one, R's NA_real_ among them; only where allowed) or
 * something else (any other number), and a one or a missing value is added
 * to the class of its case. The observed class sizes of feature j are then
 * n_c - missing_c(j), and the number of missing values is their total over
 * the features (a sum of ints, exact in a double).
 *
 * Dense data are read as R stores them, column after column, from a matrix
 * or from the columns of a data frame, each of its own type (integer,
 * logical or double); sparse data from the slots of a compressed sparse
 * column matrix, where a value not stored is a zero, a stored 0 is a zero
 * too, a stored NA (or NaN) a missing value, and a pattern matrix stores
 * only ones. For a sparse matrix the read checks its
 * structure as well, at no extra pass: column pointers from 0 to the number
 * of stored entries, never decreasing (checked first, before any column is
 * read), and row indices within the rows and increasing within each column
 * (so neither repeated nor out of order).
 *
 * What is wrong is reported, not raised: the first fault in the order of
 * the columns and, within a column, of its rows or stored entries, by kind
 * and position. The R code words the error in terms of the user's argument.
 * Only what keeps the read inside its vectors (lengths, types, classes
 * 0 or 1) is checked by the entries here, with an R error.
 *
 * Threads share out the columns (threads.h decides how many a read gets);
 * every count is an integer sum over one column in one thread, so the
 * results do not depend on the number of threads. The columns are read in
 * chunks of a few milliseconds' work per thread; between two chunks the
 * main thread checks for a user interrupt (threads.h), never a worker. The
 * read allocates nothing: the entries take the few pointers they need from
 * R_alloc and own no C++ object, so an R error or interrupt skips no
 * destructor.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

/* Before R's headers: Rinternals.h defines a macro `match` that some OpenMP
 * headers use as a word of their own. */
#include "runner.h"

#include <Rinternals.h>

#include "args.h"
#include "count.h"

/* R's own raising of a user interrupt, as its front ends call it (declared in
 * Rinterface.h, which a package does not include). */
extern "C" void Rf_onintr(void);

namespace count
{

/* ---- One value. ---- */

static inline bool is_one(int v)
{
    return v == 1;
}
static inline bool is_zero(int v)
{
    return v == 0;
}
static inline bool is_one(double v)
{
    return v == 1.0;
}
static inline bool is_zero(double v)
{
    return v == 0.0;
}

/* ---- Dense columns. ---- */

/* The ones and the missing values of one column by class, and whether a
 * value is neither 0 nor 1 (nor an allowed NA). */
struct Tally {
    int ones0, ones1, missing0, missing1;
    bool other;
};

/* The tests of the loop below in integer lanes of the value's width: an
 * int as it is (NA is NA_INTEGER, INT_MIN); a double by its bits, since 1.0
 * has one pattern and 0.0 two (+0 and -0, which differ only in the sign
 * bit), and a NaN has the exponent all ones and a mantissa that is not
 * zero: without its sign bit, its pattern lies above that of infinity. The
 * loop over doubles then vectorises as the one over ints does. */
struct IntLanes {
    typedef int type;
    static type one(int v)
    {
        return v == 1;
    }
    static type zero(int v)
    {
        return v == 0;
    }
    static type missing(int v)
    {
        return v == NA_INTEGER;
    }
};

struct DoubleLanes {
    typedef std::uint64_t type;
    static type bits(double v)
    {
        type b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    }
    static type one(double v)
    {
        return bits(v) == 0x3FF0000000000000u;
    }
    static type zero(double v)
    {
        return (bits(v) << 1) == 0;
    }
    /* Without the sign bit, as signed 64-bit numbers (a comparison that
     * vectors hold). */
    static type missing(double v)
    {
        std::int64_t magnitude = (std::int64_t)(bits(v) & 0x7FFFFFFFFFFFFFFFu);
        return magnitude > (std::int64_t)0x7FF0000000000000;
    }
};

template <class T> struct LanesOf;
template <> struct LanesOf<int> {
    typedef IntLanes type;
};
template <> struct LanesOf<double> {
    typedef DoubleLanes type;
};

/* The check of one column of n values without classes: its missing values
 * and whether any value is other than 0, 1 and an allowed NA. */
template <class T>
static Tally tally_unclassed(const T *v, std::ptrdiff_t n, bool allow_missing)
{
    typedef typename LanesOf<T>::type Lanes;
    typedef typename Lanes::type Lane;
    const Lane allow = allow_missing ? 1 : 0;
    Lane nas = 0, other = 0;
#ifdef _OPENMP
#pragma omp simd reduction(+ : nas) reduction(| : other)
#endif
    for (std::ptrdiff_t r = 0; r < n; ++r) {
        const Lane na = Lanes::missing(v[r]) & allow;
        nas += na;
        other |= 1 - (Lanes::one(v[r]) | Lanes::zero(v[r]) | na);
    }
    return {0, 0, (int)nas, 0, other != 0};
}

/* One column of n values; cls null to check only; allow (0 or 1) says
 * whether an NA is a missing value. The loop has no branch and vectorises,
 * so that it runs at about the speed of reading memory. */
template <class T>
static Tally tally_dense(const T *v, std::ptrdiff_t n, const int *cls, bool allow_missing)
{
    typedef typename LanesOf<T>::type Lanes;
    typedef typename Lanes::type Lane;
    if (cls == nullptr) return tally_unclassed(v, n, allow_missing);
    const Lane allow = allow_missing ? 1 : 0;
    Lane ones = 0, ones1 = 0, nas = 0, nas1 = 0, other = 0;
#ifdef _OPENMP
#pragma omp simd reduction(+ : ones, ones1, nas, nas1) reduction(| : other)
#endif
    for (std::ptrdiff_t r = 0; r < n; ++r) {
        const Lane one = Lanes::one(v[r]), zero = Lanes::zero(v[r]);
        const Lane na = Lanes::missing(v[r]) & allow;
        const Lane c = (Lane)(unsigned)cls[r];
        ones += one;
        ones1 += one & c;
        nas += na;
        nas1 += na & c;
        other |= 1 - (one | zero | na);
    }
    return {(int)(ones - ones1), (int)ones1, (int)(nas - nas1), (int)nas1, other != 0};
}

/* The same for doubles, whose 64-bit lanes carry both counts of a case at
 * once: its one in the low 32 bits, its missing value in the high (a
 * column's counts stay below 2^31, so the halves never meet), so that the
 * loop keeps as few sums as the one over ints. */
template <>
Tally tally_dense<double>(const double *v, std::ptrdiff_t n, const int *cls,
                          bool allow_missing)
{
    typedef DoubleLanes::type Lane;
    if (cls == nullptr) return tally_unclassed(v, n, allow_missing);
    const Lane allow = allow_missing ? 1 : 0;
    Lane both = 0, both1 = 0, other = 0;
#ifdef _OPENMP
#pragma omp simd reduction(+ : both, both1) reduction(| : other)
#endif
    for (std::ptrdiff_t r = 0; r < n; ++r) {
        const Lane one = DoubleLanes::one(v[r]), zero = DoubleLanes::zero(v[r]);
        const Lane na = DoubleLanes::missing(v[r]) & allow;
        const Lane tally = one | (na << 32);
        both += tally;
        both1 += tally & (0 - (Lane)(unsigned)cls[r]);
        other |= 1 - (one | zero | na);
    }
    const Lane low = 0xFFFFFFFFu;
    const int ones = (int)(both & low), ones1 = (int)(both1 & low);
    const int nas = (int)(both >> 32), nas1 = (int)(both1 >> 32);
    return {ones - ones1, ones1, nas - nas1, nas1, other != 0};
}

/* The row of the first value that is neither 0 nor 1 (nor an allowed NA),
 * or n. */
template <class T>
static std::ptrdiff_t first_other(const T *v, std::ptrdiff_t n, bool allow_missing)
{
    typedef typename LanesOf<T>::type Lanes;
    for (std::ptrdiff_t r = 0; r < n; ++r)
        if (!is_one(v[r]) && !is_zero(v[r]) && !(allow_missing && Lanes::missing(v[r])))
            return r;
    return n;
}

static Column column_of(const DenseData &d, std::ptrdiff_t j)
{
    if (d.columns != nullptr) return d.columns[j];
    Column c = d.matrix;
    if (c.ints != nullptr) c.ints += j * d.n_row;
    if (c.doubles != nullptr) c.doubles += j * d.n_row;
    return c;
}

static Tally tally_column(const DenseData &d, std::ptrdiff_t j, const int *cls,
                          bool allow_missing)
{
    Column c = column_of(d, j);
    if (c.ints != nullptr) return tally_dense(c.ints, d.n_row, cls, allow_missing);
    return tally_dense(c.doubles, d.n_row, cls, allow_missing);
}

static std::ptrdiff_t first_other_in(const DenseData &d, std::ptrdiff_t j,
                                     bool allow_missing)
{
    Column c = column_of(d, j);
    if (c.ints != nullptr) return first_other(c.ints, d.n_row, allow_missing);
    return first_other(c.doubles, d.n_row, allow_missing);
}

/* A column's counts into out, where out has room for them. */
static void store_counts(const Counts &out, std::ptrdiff_t j, int ones0, int ones1,
                         int missing0, int missing1)
{
    if (out.count0 != nullptr) {
        out.count0[j] = ones0;
        out.count1[j] = ones1;
    }
    if (out.missing0 != nullptr) {
        out.missing0[j] = missing0;
        out.missing1[j] = missing1;
    }
}

/* Columns c0..c1-1, counts into out and their missing values added to
 * n_missing (an integer sum, exact in a double); the first column holding a
 * value other than 0 and 1, or c1. */
static std::ptrdiff_t dense_chunk(const DenseData &d, const int *cls, const Counts &out,
                                  std::ptrdiff_t c0, std::ptrdiff_t c1, int n_thread,
                                  bool allow_missing, double &n_missing)
{
    std::ptrdiff_t first = c1;
    std::int64_t missing = 0;
#ifdef _OPENMP
#pragma omp parallel for num_threads(n_thread) if (n_thread > 1) schedule(static)        \
    reduction(min                                                                        \
              : first) reduction(+                                                       \
                                 : missing)
#endif
    for (std::ptrdiff_t j = c0; j < c1; ++j) {
        Tally t = tally_column(d, j, cls, allow_missing);
        store_counts(out, j, t.ones0, t.ones1, t.missing0, t.missing1);
        missing += (std::int64_t)t.missing0 + t.missing1;
        if (t.other && j < first) first = j;
    }
    (void)n_thread;
    n_missing += (double)missing;
    return first;
}

/* A read that stopped at a fault is done: the finding says where. */
static Status status_of(runner::End end)
{
    return end == runner::End::interrupted ? Status::interrupted : Status::done;
}

/* The values read, about a millisecond's worth, that repay one more thread
 * of a read: a quarter of a chunk. */
static double thread_work(const Control &run)
{
    return (double)run.chunk_per_thread / 4.0;
}

Status count_dense(const DenseData &data, const int *cls, const Control &run,
                   const Counts &out, Finding &found, double &n_missing)
{
    found = {Fault::none, -1, -1};
    n_missing = 0.0;
    const int n_thread = threads::thread_count_for_work(
        run.threads, (double)data.n_row * (double)data.n_col, thread_work(run));
    const std::ptrdiff_t budget = (std::ptrdiff_t)n_thread * run.chunk_per_thread;
    const std::ptrdiff_t per_chunk =
        std::max<std::ptrdiff_t>(1, budget / std::max<std::ptrdiff_t>(1, data.n_row));
    std::ptrdiff_t c0 = 0;
    auto more = [&c0, &data] { return c0 < data.n_col; };
    auto chunk = [&] {
        std::ptrdiff_t c1 = c0 + std::min(per_chunk, data.n_col - c0);
        std::ptrdiff_t bad =
            dense_chunk(data, cls, out, c0, c1, n_thread, run.allow_missing, n_missing);
        if (bad < c1) {
            found = {Fault::value, bad, first_other_in(data, bad, run.allow_missing)};
            return false;
        }
        c0 = c1;
        return true;
    };
    return status_of(runner::run_chunks(run.check_interrupts, more, chunk));
}

/* ---- Sparse columns. ---- */

/* The values of the stored entries, by their kind of storage. */
struct PatternValues {
    bool one(std::ptrdiff_t) const
    {
        return true;
    }
    bool zero(std::ptrdiff_t) const
    {
        return false;
    }
    bool missing(std::ptrdiff_t) const
    {
        return false;
    }
};

template <class T> struct StoredValues {
    const T *v;
    bool one(std::ptrdiff_t k) const
    {
        return is_one(v[k]);
    }
    bool zero(std::ptrdiff_t k) const
    {
        return is_zero(v[k]);
    }
    bool missing(std::ptrdiff_t k) const
    {
        return LanesOf<T>::type::missing(v[k]) != 0;
    }
};

/* The ones and the missing values of one column by class and its first
 * fault (its stored entry, or -1). */
struct SparseTally {
    int ones0, ones1, missing0, missing1;
    Fault fault;
    std::ptrdiff_t entry;
};

template <class Values>
static SparseTally tally_sparse(const SparseData &d, const Values &values,
                                std::ptrdiff_t j, const int *cls, bool allow_missing)
{
    const std::ptrdiff_t k0 = d.col_ptr[j], k1 = d.col_ptr[j + 1];
    int ones = 0, ones1 = 0, nas = 0, nas1 = 0, previous = -1;
    for (std::ptrdiff_t k = k0; k < k1; ++k) {
        const int r = d.row_idx[k];
        if (r < 0 || r >= d.n_row) return {0, 0, 0, 0, Fault::row_range, k};
        if (r <= previous) return {0, 0, 0, 0, Fault::row_order, k};
        previous = r;
        if (values.one(k)) {
            ++ones;
            if (cls != nullptr) ones1 += cls[r];
        } else if (allow_missing && values.missing(k)) {
            ++nas;
            if (cls != nullptr) nas1 += cls[r];
        } else if (!values.zero(k)) {
            return {0, 0, 0, 0, Fault::value, k};
        }
    }
    return {ones - ones1, ones1, nas - nas1, nas1, Fault::none, -1};
}

static SparseTally tally_sparse_column(const SparseData &d, std::ptrdiff_t j,
                                       const int *cls, bool allow_missing)
{
    if (d.doubles != nullptr)
        return tally_sparse(d, StoredValues<double>{d.doubles}, j, cls, allow_missing);
    if (d.ints != nullptr)
        return tally_sparse(d, StoredValues<int>{d.ints}, j, cls, allow_missing);
    return tally_sparse(d, PatternValues(), j, cls, allow_missing);
}

/* Column pointers from 0 to n_entry, never decreasing. */
static Finding check_col_ptr(const SparseData &d)
{
    const int *p = d.col_ptr;
    if (p[0] != 0) return {Fault::col_ptr_start, 0, -1};
    for (std::ptrdiff_t j = 0; j < d.n_col; ++j)
        if (p[j + 1] < p[j]) return {Fault::col_ptr_decrease, j, -1};
    if (p[d.n_col] != d.n_entry) return {Fault::col_ptr_end, d.n_col - 1, -1};
    return {Fault::none, -1, -1};
}

/* The end of the chunk from column c0: columns while their stored entries,
 * each column counted one more, stay within budget (at least one column). */
static std::ptrdiff_t sparse_chunk_end(const SparseData &d, std::ptrdiff_t c0,
                                       std::ptrdiff_t budget)
{
    /* All the columns left, when they fit, without a pass over them. */
    if ((d.n_entry - d.col_ptr[c0]) + (d.n_col - c0) <= budget) return d.n_col;
    std::ptrdiff_t c1 = c0, cost = 0;
    while (c1 < d.n_col && (c1 == c0 || cost < budget)) {
        cost += (std::ptrdiff_t)d.col_ptr[c1 + 1] - d.col_ptr[c1] + 1;
        ++c1;
    }
    return c1;
}

/* Columns c0..c1-1, counts into out and their missing values added to
 * n_missing; the first faulty column, or c1. */
static std::ptrdiff_t sparse_chunk(const SparseData &d, const int *cls, const Counts &out,
                                   std::ptrdiff_t c0, std::ptrdiff_t c1, int n_thread,
                                   bool allow_missing, double &n_missing)
{
    std::ptrdiff_t first = c1;
    std::int64_t missing = 0;
#ifdef _OPENMP
    const int grain =
        (int)std::max<std::ptrdiff_t>(1, (c1 - c0) / (16 * (std::ptrdiff_t)n_thread));
#pragma omp parallel for num_threads(n_thread) if (n_thread > 1)                         \
    schedule(dynamic, grain) reduction(min                                               \
                                       : first) reduction(+                              \
                                                          : missing)
#endif
    for (std::ptrdiff_t j = c0; j < c1; ++j) {
        /* A column without stored entries (most of them, in wide sparse
         * data) is all zeros: nothing to read or check. */
        if (d.col_ptr[j] == d.col_ptr[j + 1]) {
            store_counts(out, j, 0, 0, 0, 0);
            continue;
        }
        SparseTally t = tally_sparse_column(d, j, cls, allow_missing);
        store_counts(out, j, t.ones0, t.ones1, t.missing0, t.missing1);
        missing += (std::int64_t)t.missing0 + t.missing1;
        if (t.fault != Fault::none && j < first) first = j;
    }
    (void)n_thread;
    n_missing += (double)missing;
    return first;
}

Status count_sparse(const SparseData &data, const int *cls, const Control &run,
                    const Counts &out, Finding &found, double &n_missing)
{
    n_missing = 0.0;
    found = check_col_ptr(data);
    if (found.fault != Fault::none) return Status::done;
    const int n_thread = threads::thread_count_for_work(
        run.threads, (double)data.n_entry + (double)data.n_col, thread_work(run));
    const std::ptrdiff_t budget = (std::ptrdiff_t)n_thread * run.chunk_per_thread;
    std::ptrdiff_t c0 = 0;
    auto more = [&c0, &data] { return c0 < data.n_col; };
    auto chunk = [&] {
        std::ptrdiff_t c1 = sparse_chunk_end(data, c0, budget);
        std::ptrdiff_t bad =
            sparse_chunk(data, cls, out, c0, c1, n_thread, run.allow_missing, n_missing);
        if (bad < c1) {
            SparseTally t = tally_sparse_column(data, bad, cls, run.allow_missing);
            found = {t.fault, bad, t.entry};
            return false;
        }
        c0 = c1;
        return true;
    };
    return status_of(runner::run_chunks(run.check_interrupts, more, chunk));
}

Status check_sparse(const SparseData &data, const Control &run, Finding &found,
                    double &n_missing)
{
    const Counts none = {nullptr, nullptr};
    return count_sparse(data, nullptr, run, none, found, n_missing);
}

} // namespace count

/* ---- The .Call entries. ---- */

namespace
{

/* v as an int when it is a whole number from lowest to INT_MAX, else an R
 * error naming the argument. */
int whole_from(double v, const char *name, int lowest)
{
    if (!(std::isfinite(v) && v == std::floor(v) && v >= lowest && v <= INT_MAX))
        Rf_error("'%s' must be whole numbers from %d to %d", name, lowest, INT_MAX);
    return (int)v;
}

/* Element k of an integer or double vector as a double. */
double number_at(SEXP x, R_xlen_t k)
{
    if (TYPEOF(x) == REALSXP) return REAL(x)[k];
    if (TYPEOF(x) == INTSXP && INTEGER(x)[k] != NA_INTEGER) return INTEGER(x)[k];
    return NA_REAL;
}

struct Dim {
    std::ptrdiff_t n_row, n_col;
};

/* c(cases, features), each a whole number in the int range. */
Dim read_dim(SEXP dim)
{
    if (XLENGTH(dim) != 2)
        Rf_error("'dim' must be two whole numbers, cases and features");
    return {whole_from(number_at(dim, 0), "dim", 0),
            whole_from(number_at(dim, 1), "dim", 0)};
}

/* The class of each case, an integer vector of 0s and 1s (null for NULL),
 * and the number of cases of each class. */
struct Classes {
    const int *cls;
    std::ptrdiff_t n0, n1;
};

Classes read_classes(SEXP cls, std::ptrdiff_t n_row)
{
    if (cls == R_NilValue) return {nullptr, 0, 0};
    if (TYPEOF(cls) != INTSXP || XLENGTH(cls) != n_row)
        Rf_error("'cls' must be an integer vector with one class per case");
    const int *c = INTEGER(cls);
    std::ptrdiff_t n1 = 0;
    for (std::ptrdiff_t r = 0; r < n_row; ++r) {
        if (c[r] != 0 && c[r] != 1) Rf_error("'cls' must hold only 0 and 1");
        n1 += c[r];
    }
    return {c, n_row - n1, n1};
}

/* The values of a dense column or matrix of n values. */
count::Column read_column(SEXP x, std::ptrdiff_t n, const char *name)
{
    if (TYPEOF(x) != INTSXP && TYPEOF(x) != LGLSXP && TYPEOF(x) != REALSXP)
        Rf_error("%s must be an integer, logical or double vector", name);
    if (XLENGTH(x) != n) Rf_error("%s must have %lld values", name, (long long)n);
    count::Column c = {nullptr, nullptr};
    if (TYPEOF(x) == REALSXP)
        c.doubles = REAL_RO(x);
    else
        c.ints = TYPEOF(x) == INTSXP ? INTEGER_RO(x) : LOGICAL_RO(x);
    return c;
}

const char *fault_name(count::Fault f)
{
    /* In the order of count::Fault. */
    static const char *const names[] = {
        "none",      "col_ptr_start", "col_ptr_end", "col_ptr_decrease",
        "row_range", "row_order",     "value"};
    return names[(int)f];
}

/* list(count0, count1, fault, column, entry, n0_feature, n1_feature,
 * n_missing); the counts allocated when counting, else NULL; n0_feature and
 * n1_feature hold the missing values of each class until finish makes them
 * the observed sizes. Column and entry are 1-based, NA without a fault. */
SEXP result_list(std::ptrdiff_t n_col, bool counting, count::Counts &out)
{
    static const char *const names[] = {"count0",     "count1",   "fault",
                                        "column",     "entry",    "n0_feature",
                                        "n1_feature", "n_missing"};
    SEXP res = PROTECT(Rf_allocVector(VECSXP, 8));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, 8));
    for (int k = 0; k < 8; ++k)
        SET_STRING_ELT(nm, k, Rf_mkChar(names[k]));
    Rf_setAttrib(res, R_NamesSymbol, nm);
    out = {nullptr, nullptr};
    if (counting) {
        for (int k : {0, 1, 5, 6})
            SET_VECTOR_ELT(res, k, Rf_allocVector(INTSXP, n_col));
        out.count0 = INTEGER(VECTOR_ELT(res, 0));
        out.count1 = INTEGER(VECTOR_ELT(res, 1));
        out.missing0 = INTEGER(VECTOR_ELT(res, 5));
        out.missing1 = INTEGER(VECTOR_ELT(res, 6));
    }
    UNPROTECT(2);
    return res;
}

/* Writes what was found, the observed class sizes of each feature (NULL
 * when nothing is missing) and the number of missing values, or raises the
 * interrupt. */
SEXP finish(SEXP res, count::Status status, const count::Finding &found,
            const Classes &classes, std::ptrdiff_t n_col, double n_missing)
{
    if (status == count::Status::interrupted) {
        Rf_onintr();
        return R_NilValue;
    }
    PROTECT(res);
    if (classes.cls != nullptr && n_missing > 0.0 && found.fault == count::Fault::none) {
        int *size0 = INTEGER(VECTOR_ELT(res, 5)), *size1 = INTEGER(VECTOR_ELT(res, 6));
        for (std::ptrdiff_t j = 0; j < n_col; ++j) {
            size0[j] = (int)(classes.n0 - size0[j]);
            size1[j] = (int)(classes.n1 - size1[j]);
        }
    } else {
        SET_VECTOR_ELT(res, 5, R_NilValue);
        SET_VECTOR_ELT(res, 6, R_NilValue);
    }
    SET_VECTOR_ELT(res, 7, Rf_ScalarReal(n_missing));
    SEXP where = PROTECT(count::finding_list(found));
    for (int k = 0; k < 3; ++k)
        SET_VECTOR_ELT(res, 2 + k, VECTOR_ELT(where, k));
    UNPROTECT(2);
    return res;
}

count::Control control_of(SEXP threads, SEXP missing)
{
    return {args::int_at_least(threads, "threads", 1), true, count::CHUNK_PER_THREAD,
            args::flag(missing, "missing")};
}

/* The read of data by count_data into the result list, finished. */
template <class Data, class Count>
SEXP read_into_list(const Data &data, const Classes &classes, const count::Control &run,
                    std::ptrdiff_t n_col, Count count_data)
{
    count::Counts out;
    SEXP res = PROTECT(result_list(n_col, classes.cls != nullptr, out));
    count::Finding found;
    double n_missing = 0.0;
    count::Status status = count_data(data, classes.cls, run, out, found, n_missing);
    UNPROTECT(1);
    return finish(res, status, found, classes, n_col, n_missing);
}

} // namespace

SEXP hq_count_dense(SEXP x, SEXP dim, SEXP cls, SEXP missing, SEXP threads)
{
    Dim d = read_dim(dim);
    Classes classes = read_classes(cls, d.n_row);
    count::Control run = control_of(threads, missing);
    count::DenseData data = {d.n_row, d.n_col, {nullptr, nullptr}, nullptr};
    if (TYPEOF(x) == VECSXP) {
        if (XLENGTH(x) != d.n_col) Rf_error("'x' must have one column per feature");
        count::Column *columns =
            (count::Column *)R_alloc((std::size_t)d.n_col, sizeof(count::Column));
        for (std::ptrdiff_t j = 0; j < d.n_col; ++j)
            columns[j] = read_column(VECTOR_ELT(x, j), d.n_row, "a column of 'x'");
        data.columns = columns;
    } else {
        data.matrix = read_column(x, d.n_row * d.n_col, "'x'");
    }
    return read_into_list(data, classes, run, d.n_col, count::count_dense);
}

SEXP hq_count_sparse(SEXP dim, SEXP col_ptr, SEXP row_idx, SEXP values, SEXP cls,
                     SEXP missing, SEXP threads)
{
    Dim d = read_dim(dim);
    Classes classes = read_classes(cls, d.n_row);
    count::Control run = control_of(threads, missing);
    if (TYPEOF(col_ptr) != INTSXP || XLENGTH(col_ptr) != d.n_col + 1)
        Rf_error("'col_ptr' must be an integer vector of one more value than features");
    if (TYPEOF(row_idx) != INTSXP) Rf_error("'row_idx' must be an integer vector");
    count::SparseData data = {
        d.n_row, d.n_col, XLENGTH(row_idx), INTEGER_RO(col_ptr), INTEGER_RO(row_idx),
        nullptr, nullptr};
    if (values != R_NilValue) {
        if (XLENGTH(values) != data.n_entry)
            Rf_error("'values' must have one value per stored entry");
        count::Column c = read_column(values, data.n_entry, "'values'");
        data.ints = c.ints;
        data.doubles = c.doubles;
    }
    return read_into_list(data, classes, run, d.n_col, count::count_sparse);
}

SEXP count::finding_list(const Finding &found)
{
    const char *names[] = {"fault", "column", "entry", ""};
    SEXP res = PROTECT(Rf_mkNamed(VECSXP, names));
    const bool any = found.fault != Fault::none;
    SET_VECTOR_ELT(res, 0, Rf_mkString(fault_name(found.fault)));
    SET_VECTOR_ELT(res, 1, Rf_ScalarReal(any ? (double)found.col + 1.0 : NA_REAL));
    SET_VECTOR_ELT(
        res, 2,
        Rf_ScalarReal(any && found.entry >= 0 ? (double)found.entry + 1.0 : NA_REAL));
    UNPROTECT(1);
    return res;
}
