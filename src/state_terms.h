/*
 * The terms of scoring that a training writes into its fitted state, formed
 * for a state derived from a shared training (state_terms.cpp); the .Call
 * entry with C linkage, as the registration table of init.cpp names it.
 */
#ifndef HQ_STATE_TERMS_H
#define HQ_STATE_TERMS_H

#include <Rinternals.h>

extern "C" {
/* The state of format 3 that a training on the same features writes: the
 * elements of the derived state (format 1, as hq_derive_path gives it), and
 * base, one_diff and na_diff formed from its sums by the functions training
 * uses, with const_sum (one value per alpha point) as given. */
SEXP hq_state_terms(SEXP state, SEXP const_sum);
}

#endif /* HQ_STATE_TERMS_H */
