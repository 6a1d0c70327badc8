/*
 * The sum of the columns of a matrix, each times its weight, added to 0 one
 * column at a time in column order: per row the order of operations of the
 * R loop s <- s + w[q] * v[, q] over q, so that its bits are the loop's (a
 * product rounded, then a sum rounded; nothing fused or reordered). The
 * conditional correction adds its terms, the features of each pooled count
 * times the log probability of low correlation, this way.
 */
#include <cstddef>

#include <Rinternals.h>

#include "args.h"

#include "weighted_sum.h"

extern "C" SEXP hq_weighted_column_sum(SEXP values, SEXP n_row, SEXP weights)
{
    args::need_type(values, REALSXP, "values", "a double matrix");
    args::need_type(weights, REALSXP, "weights", "a double vector");
    const std::ptrdiff_t rows = args::int_at_least(n_row, "n_row", 0);
    const std::ptrdiff_t cols = (std::ptrdiff_t)XLENGTH(weights);
    if ((std::ptrdiff_t)XLENGTH(values) != rows * cols)
        Rf_error("'values' must have n_row values per weight (%lld), not %lld",
                 (long long)(rows * cols), (long long)XLENGTH(values));
    SEXP out = PROTECT(Rf_allocVector(REALSXP, rows));
    double *sum = REAL(out);
    const double *v = REAL(values), *w = REAL(weights);
    for (std::ptrdiff_t a = 0; a < rows; ++a)
        sum[a] = 0.0;
    for (std::ptrdiff_t q = 0; q < cols; ++q) {
        const double *col = v + q * rows;
        for (std::ptrdiff_t a = 0; a < rows; ++a) {
            const double term = w[q] * col[a];
            sum[a] = sum[a] + term;
        }
    }
    UNPROTECT(1);
    return out;
}
