/*
 * The calibration maps of held-out log-odds (calibration.cpp): the
 * temperature and Platt's map fitted on every setting's held-out log-odds at
 * once, with the nested held-out log-loss of each; the .Call entry with C
 * linkage, as the registration table of init.cpp names it.
 */
#ifndef HQ_CALIBRATION_H
#define HQ_CALIBRATION_H

#include <Rinternals.h>

extern "C" {
/* The map of method (1 the temperature, 2 Platt's) fitted on the finite
 * held-out log-odds of each column of link (n cases x n_setting), cases of
 * 0/1 classes cls whose log-odds have prior parts prior; the temperature's
 * shift keeps the prior part prior_fit. With fold (each case's fold,
 * 1..n_fold) also each case's log-loss after the map fitted on the other
 * folds' cases: list(scale, shift, loss), loss an n x n_setting matrix, or
 * NULL without fold. */
SEXP hq_calibration_fits(SEXP link, SEXP cls, SEXP prior, SEXP prior_fit, SEXP method,
                         SEXP fold, SEXP n_fold, SEXP threads);
}

#endif /* HQ_CALIBRATION_H */
