/*
 * The digest of a fitted object (digest.cpp), with C linkage for the
 * registration table of init.cpp.
 */
#ifndef HQ_DIGEST_H
#define HQ_DIGEST_H

#include <Rinternals.h>

extern "C" {
/* A 64-bit digest of the R values in the list parts, as 16 hex digits. */
SEXP hq_digest(SEXP parts);
/* TRUE when two character vectors of one length hold the same string cells
 * throughout, NA when that does not decide whether they are equal. */
SEXP hq_same_strings(SEXP x, SEXP y);
}

#endif /* HQ_DIGEST_H */
