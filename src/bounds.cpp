/*
 * The selection boundaries: for each class-1 count from first_count1 to
 * n1, the largest class-0 count whose phi correlation with the class still
 * reaches the threshold. One walk serves the .C entry select_bd and the
 * .Call entry hq_select_bounds, which stops for a user interrupt; both
 * write the same bounds.
 *
 * Phi correlation. A feature with count0 ones among the n0 class-0 cases and
 * count1 ones among the n1 class-1 cases, e = count0 + count1 ones over the
 * n = n0 + n1 training cases, has the Pearson correlation with the class
 * indicator
 *
 *     cor = ((1 - f) count1 - f count0) / (sqrt(e - e^2 / n) sqrt(n0 n1 / n)),
 *
 * f = n1 / n, and sqrt(n0 n1 / n) = sqrt((1 - f) n1). A constant feature
 * (e = 0 or e = n) has correlation 0. Over the valid counts cor falls
 * strictly as count0 grows and rises strictly as count1 grows.
 *
 * Boundaries. For each count1 the boundary is the largest count0 >= 1 whose
 * correlation is at least the threshold, or 0 when there is none (count0 = 0
 * is never evaluated). As cor rises with count1, the walk for count1 + 1
 * resumes at the boundary of count1, so a call evaluates the correlation
 * n_bound + bounds[n_bound - 1] times. Every walk also stops at count0 = n0:
 * within the valid arguments the correlation there is already below a
 * positive threshold, and outside them (a threshold of 0 or below or NaN,
 * empty classes) this is what keeps the walk finite.
 *
 * A call evaluates the correlation n_bound + bounds[n_bound - 1] times,
 * about 2e8 times (6 s) at 1e8 cases per class. The .Call entry checks for
 * a user interrupt every CHECK_EVERY evaluations, on R's thread, through
 * R_CheckUserInterrupt inside R_ToplevelExec, so that its jump ends there;
 * the entry then raises the interrupt. No C++ object is alive in the walk.
 *
 * select_bd validates nothing; the .Call entry takes whole numbers n0, n1
 * >= 1 and first_count1 >= 0 (nothing is computed above n1). A threshold
 * of 0 or below, or NaN, lets every walk run to count0 = n0.
 */
#include <climits>
#include <cstddef>
#include <cstdint>

/* Before R's headers: Rinternals.h defines a macro `match` that some OpenMP
 * headers use as a word of their own. */
#include "threads.h"

#include <Rinternals.h>

#include "args.h"
#include "bounds.h"
#include "halvorquinte.h"
#include "selection.h"

/* R's own raising of a user interrupt, as its front ends call it (declared in
 * Rinterface.h, which a package does not include). */
extern "C" void Rf_onintr(void);

using lowcor::phi_correlation;

namespace
{

/* Correlation evaluations between two checks for an interrupt (some 30 ms). */
constexpr std::int64_t CHECK_EVERY = std::int64_t(1) << 20;

/* The walk: bounds[j] for count1 = start + j, j = 0 .. n_bound - 1. Every
 * CHECK_EVERY evaluations it asks go_on() and, when that is false, stops
 * (the bounds after it unwritten) and returns false. */
template <class GoOn>
bool walk_bounds(std::int64_t size0, std::int64_t size1, std::int64_t start,
                 double threshold, int *bounds, GoOn go_on)
{
    const std::int64_t n_bound = size1 - start + 1;
    const std::int64_t n_train = size0 + size1;
    const double frac1 = (double)size1 / (double)n_train;
    const double class_norm = R_pow((1.0 - frac1) * (double)size1, 0.5);

    /* The walk goes on unless the correlation is below the threshold, so a
     * NaN correlation or threshold lets it go on; count0 = n0 ends it. */
    std::int64_t bound = 0, since_check = 0;
    for (std::int64_t j = 0; j < n_bound; ++j) {
        const std::int64_t count1 = start + j;
        while (bound < size0 && !(phi_correlation(bound + 1, count1, n_train, frac1,
                                                  class_norm) < threshold)) {
            ++bound;
            if (++since_check == CHECK_EVERY) {
                since_check = 0;
                if (!go_on()) return false;
            }
        }
        bounds[j] = (int)bound;
        if (++since_check >= CHECK_EVERY) {
            since_check = 0;
            if (!go_on()) return false;
        }
    }
    return true;
}

} // namespace

double calcorl(int count0, int count1, int n_train, double frac1, double class_norm)
{
    return phi_correlation(count0, count1, n_train, frac1, class_norm);
}

void select_bd(const int *n0, const int *n1, const double *cor_threshold,
               const int *first_count1, int *bounds)
{
    walk_bounds(n0[0], n1[0], first_count1[0], cor_threshold[0], bounds,
                [] { return true; });
}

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
    const bool done =
        walk_bounds(size0, size1, start, REAL(cor_threshold)[0], INTEGER(out),
                    [] { return !threads::interrupt_pending(); });
    UNPROTECT(1);
    if (!done) Rf_onintr();
    return out;
}
