/*
 * The literal transcription of the prediction engine, kept slow and obvious:
 * every loop in the order the algorithm states it, every index computed in
 * full where it is used, the log-space helpers and the two-class marginal
 * written out again here rather than taken from the library. Only the power
 * transform and R's lgamma are shared with the engine.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "halvorquinte.h"
#include "oracle_predict.h"

#include <R_ext/Memory.h>
/* Last: Rmath.h maps lgammafn onto Rf_lgammafn by short-name macros (beta,
 * dt, ...) that must not reach the standard headers. */
#include <Rmath.h>

// Run functions fill each output with this finite value before the call, so under a bit-for-bit
// comparison an element that only one of two routines wrote stands out.
const double predict_sentinel = -7.25e77;
// Extra elements at the end of each output array. They stay in the vectors' lengths, so
// first_difference also compares them and shows a write just past the end.
const std::ptrdiff_t predict_guard = 3;

namespace
{

// Finite on purpose: when every term of a sum is this value, v[i] - m is 0, where -Inf minus -Inf
// would be NaN.
const double log_zero = -1.7976931348623157e308;
const double ln2 = 0.6931471805599453;

// Any y other than 1 counts as a zero, so test values such as 2 or -1 take the 1 - p branch.
double plain_bern(int y, double p)
{
    if (y == 1)
        return std::log(p);
    else
        return std::log(1.0 - p);
}

// Taking out the maximum m makes the largest exponent 0, so exp cannot overflow and at least one
// term survives. For {-1000, -1000}, m = -1000 and s = 2, giving -1000 + ln 2 = -999.307, where a
// direct exp would underflow to 0. A NaN in v reaches the result through m or s.
double plain_log_sum_exp(int count, const double *v)
{
    /* Only called with count >= 1. */
    double m = v[0];
    for (int i = 1; i < count; i++)
        if (v[i] > m) m = v[i];
    double s = 0.0;
    for (int i = 0; i < count; i++)
        s = s + std::exp(v[i] - m);
    return std::log(s) + m;
}

// Log marginal of both classes' counts for one feature, each class a beta-binomial with parameters
// alpha theta and alpha (1 - theta). The part that depends on alpha and the class sizes alone is
// left out here; the caller adds it as alpha_const.
double plain_urn1(double alpha, double theta, int ones0, int zeros0, int ones1,
                  int zeros1)
{
    // At the ends one of a and b is 0 and its lgamma is infinite, so the general formula would
    // give Inf - Inf. A single one rules out theta = 0; without ones the terms in a cancel and
    // those in b = alpha remain.
    if (theta == 0.0) {
        if (ones0 != 0 || ones1 != 0) return log_zero;
        double two_lg = Rf_lgammafn(alpha) + Rf_lgammafn(alpha);
        return Rf_lgammafn(zeros0 + alpha) + Rf_lgammafn(zeros1 + alpha) - two_lg;
    }
    if (theta == 1.0) {
        if (zeros0 != 0 || zeros1 != 0) return log_zero;
        double two_lg = Rf_lgammafn(alpha) + Rf_lgammafn(alpha);
        return Rf_lgammafn(ones0 + alpha) + Rf_lgammafn(ones1 + alpha) - two_lg;
    }
    double a = alpha * theta;
    double b = (1.0 - theta) * alpha;
    // The terms are added one at a time in a fixed order, because regrouping them could change the
    // last bits of the result.
    double t = Rf_lgammafn(ones1 + a);
    t = t + Rf_lgammafn(ones0 + a);
    t = t + Rf_lgammafn(zeros0 + b);
    t = t + Rf_lgammafn(zeros1 + b);
    t = t - (Rf_lgammafn(a) + Rf_lgammafn(a));
    t = t - (Rf_lgammafn(b) + Rf_lgammafn(b));
    return t;
}

// Log of Simpson's weights 1, 4, 2, 4, ..., 1: for n_theta = 5 they are 0, ln 4, ln 2, ln 4, 0.
// The factor step/3 is omitted; it depends on the feature but not on alpha or the class, so it
// cancels in the normalisation over alpha and in A0 - A1.
double weight(long l, long n_theta)
{
    if (l == 0 || l == n_theta - 1) return 0.0;
    return (l % 2 + 1) * ln2;
}

} // namespace

// The phases run in order, each reading arrays filled by the earlier ones. In x_test, theta_grid
// and log_jacobian the feature index runs fastest; in the three cached arrays it is followed by
// the theta point, with alpha slowest.
void oracle_predict_int(const int *n_feature, const int *n_test, const int *n0,
                        const int *n1, const int *n_alpha, const int *n_half,
                        const int *x_test, const double *theta_range, const int *count1,
                        const int *count0, const double *log_prior_alpha,
                        const double *alpha, double *pred_prob, const int *n_theta,
                        double *log_integrand, double *theta_grid, double *log_jacobian,
                        double *pred_one0, double *pred_one1, const int *order,
                        double *log_post_alpha)
{
    // Sizes are held as long so that the index products below are not formed in int.
    const long NF = *n_feature, NT = *n_test, NA = *n_alpha, NTH = *n_theta;
    const int N0 = *n0, N1 = *n1, ORD = *order;

    // Both early returns leave all outputs untouched. A grid without points matters only when
    // there are features; with none, the theta loops never run and the prior alone decides.
    if (NA < 1) return;
    if (NTH < 1 && NF >= 1) return;

    // With no features a negative n_theta gets this far, and it must not be converted to a huge
    // vector length.
    std::vector<double> point_terms0(NTH > 0 ? NTH : 0), point_terms1(NTH > 0 ? NTH : 0);
    std::vector<double> log_joint0(NA), log_joint1(NA), alpha_const(NA);

    /* Phase 1: the grid of every feature. */
    for (long i = 0; i < NF; i++) {
        // Pooled fraction of ones over both classes, where the grid is to be dense: counts 3 and 2
        // in two classes of 10 give 0.25.
        double centre = (double)(count1[i] + count0[i]) / (double)(N0 + N1);
        double u_lo = tfm_unif_inv(theta_range[0], centre, ORD);
        double u_hi = tfm_unif_inv(theta_range[1], centre, ORD);
        // The range is cut into 2 n_half intervals, so n_theta = 2 n_half + 1 ends at u_hi; a
        // smaller n_theta stops short of it and a larger one runs past.
        double step = (u_hi - u_lo) / (double)(2 * *n_half);
        for (long l = 0; l < NTH; l++) {
            double u = l * step + u_lo;
            double theta = tfm_unif(u, centre, ORD);
            // Rounding or a grid that runs past the range can put theta outside [0, 1], where a
            // lgamma argument could turn negative. Clamping gives exactly 0 or 1, which plain_urn1
            // tests for; a NaN passes through unchanged.
            if (theta < 0.0) theta = 0.0;
            if (theta > 1.0) theta = 1.0;
            theta_grid[l * NF + i] = theta;
            // The points are equally spaced in u, so the integral over theta needs the factor
            // T'(u). It is taken at u itself, even where theta was clamped; a zero derivative
            // gives -Inf.
            log_jacobian[l * NF + i] = std::log(tfm_unif_dir(u, centre, ORD));
        }
    }

    /* Phase 2: the theta-free constant of every alpha point. */
    for (long a = 0; a < NA; a++)
        alpha_const[a] = (Rf_lgammafn(alpha[a]) + Rf_lgammafn(alpha[a])) -
                         Rf_lgammafn(N0 + alpha[a]) - Rf_lgammafn(N1 + alpha[a]);

    /* Phase 3: the training pass. */
    for (long a = 0; a < NA; a++) {
        // The constant enters once per feature, hence the factor NF.
        log_post_alpha[a] = NF * alpha_const[a] + log_prior_alpha[a];
        for (long i = 0; i < NF; i++) {
            for (long l = 0; l < NTH; l++) {
                // With NF = 3 and NTH = 5, the element a = 1, l = 2, i = 1 is at 15 + 6 + 1 = 22.
                long e = a * (NTH * NF) + l * NF + i;
                double th = theta_grid[l * NF + i];
                // Probability that a new case of class 0 has a one, given alpha and theta. With
                // count0 = 3, N0 = 10, alpha = 2 and theta = 0.5 it is 4/12.
                pred_one0[e] = (count0[i] + alpha[a] * th) / (N0 + alpha[a]);
                pred_one1[e] = (count1[i] + alpha[a] * th) / (N1 + alpha[a]);
                log_integrand[e] = plain_urn1(alpha[a], th, count0[i], N0 - count0[i],
                                              count1[i], N1 - count1[i]) +
                                   log_jacobian[l * NF + i];
                point_terms0[l] = log_integrand[e] + weight(l, NTH);
            }
            log_post_alpha[a] =
                log_post_alpha[a] + plain_log_sum_exp(NTH, &point_terms0[0]);
        }
    }
    // Normalises over alpha, so that the exponentials sum to 1. H needs every alpha's finished
    // value, hence the separate loop after it.
    double H = plain_log_sum_exp(NA, log_post_alpha);
    for (long a = 0; a < NA; a++)
        log_post_alpha[a] = log_post_alpha[a] - H;

    /* Phase 4: the test pass. */
    for (long t = 0; t < NT; t++) {
        for (long a = 0; a < NA; a++) {
            // Starts again from the constant and the prior, not from log_post_alpha: the test
            // value's factor belongs inside each theta integral, so the training integrals cannot
            // be reused.
            log_joint0[a] = NF * alpha_const[a] + log_prior_alpha[a];
            log_joint1[a] = NF * alpha_const[a] + log_prior_alpha[a];
            for (long i = 0; i < NF; i++) {
                int x = x_test[t * NF + i];
                for (long l = 0; l < NTH; l++) {
                    long e = a * (NTH * NF) + l * NF + i;
                    // The integrand is that of training times the probability of x under class 0;
                    // the next statement does the same for class 1.
                    point_terms0[l] =
                        plain_bern(x, pred_one0[e]) + log_integrand[e] + weight(l, NTH);
                    point_terms1[l] =
                        plain_bern(x, pred_one1[e]) + log_integrand[e] + weight(l, NTH);
                }
                log_joint0[a] = log_joint0[a] + plain_log_sum_exp(NTH, &point_terms0[0]);
                log_joint1[a] = log_joint1[a] + plain_log_sum_exp(NTH, &point_terms1[0]);
            }
        }
        // The class prior is (N0 + 1)/(N0 + N1 + 2); its denominator is common to both classes and
        // cancels in A0 - A1, as does the normaliser H.
        double A0 = std::log((double)(N0 + 1)) + plain_log_sum_exp(NA, &log_joint0[0]);
        double A1 = std::log((double)(N1 + 1)) + plain_log_sum_exp(NA, &log_joint1[0]);
        // Probability of class 1. Without features it reduces to the prior: N0 = 9 and N1 = 29
        // give A0 - A1 = ln(10/30) and 1/(1/3 + 1) = 0.75.
        pred_prob[t] = 1 / (std::exp(A0 - A1) + 1);
    }
}

/* ---- Random inputs, guarded runs and comparison. ---- */

namespace
{

// Both ends are included.
int uniform_int(std::mt19937_64 &rng, int lo, int hi)
{
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

double uniform(std::mt19937_64 &rng, double lo, double hi)
{
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}

/* A count of ones in a class of n cases: often at the ends 0 and n. */
int random_count(std::mt19937_64 &rng, int n)
{
    switch (uniform_int(rng, 0, 2)) {
    case 0:
        return 0;
    case 1:
        return n;
    default:
        return uniform_int(rng, 0, n);
    }
}

// lo lies below 0.5 and hi does not, so no range is reversed. Ranges that touch 0 or 1 exercise
// the endpoint branches of the marginal.
std::vector<double> theta_range_of(std::mt19937_64 &rng)
{
    double lo = uniform(rng, 0.0, 0.5), hi = uniform(rng, 0.5, 1.0);
    switch (uniform_int(rng, 0, 4)) {
    case 0:
        return {0.0, 1.0};
    case 1:
        return {0.0, hi};
    case 2:
        return {lo, 1.0};
    case 3:
        return {1e-3, 1.0 - 1e-3};
    default:
        return {lo, hi};
    }
}

// Turns a negative size into 0 before it is used as an array length.
std::ptrdiff_t positive(long n)
{
    return n > 0 ? n : 0;
}

} // namespace

// Later draws depend on earlier ones, and all come from the one rng, so adding or reordering a
// draw changes every input that follows for a given seed.
PredictInput random_predict_input(std::mt19937_64 &rng, double p_other_theta,
                                  CountPattern pattern)
{
    PredictInput in;
    in.order = uniform_int(rng, 0, 3);
    in.n_half = uniform_int(rng, 1, 6);
    in.n_theta = 2 * in.n_half + 1;
    // A p_other_theta of 0 never enters here, and 1 always does, since the draw is at least 0 and
    // below 1.
    if (uniform(rng, 0.0, 1.0) < p_other_theta) {
        /* Anything from a single point to a grid that runs past the range. */
        do
            in.n_theta = uniform_int(rng, 1, 2 * in.n_half + 4);
        while (in.n_theta == 2 * in.n_half + 1);
    }
    // At least one training case is needed, or the pooled fraction would be 0/0.
    do {
        in.n0 = uniform_int(rng, 0, 30);
        in.n1 = uniform_int(rng, 0, 30);
    } while (in.n0 + in.n1 < 1);
    // When n0 is 0, n1 keeps its value; copying the 0 would leave no training case.
    if (pattern == CountPattern::shared_pooled && uniform_int(rng, 0, 1) == 0)
        in.n1 = in.n0 > 0 ? in.n0 : in.n1;
    if (pattern == CountPattern::few_pairs)
        in.n_feature = uniform_int(rng, 0, 9) == 0 ? 0 : uniform_int(rng, 1, 12);
    else
        in.n_feature = uniform_int(rng, 20, 90);
    in.n_test = uniform_int(rng, 0, 5);
    in.n_alpha = uniform_int(rng, 1, 5);
    in.theta_range = theta_range_of(rng);

    if (pattern == CountPattern::few_pairs) {
        /* Few distinct count pairs, so that many features repeat one. */
        int n_pairs = uniform_int(rng, 1, 4);
        std::vector<int> pool0(n_pairs), pool1(n_pairs);
        for (int k = 0; k < n_pairs; ++k) {
            pool0[k] = random_count(rng, in.n0);
            pool1[k] = random_count(rng, in.n1);
        }
        for (int i = 0; i < in.n_feature; ++i) {
            int k = uniform_int(rng, 0, n_pairs - 1);
            in.count0.push_back(pool0[k]);
            in.count1.push_back(pool1[k]);
        }
    } else {
        /* Few pooled counts, each with a few splits between the classes. */
        int n_pooled = uniform_int(rng, 1, 4), n_split = uniform_int(rng, 1, 5);
        std::vector<int> split0, split1;
        for (int k = 0; k < n_pooled; ++k) {
            int s = uniform_int(rng, 0, in.n0 + in.n1);
            for (int j = 0; j < n_split; ++j) {
                // The bounds keep both parts within their classes: c0 <= n0 and s - c0 <= n1. With
                // n0 = 10, n1 = 5 and s = 8, c0 runs from 3 to 8 and the other part from 5 to 0.
                int c0 = uniform_int(rng, std::max(0, s - in.n1), std::min(in.n0, s));
                split0.push_back(c0);
                split1.push_back(s - c0);
            }
        }
        for (int i = 0; i < in.n_feature; ++i) {
            // About one feature in ten gets a pair drawn apart from the shared pooled counts.
            if (uniform_int(rng, 0, 9) == 0) {
                in.count0.push_back(random_count(rng, in.n0));
                in.count1.push_back(random_count(rng, in.n1));
            } else {
                int k = uniform_int(rng, 0, (int)split0.size() - 1);
                in.count0.push_back(split0[k]);
                in.count1.push_back(split1[k]);
            }
        }
    }

    // Values that are neither 0 nor 1, with both extremes of int. The smallest is written as a
    // difference because 2147483648 is not an int literal.
    static const int other_values[] = {2, -1, 7, -2147483647 - 1, 2147483647};
    for (int k = 0; k < in.n_test * in.n_feature; ++k) {
        // Of the 20 outcomes, 0 to 8 give a zero, 9 to 17 a one, and the last two one of the other
        // values.
        int r = uniform_int(rng, 0, 19);
        in.x_test.push_back(r < 9    ? 0
                            : r < 18 ? 1
                                     : other_values[uniform_int(rng, 0, 4)]);
    }

    for (int a = 0; a < in.n_alpha; ++a) {
        // Uniform on the log scale, so small and large alphas are equally covered.
        in.alpha.push_back(std::exp(uniform(rng, std::log(0.05), std::log(200.0))));
        in.log_prior_alpha.push_back(uniform(rng, -3.0, 1.0));
    }
    return in;
}

// Draws data from a hierarchical model: each feature has a theta, each class its own probability
// of a one around it, and the counts and test values follow from those.
PredictInput model_predict_input(std::mt19937_64 &rng, int n_feature, int n_test, int n0,
                                 int n1, int n_half, int order,
                                 std::vector<double> theta_range)
{
    PredictInput in;
    in.n_feature = n_feature;
    in.n_test = n_test;
    in.n0 = n0;
    in.n1 = n1;
    in.n_half = n_half;
    in.n_theta = 2 * n_half + 1;
    in.order = order;
    in.theta_range = theta_range;
    in.n_alpha = 20;
    for (int a = 0; a < in.n_alpha; ++a) {
        // A geometric grid from 0.5 at a = 0 to 0.5 * 200 = 100 at a = 19; the divisor 19 is
        // n_alpha - 1.
        in.alpha.push_back(std::exp(std::log(0.5) + a * (std::log(200.0) / 19.0)));
        in.log_prior_alpha.push_back(-std::log(20.0));
    }

    const double concentration = 4.0;
    std::vector<double> p0(n_feature), p1(n_feature);
    for (int i = 0; i < n_feature; ++i) {
        // Theta stays off 0 and 1 because both gamma shapes below must be positive.
        double theta = uniform(rng, 1e-6, 1.0 - 1e-6);
        std::gamma_distribution<double> ga(concentration * theta, 1.0),
            gb(concentration * (1.0 - theta), 1.0);
        for (double *p : {&p0[i], &p1[i]}) {
            // x / (x + y) of two gamma draws is a beta draw with mean theta. With very small
            // shapes both can underflow to 0, and theta then stands in for 0/0.
            double x = ga(rng), y = gb(rng);
            *p = x + y > 0.0 ? x / (x + y) : theta;
        }
        in.count0.push_back(std::binomial_distribution<int>(n0, p0[i])(rng));
        in.count1.push_back(std::binomial_distribution<int>(n1, p1[i])(rng));
    }
    for (int t = 0; t < n_test; ++t) {
        // Class 1 comes up with probability n1 / (n0 + n1), as in the training sizes.
        bool class1 = uniform(rng, 0.0, 1.0) * (n0 + n1) < n1;
        for (int i = 0; i < n_feature; ++i)
            in.x_test.push_back(uniform(rng, 0.0, 1.0) < (class1 ? p1[i] : p0[i]) ? 1
                                                                                  : 0);
    }
    return in;
}

PredictOutput run_predict(predict_fn fn, const PredictInput &in)
{
    std::ptrdiff_t grid = positive(in.n_theta) * positive(in.n_feature);
    std::ptrdiff_t cache = positive(in.n_alpha) * grid;
    PredictOutput out;
    out.pred_prob.assign(positive(in.n_test) + predict_guard, predict_sentinel);
    out.log_integrand.assign(cache + predict_guard, predict_sentinel);
    out.theta_grid.assign(grid + predict_guard, predict_sentinel);
    out.log_jacobian.assign(grid + predict_guard, predict_sentinel);
    out.pred_one0.assign(cache + predict_guard, predict_sentinel);
    out.pred_one1.assign(cache + predict_guard, predict_sentinel);
    out.log_post_alpha.assign(positive(in.n_alpha) + predict_guard, predict_sentinel);

    /* data() of an empty input vector may be null; the engine reads none. */
    void *vmax = vmaxget();
    fn(&in.n_feature, &in.n_test, &in.n0, &in.n1, &in.n_alpha, &in.n_half,
       in.x_test.data(), in.theta_range.data(), in.count1.data(), in.count0.data(),
       in.log_prior_alpha.data(), in.alpha.data(), out.pred_prob.data(), &in.n_theta,
       out.log_integrand.data(), out.theta_grid.data(), out.log_jacobian.data(),
       out.pred_one0.data(), out.pred_one1.data(), &in.order, out.log_post_alpha.data());
    // Releases what the call took from R_alloc, which would otherwise pile up over repeated runs.
    // The outputs live in vectors and are unaffected.
    vmaxset(vmax);
    return out;
}

// Only the two outputs this entry point takes are filled; the other vectors stay empty, so
// first_difference against a full run reports a length mismatch.
PredictOutput run_predict_c(const PredictInput &in)
{
    PredictOutput out;
    out.pred_prob.assign(positive(in.n_test) + predict_guard, predict_sentinel);
    out.log_post_alpha.assign(positive(in.n_alpha) + predict_guard, predict_sentinel);
    void *vmax = vmaxget();
    predict_int_c(&in.n_feature, &in.n_test, &in.n0, &in.n1, &in.n_alpha, &in.n_half,
                  in.x_test.data(), in.theta_range.data(), in.count1.data(),
                  in.count0.data(), in.log_prior_alpha.data(), in.alpha.data(),
                  out.pred_prob.data(), &in.order, out.log_post_alpha.data());
    vmaxset(vmax);
    return out;
}

// Comparing bytes tells 0.0 from -0.0, which == would not; NaNs match whatever their payload.
bool same_double(double a, double b)
{
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof(double)) == 0;
}

std::string first_difference(const PredictOutput &a, const PredictOutput &b)
{
    // fields and names are parallel and the loop bound 7 counts both, so a new output must be
    // added to all three.
    const std::vector<double> PredictOutput::*fields[] = {
        &PredictOutput::pred_prob,     &PredictOutput::log_integrand,
        &PredictOutput::theta_grid,    &PredictOutput::log_jacobian,
        &PredictOutput::pred_one0,     &PredictOutput::pred_one1,
        &PredictOutput::log_post_alpha};
    const char *names[] = {"pred_prob", "log_integrand", "theta_grid",    "log_jacobian",
                           "pred_one0", "pred_one1",     "log_post_alpha"};
    for (int f = 0; f < 7; ++f) {
        const std::vector<double> &x = a.*fields[f], &y = b.*fields[f];
        std::ostringstream msg;
        // 17 significant digits are enough to print two different doubles differently.
        msg.precision(17);
        if (x.size() != y.size()) {
            msg << names[f] << ": lengths " << x.size() << " and " << y.size();
            return msg.str();
        }
        for (std::size_t k = 0; k < x.size(); ++k)
            if (!same_double(x[k], y[k])) {
                msg << names[f] << "[" << k << "]: " << x[k] << " and " << y[k];
                return msg.str();
            }
    }
    // An empty string means that all outputs agree, guard elements included.
    return "";
}
