/*
 * Log-space primitives: the log of a Bernoulli probability, the largest of
 * an array, and the log of a sum of exponentials.
 *
 * The prediction multiplies many probabilities, so it works with their logs
 * and adds probabilities through
 *
 *     log(sum_i exp(v_i)) = m + log(sum_i exp(v_i - m)),   m = max_i v_i,
 *
 * where factoring out the maximum keeps every exponential in (0, 1] and the
 * largest one exactly 1, so the sum neither overflows nor vanishes.
 *
 * These routines validate nothing; special values follow IEEE arithmetic and
 * the C library's exp and log. An empty array (count <= 0) is the log of an
 * empty sum: minus infinity, found without reading an element.
 */
#include <cmath>
#include <cstddef>
#include <limits>

#include "halvorquinte.h"

double bern(int y, double p)
{
    /* Every value other than 1 counts as a zero. */
    if (y == 1) return std::log(p);
    return std::log(1.0 - p);
}

double findmax(int count, const double *values)
{
    if (count <= 0) return -std::numeric_limits<double>::infinity();
    if (count == 1) return values[0];

    /* The strict comparison is false against NaN: a NaN first element is the
     * result, a NaN later on is passed over, and of equal elements the
     * earliest wins (-0.0 before +0.0 gives -0.0). */
    double m = values[0];
    for (std::ptrdiff_t i = 1; i < count; ++i)
        if (values[i] > m) m = values[i];
    return m;
}

double log_sum_exp(int count, const double *values)
{
    if (count <= 0) return -std::numeric_limits<double>::infinity();

    /* The maximum is not skipped in the sum: it contributes exp(0) = 1. With
     * every element minus infinity each difference is NaN, and so is the
     * result; with every element LOG_ZERO the differences are 0 and adding
     * log(count) to LOG_ZERO leaves it unchanged. */
    double m = findmax(count, values);
    double s = 0.0;
    for (std::ptrdiff_t i = 0; i < count; ++i)
        s = s + std::exp(values[i] - m);
    return std::log(s) + m;
}
