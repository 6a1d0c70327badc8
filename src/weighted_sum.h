/*
 * A weighted sum of columns in their order (weighted_sum.cpp); the .Call
 * entry with C linkage, as the registration table of init.cpp names it.
 */
#ifndef HQ_WEIGHTED_SUM_H
#define HQ_WEIGHTED_SUM_H

#include <Rinternals.h>

extern "C" {
/* Per row a of the double matrix values (n_row x n_col), 0 + weights[1]
 * values[a, 1] + ... + weights[n_col] values[a, n_col], one term at a time
 * in column order: a double vector of n_row values. With columns (1-based
 * column numbers of values, one per weight; NULL for all in order) the q-th
 * term is weights[q] values[a, columns[q]]. */
SEXP hq_weighted_column_sum(SEXP values, SEXP n_row, SEXP weights, SEXP columns);
}

#endif /* HQ_WEIGHTED_SUM_H */
