/* The engine's two parts, training into the fitted state and scoring from
 * it, against the literal transcription on random inputs: the posterior of
 * the alpha grid and every stored theta sum (recomputed from the
 * transcription's workspaces) bit for bit; the terms of scoring by the ones
 * of a case as their stated sums; and every test case's probability and
 * link, formed in an order of their own, within 1e-12 and 1e-9 (1 + |link|)
 * of the transcription's, and identical for dense newdata in both layouts,
 * sparse newdata, one thread and several, one unit of work or many. */
#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine.h"
#include "engine_state.h"
#include "halvorquinte.h"
#include "oracle_predict.h"
#include "problems.h"
#include "r_call.h"
#include "r_math.h"

extern "C" int R_interrupts_pending;

namespace
{

using engine_test::same_vector;
using engine_test::State;
using engine_test::train_input;

State train(const PredictInput &in, engine::RunControl run)
{
    return engine_test::train(train_input(in), run);
}

bool same_state(const State &a, const State &b)
{
    return a.status == b.status && same_vector(a.log_post, b.log_post) &&
           same_vector(a.joint_start, b.joint_start) &&
           same_vector(a.test_sums, b.test_sums) &&
           same_vector(a.pair_sums, b.pair_sums) && same_vector(a.base, b.base) &&
           same_vector(a.one_diff, b.one_diff) && a.pair_of == b.pair_of &&
           same_double(a.log_norm, b.log_norm) && same_double(a.log_step, b.log_step);
}

double log_weight(long l, long n_theta)
{
    if (l == 0 || l == n_theta - 1) return 0.0;
    return (l % 2 + 1) * M_LN2;
}

/* The fitted state against the transcription's outputs and workspaces. */
void expect_state_of_transcription(const PredictInput &in, const PredictOutput &o,
                                   const State &s)
{
    ASSERT_EQ(s.status, engine::Status::done);
    const long nf = in.n_feature, na = in.n_alpha, nt = in.n_theta;
    for (long a = 0; a < na; ++a)
        ASSERT_TRUE(same_double(s.log_post[a], o.log_post_alpha[a])) << "log_post " << a;

    /* Pairs: one per distinct (count0, count1), numbered by pooled count,
     * then count0. */
    for (long i = 0; i < nf; ++i)
        for (long j = 0; j < nf; ++j) {
            bool same_counts =
                in.count0[i] == in.count0[j] && in.count1[i] == in.count1[j];
            ASSERT_EQ(same_counts, s.pair_of[i] == s.pair_of[j]) << i << " " << j;
            long si = in.count0[i] + in.count1[i], sj = in.count0[j] + in.count1[j];
            if (s.pair_of[i] < s.pair_of[j]) {
                ASSERT_TRUE(si < sj || (si == sj && in.count0[i] < in.count0[j]));
            }
        }

    /* Every stored sum, from the workspaces of each feature of the pair. */
    std::vector<double> terms(nt), unnormalised(na);
    for (long a = 0; a < na; ++a) {
        double g = Rf_lgammafn(in.alpha[a]);
        double alpha_const =
            (g + g) - Rf_lgammafn(in.n0 + in.alpha[a]) - Rf_lgammafn(in.n1 + in.alpha[a]);
        double start = (double)nf * alpha_const + in.log_prior_alpha[a];
        ASSERT_TRUE(same_double(s.joint_start[a], start)) << "joint_start " << a;
        unnormalised[a] = start;
    }
    for (long i = 0; i < nf; ++i) {
        long p = s.pair_of[i];
        for (long a = 0; a < na; ++a) {
            long e0 = a * nt * nf + i;
            for (long l = 0; l < nt; ++l)
                terms[l] = o.log_integrand[e0 + l * nf] + log_weight(l, nt);
            double sum = log_sum_exp((int)nt, terms.data());
            ASSERT_TRUE(same_double(s.pair_sums[p * na + a], sum)) << "pair_sums " << i;
            unnormalised[a] = unnormalised[a] + sum;
            for (int x = 0; x < 2; ++x)
                for (int c = 0; c < 2; ++c) {
                    const std::vector<double> &one = c == 0 ? o.pred_one0 : o.pred_one1;
                    for (long l = 0; l < nt; ++l)
                        terms[l] = bern(x, one[e0 + l * nf]) +
                                   o.log_integrand[e0 + l * nf] + log_weight(l, nt);
                    ASSERT_TRUE(same_double(s.test_sums[((p * 2 + x) * 2 + c) * na + a],
                                            log_sum_exp((int)nt, terms.data())))
                        << "test_sums, feature " << i << " x " << x << " class " << c;
                }
        }
    }
    double h = log_sum_exp((int)na, unnormalised.data());
    ASSERT_TRUE(same_double(s.log_norm, h));

    /* The terms of scoring by the ones: the all-zeros baseline, within a
     * few units in the last place of its sum in extended precision, and the
     * difference a one makes. */
    ASSERT_EQ((long)s.one_diff.size(), 2 * na * (long)s.n_pair);
    for (long c = 0; c < 2; ++c)
        for (long a = 0; a < na; ++a) {
            long double exact = s.joint_start[a];
            for (long i = 0; i < nf; ++i)
                exact += s.test_sums[((s.pair_of[i] * 2 + 0) * 2 + c) * na + a];
            double base = s.base[c * na + a], want = (double)exact;
            ASSERT_TRUE(same_double(base, want) ||
                        std::fabs(base - want) <= 4e-16 * std::fabs(want))
                << "base " << c << " " << a << ": " << base << " against " << want;
            for (long p = 0; p < s.n_pair; ++p)
                ASSERT_TRUE(same_double(s.one_diff[(p * 2 + c) * na + a],
                                        s.test_sums[((p * 2 + 1) * 2 + c) * na + a] -
                                            s.test_sums[((p * 2 + 0) * 2 + c) * na + a]))
                    << "one_diff " << p;
        }

    /* The Simpson factor left out: each feature's step in u, over 3. */
    double log_step = 0.0;
    for (long i = 0; i < nf; ++i) {
        double centre = (double)(in.count1[i] + in.count0[i]) / (double)(in.n0 + in.n1);
        double u_lo = tfm_unif_inv(in.theta_range[0], centre, in.order);
        double u_hi = tfm_unif_inv(in.theta_range[1], centre, in.order);
        log_step = log_step + std::log((u_hi - u_lo) / (double)(2 * in.n_half) / 3.0);
    }
    ASSERT_TRUE(same_double(s.log_step, log_step));
}

struct Scores {
    std::vector<double> prob1, prob0, link;
    engine::Status status;
};

engine::ScoreModel model_of(const PredictInput &in, const State &s)
{
    engine::ScoreModel m;
    m.n_alpha = in.n_alpha;
    m.n_feature = std::max(in.n_feature, 0);
    m.n0 = in.n0;
    m.n1 = in.n1;
    m.base = s.base.data();
    m.one_diff = s.one_diff.data();
    m.pair_of = s.pair_of.data();
    return m;
}

Scores blank_scores(std::ptrdiff_t n_test)
{
    Scores r;
    r.prob1.assign(n_test, predict_sentinel);
    r.prob0.assign(n_test, predict_sentinel);
    r.link.assign(n_test, predict_sentinel);
    return r;
}

Scores score(const engine::ScoreModel &m, const engine::DenseCases &cases,
             engine::RunControl run)
{
    Scores r = blank_scores(cases.n_test);
    engine::ScoreOutput out = {r.prob1.data(), r.prob0.data(), r.link.data()};
    r.status = engine::score_dense(m, cases, run, out);
    return r;
}

Scores score(const engine::ScoreModel &m, const engine::SparseCases &cases,
             engine::RunControl run)
{
    Scores r = blank_scores(cases.n_test);
    engine::ScoreOutput out = {r.prob1.data(), r.prob0.data(), r.link.data()};
    r.status = engine::score_sparse(m, cases, run, out);
    return r;
}

bool same_scores(const Scores &a, const Scores &b)
{
    return a.status == b.status && same_vector(a.prob1, b.prob1) &&
           same_vector(a.prob0, b.prob0) && same_vector(a.link, b.link);
}

/* newdata in every form the engine reads, from the input's test cases. */
struct Newdata {
    std::vector<int> by_case;      /* cases x features, cases fastest */
    std::vector<double> by_case_d; /* the same as doubles */
    std::vector<int> col_ptr, row_idx, pattern_ptr, pattern_idx;
    std::vector<double> values;
};

Newdata newdata_of(const PredictInput &in)
{
    Newdata d;
    const long nf = std::max(in.n_feature, 0), nt = std::max(in.n_test, 0);
    d.by_case.resize(nf * nt);
    for (long t = 0; t < nt; ++t)
        for (long i = 0; i < nf; ++i)
            d.by_case[t + i * nt] = in.x_test[t * nf + i];
    d.by_case_d.assign(d.by_case.begin(), d.by_case.end());
    /* Every value other than 0 is stored, 2 and -1 as well; the pattern
     * matrix stores the ones only. */
    d.col_ptr.push_back(0);
    d.pattern_ptr.push_back(0);
    for (long i = 0; i < nf; ++i) {
        for (long t = 0; t < nt; ++t) {
            int v = d.by_case[t + i * nt];
            if (v != 0) {
                d.row_idx.push_back((int)t);
                d.values.push_back((double)v);
            }
            if (v == 1) d.pattern_idx.push_back((int)t);
        }
        d.col_ptr.push_back((int)d.row_idx.size());
        d.pattern_ptr.push_back((int)d.pattern_idx.size());
    }
    return d;
}

/* The transcription's class scores of each test case, from its workspaces:
 * per alpha point and class the theta sum of every feature for its test
 * value added in increasing feature order to the start of the sum; in
 * extended precision (exact, for the terms stored), and the a priori bound
 * on the rounding of the transcription's own sums in double, (n_feature +
 * 1) 2^-53 times the sum of the terms' magnitudes, for either class. */
struct Reference {
    std::vector<double> prob1, link, bound;
};

Reference transcription_reference(const PredictInput &in, const PredictOutput &o,
                                  const State &s)
{
    const long nf = std::max(in.n_feature, 0), na = in.n_alpha, nt = in.n_theta;
    Reference r;
    std::vector<double> terms(std::max(nt, 1L)), joint(2 * na);
    for (long t = 0; t < std::max(in.n_test, 0); ++t) {
        double bound = 0.0;
        for (long c = 0; c < 2; ++c)
            for (long a = 0; a < na; ++a) {
                long double sum = s.joint_start[a];
                double size = std::fabs(s.joint_start[a]);
                for (long i = 0; i < nf; ++i) {
                    const std::vector<double> &one = c == 0 ? o.pred_one0 : o.pred_one1;
                    long e0 = a * nt * nf + i;
                    for (long l = 0; l < nt; ++l)
                        terms[l] = bern(in.x_test[t * nf + i], one[e0 + l * nf]) +
                                   o.log_integrand[e0 + l * nf] + log_weight(l, nt);
                    double term = log_sum_exp((int)nt, terms.data());
                    sum += term;
                    size += std::fabs(term);
                }
                joint[c * na + a] = (double)sum;
                bound = std::max(bound, (double)(nf + 1) * 0x1p-53 * size);
            }
        double a0 = std::log((double)in.n0 + 1.0) + log_sum_exp((int)na, joint.data());
        double a1 =
            std::log((double)in.n1 + 1.0) + log_sum_exp((int)na, joint.data() + na);
        r.link.push_back(a1 - a0);
        r.prob1.push_back(1.0 / (std::exp(a0 - a1) + 1.0));
        r.bound.push_back(bound);
    }
    return r;
}

/* Whether a probability and a link agree with the reference's within the
 * tolerances of scoring's own order of additions, widened by slack. */
bool near_probability(double got, double want, double slack = 0.0)
{
    return same_double(got, want) || std::fabs(got - want) <= 1e-12 + slack;
}

bool near_link(double got, double want, double slack = 0.0)
{
    return same_double(got, want) ||
           std::fabs(got - want) <= 1e-9 * (1.0 + std::fabs(want)) + slack;
}

/* Scoring in every form against the transcription's pred_prob. */
void expect_scores_of_transcription(const PredictInput &in, const PredictOutput &o,
                                    const State &s, engine::RunControl run)
{
    engine::ScoreModel m = model_of(in, s);
    const long nf = m.n_feature, nt = std::max(in.n_test, 0);
    Newdata d = newdata_of(in);
    Reference ref = transcription_reference(in, o, s);

    engine::DenseCases rows = {in.x_test.data(), nullptr, nt, nf, nf, 1};
    Scores want = score(m, rows, run);
    ASSERT_EQ(want.status, engine::Status::done);
    for (long t = 0; t < nt; ++t) {
        /* Near the exact sums of the transcription's terms; near its own
         * result, within the rounding its sums may have (a class-1
         * probability moves by at most a quarter of the link's move). */
        ASSERT_TRUE(near_probability(want.prob1[t], ref.prob1[t]))
            << "case " << t << ": " << want.prob1[t] << " against " << ref.prob1[t];
        ASSERT_TRUE(near_link(want.link[t], ref.link[t]))
            << "case " << t << ": " << want.link[t] << " against " << ref.link[t];
        ASSERT_TRUE(near_probability(want.prob1[t], o.pred_prob[t], 0.5 * ref.bound[t]))
            << "case " << t << ": " << want.prob1[t] << " against " << o.pred_prob[t];
        ASSERT_TRUE(same_double(want.prob1[t], 1.0 / (std::exp(-want.link[t]) + 1.0)));
        ASSERT_TRUE(same_double(want.prob0[t], 1.0 / (std::exp(want.link[t]) + 1.0)));
    }
    engine::DenseCases columns = {d.by_case.data(), nullptr, nt, nf, 1, nt};
    ASSERT_TRUE(same_scores(score(m, columns, run), want));
    engine::DenseCases doubles = {nullptr, d.by_case_d.data(), nt, nf, 1, nt};
    ASSERT_TRUE(same_scores(score(m, doubles, run), want));
    engine::SparseCases sparse = {d.col_ptr.data(), d.row_idx.data(), d.values.data(),
                                  nt};
    ASSERT_TRUE(same_scores(score(m, sparse, run), want));
    engine::SparseCases pattern = {d.pattern_ptr.data(), d.pattern_idx.data(), nullptr,
                                   nt};
    ASSERT_TRUE(same_scores(score(m, pattern, run), want));
}

/* Serial and parallel runs, in units of the default size and in one unit
 * per group and alpha point (training) or per case (scoring); eight
 * threads split few cases' running sums into lane groups. */
const engine::RunControl RUNS[] = {{1, false, 1.0},   {3, false, 1.0},   {8, false, 1.0},
                                   {1, false, 1e-12}, {2, false, 1e-12}, {3, true, 1e-9}};

void expect_engine_of_transcription(const PredictInput &in)
{
    PredictOutput o = run_predict(oracle_predict_int, in);
    State first = train(in, RUNS[0]);
    ASSERT_NO_FATAL_FAILURE(expect_state_of_transcription(in, o, first));
    engine::ScoreModel m = model_of(in, first);
    engine::DenseCases rows = {in.x_test.data(), nullptr,     std::max(in.n_test, 0),
                               m.n_feature,      m.n_feature, 1};
    Scores serial = score(m, rows, RUNS[0]);
    for (const engine::RunControl &run : RUNS) {
        SCOPED_TRACE(testing::Message()
                     << "threads " << run.threads << " work scale " << run.work_scale);
        ASSERT_TRUE(same_state(train(in, run), first));
        ASSERT_NO_FATAL_FAILURE(expect_scores_of_transcription(in, o, first, run));
        ASSERT_TRUE(same_scores(score(m, rows, run), serial));
    }
}

TEST(Engine, EqualsTheTranscriptionOnRandomInputs)
{
    std::mt19937_64 rng(4711);
    for (int k = 0; k < 120; ++k) {
        PredictInput in = random_predict_input(
            rng, 0.2, k % 2 == 0 ? CountPattern::few_pairs : CountPattern::shared_pooled);
        SCOPED_TRACE(describe(k, in));
        ASSERT_NO_FATAL_FAILURE(expect_engine_of_transcription(in));
    }
}

TEST(Engine, EqualsTheTranscriptionOnProblemsFromTheModel)
{
    std::mt19937_64 rng(2718);
    for (std::size_t k = 0; k < MODEL_PROBLEMS.size(); ++k) {
        PredictInput in = problem_input(rng, MODEL_PROBLEMS[k]);
        SCOPED_TRACE(describe((int)k, in));
        ASSERT_NO_FATAL_FAILURE(expect_engine_of_transcription(in));
    }
}

/* An alpha of 1e-307 puts alpha theta among the subnormal numbers, where
 * lgamma is -log(x) and R does not warn: the run takes its threads and
 * equals the transcription. */
TEST(Engine, TinyLgammaArgumentsGiveOneStateForEveryThreadCount)
{
    std::mt19937_64 rng(99);
    PredictInput in = model_predict_input(rng, 40, 5, 10, 12, 4, 1, {0.0, 1.0});
    in.alpha[0] = 1e-307;
    State serial = train(in, RUNS[0]);
    ASSERT_NO_FATAL_FAILURE(
        expect_state_of_transcription(in, run_predict(oracle_predict_int, in), serial));
    EXPECT_TRUE(same_state(train(in, {3, false, 1e-12}), serial));
}

/* A pending interrupt stops training and scoring at the first check, with
 * the interrupt taken (R's flag cleared), and R goes on working. */
TEST(Engine, PendingInterruptStopsAtTheFirstCheck)
{
    std::mt19937_64 rng(3);
    PredictInput in = model_predict_input(rng, 60, 200, 10, 10, 3, 1, {0.0, 1.0});
    for (int threads : {1, 2}) {
        engine::RunControl run = {threads, true, 1e-12};
        R_interrupts_pending = 1;
        State stopped = train(in, run);
        EXPECT_EQ(stopped.status, engine::Status::interrupted);
        EXPECT_EQ(R_interrupts_pending, 0);

        State s = train(in, run);
        ASSERT_EQ(s.status, engine::Status::done);
        engine::ScoreModel m = model_of(in, s);
        engine::DenseCases rows = {in.x_test.data(), nullptr,      in.n_test,
                                   in.n_feature,     in.n_feature, 1};
        R_interrupts_pending = 1;
        EXPECT_EQ(score(m, rows, run).status, engine::Status::interrupted);
        EXPECT_EQ(R_interrupts_pending, 0);
        EXPECT_EQ(score(m, rows, run).status, engine::Status::done);
    }
}

/* Sparse cases of more work than a unit's on each thread are cut into
 * units (at a work scale of 1e-2 units of some 4000 cases, at 1e-4 of
 * some 40), with a check for an interrupt between them: the scores are the dense scores
 * to the bit, and a pending interrupt stops the run at the first check. */
TEST(Engine, SparseCasesInManyUnitsScoreAsDenseAndStop)
{
    std::mt19937_64 rng(5);
    PredictInput in =
        model_predict_input(rng, 30, 3 * 2048 + 77, 10, 12, 3, 1, {0.0, 1.0});
    State s = train(in, RUNS[0]);
    ASSERT_EQ(s.status, engine::Status::done);
    engine::ScoreModel m = model_of(in, s);
    Newdata d = newdata_of(in);
    engine::DenseCases rows = {in.x_test.data(), nullptr,      in.n_test,
                               in.n_feature,     in.n_feature, 1};
    engine::SparseCases sparse = {d.col_ptr.data(), d.row_idx.data(), d.values.data(),
                                  in.n_test};
    Scores want = score(m, rows, RUNS[0]);
    ASSERT_EQ(want.status, engine::Status::done);
    for (engine::RunControl run :
         {engine::RunControl{1, false, 1.0}, engine::RunControl{1, false, 1e-2},
          engine::RunControl{3, false, 1e-2}, engine::RunControl{2, true, 1e-4}}) {
        SCOPED_TRACE(testing::Message()
                     << "threads " << run.threads << " work scale " << run.work_scale);
        EXPECT_TRUE(same_scores(score(m, sparse, run), want));
    }
    for (int threads : {1, 2}) {
        R_interrupts_pending = 1;
        EXPECT_EQ(score(m, sparse, {threads, true, 1e-3}).status,
                  engine::Status::interrupted);
        EXPECT_EQ(R_interrupts_pending, 0);
    }
}

} // namespace

namespace
{

bool refuse_state(void *, std::ptrdiff_t, engine::TrainOutput &)
{
    return false;
}

bool throw_from_state(void *, std::ptrdiff_t, engine::TrainOutput &)
{
    throw std::length_error("a state too long");
}

/* Whatever a run throws comes back as a status, with the text of the
 * exception for the entry's R error; a state that cannot be had is a lack
 * of memory. */
TEST(Engine, ExceptionsComeBackAsAStatus)
{
    std::mt19937_64 rng(8);
    PredictInput in = model_predict_input(rng, 20, 2, 6, 6, 3, 1, {0.0, 1.0});
    char text[engine::FAILURE_TEXT] = "";
    engine::RunControl run = {2, false, 1.0, text};
    std::vector<double> log_post(in.n_alpha);
    engine::TrainOutput out = {log_post.data(), nullptr, nullptr, nullptr, nullptr,
                               nullptr,         nullptr, 0.0,     0.0};

    engine::StateAllocator refused = {refuse_state, nullptr};
    EXPECT_EQ(engine::train(train_input(in), run, refused, out),
              engine::Status::no_memory);
    engine::StateAllocator thrower = {throw_from_state, nullptr};
    EXPECT_EQ(engine::train(train_input(in), run, thrower, out), engine::Status::failed);
    EXPECT_STREQ(text, "a state too long");

    engine::Status status = engine::Status::done;
    try {
        throw std::bad_alloc();
    } catch (...) {
        status = engine::status_of_exception(run);
    }
    EXPECT_EQ(status, engine::Status::no_memory);
    /* A text longer than the room is cut, and ends. */
    try {
        throw std::runtime_error(std::string(500, 'x'));
    } catch (...) {
        status = engine::status_of_exception(run);
    }
    EXPECT_EQ(status, engine::Status::failed);
    EXPECT_EQ(std::string(text), std::string(engine::FAILURE_TEXT - 1, 'x'));
}

} // namespace

namespace
{

/* The features come in the order of (pooled count, count0, index), pairs
 * and groups numbered in it, whether the counts are sorted by buckets
 * (a narrow range) or by comparison (counts spread wider than twice the
 * features); ties, equal pairs and equal pooled counts included. */
TEST(Engine, FeaturesAreGroupedInTheOrderOfTheirCounts)
{
    std::mt19937_64 rng(21);
    for (int spread : {30, 5000000}) {
        for (int k = 0; k < 20; ++k) {
            int nf = 1 + (int)(rng() % 60);
            std::vector<int> c0(nf), c1(nf);
            for (int i = 0; i < nf; ++i) {
                c0[i] = (int)(rng() % 4) * (spread / 3);
                c1[i] = (int)(rng() % 4) * (spread / 3);
            }
            engine::TrainInput in = {};
            in.n_feature = nf;
            in.n0 = in.n1 = spread;
            in.count0 = c0.data();
            in.count1 = c1.data();
            engine::FeatureGroups fg;
            engine::group_features(in, fg);
            ASSERT_EQ((long)fg.feature_order.size(), (long)nf);
            for (int q = 1; q < nf; ++q) {
                int i = fg.feature_order[q - 1], j = fg.feature_order[q];
                long si = (long)c0[i] + c1[i], sj = (long)c0[j] + c1[j];
                ASSERT_TRUE(si < sj || (si == sj && c0[i] < c0[j]) ||
                            (si == sj && c0[i] == c0[j] && i < j))
                    << "spread " << spread << " at " << q;
                bool same_pair = c0[i] == c0[j] && c1[i] == c1[j];
                ASSERT_EQ(same_pair, fg.pair_of[i] == fg.pair_of[j]);
                ASSERT_EQ(si == sj, fg.group_of_pair[fg.pair_of[i]] ==
                                        fg.group_of_pair[fg.pair_of[j]]);
            }
        }
    }
}

} // namespace
