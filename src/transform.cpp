/*
 * Change of variable of the unit interval.
 *
 * The odd-power transform, d = 2 order + 1,
 *
 *     T(x) = ((x - b)^d + b^d) / N,    N = (1 - b)^d + b^d,
 *
 * maps [0, 1] onto [0, 1], increasing, with T(0) = 0 and T(1) = 1. For
 * order >= 1 it is flat at the pivot b, chosen so that T(b) = centre:
 *
 *     b = 1 / ((1/centre - 1)^(1/d) + 1).
 *
 * Equally spaced points x then give theta = T(x) crowding around the centre,
 * which is how the prediction builds each feature's theta grid. With order 0
 * the transform is the identity.
 *
 * The inverse solves (x - b)^d = z with z = y N - b^d, taking the real odd
 * root of a negative z by symmetry so that R_pow only ever sees a base >= 0:
 *
 *     T^-1(y) = b + sign(z) |z|^(1/d),
 *
 * and the derivative is T'(x) = d (x - b)^(d - 1) / N.
 *
 * Every step is done in the order written below, with powers through R_pow
 * (real exponent) and R_pow_di (integer exponent); this fixes each result to
 * the last bit. Nothing is clamped: centre 0 gives b = 0 (1/centre is +Inf),
 * centre 1 gives b = 1, and a centre outside [0, 1] with order >= 1 gives a
 * NaN pivot and NaN results. x and y outside [0, 1] are evaluated as they
 * stand. An order whose power 2 order + 1 does not fit an int (order of 2^30
 * or more, or below -2^30) has no power to take: the result is NaN.
 */
#include <cstdint>
#include <limits>

#include <R_ext/Print.h>
#include "halvorquinte.h"
#include "r_math.h"

/* The odd power d = 2 order + 1, formed in 64 bits; 0, which no odd power
 * is, when it does not fit an int. */
static int odd_power(int order)
{
    std::int64_t d = 2 * (std::int64_t)order + 1;
    if (d > std::numeric_limits<int>::max() || d < std::numeric_limits<int>::min())
        return 0;
    return (int)d;
}

static const double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

/* The pivot b for the given centre and root exponent e = 1/d. */
static double pivot(double centre, double e)
{
    double r = R_pow((1.0 / centre) - 1.0, e);
    return 1.0 / (r + 1.0);
}

/* What the three functions share: d = 2 order + 1 (0 when it does not fit
 * an int), e = 1 / d, the pivot b and the powers B = b^d, C = (1 - b)^d. */
struct Power {
    int d;
    double e, b, B, C;
};

static Power power_of(double centre, int order)
{
    Power p = {odd_power(order), 0.0, 0.0, 0.0, 0.0};
    if (p.d == 0) return p;
    p.e = 1.0 / (double)p.d;
    p.b = pivot(centre, p.e);
    p.B = R_pow_di(p.b, p.d);
    p.C = R_pow_di(1.0 - p.b, p.d);
    return p;
}

double tfm_unif(double x, double centre, int order)
{
    const Power p = power_of(centre, order);
    if (p.d == 0) return NOT_A_NUMBER;
    double X = R_pow_di(x - p.b, p.d);
    return (X + p.B) / (p.C + p.B);
}

double tfm_unif_inv(double y, double centre, int order)
{
    const Power p = power_of(centre, order);
    if (p.d == 0) return NOT_A_NUMBER;
    double z = p.C * y + (y - 1.0) * p.B;
    /* z <= 0, and a NaN z, take the second branch: -z is then >= 0 (or NaN). */
    if (z > 0) return R_pow(z, p.e) + p.b;
    return p.b - R_pow(-z, p.e);
}

double tfm_unif_dir(double x, double centre, int order)
{
    const Power p = power_of(centre, order);
    if (p.d == 0) return NOT_A_NUMBER;
    double X = R_pow_di(x - p.b, p.d - 1);
    return ((double)p.d * X) / (p.B + p.C);
}

void tfm_unif2(const double *x, const double *centre, const int *order)
{
    Rprintf("%f\n", tfm_unif(x[0], centre[0], order[0]));
}

void tfm_unif_inv2(const double *y, const double *centre, const int *order)
{
    Rprintf("%f\n", tfm_unif_inv(y[0], centre[0], order[0]));
}

void tfm_unif_dir2(const double *x, const double *centre, const int *order)
{
    Rprintf("%f\n", tfm_unif_dir(x[0], centre[0], order[0]));
}
