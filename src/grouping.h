/*
 * The helpers that the grouping (grouping.cpp) and training
 * (train.cpp) share.
 */
#ifndef HQ_GROUPING_H
#define HQ_GROUPING_H

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "engine.h"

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

/* The distinct numbers of ones and of zeros among the pairs of the groups
 * groups[0 .. n_groups), appended sorted to ones and zeros, and each of
 * their pairs' four slots in them (counted from the first appended) into
 * slots[4 p .. 4 p + 3]: ones1, ones0, zeros0, zeros1, the order of the
 * lgamma terms of urn1. */
void distinct_counts_of(const FeatureGroups &fg, const int *groups,
                        std::ptrdiff_t n_groups, std::vector<int> &ones,
                        std::vector<int> &zeros, std::vector<int> &slots);

} // namespace engine

#endif /* HQ_GROUPING_H */
