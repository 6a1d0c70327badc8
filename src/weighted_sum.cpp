/*
 * The sum of the columns of a matrix, each times its weight, added to 0 one
 * column at a time in column order: per row the order of operations of the
 * R loop s <- s + w[q] * v[, q] over q, so that its bits are the loop's (a
 * product rounded, then a sum rounded; nothing fused or reordered); given
 * column numbers, v[, columns[q]] in their order, without copying the
 * columns out of the matrix. The
 * conditional correction adds its terms, the features of each pooled count
 * times the log probability of low correlation, this way.
 */
#include <cstddef>

#include <Rinternals.h>

#include "args.h"

#include "weighted_sum.h"

/* The column of values that weight q multiplies: column q, or with
 * columns given column columns[q] (1-based), checked to lie in values. */
static const double *column_of(const double *v, std::ptrdiff_t rows, std::ptrdiff_t n_col,
                               const int *columns, std::ptrdiff_t q)
{
    if (columns == nullptr) return v + q * rows;
    const int c = columns[q];
    if (c == NA_INTEGER || c < 1 || c > n_col)
        Rf_error("'columns' must hold column numbers of 'values' (1 to %lld)",
                 (long long)n_col);
    return v + (std::ptrdiff_t)(c - 1) * rows;
}

extern "C" SEXP hq_weighted_column_sum(SEXP values, SEXP n_row, SEXP weights,
                                       SEXP columns)
{
    args::need_type(values, REALSXP, "values", "a double matrix");
    args::need_type(weights, REALSXP, "weights", "a double vector");
    const std::ptrdiff_t rows = args::int_at_least(n_row, "n_row", 0);
    const std::ptrdiff_t cols = (std::ptrdiff_t)XLENGTH(weights);
    const int *picked = nullptr;
    std::ptrdiff_t n_col = cols;
    if (columns != R_NilValue) {
        args::need_type(columns, INTSXP, "columns", "an integer vector");
        if ((std::ptrdiff_t)XLENGTH(columns) != cols)
            Rf_error("'columns' must have one column number per weight");
        if (rows == 0 || XLENGTH(values) % rows != 0)
            Rf_error("'values' must have n_row values per column");
        picked = INTEGER(columns);
        n_col = (std::ptrdiff_t)(XLENGTH(values) / rows);
    } else if ((std::ptrdiff_t)XLENGTH(values) != rows * cols) {
        Rf_error("'values' must have n_row values per weight (%lld), not %lld",
                 (long long)(rows * cols), (long long)XLENGTH(values));
    }
    SEXP out = PROTECT(Rf_allocVector(REALSXP, rows));
    double *sum = REAL(out);
    const double *v = REAL(values), *w = REAL(weights);
    for (std::ptrdiff_t a = 0; a < rows; ++a)
        sum[a] = 0.0;
    for (std::ptrdiff_t q = 0; q < cols; ++q) {
        const double *col = column_of(v, rows, n_col, picked, q);
        for (std::ptrdiff_t a = 0; a < rows; ++a) {
            const double term = w[q] * col[a];
            sum[a] = sum[a] + term;
        }
    }
    UNPROTECT(1);
    return out;
}
