/* Training and scoring with missing values against the literal
 * transcription. A feature observed in n0_j, n1_j of the training cases has
 * the marginal of those cases alone: its theta sums in the fitted state
 * equal, bit for bit, those that the transcription forms for a one-feature
 * problem of class sizes n0_j, n1_j; the posterior of alpha adds them to
 * the constants of the sizes summed in their stated order. A missing value
 * of a new case adds the feature's training theta sum to both classes:
 * each case's link is near the exact sum of those terms, and equal for
 * dense newdata of ints and doubles, sparse newdata and any number of
 * threads. With every feature at the full class sizes the state is that
 * of a fit without sizes, bit for bit. */
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine.h"
#include "engine_state.h"
#include "halvorquinte.h"
#include "oracle_predict.h"
#include "r_math.h"

namespace
{

/* A training problem with observed sizes, and test cases holding ones,
 * zeros and missing values (2 for a missing value). */
struct Problem {
    int n0, n1, n_alpha, n_half, order;
    std::vector<int> count0, count1, size0, size1;
    std::vector<double> alpha, log_prior, theta_range;
    int n_test;
    std::vector<int> x; /* cases x features, cases fastest */
};

Problem random_problem(std::mt19937_64 &rng)
{
    Problem p;
    auto below = [&rng](int n) { return (int)(rng() % (unsigned)n); };
    int nf = 20 + below(50);
    p.n0 = 3 + below(15);
    p.n1 = 3 + below(15);
    p.n_alpha = 1 + below(5);
    p.n_half = 2 + below(5);
    p.order = below(3);
    p.theta_range =
        below(2) == 0 ? std::vector<double>{0.0, 1.0} : std::vector<double>{0.05, 0.9};
    for (int a = 0; a < p.n_alpha; ++a) {
        p.alpha.push_back(std::exp(std::log(0.2) + (double)below(1000) / 1000.0 * 8.0));
        p.log_prior.push_back((double)below(100) / 50.0 - 1.0);
    }
    std::sort(p.alpha.begin(), p.alpha.end());
    p.alpha.erase(std::unique(p.alpha.begin(), p.alpha.end()), p.alpha.end());
    p.n_alpha = (int)p.alpha.size();
    p.log_prior.resize(p.n_alpha);
    /* Few distinct sizes, so that sizes share pairs and groups; now and
     * then a feature observed in no case of a class, or in none at all. */
    for (int i = 0; i < nf; ++i) {
        int s0 = std::max(0, p.n0 - below(3)), s1 = std::max(0, p.n1 - below(3));
        if (below(15) == 0) s0 = 0;
        if (below(25) == 0) s0 = s1 = 0;
        p.size0.push_back(s0);
        p.size1.push_back(s1);
        int pooled = below(4);
        p.count0.push_back(std::min(s0, pooled == 3 ? s0 : below(s0 + 1)));
        p.count1.push_back(std::min(s1, pooled == 3 ? 0 : below(s1 + 1)));
    }
    p.n_test = 1 + below(40);
    for (int k = 0; k < p.n_test * nf; ++k)
        p.x.push_back(below(10) < 2 ? 2 : below(3) == 0 ? 1 : 0);
    return p;
}

using engine_test::same_vector;
using engine_test::State;
using engine_test::train;

engine::TrainInput input_of(const Problem &p, bool with_sizes)
{
    engine::TrainInput in;
    in.n_feature = (int)p.count0.size();
    in.n0 = p.n0;
    in.n1 = p.n1;
    in.count0 = p.count0.data();
    in.count1 = p.count1.data();
    in.n_alpha = p.n_alpha;
    in.alpha = p.alpha.data();
    in.log_prior = p.log_prior.data();
    in.theta_range = p.theta_range.data();
    in.n_half = p.n_half;
    in.n_theta = 2 * p.n_half + 1;
    in.order = p.order;
    in.n0_feature = with_sizes ? p.size0.data() : nullptr;
    in.n1_feature = with_sizes ? p.size1.data() : nullptr;
    return in;
}

double log_weight(long l, long n_theta)
{
    if (l == 0 || l == n_theta - 1) return 0.0;
    return (l % 2 + 1) * M_LN2;
}

/* The transcription's theta sums of feature i alone, at its observed
 * sizes: pair_sums (n_alpha) and test_sums (x, c, a). */
struct FeatureSums {
    std::vector<double> train, test;
};

FeatureSums transcription_sums(const Problem &p, int i)
{
    PredictInput one;
    one.n_feature = 1;
    one.n_test = 0;
    one.n0 = p.size0[i];
    one.n1 = p.size1[i];
    one.n_alpha = p.n_alpha;
    one.n_half = p.n_half;
    one.n_theta = 2 * p.n_half + 1;
    one.order = p.order;
    one.count0 = {p.count0[i]};
    one.count1 = {p.count1[i]};
    one.theta_range = p.theta_range;
    one.log_prior_alpha = p.log_prior;
    one.alpha = p.alpha;
    PredictOutput o = run_predict(oracle_predict_int, one);
    const long na = p.n_alpha, nt = one.n_theta;
    FeatureSums f;
    f.train.resize(na);
    f.test.resize(4 * na);
    std::vector<double> terms(nt);
    for (long a = 0; a < na; ++a) {
        for (long l = 0; l < nt; ++l)
            terms[l] = o.log_integrand[a * nt + l] + log_weight(l, nt);
        f.train[a] = log_sum_exp((int)nt, terms.data());
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 2; ++c) {
                const std::vector<double> &pred = c == 0 ? o.pred_one0 : o.pred_one1;
                for (long l = 0; l < nt; ++l)
                    terms[l] = bern(x, pred[a * nt + l]) + o.log_integrand[a * nt + l] +
                               log_weight(l, nt);
                f.test[(x * 2 + c) * na + a] = log_sum_exp((int)nt, terms.data());
            }
    }
    return f;
}

/* The constants of the marginals summed as training states it: per
 * distinct size in increasing (n0_j, n1_j), its features times its
 * constant, from the first size's product on. */
std::vector<double> stated_const_sum(const Problem &p)
{
    std::vector<std::pair<int, int>> sizes;
    for (std::size_t i = 0; i < p.size0.size(); ++i)
        sizes.push_back({p.size0[i], p.size1[i]});
    std::vector<std::pair<int, int>> distinct(sizes);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<double> sum(p.n_alpha);
    for (int a = 0; a < p.n_alpha; ++a) {
        double al = p.alpha[a];
        for (std::size_t k = 0; k < distinct.size(); ++k) {
            double m = (double)std::count(sizes.begin(), sizes.end(), distinct[k]);
            double g = Rf_lgammafn(al);
            double c = (g + g) - Rf_lgammafn((double)distinct[k].first + al) -
                       Rf_lgammafn((double)distinct[k].second + al);
            sum[a] = k == 0 ? m * c : sum[a] + m * c;
        }
    }
    return sum;
}

const engine::RunControl RUNS[] = {{1, false, 1.0}, {3, false, 1.0}, {2, false, 1e-12}};

/* The state against the transcription, feature by feature. */
void expect_state_of_sizes(const Problem &p, const State &s)
{
    ASSERT_EQ(s.status, engine::Status::done);
    const long nf = (long)p.count0.size(), na = p.n_alpha;
    /* Features share a pair exactly when their counts and sizes agree. */
    for (long i = 0; i < nf; ++i)
        for (long j = 0; j < nf; ++j) {
            bool same = p.count0[i] == p.count0[j] && p.count1[i] == p.count1[j] &&
                        p.size0[i] == p.size0[j] && p.size1[i] == p.size1[j];
            ASSERT_EQ(same, s.pair_of[i] == s.pair_of[j]) << i << " " << j;
        }
    std::vector<double> const_sum = stated_const_sum(p), post(na);
    for (long a = 0; a < na; ++a) {
        ASSERT_TRUE(same_double(s.const_sum[a], const_sum[a])) << "const_sum " << a;
        ASSERT_TRUE(same_double(s.joint_start[a], const_sum[a] + p.log_prior[a]));
        post[a] = s.joint_start[a];
    }
    for (long i = 0; i < nf; ++i) {
        const long q = s.pair_of[i];
        if (p.size0[i] + p.size1[i] == 0) {
            /* Observed in no case: its marginal is 1, so its theta sum is the
             * same at every alpha to the rounding of the log-gamma terms
             * that cancel in it, and the feature leaves the posterior of
             * alpha as it is. */
            for (long a = 1; a < na; ++a)
                ASSERT_NEAR(s.pair_sums[q * na + a], s.pair_sums[q * na],
                            1e-12 * (1.0 + std::fabs(s.pair_sums[q * na])));
        } else {
            FeatureSums f = transcription_sums(p, (int)i);
            for (long a = 0; a < na; ++a) {
                ASSERT_TRUE(same_double(s.pair_sums[q * na + a], f.train[a]))
                    << "pair_sums of feature " << i << " at " << a;
                for (long e = 0; e < 4; ++e)
                    ASSERT_TRUE(same_double(s.test_sums[(q * 4 + e) * na + a],
                                            f.test[e * na + a]))
                        << "test_sums of feature " << i << " at " << e << ", " << a;
            }
        }
        for (long a = 0; a < na; ++a)
            post[a] = post[a] + s.pair_sums[q * na + a];
    }
    double h = log_sum_exp((int)na, post.data());
    ASSERT_TRUE(same_double(s.log_norm, h));
    for (long a = 0; a < na; ++a)
        ASSERT_TRUE(same_double(s.log_post[a], post[a] - h)) << "log_post " << a;
    for (long q = 0; q < s.n_pair; ++q)
        for (long c = 0; c < 2; ++c)
            for (long a = 0; a < na; ++a)
                ASSERT_TRUE(same_double(s.na_diff[(q * 2 + c) * na + a],
                                        s.pair_sums[q * na + a] -
                                            s.test_sums[(q * 4 + c) * na + a]))
                    << "na_diff " << q;
}

TEST(EngineMissing, EachFeatureIsTheTranscriptionOnItsObservedCases)
{
    std::mt19937_64 rng(2024);
    for (int k = 0; k < 40; ++k) {
        Problem p = random_problem(rng);
        SCOPED_TRACE(testing::Message() << "case " << k << ": " << p.count0.size()
                                        << " features, n0 " << p.n0 << " n1 " << p.n1);
        engine::TrainInput in = input_of(p, true);
        State first = train(in, RUNS[0]);
        ASSERT_NO_FATAL_FAILURE(expect_state_of_sizes(p, first));
        for (const engine::RunControl &run : RUNS) {
            State again = train(in, run);
            ASSERT_TRUE(same_vector(again.log_post, first.log_post) &&
                        same_vector(again.test_sums, first.test_sums) &&
                        same_vector(again.base, first.base) &&
                        same_vector(again.na_diff, first.na_diff) &&
                        again.pair_of == first.pair_of)
                << "threads " << run.threads;
        }
    }
}

/* Groups of different observed sizes whose grids meet: a pooled count of 0
 * (centre 0) at many sizes, the centre 1/5 of (1, 1) of (5, 5), (2, 2) and
 * (3, 1) of (10, 10) and (4, 4) of (20, 20), and the centre 1 of features
 * all ones, beside groups of grids of their own and a feature observed in
 * no case. Their lgamma values are taken once per cluster of groups; every
 * theta sum is still the transcription's for the feature alone, on ranges
 * whose ends are theta 0 and 1 and on others, for every transform order,
 * on one thread and several. */
TEST(EngineMissing, GroupsOfOneGridAreTheTranscription)
{
    const int sizes[][4] = {
        /* n0_j, n1_j, count0, count1 */
        {10, 10, 0, 0}, {9, 10, 0, 0},    {10, 8, 0, 0},  {7, 3, 0, 0},   {9, 10, 0, 0},
        {5, 5, 1, 1},   {10, 10, 2, 2},   {10, 10, 3, 1}, {20, 20, 4, 4}, {10, 10, 1, 3},
        {20, 20, 5, 3}, {10, 10, 10, 10}, {4, 6, 4, 6},   {0, 0, 0, 0},   {9, 10, 2, 5},
        {10, 8, 3, 3},  {10, 10, 0, 0},   {3, 3, 1, 2}};
    for (int order = 0; order < 3; ++order)
        for (int range = 0; range < 2; ++range) {
            Problem p;
            p.n0 = 20;
            p.n1 = 20;
            p.n_half = 4;
            p.order = order;
            p.alpha = {0.5, 3.0, 40.0};
            p.log_prior = {0.0, -0.5, 0.25};
            p.n_alpha = 3;
            p.theta_range = range == 0 ? std::vector<double>{0.0, 1.0}
                                       : std::vector<double>{0.02, 0.95};
            for (const int *f : sizes) {
                p.size0.push_back(f[0]);
                p.size1.push_back(f[1]);
                p.count0.push_back(f[2]);
                p.count1.push_back(f[3]);
            }
            p.n_test = 0;
            SCOPED_TRACE(testing::Message() << "order " << order << " range " << range);
            engine::TrainInput in = input_of(p, true);
            State first = train(in, RUNS[0]);
            ASSERT_NO_FATAL_FAILURE(expect_state_of_sizes(p, first));
            for (const engine::RunControl &run : RUNS) {
                State again = train(in, run);
                ASSERT_TRUE(same_vector(again.pair_sums, first.pair_sums) &&
                            same_vector(again.test_sums, first.test_sums) &&
                            same_vector(again.log_post, first.log_post))
                    << "threads " << run.threads;
            }
        }
}

/* Sizes that are all the class sizes give the state of a fit without
 * sizes, bit for bit. */
TEST(EngineMissing, FullSizesAreTheFitWithoutSizes)
{
    std::mt19937_64 rng(7);
    for (int k = 0; k < 20; ++k) {
        Problem p = random_problem(rng);
        std::fill(p.size0.begin(), p.size0.end(), p.n0);
        std::fill(p.size1.begin(), p.size1.end(), p.n1);
        for (std::size_t i = 0; i < p.count0.size(); ++i) {
            p.count0[i] = std::min(p.count0[i], p.n0);
            p.count1[i] = std::min(p.count1[i], p.n1);
        }
        State with = train(input_of(p, true), RUNS[0]);
        State without = train(input_of(p, false), RUNS[1]);
        ASSERT_EQ(with.status, engine::Status::done);
        EXPECT_TRUE(same_vector(with.log_post, without.log_post) &&
                    same_vector(with.joint_start, without.joint_start) &&
                    same_vector(with.const_sum, without.const_sum) &&
                    same_vector(with.test_sums, without.test_sums) &&
                    same_vector(with.pair_sums, without.pair_sums) &&
                    same_vector(with.base, without.base) &&
                    same_vector(with.one_diff, without.one_diff) &&
                    same_vector(with.na_diff, without.na_diff) &&
                    with.pair_of == without.pair_of &&
                    same_double(with.log_step, without.log_step) &&
                    same_double(with.log_norm, without.log_norm))
            << "case " << k;
    }
}

struct Scores {
    std::vector<double> prob1, prob0, link;
    engine::Status status;
};

engine::Status run_score(const engine::ScoreModel &m, const engine::DenseCases &cases,
                         engine::RunControl run, const engine::ScoreOutput &out)
{
    return engine::score_dense(m, cases, run, out);
}

engine::Status run_score(const engine::ScoreModel &m, const engine::SparseCases &cases,
                         engine::RunControl run, const engine::ScoreOutput &out)
{
    return engine::score_sparse(m, cases, run, out);
}

template <class Cases>
Scores score(const engine::ScoreModel &m, const Cases &cases, engine::RunControl run)
{
    Scores r;
    r.prob1.assign(cases.n_test, predict_sentinel);
    r.prob0.assign(cases.n_test, predict_sentinel);
    r.link.assign(cases.n_test, predict_sentinel);
    engine::ScoreOutput out = {r.prob1.data(), r.prob0.data(), r.link.data()};
    r.status = run_score(m, cases, run, out);
    return r;
}

bool same_scores(const Scores &a, const Scores &b)
{
    return a.status == b.status && same_vector(a.prob1, b.prob1) &&
           same_vector(a.prob0, b.prob0) && same_vector(a.link, b.link);
}

/* A missing value adds its feature's training theta sum to both classes:
 * each case's link near the sum of its terms in extended precision, and the
 * same bits from every form of newdata and on any number of threads. */
TEST(EngineMissing, AMissingValueAddsTheTrainingSum)
{
    std::mt19937_64 rng(99);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int k = 0; k < 30; ++k) {
        Problem p = random_problem(rng);
        const long nf = (long)p.count0.size(), nt = p.n_test, na = p.n_alpha;
        State s = train(input_of(p, true), RUNS[0]);
        ASSERT_EQ(s.status, engine::Status::done);
        engine::ScoreModel m;
        m.n_alpha = p.n_alpha;
        m.n_feature = nf;
        m.n0 = p.n0;
        m.n1 = p.n1;
        m.base = s.base.data();
        m.one_diff = s.one_diff.data();
        m.pair_of = s.pair_of.data();
        m.na_diff = s.na_diff.data();

        std::vector<int> ints(p.x);
        std::vector<double> doubles(p.x.size());
        std::vector<int> col_ptr(1, 0), row_idx;
        std::vector<double> values;
        for (std::size_t e = 0; e < p.x.size(); ++e) {
            ints[e] = p.x[e] == 2 ? INT_MIN : p.x[e];
            doubles[e] = p.x[e] == 2 ? nan : (double)p.x[e];
        }
        for (long i = 0; i < nf; ++i) {
            for (long t = 0; t < nt; ++t) {
                int v = p.x[i * nt + t];
                if (v == 0) continue;
                row_idx.push_back((int)t);
                values.push_back(v == 2 ? nan : 1.0);
            }
            col_ptr.push_back((int)row_idx.size());
        }
        engine::DenseCases dense_i = {ints.data(), nullptr, nt, nf, 1, nt, true};
        engine::DenseCases dense_d = {nullptr, doubles.data(), nt, nf, 1, nt, true};
        engine::SparseCases sparse = {col_ptr.data(), row_idx.data(), values.data(), nt,
                                      true};
        Scores want = score(m, dense_i, RUNS[0]);
        ASSERT_EQ(want.status, engine::Status::done);
        for (long t = 0; t < nt; ++t) {
            long double a_c[2];
            for (int c = 0; c < 2; ++c) {
                std::vector<long double> j(na);
                long double top = -INFINITY;
                for (long a = 0; a < na; ++a) {
                    j[a] = s.joint_start[a];
                    for (long i = 0; i < nf; ++i) {
                        long q = s.pair_of[i];
                        int v = p.x[i * nt + t];
                        j[a] += v == 2 ? s.pair_sums[q * na + a]
                                       : s.test_sums[((q * 2 + v) * 2 + c) * na + a];
                    }
                    top = std::max(top, j[a]);
                }
                long double sum = 0;
                for (long a = 0; a < na; ++a)
                    sum += std::exp(j[a] - top);
                a_c[c] = std::log((long double)((c == 0 ? p.n0 : p.n1) + 1)) + top +
                         std::log(sum);
            }
            double link = (double)(a_c[1] - a_c[0]);
            ASSERT_LE(std::fabs(want.link[t] - link), 1e-9 * (1.0 + std::fabs(link)))
                << "case " << k << ", test case " << t;
        }
        for (const engine::RunControl &run : RUNS) {
            ASSERT_TRUE(same_scores(score(m, dense_i, run), want)) << run.threads;
            ASSERT_TRUE(same_scores(score(m, dense_d, run), want)) << run.threads;
            ASSERT_TRUE(same_scores(score(m, sparse, run), want)) << run.threads;
        }
        /* Without looking for missing values, an NA counts as a zero. */
        std::vector<int> zeros(ints);
        for (int &v : zeros)
            if (v == INT_MIN) v = 0;
        engine::DenseCases plain = {zeros.data(), nullptr, nt, nf, 1, nt, false};
        engine::DenseCases blind = {ints.data(), nullptr, nt, nf, 1, nt, false};
        ASSERT_TRUE(same_scores(score(m, blind, RUNS[0]), score(m, plain, RUNS[0])));
    }
}

} // namespace
