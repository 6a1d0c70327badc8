/*
 * Literal transcription of the selection correction (see oracle_selection.h).
 *
 * The choices where the plain algorithm has no answer are the library's:
 * a boundary walk stops at count0 = n0 whatever the correlation, and nothing
 * is written when n1 - first_count1 + 1 < 1; n - k - 1 + b is the integer
 * n - k - 1 plus b, and n1 - s + b the integer n1 - s plus b; a or b equal
 * to 0 gives 1.0; n_half < 1 gives NaN.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <Rmath.h>

#include "oracle_selection.h"

// Computes the probability that a binary feature's correlation with the class stays below a
// threshold. oracle_select_bd walks pairs of counts with oracle_calcorl and stores, for each count
// of ones in class 1 from first_count1 to n1, the largest count0 that still reaches the threshold.
// oracle_prob_lowcor_theta weighs the pairs inside those bounds at one theta,
// oracle_prob_lowcor_alpha averages that over theta by Simpson's rule, and oracle_prob_lowcor
// repeats it per alpha. The bounds must be filled first, and last_count0 must be at least the
// largest of them.
double oracle_calcorl(int count0, int count1, int n_train, double frac1,
                      double class_norm)
{
    int e = count0 + count1;
    // A feature that is constant over the cases has v = 0, and the quotient below would be 0 / 0.
    if (e == 0 || e == n_train) return 0.0;
    double v = (double)e - R_pow_di((double)e, 2) / (double)n_train;
    double den = R_pow(v, 0.5) * class_norm;
    double num = (1.0 - frac1) * (double)count1 - (double)count0 * frac1;
    return num / den;
}

void oracle_select_bd(const int *n0, const int *n1, const double *cor_threshold,
                      const int *first_count1, int *bounds)
{
    int n_bound = *n1 - *first_count1 + 1;
    if (n_bound < 1) return;
    int n_train = *n0 + *n1;
    double frac1 = (double)*n1 / (double)n_train;
    double class_norm = R_pow((1.0 - frac1) * (double)*n1, 0.5);

    // count0 = 0 is taken to reach the threshold without a test, so first_count1 has to be large
    // enough for that. With n0 = n1 = 4, first_count1 = 3 and threshold 0.4, count0 = 1 gives 0.5
    // and passes, 2 gives 0.26 and stops: bounds[0] = 1.
    bounds[0] = 0;
    for (;;) {
        if (bounds[0] + 1 > *n0) break;
        double r =
            oracle_calcorl(bounds[0] + 1, *first_count1, n_train, frac1, class_norm);
        if (r < *cor_threshold) break;
        bounds[0] = bounds[0] + 1;
    }
    for (int j = 1; j <= *n1 - *first_count1; j++) {
        // At a fixed count0 the correlation rises with the ones in class 1, so the bounds never
        // fall and each walk can resume where the last one ended.
        bounds[j] = bounds[j - 1];
        for (;;) {
            if (bounds[j] + 1 > *n0) break;
            double r = oracle_calcorl(bounds[j] + 1, *first_count1 + j, n_train, frac1,
                                      class_norm);
            if (r < *cor_threshold) break;
            bounds[j] = bounds[j] + 1;
        }
    }
}

double oracle_prob_lowcor_theta(const int *n0, const int *n1, const int *n_bound,
                                const int *bounds, const int *first_count1,
                                const int *last_count0, const double *alpha,
                                const double *theta)
{
    if (*theta == 0.0 || *theta == 1.0) return 1.0;
    double a = *alpha * *theta;
    double b = *alpha - a;
    // Rounding can bring a or b to 0 even for a theta inside (0, 1), and the log gamma of 0 is
    // infinite.
    if (a == 0.0 || b == 0.0) return 1.0;
    double K = Rf_lgammafn(*alpha) - Rf_lgammafn(a) - Rf_lgammafn(b);

    int s = *first_count1;
    double p1 =
        std::exp(Rf_lchoose(*n1, s) + Rf_lgammafn(s + a) +
                 Rf_lgammafn((double)(*n1 - s) + b) - Rf_lgammafn(*n1 + *alpha) + K);
    double p0 =
        std::exp(Rf_lgammafn(*n0 + b) + Rf_lgammafn(a) - Rf_lgammafn(*n0 + *alpha) + K);

    std::vector<double> cdf0(*last_count0 + 1);
    cdf0[0] = p0;
    for (int y = 0; y <= *last_count0 - 1; y++) {
        // Ratio of neighbouring beta-binomial terms. With n0 = 2 and a = b = 1 it keeps p0 at 1/3,
        // so cdf0 is 1/3, 2/3, 1.
        p0 = p0 * (y + a) / (y + 1) * (*n0 - y) / ((double)(*n0 - y - 1) + b);
        cdf0[y + 1] = cdf0[y] + p0;
    }

    double B = p1 * cdf0[bounds[0]];
    for (int i = 1; i <= *n_bound - 1; i++) {
        int k = s + i - 1;
        p1 = p1 * (k + a) / (k + 1) * (*n1 - k) / ((double)(*n1 - k - 1) + b);
        B = B + p1 * cdf0[bounds[i]];
    }
    // B holds the pairs at or above the threshold, and doubling it counts an equal tail of
    // opposite sign. With n0 = n1 = 4, a = b = 1, s = 3 and bounds 1 and 2, B = 0.2 * 0.4 + 0.2 *
    // 0.6 = 0.2 and the result is 0.6.
    return 1 - (B + B);
}

double oracle_prob_lowcor_alpha(const int *n_half, const int *n0, const int *n1,
                                const int *n_alpha, const int *n_bound, const int *bounds,
                                const int *first_count1, const int *last_count0,
                                const double *alpha, const double *theta_range)
{
    (void)n_alpha;
    if (*n_half < 1) return std::numeric_limits<double>::quiet_NaN();
    int m = 2 * *n_half;
    double lo = theta_range[0], hi = theta_range[1];
    double h = (hi - lo) / m;
    std::vector<double> grid(m + 1);
    for (int j = 0; j <= m; j++)
        grid[j] = j * h + lo;

    std::vector<double> f(m + 1);
    f[0] = oracle_prob_lowcor_theta(n0, n1, n_bound, bounds, first_count1, last_count0,
                                    alpha, &grid[0]);
    f[m] = oracle_prob_lowcor_theta(n0, n1, n_bound, bounds, first_count1, last_count0,
                                    alpha, &grid[m]);
    for (int j = 1; j <= m - 1; j += 2)
        f[j] = oracle_prob_lowcor_theta(n0, n1, n_bound, bounds, first_count1,
                                        last_count0, alpha, &grid[j]);
    for (int j = 2; j <= m - 2; j += 2)
        f[j] = oracle_prob_lowcor_theta(n0, n1, n_bound, bounds, first_count1,
                                        last_count0, alpha, &grid[j]);

    // Ends first, then odd, then even points: floating-point sums depend on the order, so another
    // order could change the last bits.
    double S = f[m] + f[0];
    for (int j = 1; j <= m - 1; j += 2)
        S = S + f[j] * 4;
    for (int j = 2; j <= m - 2; j += 2)
        S = S + 2 * f[j];
    return ((S * h) / 3) / (hi - lo);
}

void oracle_prob_lowcor(const int *n_half, const int *n0, const int *n1,
                        const int *n_alpha, const int *n_bound, const int *bounds,
                        const int *first_count1, const int *last_count0,
                        const double *alpha, const double *theta_range, double *prob_low)
{
    for (int i = 0; i < *n_alpha; i++)
        prob_low[i] =
            oracle_prob_lowcor_alpha(n_half, n0, n1, n_alpha, n_bound, bounds,
                                     first_count1, last_count0, &alpha[i], theta_range);
}
