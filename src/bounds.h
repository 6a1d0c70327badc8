/*
 * The selection boundaries as a .Call entry that stops for a user interrupt
 * (bounds.cpp, beside the .C entry select_bd), with C linkage for the
 * registration table of init.cpp.
 */
#ifndef HQ_BOUNDS_H
#define HQ_BOUNDS_H

#include <Rinternals.h>

extern "C" {
/* The integer vector that select_bd writes for the same arguments, n1 -
 * first_count1 + 1 values (none when that is below 1). */
SEXP hq_select_bounds(SEXP n0, SEXP n1, SEXP cor_threshold, SEXP first_count1);
}

#endif /* HQ_BOUNDS_H */
