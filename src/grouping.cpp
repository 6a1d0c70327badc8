/*
 * The grouping of the features by their counts, which training and the R
 * code's memory estimate share (the .Call entry hq_group_counts gives the
 * R code its sizes); engine.h states the numbering (FeatureGroups).
 *
 * Everything a feature contributes is a function of its two counts and its
 * observed sizes, and the grid of its pooled count and sizes alone. So the
 * features are ordered by (size, pooled count, count0, index) with stable
 * counting sorts, linear in the features and the range of the counts (a
 * comparison sort when the counts spread wider than twice the features; the
 * sizes, when values are missing, ranked by a sort of their distinct
 * values). Each distinct pooled count of one size is a group, which builds
 * one grid; each distinct (size, count0, count1) is a pair, which forms its
 * theta sums once. Per group, the distinct numbers of ones and of zeros
 * among its pairs, and each pair's slots in them, let training take each
 * lgamma value once per distinct argument.
 */
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include <Rinternals.h>

#include "args.h"
#include "calls.h"
#include "engine.h"
#include "grouping.h"

namespace engine
{

static std::int64_t pooled_count(const int *count0, const int *count1, std::ptrdiff_t i)
{
    return (std::int64_t)count1[i] + count0[i];
}

/* The features of from into to, stably ordered by key(i), each key in
 * [lo, lo + n_key): a counting sort, each feature placed after those of
 * smaller keys and after the earlier features of its own key. */
template <class Key>
static void counting_sort(const std::vector<int> &from, std::vector<int> &to,
                          std::int64_t lo, std::ptrdiff_t n_key, Key key)
{
    std::vector<std::ptrdiff_t> start(n_key + 1, 0);
    for (int i : from)
        ++start[key(i) - lo + 1];
    for (std::ptrdiff_t k = 0; k < n_key; ++k)
        start[k + 1] += start[k];
    for (int i : from)
        to[start[key(i) - lo]++] = i;
}

/* Keys spread wider than this over the features are sorted by comparison:
 * a counting sort would take more buckets than it saves. */
static std::int64_t widest_counting_range(std::ptrdiff_t n_feature)
{
    return 2 * (std::int64_t)n_feature + 65536;
}

/* The features in increasing order of size rank (null: one size), pooled
 * count, count0, then index: stable counting sorts (by count0, by pooled
 * count, then by size), each linear in the features and the range of the
 * keys. */
static void sort_features(std::ptrdiff_t n_feature, const int *count0, const int *count1,
                          const int *size_rank, std::ptrdiff_t n_size,
                          std::vector<int> &order)
{
    order.resize(n_feature);
    for (std::ptrdiff_t i = 0; i < n_feature; ++i)
        order[i] = (int)i;
    if (n_feature < 2) return;
    std::int64_t lo0 = count0[0], hi0 = count0[0];
    std::int64_t lo = pooled_count(count0, count1, 0), hi = lo;
    for (std::ptrdiff_t i = 1; i < n_feature; ++i) {
        lo0 = std::min<std::int64_t>(lo0, count0[i]);
        hi0 = std::max<std::int64_t>(hi0, count0[i]);
        lo = std::min(lo, pooled_count(count0, count1, i));
        hi = std::max(hi, pooled_count(count0, count1, i));
    }
    const std::int64_t widest = widest_counting_range(n_feature);
    if (hi0 - lo0 >= widest || hi - lo >= widest) {
        std::sort(order.begin(), order.end(), [count0, count1, size_rank](int i, int j) {
            if (size_rank != nullptr && size_rank[i] != size_rank[j])
                return size_rank[i] < size_rank[j];
            std::int64_t si = pooled_count(count0, count1, i);
            std::int64_t sj = pooled_count(count0, count1, j);
            if (si != sj) return si < sj;
            if (count0[i] != count0[j]) return count0[i] < count0[j];
            return i < j;
        });
        return;
    }
    std::vector<int> by_count0(n_feature);
    counting_sort(order, by_count0, lo0, (std::ptrdiff_t)(hi0 - lo0 + 1),
                  [count0](int i) { return (std::int64_t)count0[i]; });
    counting_sort(by_count0, order, lo, (std::ptrdiff_t)(hi - lo + 1),
                  [count0, count1](int i) { return pooled_count(count0, count1, i); });
    if (size_rank == nullptr) return;
    std::vector<int> by_pooled(order);
    counting_sort(by_pooled, order, 0, n_size,
                  [size_rank](int i) { return (std::int64_t)size_rank[i]; });
}

/* The observed sizes of the features: per feature the rank of its (n0_j,
 * n1_j) among the distinct sizes, in increasing order of n0_j, then n1_j,
 * and the distinct sizes with their numbers of features into fg. Without
 * sizes, one size (n0, n1) of every feature and no ranks. */
static void rank_sizes(const TrainInput &in, std::ptrdiff_t n_feature, FeatureGroups &fg,
                       std::vector<int> &size_rank)
{
    fg.size_n0.clear();
    fg.size_n1.clear();
    fg.size_features.clear();
    size_rank.clear();
    if (in.n0_feature == nullptr || in.n1_feature == nullptr) {
        fg.size_n0.push_back(in.n0);
        fg.size_n1.push_back(in.n1);
        fg.size_features.push_back((int)n_feature);
        return;
    }
    typedef std::pair<int, int> Size;
    std::vector<Size> sizes(n_feature);
    for (std::ptrdiff_t i = 0; i < n_feature; ++i)
        sizes[i] = Size(in.n0_feature[i], in.n1_feature[i]);
    std::vector<Size> distinct(sizes);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    size_rank.resize(n_feature);
    fg.size_features.assign(distinct.size(), 0);
    for (std::ptrdiff_t i = 0; i < n_feature; ++i) {
        size_rank[i] =
            (int)(std::lower_bound(distinct.begin(), distinct.end(), sizes[i]) -
                  distinct.begin());
        ++fg.size_features[size_rank[i]];
    }
    for (const Size &z : distinct) {
        fg.size_n0.push_back(z.first);
        fg.size_n1.push_back(z.second);
    }
}

/* The features sorted by size, pooled count, count0, then index, numbered
 * into pairs and groups. */
static void number_pairs(const TrainInput &in, std::ptrdiff_t n_feature,
                         FeatureGroups &fg)
{
    const int *count0 = in.count0, *count1 = in.count1;
    std::vector<int> size_rank;
    rank_sizes(in, n_feature, fg, size_rank);
    const int *rank = size_rank.empty() ? nullptr : size_rank.data();
    fg.n_feature = n_feature;
    sort_features(n_feature, count0, count1, rank, (std::ptrdiff_t)fg.size_n0.size(),
                  fg.feature_order);
    fg.pair_of.resize(n_feature);
    fg.pair_first.clear();
    fg.group_begin.clear();
    fg.group_n0.clear();
    fg.group_n1.clear();
    fg.group_of_pair.clear();
    fg.pair_count0.clear();
    fg.pair_count1.clear();
    for (std::ptrdiff_t k = 0; k < n_feature; ++k) {
        int i = fg.feature_order[k], prev = k > 0 ? fg.feature_order[k - 1] : -1;
        bool new_group =
            prev < 0 ||
            pooled_count(count0, count1, i) != pooled_count(count0, count1, prev) ||
            (rank != nullptr && rank[i] != rank[prev]);
        if (new_group) {
            int r = rank != nullptr ? rank[i] : 0;
            fg.group_begin.push_back((int)fg.pair_first.size());
            fg.group_n0.push_back(fg.size_n0[r]);
            fg.group_n1.push_back(fg.size_n1[r]);
        }
        if (new_group || count0[i] != count0[prev]) {
            fg.pair_first.push_back((int)k);
            fg.pair_count0.push_back(count0[i]);
            fg.pair_count1.push_back(count1[i]);
            fg.group_of_pair.push_back((int)fg.group_begin.size() - 1);
        }
        fg.pair_of[i] = (int)fg.pair_first.size() - 1;
    }
    fg.n_pair = (std::ptrdiff_t)fg.pair_first.size();
    fg.n_group = (std::ptrdiff_t)fg.group_begin.size();
    fg.pair_first.push_back((int)n_feature);
    fg.group_begin.push_back((int)fg.n_pair);
}

void distinct_counts_of(const FeatureGroups &fg, const int *groups,
                        std::ptrdiff_t n_groups, std::vector<int> &ones,
                        std::vector<int> &zeros, std::vector<int> &slots)
{
    const int ob = (int)ones.size(), zb = (int)zeros.size();
    for (std::ptrdiff_t j = 0; j < n_groups; ++j) {
        const int g = groups[j], n0 = fg.group_n0[g], n1 = fg.group_n1[g];
        for (std::ptrdiff_t p = fg.group_begin[g]; p < fg.group_begin[g + 1]; ++p) {
            ones.push_back(fg.pair_count0[p]);
            ones.push_back(fg.pair_count1[p]);
            zeros.push_back(zeros_of(n0, fg.pair_count0[p]));
            zeros.push_back(zeros_of(n1, fg.pair_count1[p]));
        }
    }
    std::sort(ones.begin() + ob, ones.end());
    ones.erase(std::unique(ones.begin() + ob, ones.end()), ones.end());
    std::sort(zeros.begin() + zb, zeros.end());
    zeros.erase(std::unique(zeros.begin() + zb, zeros.end()), zeros.end());
    const int oe = (int)ones.size(), ze = (int)zeros.size();
    for (std::ptrdiff_t j = 0; j < n_groups; ++j) {
        const int g = groups[j], n0 = fg.group_n0[g], n1 = fg.group_n1[g];
        for (std::ptrdiff_t p = fg.group_begin[g]; p < fg.group_begin[g + 1]; ++p) {
            const int c0 = fg.pair_count0[p], c1 = fg.pair_count1[p];
            slots[4 * p] = slot_of(ones, ob, oe, c1);
            slots[4 * p + 1] = slot_of(ones, ob, oe, c0);
            slots[4 * p + 2] = slot_of(zeros, zb, ze, zeros_of(n0, c0));
            slots[4 * p + 3] = slot_of(zeros, zb, ze, zeros_of(n1, c1));
        }
    }
}

/* Per group, the distinct numbers of ones and of zeros and each pair's
 * slots in them. */
static void distinct_counts(FeatureGroups &fg)
{
    fg.ones.clear();
    fg.zeros.clear();
    fg.ones_begin.assign(fg.n_group + 1, 0);
    fg.zeros_begin.assign(fg.n_group + 1, 0);
    fg.slots.assign(4 * fg.n_pair, 0);
    for (std::ptrdiff_t g = 0; g < fg.n_group; ++g) {
        fg.ones_begin[g] = (int)fg.ones.size();
        fg.zeros_begin[g] = (int)fg.zeros.size();
        const int group = (int)g;
        distinct_counts_of(fg, &group, 1, fg.ones, fg.zeros, fg.slots);
    }
    fg.ones_begin[fg.n_group] = (int)fg.ones.size();
    fg.zeros_begin[fg.n_group] = (int)fg.zeros.size();
}

static std::ptrdiff_t features_of(int n_feature)
{
    return n_feature > 0 ? n_feature : 0;
}

void group_features(const TrainInput &in, FeatureGroups &fg)
{
    number_pairs(in, features_of(in.n_feature), fg);
    distinct_counts(fg);
}

bool summarise_groups(const TrainInput &in, int *pair_of, GroupSummary &sum)
{
    try {
        FeatureGroups fg;
        number_pairs(in, features_of(in.n_feature), fg);
        std::copy(fg.pair_of.begin(), fg.pair_of.end(), pair_of);
        sum.n_pair = fg.n_pair;
        sum.max_group_pairs = 0;
        for (std::ptrdiff_t g = 0; g < fg.n_group; ++g)
            sum.max_group_pairs = std::max(sum.max_group_pairs, fg.pairs_of_group(g));
        sum.n_size = fg.n_feature > 0 ? (std::ptrdiff_t)fg.size_n0.size() : 0;
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

} // namespace engine

SEXP hq_group_counts(SEXP count0, SEXP count1, SEXP n0_feature, SEXP n1_feature)
{
    args::need_type(count0, INTSXP, "count0", "an integer vector");
    args::need_type(count1, INTSXP, "count1", "an integer vector");
    R_xlen_t nf = XLENGTH(count0);
    if (nf > INT_MAX) Rf_error("'count0' must have at most %d features", INT_MAX);
    if (XLENGTH(count1) != nf) Rf_error("'count1' must have the length of 'count0'");
    if ((n0_feature == R_NilValue) != (n1_feature == R_NilValue))
        Rf_error("'n0_feature' and 'n1_feature' must both be NULL or both be given");
    if (n0_feature != R_NilValue) {
        args::need_type(n0_feature, INTSXP, "n0_feature", "an integer vector or NULL");
        args::need_type(n1_feature, INTSXP, "n1_feature", "an integer vector or NULL");
        if (XLENGTH(n0_feature) != nf || XLENGTH(n1_feature) != nf)
            Rf_error("'n0_feature' and 'n1_feature' must have the length of 'count0'");
    }
    static const char *const names[] = {"pair_of", "n_pair", "max_group_pairs", "n_size"};
    SEXP res = PROTECT(Rf_allocVector(VECSXP, 4));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, 4));
    for (int k = 0; k < 4; ++k)
        SET_STRING_ELT(nm, k, Rf_mkChar(names[k]));
    Rf_setAttrib(res, R_NamesSymbol, nm);
    SET_VECTOR_ELT(res, 0, Rf_allocVector(INTSXP, nf));
    engine::TrainInput in = {};
    in.n_feature = (int)nf;
    in.count0 = INTEGER(count0);
    in.count1 = INTEGER(count1);
    if (n0_feature != R_NilValue) {
        in.n0_feature = INTEGER(n0_feature);
        in.n1_feature = INTEGER(n1_feature);
    }
    engine::GroupSummary sum;
    if (!engine::summarise_groups(in, INTEGER(VECTOR_ELT(res, 0)), sum)) {
        UNPROTECT(2);
        Rf_error("not enough memory for the grouping of the features");
    }
    SET_VECTOR_ELT(res, 1, Rf_ScalarReal((double)sum.n_pair));
    SET_VECTOR_ELT(res, 2, Rf_ScalarReal((double)sum.max_group_pairs));
    SET_VECTOR_ELT(res, 3, Rf_ScalarReal((double)sum.n_size));
    UNPROTECT(2);
    return res;
}
