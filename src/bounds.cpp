/*
 * The selection boundaries for the R code: for each class-1 count from
 * first_count1 to n1, the largest class-0 count whose phi correlation with
 * the class still reaches the threshold, by the walk of the .C entry
 * select_bd (selection.cpp states the mathematics), with the same operations
 * in the same order, so that every bound is the one select_bd writes.
 *
 * A call evaluates the correlation n_bound + bounds[n_bound - 1] times,
 * about 2e8 times (6 s) at 1e8 cases per class. Every CHECK_EVERY
 * evaluations the walk checks for a user interrupt, on R's thread, through
 * R_CheckUserInterrupt inside R_ToplevelExec, so that its jump ends there;
 * the entry then raises the interrupt. No C++ object is alive in the walk.
 *
 * The R code passes whole numbers n0, n1 >= 1 and first_count1 in 0..n1 + 1
 * (nothing is computed above n1); a threshold of 0 or below, or NaN, lets
 * every walk run to count0 = n0, as in select_bd.
 */
#include <climits>
#include <cstdint>

/* Before R's headers: Rinternals.h defines a macro `match` that some OpenMP
 * headers use as a word of their own. */
#include "threads.h"

#include <Rinternals.h>

#include "args.h"
#include "bounds.h"
#include "selection.h"

/* R's own raising of a user interrupt, as its front ends call it (declared in
 * Rinterface.h, which a package does not include). */
extern "C" void Rf_onintr(void);

using lowcor::phi_correlation;

namespace
{

/* Correlation evaluations between two checks for an interrupt (some 30 ms). */
constexpr std::int64_t CHECK_EVERY = std::int64_t(1) << 20;

/* FALSE when the user asked to stop; the request is taken. */
bool go_on()
{
    return !threads::interrupt_pending();
}

} // namespace

SEXP hq_select_bounds(SEXP n0, SEXP n1, SEXP cor_threshold, SEXP first_count1)
{
    const std::int64_t size0 = args::int_scalar(n0, "n0"),
                       size1 = args::int_scalar(n1, "n1");
    const std::int64_t start = args::int_scalar(first_count1, "first_count1");
    if (size0 < 1 || size1 < 1 || start < 0)
        Rf_error("'n0' and 'n1' must be at least 1 and 'first_count1' at least 0");
    if (TYPEOF(cor_threshold) != REALSXP || XLENGTH(cor_threshold) != 1)
        Rf_error("'cor_threshold' must be one double");
    const std::int64_t n_bound = size1 - start + 1;
    SEXP out = PROTECT(Rf_allocVector(INTSXP, n_bound < 1 ? 0 : n_bound));
    int *bounds = INTEGER(out);

    const std::int64_t n_train = size0 + size1;
    const double frac1 = (double)size1 / (double)n_train;
    const double class_norm = R_pow((1.0 - frac1) * (double)size1, 0.5);
    const double threshold = REAL(cor_threshold)[0];

    std::int64_t bound = 0, since_check = 0;
    bool stopped = false;
    for (std::int64_t j = 0; j < n_bound && !stopped; ++j) {
        const std::int64_t count1 = start + j;
        while (bound < size0 && !(phi_correlation(bound + 1, count1, n_train, frac1,
                                                  class_norm) < threshold)) {
            ++bound;
            if (++since_check == CHECK_EVERY) {
                since_check = 0;
                if (!go_on()) {
                    stopped = true;
                    break;
                }
            }
        }
        bounds[j] = (int)bound;
        if (++since_check >= CHECK_EVERY) {
            since_check = 0;
            if (!go_on()) stopped = true;
        }
    }
    UNPROTECT(1);
    if (stopped) Rf_onintr();
    return out;
}
