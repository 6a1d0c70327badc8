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
}

#endif /* HQ_DIGEST_H */
