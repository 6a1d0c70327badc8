/*
 * Reading binary training data (count.cpp): per feature, the numbers of ones
 * among the class-0 and among the class-1 cases and the numbers of missing
 * values (NA) of each class, and the check that every value is 0 or 1 (or
 * NA, where missing values are allowed), in one read of a dense or a
 * compressed sparse column matrix. The .Call entries with C linkage, and the routines
 * under them for the library, the C++ tests and the entry that scores sparse
 * new cases, which checks them with the same read.
 */
#ifndef HQ_COUNT_H
#define HQ_COUNT_H

#include <cstddef>

#include <Rinternals.h>

extern "C" {
/* Dense data, a matrix's values column after column or a list of columns:
 * list(count0, count1, fault, column, entry, n0_feature, n1_feature,
 * n_missing); without classes (cls NULL) only the check and n_missing, the
 * per-feature vectors NULL. With missing TRUE an NA is a missing value,
 * counted; with FALSE it is a fault. n0_feature and n1_feature hold the
 * observed cases of each class per feature. */
SEXP hq_count_dense(SEXP x, SEXP dim, SEXP cls, SEXP missing, SEXP threads);
/* The same from the slots of a compressed sparse column matrix; values NULL
 * for a pattern matrix. A stored NA or NaN is a missing value. */
SEXP hq_count_sparse(SEXP dim, SEXP col_ptr, SEXP row_idx, SEXP values, SEXP cls,
                     SEXP missing, SEXP threads);
}

namespace count
{

/* One column of values: exactly one of ints (integer or logical) and
 * doubles is set. */
struct Column {
    const int *ints;
    const double *doubles;
};

/* Dense data of n_row cases and n_col features: column j is columns[j] when
 * columns is set, else n_row values from j * n_row in matrix. */
struct DenseData {
    std::ptrdiff_t n_row, n_col;
    Column matrix;
    const Column *columns;
};

/* Compressed sparse columns: the stored entries of column j are
 * row_idx[col_ptr[j] .. col_ptr[j + 1]), their values in ints (logical) or
 * doubles, neither for a pattern matrix (every stored entry a one). A value
 * not stored is a zero. */
struct SparseData {
    std::ptrdiff_t n_row, n_col;
    std::ptrdiff_t n_entry; /* stored entries: row_idx and the values */
    const int *col_ptr;     /* n_col + 1 */
    const int *row_idx;     /* n_entry, as col_ptr[n_col] must be */
    const int *ints;
    const double *doubles;
};

/* The per-feature counts of ones and of missing values, n_col each; all
 * null to check only (the missing counts may be null alone). */
struct Counts {
    int *count0;
    int *count1;
    int *missing0 = nullptr;
    int *missing1 = nullptr;
};

/* What the read found wrong first, in the order of the columns and, within
 * a column, of its rows (dense) or stored entries (sparse). The column
 * pointers are checked before any column is read. */
enum class Fault {
    none,
    col_ptr_start,    /* col_ptr[0] is not 0 */
    col_ptr_end,      /* col_ptr[n_col] is not the number of stored entries */
    col_ptr_decrease, /* col_ptr[col + 1] < col_ptr[col] */
    row_range,        /* a row index outside 0..n_row-1 */
    row_order,        /* a row index not above the one before it */
    value             /* a value other than 0 and 1 (NA included unless allowed) */
};

struct Finding {
    Fault fault;
    std::ptrdiff_t col;   /* 0-based column, -1 for none */
    std::ptrdiff_t entry; /* 0-based: row (dense) or stored entry (sparse) */
};

/* How a read may use the machine. */
struct Control {
    int threads;           /* 1: serial; more only where OpenMP is built in */
    bool check_interrupts; /* check for a user interrupt between chunks */
    /* Values (dense) or stored entries and columns (sparse) read per thread
     * between two checks. */
    std::ptrdiff_t chunk_per_thread;
    /* An NA (NA_INTEGER; any NaN) is a missing value, counted, not a fault. */
    bool allow_missing = false;
};

enum class Status { done, interrupted };

/* The default chunk_per_thread: a few milliseconds of reading. */
const std::ptrdiff_t CHUNK_PER_THREAD = (std::ptrdiff_t)1 << 22;

/* Reads every column once: counts the ones and the missing values of each
 * class into out (when set; cls holds the class, 0 or 1, of each of the
 * n_row cases), the number of missing values into n_missing, and finds the
 * first fault. On a fault the counts are incomplete; on an interrupt both
 * are. Nothing is allocated. */
Status count_dense(const DenseData &data, const int *cls, const Control &run,
                   const Counts &out, Finding &found, double &n_missing);
Status count_sparse(const SparseData &data, const int *cls, const Control &run,
                    const Counts &out, Finding &found, double &n_missing);

/* The check alone of compressed sparse columns: count_sparse without
 * classes or counts, the number of missing values into n_missing. */
Status check_sparse(const SparseData &data, const Control &run, Finding &found,
                    double &n_missing);

/* What was found, as the R code reads it: list(fault, column, entry), the
 * fault by its name ("none", "col_ptr_start", ..., "value"), column and
 * entry 1-based, NA where they do not apply. */
SEXP finding_list(const Finding &found);

} // namespace count

#endif /* HQ_COUNT_H */
