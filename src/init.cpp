/*
 * Registration of the library's routines with R, run when R loads it: the
 * seven .C entries under their own names and the four .Call entries of the
 * fitted model, and no lookup of any other symbol (R_useDynamicSymbols
 * FALSE), so that R finds exactly these, with their numbers of arguments
 * checked. The R code calls each by its name with PACKAGE = "halvorquinte".
 */
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "halvorquinte.h"

extern "C" {
SEXP hq_train(SEXP n0, SEXP n1, SEXP count0, SEXP count1, SEXP alpha, SEXP log_prior,
              SEXP theta_range, SEXP n_half, SEXP order, SEXP threads);
SEXP hq_score_dense(SEXP state, SEXP x, SEXP threads);
SEXP hq_score_sparse(SEXP state, SEXP n_test, SEXP col_ptr, SEXP row_idx, SEXP values,
                     SEXP threads);
SEXP hq_check01(SEXP x);
}

static const R_CMethodDef c_entries[] = {
    {"predict_int", (DL_FUNC)&predict_int, 21, nullptr},
    {"predict_int_c", (DL_FUNC)&predict_int_c, 15, nullptr},
    {"select_bd", (DL_FUNC)&select_bd, 5, nullptr},
    {"prob_lowcor", (DL_FUNC)&prob_lowcor, 11, nullptr},
    {"tfm_unif2", (DL_FUNC)&tfm_unif2, 3, nullptr},
    {"tfm_unif_inv2", (DL_FUNC)&tfm_unif_inv2, 3, nullptr},
    {"tfm_unif_dir2", (DL_FUNC)&tfm_unif_dir2, 3, nullptr},
    {nullptr, nullptr, 0, nullptr}};

static const R_CallMethodDef call_entries[] = {
    {"hq_train", (DL_FUNC)&hq_train, 10},
    {"hq_score_dense", (DL_FUNC)&hq_score_dense, 3},
    {"hq_score_sparse", (DL_FUNC)&hq_score_sparse, 6},
    {"hq_check01", (DL_FUNC)&hq_check01, 1},
    {nullptr, nullptr, 0}};

extern "C" void R_init_halvorquinte(DllInfo *dll)
{
    R_registerRoutines(dll, c_entries, call_entries, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
