/*
 * A fitted state of the engine held in vectors, for the C++ tests: the
 * allocator that sizes its vectors once training knows its number of count
 * pairs, and the comparison of vectors bit for bit.
 */
#include "engine_state.h"

#include "oracle_predict.h"

namespace engine_test
{
namespace
{

/* The state's vectors, sized when training knows its number of pairs. */
struct Sizing {
    State *s;
    int n_alpha, n_feature;
};

bool allocate(void *context, std::ptrdiff_t n_pair, engine::TrainOutput &out)
{
    Sizing &z = *static_cast<Sizing *>(context);
    State &s = *z.s;
    const double fill = predict_sentinel;
    const std::ptrdiff_t n_alpha = z.n_alpha;
    s.n_pair = n_pair;
    s.joint_start.assign(n_alpha, fill);
    s.const_sum.assign(n_alpha, fill);
    s.test_sums.assign(4 * n_alpha * n_pair, fill);
    s.pair_sums.assign(n_alpha * n_pair, fill);
    s.base.assign(2 * n_alpha, fill);
    s.one_diff.assign(2 * n_alpha * n_pair, fill);
    s.na_diff.assign(2 * n_alpha * n_pair, fill);
    s.pair_of.assign(z.n_feature > 0 ? z.n_feature : 0, -1);
    out.joint_start = s.joint_start.data();
    out.const_sum = s.const_sum.data();
    out.test_sums = s.test_sums.data();
    out.pair_sums = s.pair_sums.data();
    out.base = s.base.data();
    out.one_diff = s.one_diff.data();
    out.na_diff = s.na_diff.data();
    out.pair_of = s.pair_of.data();
    return true;
}

} // namespace

engine::TrainInput train_input(const PredictInput &in)
{
    engine::TrainInput t;
    t.n_feature = in.n_feature;
    t.n0 = in.n0;
    t.n1 = in.n1;
    t.count0 = in.count0.data();
    t.count1 = in.count1.data();
    t.n_alpha = in.n_alpha;
    t.alpha = in.alpha.data();
    t.log_prior = in.log_prior_alpha.data();
    t.theta_range = in.theta_range.data();
    t.n_half = in.n_half;
    t.n_theta = in.n_theta;
    t.order = in.order;
    return t;
}

State train(const engine::TrainInput &in, engine::RunControl run)
{
    State s;
    s.log_post.assign(in.n_alpha, predict_sentinel);
    Sizing z = {&s, in.n_alpha, in.n_feature};
    engine::StateAllocator alloc = {allocate, &z};
    engine::TrainOutput out = {s.log_post.data(), nullptr, nullptr, nullptr, nullptr,
                               nullptr,           nullptr, 0.0,     0.0};
    s.status = engine::train(in, run, alloc, out);
    s.log_norm = out.log_norm;
    s.log_step = out.log_step;
    return s;
}

bool same_vector(const std::vector<double> &a, const std::vector<double> &b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (!same_double(a[k], b[k])) return false;
    return true;
}

} // namespace engine_test
