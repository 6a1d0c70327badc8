/*
 * A derived fitted state completed to the form a training writes. A
 * training on the features K ends by forming, from its sums, the terms of
 * scoring by the ones of a case (sparse_terms: base and one_diff) and of
 * its missing values (missing_terms: na_diff), and keeps the sum of the
 * theta-free constants of the features' marginals (const_sum). A state
 * derived from a shared training (path_score.cpp) holds the same
 * joint_start, pair_of, test_sums and pair_sums to the bit, so the same
 * functions on them give the training's terms to the bit, and the state is
 * that of the training on K alone, element by element and in its order.
 */
#include <cstddef>

#include <Rinternals.h>

#include "args.h"
#include "engine.h"
#include "state_terms.h"

namespace
{

/* Element name of the list state, of R type type; an R error otherwise. */
SEXP derived_element(SEXP state, const char *name, int type)
{
    SEXP x = args::list_element(state, name);
    if (x == R_NilValue) Rf_error("the derived state has no element '%s'", name);
    if (TYPEOF(x) != type)
        Rf_error("the derived state's element '%s' has the wrong type", name);
    return x;
}

/* The format of the state that training writes. */
const int TRAINED_FORMAT = 3;

} // namespace

extern "C" SEXP hq_state_terms(SEXP state, SEXP const_sum)
{
    if (TYPEOF(state) != VECSXP) Rf_error("'state' must be the list of a derived state");
    SEXP joint_start = derived_element(state, "joint_start", REALSXP);
    SEXP pair_of = derived_element(state, "pair_of", INTSXP);
    SEXP test_sums = derived_element(state, "test_sums", REALSXP);
    SEXP pair_sums = derived_element(state, "pair_sums", REALSXP);
    const R_xlen_t na = XLENGTH(joint_start);
    if (na < 1) Rf_error("the derived state's 'joint_start' must have an alpha point");
    if (TYPEOF(const_sum) != REALSXP || XLENGTH(const_sum) != na)
        Rf_error("'const_sum' must hold one double per alpha point (%lld)",
                 (long long)na);
    const R_xlen_t n_pair = XLENGTH(pair_sums) / na;
    if (XLENGTH(pair_sums) != n_pair * na || XLENGTH(test_sums) != 4 * na * n_pair)
        Rf_error("the derived state's 'pair_sums' and 'test_sums' must have 1 and 4 "
                 "values per alpha point and count pair");
    const R_xlen_t n_feature = XLENGTH(pair_of);
    const int *p = INTEGER(pair_of);
    for (R_xlen_t i = 0; i < n_feature; ++i)
        if (p[i] < 0 || p[i] >= n_pair)
            Rf_error("the derived state's 'pair_of'[%lld] must lie in 0..%lld",
                     (long long)i + 1, (long long)n_pair - 1);

    static const char *const names[] = {
        "log_post",  "log_norm", "joint_start", "pair_of",  "test_sums",
        "pair_sums", "log_step", "n0",          "n1",       "base",
        "one_diff",  "engine",   "na_diff",     "const_sum"};
    const int n_element = 14;
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n_element));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, n_element));
    for (int k = 0; k < n_element; ++k)
        SET_STRING_ELT(nm, k, Rf_mkChar(names[k]));
    Rf_setAttrib(out, R_NamesSymbol, nm);
    SET_VECTOR_ELT(out, 0, derived_element(state, "log_post", REALSXP));
    SET_VECTOR_ELT(out, 1, derived_element(state, "log_norm", REALSXP));
    SET_VECTOR_ELT(out, 2, joint_start);
    SET_VECTOR_ELT(out, 3, pair_of);
    SET_VECTOR_ELT(out, 4, test_sums);
    SET_VECTOR_ELT(out, 5, pair_sums);
    SET_VECTOR_ELT(out, 6, derived_element(state, "log_step", REALSXP));
    SET_VECTOR_ELT(out, 7, derived_element(state, "n0", INTSXP));
    SET_VECTOR_ELT(out, 8, derived_element(state, "n1", INTSXP));
    SEXP base = Rf_allocVector(REALSXP, 2 * na);
    SET_VECTOR_ELT(out, 9, base);
    SEXP one_diff = Rf_allocVector(REALSXP, 2 * na * n_pair);
    SET_VECTOR_ELT(out, 10, one_diff);
    SET_VECTOR_ELT(out, 11, Rf_ScalarInteger(TRAINED_FORMAT));
    SEXP na_diff = Rf_allocVector(REALSXP, 2 * na * n_pair);
    SET_VECTOR_ELT(out, 12, na_diff);
    SEXP sums = Rf_allocVector(REALSXP, na);
    SET_VECTOR_ELT(out, 13, sums);
    std::memcpy(REAL(sums), REAL(const_sum), (std::size_t)na * sizeof(double));
    engine::sparse_terms((int)na, n_feature, n_pair, p, REAL(joint_start),
                         REAL(test_sums), REAL(base), REAL(one_diff));
    engine::missing_terms((int)na, n_pair, REAL(pair_sums), REAL(test_sums),
                          REAL(na_diff));
    UNPROTECT(2);
    return out;
}
