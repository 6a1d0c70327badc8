/*
 * The readers of the .Call entries' arguments: one whole number, one TRUE or
 * FALSE, the element of a named list, a vector's type, and the settings of
 * the theta integrals (the alpha grid, theta_range, n_half) that training
 * and the selection correction share. Each stops with an R error naming the
 * argument, before any C++ object is made.
 *
 * The R code words the rules a user can break; these readers hold what
 * keeps the compiled code inside its vectors and away from R's interpreter
 * on a worker thread. An alpha point that is not finite and positive would
 * hand lgamma negative arguments, at which R's lgammafn may warn (a call into
 * R), so the grid is checked here for every caller of the .Call entries, the
 * R code's included.
 */
#ifndef HQ_ARGS_H
#define HQ_ARGS_H

#include <climits>
#include <cmath>
#include <cstring>

#include <Rinternals.h>

namespace args
{

/* A whole number in the int range given as an integer or double vector of
 * length one. */
inline int int_scalar(SEXP x, const char *name)
{
    if (XLENGTH(x) == 1 && TYPEOF(x) == INTSXP && INTEGER(x)[0] != NA_INTEGER)
        return INTEGER(x)[0];
    if (XLENGTH(x) == 1 && TYPEOF(x) == REALSXP) {
        const double v = REAL(x)[0];
        if (std::isfinite(v) && v == std::floor(v) && v >= -INT_MAX && v <= INT_MAX)
            return (int)v;
    }
    Rf_error("'%s' must be one whole number (an integer)", name);
}

inline int int_at_least(SEXP x, const char *name, int lowest)
{
    const int v = int_scalar(x, name);
    if (v < lowest) Rf_error("'%s' must be at least %d, not %d", name, lowest, v);
    return v;
}

/* TRUE or FALSE: a logical vector of length one, not NA. */
inline bool flag(SEXP x, const char *name)
{
    if (TYPEOF(x) != LGLSXP || XLENGTH(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL)
        Rf_error("'%s' must be TRUE or FALSE", name);
    return LOGICAL(x)[0] != 0;
}

inline void need_type(SEXP x, SEXPTYPE type, const char *name, const char *what)
{
    if (TYPEOF(x) != (int)type) Rf_error("'%s' must be %s", name, what);
}

/* The element of a named list called name, or R_NilValue. */
inline SEXP list_element(SEXP list, const char *name)
{
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    if (TYPEOF(names) != STRSXP) return R_NilValue;
    for (R_xlen_t k = 0; k < XLENGTH(names) && k < XLENGTH(list); ++k)
        if (std::strcmp(CHAR(STRING_ELT(names, k)), name) == 0)
            return VECTOR_ELT(list, k);
    return R_NilValue;
}

/* The alpha grid: a double vector of finite positive values, at least one;
 * returns its length. */
inline R_xlen_t alpha_grid(SEXP alpha)
{
    need_type(alpha, REALSXP, "alpha", "a double vector");
    const R_xlen_t na = XLENGTH(alpha);
    if (na < 1 || na > INT_MAX) Rf_error("'alpha' must have at least one point");
    for (R_xlen_t i = 0; i < na; ++i)
        if (!(std::isfinite(REAL(alpha)[i]) && REAL(alpha)[i] > 0.0))
            Rf_error("'alpha'[%lld] must be finite and positive", (long long)i + 1);
    return na;
}

/* theta_range: two increasing values in [0, 1], so that every grid theta
 * and every beta parameter alpha theta is a probability and a number >= 0. */
inline const double *theta_range(SEXP range)
{
    need_type(range, REALSXP, "theta_range", "a double vector");
    if (XLENGTH(range) != 2 ||
        !(REAL(range)[0] >= 0.0 && REAL(range)[0] < REAL(range)[1] &&
          REAL(range)[1] <= 1.0))
        Rf_error("'theta_range' must be two increasing values in [0, 1]");
    return REAL(range);
}

/* n_half, half the number of Simpson intervals: from 1 up to the most whose
 * 2 n_half + 1 grid points are an int. */
inline int n_half(SEXP x)
{
    const int most = (INT_MAX - 1) / 2;
    const int half = int_at_least(x, "n_half", 1);
    if (half > most) Rf_error("'n_half' must be at most %d", most);
    return half;
}

} // namespace args

#endif /* HQ_ARGS_H */
