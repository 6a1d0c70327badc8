/*
 * Registration of the library's routines with R, run when R loads it: the
 * seven .C entries under their own names, the .Call entries of the fitted
 * model and of the selection correction, and no lookup of any other symbol
 * (R_useDynamicSymbols FALSE), so that R finds exactly these, with their
 * numbers of arguments checked. The R code calls each by its name with
 * PACKAGE = "halvorquinte".
 */
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "correction.h"
#include "fit.h"
#include "halvorquinte.h"

/* The address of an entry as R's table holds it; the cast goes through the
 * generic function type, whose calls R makes with the right arguments. */
template <class F> static DL_FUNC entry(F *f)
{
    return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(f));
}

static const R_CMethodDef c_entries[] = {
    {"predict_int", entry(&predict_int), 21, nullptr},
    {"predict_int_c", entry(&predict_int_c), 15, nullptr},
    {"select_bd", entry(&select_bd), 5, nullptr},
    {"prob_lowcor", entry(&prob_lowcor), 11, nullptr},
    {"tfm_unif2", entry(&tfm_unif2), 3, nullptr},
    {"tfm_unif_inv2", entry(&tfm_unif_inv2), 3, nullptr},
    {"tfm_unif_dir2", entry(&tfm_unif_dir2), 3, nullptr},
    {nullptr, nullptr, 0, nullptr}};

static const R_CallMethodDef call_entries[] = {
    {"hq_train", entry(&hq_train), 10},
    {"hq_score_dense", entry(&hq_score_dense), 3},
    {"hq_score_sparse", entry(&hq_score_sparse), 6},
    {"hq_check01", entry(&hq_check01), 1},
    {"hq_prob_lowcor_grid", entry(&hq_prob_lowcor_grid), 9},
    {"hq_prob_lowcor_given", entry(&hq_prob_lowcor_given), 10},
    {nullptr, nullptr, 0}};

extern "C" void R_init_halvorquinte(DllInfo *dll)
{
    R_registerRoutines(dll, c_entries, call_entries, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
