/*
 * The .C entries of prediction: predict_int, which fills the five
 * workspaces its caller supplies, and predict_int_c, which takes none; both
 * give the class-1 probability of every test case and the normalised
 * posterior log weights of the alpha grid, on one thread and without
 * checks for an interrupt.
 *
 * Both train as train.cpp states (the same sums in the same order, so
 * log_post_alpha and every theta sum are those of the fitted state), and
 * score each test case x_test[t n_feature + i] in the order of the literal
 * engine: at each alpha point a and class c,
 *
 *     J_c[a] = joint_start[a] + sum_i test_sums[pair i, x_i, c, a],
 *
 * the features added one at a time in increasing order, a value other than
 * 1 taken as 0; then A_c = log(n_c + 1) + log sum_a exp(J_c[a]) and
 * pred_prob[t] = 1 / (exp(A0 - A1) + 1) (score.cpp's finish_case). So both
 * entries equal the literal transcription (tests/cpp/oracle_predict.cpp)
 * bit for bit, workspaces included. predict_int copies each pair's rows of
 * log integrand and predictive probabilities, and each group's grid, to
 * every feature of the pair as training forms them.
 *
 * Memory beyond the inputs and the workspaces: the fitted state (5 n_alpha
 * n_pair doubles of theta sums), training's scratch (train.cpp), 2 n_alpha
 * doubles of running sums and n_feature ints of row numbers; no workspace
 * of n_feature x n_theta x n_alpha for predict_int_c. The additions are
 * those of score.cpp's kernel (add_rows), each lane adding the features'
 * sums in increasing feature order; pair_of[i] 2 + 1 is an int, since the
 * pairs, at most the features, are fewer than INT_MAX / 2 wherever their
 * 4 n_alpha n_pair theta sums fit in memory.
 *
 * Nothing is validated. Two calls would read an empty array and return at
 * once with every output untouched: n_alpha < 1, and n_theta < 1 with at
 * least one feature; predict_int_c returns at once too when its grid of 2
 * n_half + 1 points has no int count. A count of features below 1 has no
 * feature and no grid. When memory runs out, or training meets an error
 * inside log-gamma, the entry raises an R error after its vectors are
 * freed.
 */
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <R_ext/Error.h>

#include "engine.h"
#include "halvorquinte.h"
#include "status.h"

namespace
{

/* The fitted state of a .C call, in vectors. */
struct LiteralState {
    std::vector<double> joint_start, test_sums, pair_sums;
    std::vector<int> pair_of;
    std::ptrdiff_t n_alpha = 0, n_feature = 0;
    bool want_tests = false;
};

bool allocate_literal(void *context, std::ptrdiff_t n_pair, engine::TrainOutput &out)
{
    LiteralState &st = *static_cast<LiteralState *>(context);
    const std::ptrdiff_t na = st.n_alpha;
    st.joint_start.assign(na, 0.0);
    st.pair_sums.assign(na * n_pair, 0.0);
    st.test_sums.assign(st.want_tests ? 4 * na * n_pair : 0, 0.0);
    st.pair_of.assign(st.n_feature, 0);
    out.joint_start = st.joint_start.data();
    out.pair_sums = st.pair_sums.data();
    out.test_sums = st.want_tests ? st.test_sums.data() : nullptr;
    out.pair_of = st.pair_of.data();
    out.base = out.one_diff = nullptr;
    return true;
}

/* predict_int's workspaces, filled from the grids and rows training forms
 * (on one thread: the run's sink). */
class Workspaces : public engine::RowSink
{
  public:
    double *log_integrand, *theta_grid, *log_jacobian, *pred_one0, *pred_one1;
    std::ptrdiff_t n_theta;

    void grid(const engine::FeatureGroups &fg, std::ptrdiff_t g, const double *theta,
              const double *log_jac) override
    {
        const std::ptrdiff_t nf = fg.n_feature;
        for (std::ptrdiff_t k = fg.pair_first[fg.group_begin[g]];
             k < fg.pair_first[fg.group_begin[g + 1]]; ++k) {
            std::ptrdiff_t i = fg.feature_order[k];
            for (std::ptrdiff_t l = 0; l < n_theta; ++l) {
                theta_grid[l * nf + i] = theta[l];
                log_jacobian[l * nf + i] = log_jac[l];
            }
        }
    }

    void rows(const engine::FeatureGroups &fg, std::ptrdiff_t g, std::ptrdiff_t a,
              const double *integrand, const double *one0, const double *one1) override
    {
        const std::ptrdiff_t nt = n_theta, nf = fg.n_feature, plane = nt * nf;
        for (std::ptrdiff_t p = fg.group_begin[g]; p < fg.group_begin[g + 1]; ++p) {
            std::ptrdiff_t q = (p - fg.group_begin[g]) * nt;
            for (std::ptrdiff_t k = fg.pair_first[p]; k < fg.pair_first[p + 1]; ++k) {
                std::ptrdiff_t e = a * plane + fg.feature_order[k];
                for (std::ptrdiff_t l = 0; l < nt; ++l, e += nf) {
                    log_integrand[e] = integrand[q + l];
                    pred_one0[e] = one0[q + l];
                    pred_one1[e] = one1[q + l];
                }
            }
        }
    }
};

/* Each test case of x_test into pred_prob, one stored sum per feature. */
void score_literal(const engine::TrainInput &in, const LiteralState &st,
                   const int *x_test, std::ptrdiff_t n_test, double *pred_prob)
{
    const std::ptrdiff_t na = in.n_alpha, width = 2 * na, nf = st.n_feature;
    std::vector<double> joint(width);
    std::vector<int> rows(nf);
    engine::ScoreOutput out = {pred_prob, nullptr, nullptr};
    for (std::ptrdiff_t t = 0; t < n_test; ++t) {
        for (std::ptrdiff_t a = 0; a < na; ++a)
            joint[a] = joint[na + a] = st.joint_start[a];
        /* Per feature the row pair 2 + x of the test sums, width values each. */
        const int *x = x_test + t * nf;
        for (std::ptrdiff_t i = 0; i < nf; ++i)
            rows[i] = st.pair_of[i] * 2 + (x[i] == 1 ? 1 : 0);
        engine::add_rows(joint.data(), rows.data(), nf, width, width,
                         st.test_sums.data());
        engine::finish_case(in.n_alpha, in.n0, in.n1, joint.data(), t, out);
    }
}

/* A whole prediction: training (with the workspaces when given), then the
 * test cases. */
engine::Status predict_all(const engine::TrainInput &in, const int *x_test, int n_test,
                           double *pred_prob, double *log_post, Workspaces *workspaces,
                           const engine::RunControl &serial)
{
    LiteralState st;
    st.n_alpha = in.n_alpha;
    st.n_feature = in.n_feature > 0 ? in.n_feature : 0;
    st.want_tests = n_test >= 1;
    engine::StateAllocator alloc = {allocate_literal, &st};
    engine::TrainOutput out = {log_post, nullptr, nullptr, nullptr, nullptr,
                               nullptr,  nullptr, 0.0,     0.0};
    engine::Status status = engine::train(in, serial, alloc, out, workspaces);
    if (status != engine::Status::done || n_test < 1) return status;
    score_literal(in, st, x_test, n_test, pred_prob);
    return engine::Status::done;
}

/* predict_all, with an R error for what it could not do, raised after every
 * vector it took is freed. */
void predict_or_stop(const engine::TrainInput &in, const int *x_test, int n_test,
                     double *pred_prob, double *log_post, Workspaces *workspaces)
{
    /* One thread, no check for an interrupt: the .C entries' own order. */
    const engine::RunControl serial = {1, false, 1.0};
    const engine::Status status = engine::run_or_status(
        [&] {
            return predict_all(in, x_test, n_test, pred_prob, log_post, workspaces,
                               serial);
        },
        serial.failure);
    stop_on(status, "prediction");
}

/* Whether the entry returns at once, writing nothing: the sums over the
 * alpha grid (n_alpha < 1), or over a feature's grid points (n_theta < 1 with
 * at least one feature), would have no element to start from. */
bool returns_at_once(int n_feature, int n_theta, int n_alpha)
{
    return n_alpha < 1 || (n_theta < 1 && n_feature >= 1);
}

} // namespace

void predict_int(const int *n_feature, const int *n_test, const int *n0, const int *n1,
                 const int *n_alpha, const int *n_half, const int *x_test,
                 const double *theta_range, const int *count1, const int *count0,
                 const double *log_prior_alpha, const double *alpha, double *pred_prob,
                 const int *n_theta, double *log_integrand, double *theta_grid,
                 double *log_jacobian, double *pred_one0, double *pred_one1,
                 const int *order, double *log_post_alpha)
{
    if (returns_at_once(n_feature[0], n_theta[0], n_alpha[0])) return;
    engine::TrainInput in = {n_feature[0], n0[0],      n1[0],      count0,
                             count1,       n_alpha[0], alpha,      log_prior_alpha,
                             theta_range,  n_half[0],  n_theta[0], order[0]};
    Workspaces ws;
    ws.log_integrand = log_integrand;
    ws.theta_grid = theta_grid;
    ws.log_jacobian = log_jacobian;
    ws.pred_one0 = pred_one0;
    ws.pred_one1 = pred_one1;
    ws.n_theta = in.n_feature > 0 ? n_theta[0] : 0;
    predict_or_stop(in, x_test, n_test[0], pred_prob, log_post_alpha, &ws);
}

void predict_int_c(const int *n_feature, const int *n_test, const int *n0, const int *n1,
                   const int *n_alpha, const int *n_half, const int *x_test,
                   const double *theta_range, const int *count1, const int *count0,
                   const double *log_prior_alpha, const double *alpha, double *pred_prob,
                   const int *order, double *log_post_alpha)
{
    /* Simpson's rule over the whole range: 2 n_half intervals, on a grid
     * whose number of points must be an int. */
    std::int64_t points = 2 * (std::int64_t)n_half[0] + 1;
    if (points > INT_MAX || points < INT_MIN) return;
    int n_theta = (int)points;
    if (returns_at_once(n_feature[0], n_theta, n_alpha[0])) return;
    engine::TrainInput in = {n_feature[0], n0[0],      n1[0],   count0,
                             count1,       n_alpha[0], alpha,   log_prior_alpha,
                             theta_range,  n_half[0],  n_theta, order[0]};
    predict_or_stop(in, x_test, n_test[0], pred_prob, log_post_alpha, nullptr);
}
