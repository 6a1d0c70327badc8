/*
 * The path of a cross-validation fold in compiled code (path_score.cpp):
 * each setting's state derived from the fold's shared training, and the
 * held-out cases scored against every setting in one call; the .Call
 * entries with C linkage, as the registration table of init.cpp names them.
 */
#ifndef HQ_PATH_SCORE_H
#define HQ_PATH_SCORE_H

#include <Rinternals.h>

extern "C" {
/* The held-out cases, a dense matrix x or (x NULL) the slots of a
 * column-compressed one of n_test rows, against each fitted state of the
 * list states, whose features are the columns columns[[s]] (1-based,
 * increasing) of the cases: list(prob1, link), each an n_test x n_setting
 * matrix. With missing TRUE an NA (a stored NaN) is a missing value. */
SEXP hq_score_path(SEXP states, SEXP columns, SEXP x, SEXP n_test, SEXP col_ptr,
                   SEXP row_idx, SEXP values, SEXP missing, SEXP threads);
/* The states of a training on the features whose pairs of the shared
 * training are pairs (0-based, in feature order), one per prior of the
 * list log_priors: each the named list that a training on those features
 * alone writes (format 1). pair_sums and test_sums are the shared
 * training's, pair_e and pair_n each pair's pooled count and cases. */
SEXP hq_derive_path(SEXP pair_sums, SEXP test_sums, SEXP pair_e, SEXP pair_n, SEXP pairs,
                    SEXP log_priors, SEXP const_sum, SEXP theta_range, SEXP n_half,
                    SEXP order, SEXP n0, SEXP n1);
}

#endif /* HQ_PATH_SCORE_H */
