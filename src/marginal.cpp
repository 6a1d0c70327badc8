/*
 * The two-class beta-binomial log marginal of one feature (urn1), as the
 * .C entries and the tests take it; training (train.cpp) forms the same
 * terms with each lgamma value taken once per distinct argument.
 *
 * The model. For a binary feature, each class c has its own probability of a
 * one, with prior Beta(a, b), a = alpha theta, b = (1 - theta) alpha. A
 * sequence of n values with s ones and f zeros then has the marginal
 * probability B(s + a, f + b) / B(a, b); with a + b = alpha, its log is
 *
 *     lgamma(s + a) + lgamma(f + b) - lgamma(a) - lgamma(b)
 *         + lgamma(alpha) - lgamma(n + alpha).
 *
 * urn1 returns the sum over both classes of the theta-dependent part; the
 * rest, 2 lgamma(alpha) - lgamma(n0 + alpha) - lgamma(n1 + alpha), is the
 * same for every feature and grid point and is added once per alpha point.
 *
 * Missing values. A value missing at random given the class leaves the
 * feature's marginal that of its observed values: n0_j, n1_j, the cases of
 * each class where feature j is observed, take the place of n0, n1 in its
 * marginal (zeros n_c_j - count_c, the constant 2 lgamma(alpha) -
 * lgamma(n0_j + alpha) - lgamma(n1_j + alpha)), in its grid's centre
 * (count0 + count1) / (n0_j + n1_j) and in its predictive probabilities
 * (count_c + alpha theta) / (n_c_j + alpha). Features of one observed size
 * share the constant, which is then added once per size.
 * At theta exactly 0 (or 1) one of a, b is 0, a pole of lgamma; urn1 returns
 * the limit there, and LOG_ZERO when the counts cannot occur.
 */
#include "halvorquinte.h"
#include "r_math.h"

double urn1(double alpha, double theta, int ones0, int zeros0, int ones1, int zeros1)
{
    if (theta == 0.0) {
        /* Beta(0, alpha): every value is a zero. */
        if (ones0 != 0 || ones1 != 0) return LOG_ZERO;
        double g = Rf_lgammafn(alpha);
        return Rf_lgammafn((double)zeros0 + alpha) + Rf_lgammafn((double)zeros1 + alpha) -
               (g + g);
    }
    if (theta == 1.0) {
        /* Beta(alpha, 0): every value is a one. */
        if (zeros0 != 0 || zeros1 != 0) return LOG_ZERO;
        double g = Rf_lgammafn(alpha);
        return Rf_lgammafn((double)ones0 + alpha) + Rf_lgammafn((double)ones1 + alpha) -
               (g + g);
    }

    double a = alpha * theta;
    double b = (1.0 - theta) * alpha;
    double ga = Rf_lgammafn(a);
    double gb = Rf_lgammafn(b);
    return Rf_lgammafn((double)ones1 + a) + Rf_lgammafn((double)ones0 + a) +
           Rf_lgammafn((double)zeros0 + b) + Rf_lgammafn((double)zeros1 + b) - (ga + ga) -
           (gb + gb);
}
