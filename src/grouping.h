/*
 * Two small helpers that the grouping (grouping.cpp) and training
 * (train.cpp) share.
 */
#ifndef HQ_GROUPING_H
#define HQ_GROUPING_H

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace engine
{

/* The number of zeros n - count of a feature among the n cases of a class,
 * formed in 64 bits; a difference past the int range, which no count within
 * 0..n gives, is taken as the nearest int. */
inline int zeros_of(int n, int count)
{
    std::int64_t zeros = (std::int64_t)n - count;
    if (zeros > INT_MAX) return INT_MAX;
    if (zeros < INT_MIN) return INT_MIN;
    return (int)zeros;
}

/* Where value stands in the sorted values[begin, end) that hold it, counted
 * from begin. */
inline int slot_of(const std::vector<int> &values, int begin, int end, int value)
{
    return (int)(std::lower_bound(values.begin() + begin, values.begin() + end, value) -
                 (values.begin() + begin));
}

} // namespace engine

#endif /* HQ_GROUPING_H */
