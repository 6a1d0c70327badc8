/*
 * R's mathematical services for the library's sources: Rf_lgammafn and
 * Rf_lchoose (log-gamma and log-choose), R_pow and R_pow_di, and constants
 * such as M_LN2. Rmath.h declares log-gamma and log-choose only under their
 * remapped names, the symbols libR exports, so it is taken with its
 * remapping; its macros for short names (beta, choose, ...) would rewrite
 * the standard headers, so this header is included after all of them.
 */
#ifndef HQ_R_MATH_H
#define HQ_R_MATH_H

#include <Rmath.h>

#endif /* HQ_R_MATH_H */
