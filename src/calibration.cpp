/*
 * Calibration maps of held-out log-odds, for every setting of a
 * cross-validation in one call.
 *
 * A case's log-odds l = p + d is its prior part p (that of the training
 * cases of the fit that scored it) and its likelihood part d. With
 * s = +1 for class 1 and -1 for class 0 the maps are
 *
 *   temperature  P(class 1) = plogis(p + tau d), 0 <= tau <= 1, of largest
 *                likelihood sum_i log plogis(s_i (p_i + tau d_i)): concave
 *                in tau, with slope
 *                  f(tau) = sum_i s_i d_i plogis(-s_i (p_i + tau d_i))
 *                and curvature f'(tau) = -sum_i d_i^2 q_i (1 - q_i),
 *                q_i = plogis(-s_i (p_i + tau d_i)). tau is 1 where
 *                f(1) >= 0, 0 where f(0) <= 0, else the root of f, found by
 *                Newton's method kept inside the bracket [lo, hi] of a sign
 *                change of f, from the secant point f(0) / (f(0) - f(1)):
 *                a step that leaves the bracket is replaced by its midpoint,
 *                and the iteration stops at the first step shorter than
 *                1e-13 (or a bracket that narrow), at most 100 steps.
 *   platt        P(class 1) = plogis(a l + b), a >= 0, of least
 *                cross-entropy of the smoothed targets t_i =
 *                (n1 + 1) / (n1 + 2) for class 1 and 1 / (n0 + 2) for class
 *                0, on z = l / sd(l) (sd 1 where it is 0 or not finite):
 *                Newton's method from (a, b) = (1, 0) on
 *                  E(a, b) = sum_i t_i softplus(-eta_i) +
 *                            (1 - t_i) softplus(eta_i), eta_i = a z_i + b,
 *                with gradient sum_i r_i (z_i, 1), r_i = plogis(eta_i) -
 *                t_i, and Hessian sum_i w_i (z_i^2, z_i; z_i, 1), w_i =
 *                q_i (1 - q_i), plus 1e-12 on its diagonal, solved by
 *                elimination with partial pivoting (the gradient itself
 *                where the system's reciprocal condition number in the
 *                1-norm is below the double epsilon); each step halved
 *                until E does not rise (at most down to 1e-10 of it), taken
 *                where E does not rise, and the iteration stops after a
 *                step that changes E by at most 1e-12 (1 + E), at most 100
 *                steps. A final slope below 0 would turn the ranking round
 *                and gives way to the edge (0, qlogis(mean(t))). The map is
 *                stored as scale a / sd(l) and shift b.
 *
 * Each map is fitted on the cases of finite log-odds. The nested log-loss
 * of a setting maps each case of fold k by the map fitted on the other
 * folds' cases alone (the temperature keeping the case's own prior part, a
 * map of scale 1 and shift 0 leaving the log-odds as they are) and takes
 * softplus(-s l'), l' the mapped log-odds. The map of all the setting's
 * cases is fitted first, and each fold's iteration starts from it (the
 * temperature's Newton iteration at its tau where that lies inside (0, 1),
 * Platt's at its a and b): each nested fit leaves out one fold's cases, so its
 * map lies close to it, fewer Newton steps away than from (1, 0).
 *
 * The order of the sums. Every sum over the cases of a fit (f and f', E, the
 * gradient and the Hessian, the means) is one double accumulator from +0
 * that adds its terms in increasing case order; the mean of the t_i and of
 * the l_i is the sum over m cases divided by m, corrected by the mean of
 * the deviations from it, and sd(l) the square root of the sum of the
 * squared deviations over m - 1. Each setting is fitted by one thread, so
 * the maps and losses are the same bits for any number of threads. The
 * literal transcription of these fits in R (tests/testthat/
 * helper-calibrate.R) forms the same sums with R's sum() and finds the
 * temperature by uniroot() to 1e-12; the tests hold the two within 1e-10.
 *
 * The settings run on the threads, one setting on one thread, each thread
 * with its own copies of the cases; between chunks of settings the main
 * thread checks for a user interrupt. The entry checks what keeps memory
 * safe (types, lengths, ranges); the R layer has checked the rest.
 */
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <new>
#include <vector>

/* Before R's headers: Rinternals.h defines a macro `match` that some OpenMP
 * headers use as a word of their own. */
#include "runner.h"
#include "threads.h"

#include <Rinternals.h>

#include "args.h"
#include "calibration.h"
#include "engine.h"
#include "status.h"

namespace calibration
{
namespace
{

/* Settings per thread between two checks for an interrupt. */
constexpr std::ptrdiff_t SETTINGS_PER_CHUNK = 16;
/* Case-fits (one case read by one fit) a thread's share must hold to repay
 * starting it: about ten passes over the cases per fit, a millisecond. */
constexpr double CASE_FITS_PER_THREAD = 2e4;
constexpr int MAX_STEPS = 100;
constexpr double TEMPERATURE_STEP = 1e-13;
constexpr double PLATT_GAIN = 1e-12;
constexpr double PLATT_SHORTEST = 1e-10;
constexpr double PLATT_RIDGE = 1e-12;

enum class Method { temperature = 1, platt = 2 };

/* A map of log-odds l to scale l + shift (the temperature: p + scale (l -
 * p), its shift that of the fit that carries it). */
struct Map {
    double scale, shift;
};

/* The held-out cases of one setting. */
struct Setting {
    const double *link;  /* n */
    const int *cls;      /* n, 0 or 1 */
    const double *prior; /* n */
    const int *fold;     /* n, 1..n_fold, or null */
    std::ptrdiff_t n;
    int n_fold;
};

/* One thread's copies of the cases a fit reads: the temperature's s d and
 * s p in u and v; Platt's log-odds in u, classes in cls, z in v, targets in
 * t. */
struct Scratch {
    std::vector<double> u, v, t;
    std::vector<int> cls;
    explicit Scratch(std::ptrdiff_t n)
        : u((std::size_t)n), v((std::size_t)n), t((std::size_t)n), cls((std::size_t)n)
    {
    }
};

inline double plogis(double x)
{
    return 1 / (1 + std::exp(-x));
}

/* log(1 + exp(z)) without overflow or loss of the small values. */
inline double softplus(double z)
{
    return std::max(z, 0.0) + std::log1p(std::exp(-std::fabs(z)));
}

/* The mean of x[0..m), corrected by the mean of the deviations from it. */
double mean_of(const double *x, std::ptrdiff_t m)
{
    double sum = 0.0;
    for (std::ptrdiff_t i = 0; i < m; ++i)
        sum += x[i];
    double mean = sum / (double)m;
    if (std::isfinite(mean)) {
        double dev = 0.0;
        for (std::ptrdiff_t i = 0; i < m; ++i)
            dev += x[i] - mean;
        mean += dev / (double)m;
    }
    return mean;
}

/* The sample standard deviation of x[0..m), NaN for fewer than 2 values. */
double sd_of(const double *x, std::ptrdiff_t m)
{
    if (m < 2) return std::numeric_limits<double>::quiet_NaN();
    const double mean = mean_of(x, m);
    double sum = 0.0;
    for (std::ptrdiff_t i = 0; i < m; ++i) {
        const double d = x[i] - mean;
        sum += d * d;
    }
    return std::sqrt(sum / (double)(m - 1));
}

/* f(tau) from sd = s d and sp = s p. */
double temperature_slope(double tau, const double *sd, const double *sp, std::ptrdiff_t m)
{
    double sum = 0.0;
    for (std::ptrdiff_t i = 0; i < m; ++i)
        sum += sd[i] * plogis(-(sp[i] + tau * sd[i]));
    return sum;
}

/* f(tau) and -f'(tau) in one pass. */
struct Slope {
    double value, bend;
};

Slope temperature_slope_bend(double tau, const double *sd, const double *sp,
                             std::ptrdiff_t m)
{
    double value = 0.0, bend = 0.0;
    for (std::ptrdiff_t i = 0; i < m; ++i) {
        const double q = plogis(-(sp[i] + tau * sd[i]));
        value += sd[i] * q;
        bend += sd[i] * sd[i] * (q * (1 - q));
    }
    return {value, bend};
}

/* The temperature of largest likelihood in [0, 1], Newton's method starting
 * at start where it lies strictly inside, else at the secant point. */
double fit_temperature(const double *sd, const double *sp, std::ptrdiff_t m, double start)
{
    const double at1 = temperature_slope(1.0, sd, sp, m);
    if (at1 >= 0) return 1.0;
    const double at0 = temperature_slope(0.0, sd, sp, m);
    if (at0 <= 0) return 0.0;
    double lo = 0.0, hi = 1.0;
    double tau = start > 0 && start < 1 ? start : at0 / (at0 - at1);
    for (int step = 0; step < MAX_STEPS; ++step) {
        const Slope s = temperature_slope_bend(tau, sd, sp, m);
        if (s.value == 0) return tau;
        if (s.value > 0)
            lo = tau;
        else
            hi = tau;
        double next = s.bend > 0 ? tau + s.value / s.bend : lo;
        if (!(next > lo && next < hi)) next = lo + 0.5 * (hi - lo);
        if (std::fabs(next - tau) <= TEMPERATURE_STEP || hi - lo <= TEMPERATURE_STEP)
            return next;
        tau = next;
    }
    return tau;
}

/* The solution x of the 2 x 2 system A x = b, by elimination with partial
 * pivoting; false where A is singular to working precision (its reciprocal
 * condition number in the 1-norm below the double epsilon, or not a
 * number). */
bool solve2(double a11, double a12, double a21, double a22, double b1, double b2,
            double &x1, double &x2)
{
    const double det = a11 * a22 - a12 * a21;
    const double norm =
        std::max(std::fabs(a11) + std::fabs(a21), std::fabs(a12) + std::fabs(a22));
    const double inv_norm =
        std::max(std::fabs(a22) + std::fabs(a21), std::fabs(a12) + std::fabs(a11));
    const double rcond = std::fabs(det) / (norm * inv_norm);
    if (!(rcond >= DBL_EPSILON)) return false;
    if (std::fabs(a21) > std::fabs(a11)) {
        std::swap(a11, a21);
        std::swap(a12, a22);
        std::swap(b1, b2);
    }
    const double l = a21 / a11;
    const double u22 = a22 - l * a12;
    if (u22 == 0) return false;
    x2 = (b2 - l * b1) / u22;
    x1 = (b1 - a12 * x2) / a11;
    return true;
}

/* E(a, b) on z and t; softplus(-eta) and softplus(eta) share their term
 * log1p(exp(-|eta|)), the bits of each formed alone. */
double platt_loss(double a, double b, const double *z, const double *t, std::ptrdiff_t m)
{
    double sum = 0.0;
    for (std::ptrdiff_t i = 0; i < m; ++i) {
        const double eta = a * z[i] + b;
        const double tail = std::log1p(std::exp(-std::fabs(eta)));
        sum += t[i] * (std::max(-eta, 0.0) + tail) +
               (1 - t[i]) * (std::max(eta, 0.0) + tail);
    }
    return sum;
}

/* Platt's map of log-odds link of classes cls, m cases, Newton's method
 * starting at the map start (in the log-odds' own units), or at (1, 0) on
 * the scaled log-odds where start is null; z and t of m values each are the
 * fit's own. */
Map fit_platt(const double *link, const int *cls, std::ptrdiff_t m, double *z, double *t,
              const Map *start)
{
    std::ptrdiff_t n1 = 0;
    for (std::ptrdiff_t i = 0; i < m; ++i)
        n1 += cls[i] == 1;
    const std::ptrdiff_t n0 = m - n1;
    const double t1 = ((double)n1 + 1) / ((double)n1 + 2), t0 = 1 / ((double)n0 + 2);
    double spread = sd_of(link, m);
    if (!std::isfinite(spread) || spread == 0) spread = 1.0;
    for (std::ptrdiff_t i = 0; i < m; ++i) {
        z[i] = link[i] / spread;
        t[i] = cls[i] == 1 ? t1 : t0;
    }
    double a = start ? start->scale * spread : 1.0, b = start ? start->shift : 0.0;
    double value = platt_loss(a, b, z, t, m);
    for (int step = 0; step < MAX_STEPS; ++step) {
        double g1 = 0.0, g2 = 0.0, h11 = 0.0, h12 = 0.0, h22 = 0.0;
        for (std::ptrdiff_t i = 0; i < m; ++i) {
            const double q = plogis(a * z[i] + b);
            const double r = q - t[i];
            const double w = q * (1 - q);
            g1 += r * z[i];
            g2 += r;
            h11 += w * z[i] * z[i];
            h12 += w * z[i];
            h22 += w;
        }
        double s1 = g1, s2 = g2;
        if (!solve2(h11 + PLATT_RIDGE, h12, h12, h22 + PLATT_RIDGE, g1, g2, s1, s2)) {
            s1 = g1;
            s2 = g2;
        }
        double f = 1.0, ca, cb, cvalue;
        for (;;) {
            ca = a - f * s1;
            cb = b - f * s2;
            cvalue = platt_loss(ca, cb, z, t, m);
            if (cvalue <= value || f < PLATT_SHORTEST) break;
            f /= 2;
        }
        const bool done =
            std::fabs(value - cvalue) <= PLATT_GAIN * (1 + std::fabs(value));
        if (cvalue <= value) {
            a = ca;
            b = cb;
            value = cvalue;
        }
        if (done) break;
    }
    if (a < 0) {
        const double p = mean_of(t, m);
        a = 0.0;
        b = std::log(p / (1 - p));
    }
    return {a / spread, b};
}

/* The cases of s of finite log-odds outside fold `out` (0: all of them),
 * in case order, into w as method reads them; their number. */
std::ptrdiff_t gather(const Setting &s, Method method, int out, Scratch &w)
{
    std::ptrdiff_t m = 0;
    for (std::ptrdiff_t i = 0; i < s.n; ++i) {
        if (out != 0 && s.fold[i] == out) continue;
        const double l = s.link[i];
        if (!std::isfinite(l)) continue;
        if (method == Method::temperature) {
            const double sign = 2.0 * s.cls[i] - 1;
            w.u[(std::size_t)m] = sign * (l - s.prior[i]);
            w.v[(std::size_t)m] = sign * s.prior[i];
        } else {
            w.u[(std::size_t)m] = l;
            w.cls[(std::size_t)m] = s.cls[i];
        }
        ++m;
    }
    return m;
}

/* The map of method on the cases of s outside fold out, its iteration
 * starting at the map start (null: the fit's own start); the temperature's
 * shift keeps prior_fit. */
Map fit_map(const Setting &s, Method method, int out, double prior_fit, const Map *start,
            Scratch &w)
{
    const std::ptrdiff_t m = gather(s, method, out, w);
    if (method == Method::temperature) {
        const double tau =
            fit_temperature(w.u.data(), w.v.data(), m, start ? start->scale : 0.0);
        return {tau, (1 - tau) * prior_fit};
    }
    return fit_platt(w.u.data(), w.cls.data(), m, w.v.data(), w.t.data(), start);
}

/* Each case's log-loss after the map of the other folds' cases, each fold's
 * iteration starting at the map of all the cases, whole. */
void nested_loss(const Setting &s, Method method, const Map &whole, Scratch &w,
                 double *loss)
{
    for (int k = 1; k <= s.n_fold; ++k) {
        const Map map = fit_map(s, method, k, 0.0, &whole, w);
        const bool identity = map.scale == 1 && map.shift == 0;
        for (std::ptrdiff_t i = 0; i < s.n; ++i) {
            if (s.fold[i] != k) continue;
            const double l = s.link[i];
            const double mapped = identity ? l
                                  : method == Method::temperature
                                      ? s.prior[i] + map.scale * (l - s.prior[i])
                                      : map.scale * l + map.shift;
            loss[i] = softplus(s.cls[i] == 1 ? -mapped : mapped);
        }
    }
}

struct Output {
    double *scale, *shift, *loss; /* loss null without folds */
};

struct Input {
    const double *link;
    const int *cls;
    const double *prior;
    const int *fold;
    std::ptrdiff_t n, n_setting;
    int n_fold;
    double prior_fit;
    Method method;
};

void fit_setting(const Input &in, std::ptrdiff_t j, Scratch &w, const Output &out)
{
    const Setting s = {in.link + j * in.n, in.cls, in.prior, in.fold, in.n, in.n_fold};
    const Map map = fit_map(s, in.method, 0, in.prior_fit, nullptr, w);
    out.scale[j] = map.scale;
    out.shift[j] = map.shift;
    if (out.loss) nested_loss(s, in.method, map, w, out.loss + j * in.n);
}

/* Every setting, on up to `threads` threads, in chunks between which the
 * main thread checks for a user interrupt. */
engine::Status fit_all(const Input &in, int threads, const Output &out)
{
    const double work = (double)in.n_setting * (double)(in.n_fold + 1) * (double)in.n;
    int n_thread = threads::thread_count_for_work(threads, work, CASE_FITS_PER_THREAD);
    if (n_thread > in.n_setting)
        n_thread = (int)std::max<std::ptrdiff_t>(in.n_setting, 1);
    std::vector<Scratch> scratch((std::size_t)n_thread, Scratch(in.n));
    const std::ptrdiff_t per_chunk = SETTINGS_PER_CHUNK * n_thread;
    std::ptrdiff_t begin = 0;
    auto more = [&begin, &in] { return begin < in.n_setting; };
    auto chunk = [&] {
        const std::ptrdiff_t end = std::min(in.n_setting, begin + per_chunk);
        runner::for_each_unit(begin, end, n_thread, [&](std::ptrdiff_t j, int t) {
            fit_setting(in, j, scratch[(std::size_t)t], out);
        });
        begin = end;
        return true;
    };
    if (runner::run_chunks(true, more, chunk) == runner::End::interrupted)
        return engine::Status::interrupted;
    return engine::Status::done;
}

} // namespace
} // namespace calibration

SEXP hq_calibration_fits(SEXP link, SEXP cls, SEXP prior, SEXP prior_fit, SEXP method,
                         SEXP fold, SEXP n_fold, SEXP threads)
{
    using namespace calibration;
    if (TYPEOF(cls) != INTSXP) Rf_error("'cls' must be integers");
    Input in;
    in.n = XLENGTH(cls);
    in.cls = INTEGER(cls);
    for (std::ptrdiff_t i = 0; i < in.n; ++i)
        if (in.cls[i] != 0 && in.cls[i] != 1) Rf_error("'cls' must hold 0 and 1 only");
    if (TYPEOF(link) != REALSXP ||
        (Rf_isMatrix(link) ? Rf_nrows(link) != in.n : XLENGTH(link) != in.n))
        Rf_error("'link' must be a double matrix with a row per case (or one column)");
    in.n_setting = Rf_isMatrix(link) ? Rf_ncols(link) : 1;
    in.link = REAL(link);
    if (TYPEOF(prior) != REALSXP || XLENGTH(prior) != in.n)
        Rf_error("'prior' must be a double per case");
    in.prior = REAL(prior);
    if (TYPEOF(prior_fit) != REALSXP || XLENGTH(prior_fit) != 1)
        Rf_error("'prior_fit' must be one double");
    in.prior_fit = REAL(prior_fit)[0];
    const int method_code = args::int_at_least(method, "method", 1);
    if (method_code > 2) Rf_error("'method' must be 1 or 2, not %d", method_code);
    in.method = (Method)method_code;
    const int n_thread = args::int_at_least(threads, "threads", 1);
    in.fold = nullptr;
    in.n_fold = 0;
    if (fold != R_NilValue) {
        if (in.n > INT_MAX) Rf_error("'cls' must have at most %d cases", INT_MAX);
        in.n_fold = args::int_at_least(n_fold, "n_fold", 1);
        if (TYPEOF(fold) != INTSXP || XLENGTH(fold) != in.n)
            Rf_error("'fold' must be NULL or an integer per case");
        in.fold = INTEGER(fold);
        for (std::ptrdiff_t i = 0; i < in.n; ++i)
            if (in.fold[i] < 1 || in.fold[i] > in.n_fold)
                Rf_error("'fold' must lie in 1..n_fold");
    }

    static const char *const names[] = {"scale", "shift", "loss"};
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 3));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, 3));
    for (int k = 0; k < 3; ++k)
        SET_STRING_ELT(nm, k, Rf_mkChar(names[k]));
    Rf_setAttrib(result, R_NamesSymbol, nm);
    SET_VECTOR_ELT(result, 0, Rf_allocVector(REALSXP, in.n_setting));
    SET_VECTOR_ELT(result, 1, Rf_allocVector(REALSXP, in.n_setting));
    if (in.fold)
        SET_VECTOR_ELT(result, 2, Rf_allocMatrix(REALSXP, (int)in.n, (int)in.n_setting));
    const Output out = {REAL(VECTOR_ELT(result, 0)), REAL(VECTOR_ELT(result, 1)),
                        in.fold ? REAL(VECTOR_ELT(result, 2)) : nullptr};
    const engine::Status status =
        engine::run_or_status([&] { return fit_all(in, n_thread, out); }, nullptr);
    UNPROTECT(2);
    stop_on(status, "calibration fits");
    return result;
}
