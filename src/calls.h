/*
 * The .Call entries of the fitted state (calls.cpp) and of the grouping of
 * the features (grouping.cpp), with C linkage, as the registration table
 * of init.cpp names them.
 */
#ifndef HQ_CALLS_H
#define HQ_CALLS_H

#include <Rinternals.h>

extern "C" {
/* Training: the fitted state as a named list of R vectors. */
SEXP hq_train(SEXP n0, SEXP n1, SEXP count0, SEXP count1, SEXP alpha, SEXP log_prior,
              SEXP theta_range, SEXP n_half, SEXP order, SEXP threads, SEXP n0_feature,
              SEXP n1_feature);
/* Scoring of a dense cases x features matrix: list(prob1, prob0, link);
 * with missing TRUE an NA of x is a missing value. */
SEXP hq_score_dense(SEXP state, SEXP x, SEXP missing, SEXP threads);
/* Scoring from the slots of a column-compressed cases x columns matrix,
 * of which the columns used (1-based, one per feature; NULL for all in
 * order) are scored, once the whole matrix is read and found well formed
 * with 0/1 values; with missing TRUE a stored NA or NaN is a missing
 * value, else a fault. list(prob1, prob0, link), or on a fault the finding
 * list(fault, column, entry) of hq_count_sparse. */
SEXP hq_score_sparse(SEXP state, SEXP n_test, SEXP col_ptr, SEXP row_idx, SEXP values,
                     SEXP used, SEXP missing, SEXP threads);
/* The engine's pair number of each feature (0-based), its numbers of pairs
 * and of distinct observed sizes, and the most pairs of one group:
 * list(pair_of, n_pair, max_group_pairs, n_size). */
SEXP hq_group_counts(SEXP count0, SEXP count1, SEXP n0_feature, SEXP n1_feature);
}

#endif /* HQ_CALLS_H */
