/*
 * Scoring the held-out cases of a cross-validation fold against every
 * setting of its path in one call (path_score.cpp): the .Call entry with C
 * linkage, as the registration table of init.cpp names it.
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
}

#endif /* HQ_PATH_SCORE_H */
