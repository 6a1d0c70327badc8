/*
 * The path of a cross-validation fold: each setting's fitted state derived
 * from the fold's shared training, and the held-out cases scored against
 * every setting in one call.
 *
 * Deriving. A training's state holds per count pair p its theta sum
 * pair_sums[a, p] and its four test sums, which depend on the pair's counts,
 * the class sizes and the grid settings only. A training on the features K
 * (in increasing order) writes, with the prior log weights lp and the sum
 * of the theta-free constants of their marginals const_sum,
 *
 *     joint_start[a] = const_sum[a] + lp[a],
 *     J[a] = joint_start[a] + pair_sums[a, pair of k], added for k in K in
 *            increasing order,
 *     log_norm = log_sum_exp(J) (primitives.cpp), log_post = J - log_norm,
 *     log_step = 0 + log(step_k / 3), added for k in K in increasing order,
 *
 * step_k = (T^-1(hi) - T^-1(lo)) / (2 n_half) of the grid of the power
 * transform T centred on the pair's pooled frequency e / n (tfm_unif_inv,
 * as the training lays it), and keeps the sums of the pairs that K uses,
 * numbered again in the shared training's order. hq_derive_path forms these
 * with the same operations in the same order, so that the state is that of
 * the training on K alone to the bit.
 *
 * Scoring. The settings' held-out cases are scored against the fitted state
 * of each setting, each state over the features it keeps, a subset of the
 * cases' columns.
 *
 * A setting's scores are those of scoring (score.cpp) on the kept columns
 * alone, to the bit. Scoring adds, per case and alpha point, the
 * differences one_diff (or na_diff) of the case's ones (missing values) in
 * increasing feature order to running sums that start at +0; here every
 * column of the cases is a feature, and a column the setting does not keep
 * points to one more pair whose differences are +0. Adding +0 to a sum
 * that started at +0 leaves its bits as they are, so the running sums, and
 * with them the probabilities and log-odds, are those of the kept columns
 * alone; the baseline base (joint_start and the terms of a 0 of every kept
 * feature) is formed from the setting's own features, as scoring forms it.
 *
 * The settings run on the threads, one setting's cases on one thread, each
 * thread with its own copy of the terms: with the few cases of a fold, the
 * settings are the work that divides. Between chunks of settings the main
 * thread checks for a user interrupt. The entry checks what keeps memory
 * safe (types, lengths, ranges); the R layer has checked the cases.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

/* Before R's headers: Rinternals.h defines a macro `match` that some OpenMP
 * headers use as a word of their own. */
#include "runner.h"

#include <Rinternals.h>

#include "args.h"
#include "calls.h"
#include "count.h"
#include "engine.h"
#include "halvorquinte.h"
#include "path_score.h"
#include "status.h"

namespace path_score
{
namespace
{

/* Settings per thread between two checks for an interrupt. */
constexpr std::ptrdiff_t SETTINGS_PER_CHUNK = 16;

/* One setting's fitted state, as scoring reads it, and its columns. */
struct Setting {
    int n_alpha, n0, n1;
    std::ptrdiff_t n_pair, n_kept;
    const int *pair_of;        /* n_kept */
    const int *columns;        /* n_kept, 1-based, increasing */
    const double *joint_start; /* n_alpha */
    const double *test_sums;   /* 4 n_alpha n_pair */
    const double *pair_sums;   /* n_alpha n_pair, or null */
    const double *base;        /* 2 n_alpha, or null (format 1) */
    const double *one_diff;    /* 2 n_alpha n_pair, or null */
    const double *na_diff;     /* 2 n_alpha n_pair, or null */
};

/* The cases of the fold. */
struct Cases {
    bool dense;
    engine::DenseCases dense_cases;
    engine::SparseCases sparse_cases;
    std::ptrdiff_t n_test, n_col;
};

/* One thread's terms of the setting it scores: the extra pair's +0
 * differences after the setting's own. */
struct Terms {
    std::vector<double> base, one_diff, na_diff;
    std::vector<int> pair_of; /* n_col */
};

const double *doubles_of(SEXP state, const char *name, R_xlen_t n, bool required)
{
    SEXP x = args::list_element(state, name);
    if (x == R_NilValue && !required) return nullptr;
    if (TYPEOF(x) != REALSXP || XLENGTH(x) != n)
        Rf_error("the fitted state's element '%s' must be a double vector of %lld values",
                 name, (long long)n);
    return REAL(x);
}

int count_of(SEXP state, const char *name)
{
    SEXP x = args::list_element(state, name);
    if (TYPEOF(x) != INTSXP || XLENGTH(x) != 1 || INTEGER(x)[0] == NA_INTEGER ||
        INTEGER(x)[0] < 0)
        Rf_error("the fitted state's element '%s' must be one integer >= 0", name);
    return INTEGER(x)[0];
}

Setting read_setting(SEXP state, SEXP columns, std::ptrdiff_t n_col, bool missing)
{
    if (TYPEOF(state) != VECSXP) Rf_error("'states' must be a list of fitted states");
    Setting s;
    SEXP joint = args::list_element(state, "joint_start");
    if (TYPEOF(joint) != REALSXP || XLENGTH(joint) < 1 || XLENGTH(joint) > INT_MAX / 4)
        Rf_error("the fitted state's element 'joint_start' must have one value per "
                 "alpha point");
    s.n_alpha = (int)XLENGTH(joint);
    s.joint_start = REAL(joint);
    SEXP test = args::list_element(state, "test_sums");
    if (TYPEOF(test) != REALSXP || XLENGTH(test) % (4 * (R_xlen_t)s.n_alpha) != 0)
        Rf_error("the fitted state's element 'test_sums' must have 4 values per alpha "
                 "point and count pair");
    s.test_sums = REAL(test);
    s.n_pair = XLENGTH(test) / (4 * (R_xlen_t)s.n_alpha);
    if (s.n_pair >= INT_MAX) Rf_error("the fitted state has too many count pairs");
    SEXP pair_of = args::list_element(state, "pair_of");
    if (TYPEOF(pair_of) != INTSXP)
        Rf_error("the fitted state's 'pair_of' must be integers");
    s.n_kept = XLENGTH(pair_of);
    s.pair_of = INTEGER(pair_of);
    for (std::ptrdiff_t i = 0; i < s.n_kept; ++i)
        if (s.pair_of[i] < 0 || s.pair_of[i] >= s.n_pair)
            Rf_error("the fitted state's 'pair_of'[%lld] must lie in 0..%lld",
                     (long long)i + 1, (long long)s.n_pair - 1);
    if (TYPEOF(columns) != INTSXP || XLENGTH(columns) != s.n_kept)
        Rf_error("'columns' must give an integer column per feature of each state");
    s.columns = INTEGER(columns);
    for (std::ptrdiff_t i = 0; i < s.n_kept; ++i)
        if (s.columns[i] < 1 || s.columns[i] > n_col ||
            (i > 0 && s.columns[i] <= s.columns[i - 1]))
            Rf_error("'columns' must be increasing columns of the cases, 1..%lld",
                     (long long)n_col);
    s.n0 = count_of(state, "n0");
    s.n1 = count_of(state, "n1");
    const R_xlen_t terms = 2 * (R_xlen_t)s.n_alpha * s.n_pair;
    s.base = doubles_of(state, "base", 2 * (R_xlen_t)s.n_alpha, false);
    s.one_diff = s.base ? doubles_of(state, "one_diff", terms, true) : nullptr;
    s.na_diff = missing ? doubles_of(state, "na_diff", terms, false) : nullptr;
    s.pair_sums = missing && !s.na_diff ? doubles_of(state, "pair_sums",
                                                     (R_xlen_t)s.n_alpha * s.n_pair, true)
                                        : nullptr;
    return s;
}

/* The sparse cases' slots: their types and lengths here, their structure
 * and values by the one read of compressed columns (count.cpp). The cases
 * are training data the R code has read already, so whatever that read
 * finds here is a caller's error. */
void check_sparse(std::ptrdiff_t n_col, std::ptrdiff_t n_test, SEXP col_ptr, SEXP row_idx,
                  SEXP values)
{
    args::need_type(col_ptr, INTSXP, "col_ptr", "an integer vector");
    args::need_type(row_idx, INTSXP, "row_idx", "an integer vector");
    if (XLENGTH(col_ptr) != n_col + 1)
        Rf_error("'col_ptr' must hold one more integer than the columns");
    if (values != R_NilValue &&
        (TYPEOF(values) != REALSXP || XLENGTH(values) != XLENGTH(row_idx)))
        Rf_error("'values' must be NULL or a double per entry of 'row_idx'");
    const count::SparseData data = {n_test,
                                    n_col,
                                    XLENGTH(row_idx),
                                    INTEGER_RO(col_ptr),
                                    INTEGER_RO(row_idx),
                                    nullptr,
                                    values == R_NilValue ? nullptr : REAL_RO(values)};
    const count::Control run = {1, true, count::CHUNK_PER_THREAD, true};
    count::Finding found;
    double n_missing = 0.0;
    if (count::check_sparse(data, run, found, n_missing) == count::Status::interrupted)
        stop_on(engine::Status::interrupted, "scoring of the path");
    if (found.fault != count::Fault::none)
        Rf_error("the sparse cases are not compressed 0/1 columns (column %lld)",
                 (long long)found.col + 1);
}

/* The terms of setting s over every column of the cases, into w. */
void setting_terms(const Setting &s, std::ptrdiff_t n_col, bool missing, Terms &w)
{
    const std::size_t width = 2 * (std::size_t)s.n_alpha;
    const std::size_t own = width * (std::size_t)s.n_pair;
    w.base.resize(width);
    w.one_diff.assign(own + width, 0.0);
    if (s.base) {
        std::copy(s.base, s.base + width, w.base.begin());
        std::copy(s.one_diff, s.one_diff + own, w.one_diff.begin());
    } else {
        engine::sparse_terms(s.n_alpha, s.n_kept, s.n_pair, s.pair_of, s.joint_start,
                             s.test_sums, w.base.data(), w.one_diff.data());
    }
    if (missing) {
        w.na_diff.assign(own + width, 0.0);
        if (s.na_diff)
            std::copy(s.na_diff, s.na_diff + own, w.na_diff.begin());
        else
            engine::missing_terms(s.n_alpha, s.n_pair, s.pair_sums, s.test_sums,
                                  w.na_diff.data());
    }
    w.pair_of.assign((std::size_t)n_col, (int)s.n_pair);
    for (std::ptrdiff_t i = 0; i < s.n_kept; ++i)
        w.pair_of[(std::size_t)s.columns[i] - 1] = s.pair_of[i];
}

/* Scores setting k on the calling thread alone. */
engine::Status score_setting(const Setting &s, const Cases &cases, bool missing, Terms &w,
                             double *prob1, double *link, char *failure)
{
    const engine::Status made = engine::run_or_status(
        [&] {
            setting_terms(s, cases.n_col, missing, w);
            return engine::Status::done;
        },
        failure);
    if (made != engine::Status::done) return made;
    engine::ScoreModel m;
    m.n_alpha = s.n_alpha;
    m.n_feature = cases.n_col;
    m.n0 = s.n0;
    m.n1 = s.n1;
    m.base = w.base.data();
    m.one_diff = w.one_diff.data();
    m.pair_of = w.pair_of.data();
    m.na_diff = missing ? w.na_diff.data() : nullptr;
    engine::ScoreOutput out = {prob1, nullptr, link};
    const engine::RunControl run = {1, false, 1.0, failure};
    return cases.dense ? engine::score_dense(m, cases.dense_cases, run, out)
                       : engine::score_sparse(m, cases.sparse_cases, run, out);
}

engine::Status score_all(const std::vector<Setting> &settings, const Cases &cases,
                         bool missing, int threads, double *prob1, double *link)
{
    const std::ptrdiff_t n = (std::ptrdiff_t)settings.size();
    int n_thread = threads::thread_count(threads);
    if (n_thread > n) n_thread = (int)std::max<std::ptrdiff_t>(n, 1);
    std::vector<Terms> terms((std::size_t)n_thread);
    std::vector<engine::Status> status((std::size_t)n, engine::Status::done);
    std::vector<char> failure((std::size_t)n_thread * engine::FAILURE_TEXT, 0);
    const std::ptrdiff_t per_chunk = SETTINGS_PER_CHUNK * n_thread;
    std::ptrdiff_t begin = 0;
    engine::Status failed = engine::Status::done;
    auto more = [&begin, n] { return begin < n; };
    auto chunk = [&] {
        const std::ptrdiff_t end = std::min(n, begin + per_chunk);
        runner::for_each_unit(begin, end, n_thread, [&](std::ptrdiff_t k, int t) {
            status[(std::size_t)k] = score_setting(
                settings[(std::size_t)k], cases, missing, terms[(std::size_t)t],
                prob1 + k * cases.n_test, link + k * cases.n_test,
                failure.data() + (std::size_t)t * engine::FAILURE_TEXT);
        });
        for (std::ptrdiff_t k = begin; k < end; ++k)
            if (status[(std::size_t)k] != engine::Status::done) {
                failed = status[(std::size_t)k];
                return false;
            }
        begin = end;
        return true;
    };
    /* failed is done unless a setting stopped the run. */
    if (runner::run_chunks(true, more, chunk) == runner::End::interrupted)
        return engine::Status::interrupted;
    return failed;
}

} // namespace
} // namespace path_score

SEXP hq_score_path(SEXP states, SEXP columns, SEXP x, SEXP n_test, SEXP col_ptr,
                   SEXP row_idx, SEXP values, SEXP missing, SEXP threads)
{
    using namespace path_score;
    const bool any_missing = args::flag(missing, "missing");
    const int n_thread = args::int_at_least(threads, "threads", 1);
    Cases cases;
    cases.dense = x != R_NilValue;
    if (cases.dense) {
        if ((TYPEOF(x) != INTSXP && TYPEOF(x) != LGLSXP && TYPEOF(x) != REALSXP) ||
            !Rf_isMatrix(x))
            Rf_error("'x' must be an integer, logical or double matrix, cases in rows");
        cases.n_test = Rf_nrows(x);
        cases.n_col = Rf_ncols(x);
        engine::DenseCases &d = cases.dense_cases;
        d.ints = TYPEOF(x) == REALSXP ? nullptr : INTEGER(x);
        d.doubles = TYPEOF(x) == REALSXP ? REAL(x) : nullptr;
        d.n_test = cases.n_test;
        d.n_feature = cases.n_col;
        d.case_stride = 1;
        d.feature_stride = cases.n_test;
        d.missing = any_missing;
    } else {
        if (TYPEOF(n_test) != INTSXP || XLENGTH(n_test) != 1 || INTEGER(n_test)[0] < 0)
            Rf_error("'n_test' must be one integer >= 0");
        cases.n_test = INTEGER(n_test)[0];
        cases.n_col = XLENGTH(col_ptr) - 1;
        check_sparse(cases.n_col, cases.n_test, col_ptr, row_idx, values);
        engine::SparseCases &sp = cases.sparse_cases;
        sp.col_ptr = INTEGER(col_ptr);
        sp.row_idx = INTEGER(row_idx);
        sp.values = values == R_NilValue ? nullptr : REAL(values);
        sp.n_test = cases.n_test;
        sp.missing = any_missing;
    }
    if (TYPEOF(states) != VECSXP || TYPEOF(columns) != VECSXP ||
        XLENGTH(columns) != XLENGTH(states) || XLENGTH(states) > INT_MAX)
        Rf_error("'states' and 'columns' must be lists of the same length");
    const std::ptrdiff_t n_setting = XLENGTH(states);
    /* Every state checked before any C++ object owns memory, so that an R
     * error skips no destructor. */
    for (std::ptrdiff_t k = 0; k < n_setting; ++k)
        read_setting(VECTOR_ELT(states, k), VECTOR_ELT(columns, k), cases.n_col,
                     any_missing);

    static const char *const names[] = {"prob1", "link"};
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, 2));
    for (int k = 0; k < 2; ++k)
        SET_STRING_ELT(nm, k, Rf_mkChar(names[k]));
    Rf_setAttrib(result, R_NamesSymbol, nm);
    SET_VECTOR_ELT(result, 0, Rf_allocMatrix(REALSXP, (int)cases.n_test, (int)n_setting));
    SET_VECTOR_ELT(result, 1, Rf_allocMatrix(REALSXP, (int)cases.n_test, (int)n_setting));
    double *prob1 = REAL(VECTOR_ELT(result, 0)), *link = REAL(VECTOR_ELT(result, 1));
    engine::Status status = engine::Status::failed;
    try {
        std::vector<Setting> settings;
        settings.reserve((std::size_t)n_setting);
        for (std::ptrdiff_t k = 0; k < n_setting; ++k)
            settings.push_back(read_setting(VECTOR_ELT(states, k), VECTOR_ELT(columns, k),
                                            cases.n_col, any_missing));
        status = score_all(settings, cases, any_missing, n_thread, prob1, link);
    } catch (...) {
        status = engine::status_of_exception(nullptr);
    }
    UNPROTECT(2);
    stop_on(status, "scoring of the path");
    return result;
}

SEXP hq_derive_path(SEXP pair_sums, SEXP test_sums, SEXP pair_e, SEXP pair_n, SEXP pairs,
                    SEXP log_priors, SEXP const_sum, SEXP theta_range, SEXP n_half,
                    SEXP order, SEXP n0, SEXP n1)
{
    if (TYPEOF(const_sum) != REALSXP || XLENGTH(const_sum) < 1 ||
        XLENGTH(const_sum) > INT_MAX / 4)
        Rf_error("'const_sum' must hold one double per alpha point");
    const std::ptrdiff_t na = XLENGTH(const_sum);
    if (TYPEOF(pair_sums) != REALSXP || XLENGTH(pair_sums) % na != 0)
        Rf_error("'pair_sums' must hold one double per alpha point and pair");
    const std::ptrdiff_t n_pair = XLENGTH(pair_sums) / na;
    if (TYPEOF(test_sums) != REALSXP || XLENGTH(test_sums) != 4 * na * n_pair)
        Rf_error("'test_sums' must hold four doubles per alpha point and pair");
    if (TYPEOF(pair_e) != INTSXP || XLENGTH(pair_e) != n_pair ||
        TYPEOF(pair_n) != INTSXP || XLENGTH(pair_n) != n_pair)
        Rf_error("'pair_e' and 'pair_n' must hold one integer per pair");
    if (TYPEOF(pairs) != INTSXP) Rf_error("'pairs' must be an integer vector");
    const std::ptrdiff_t n_kept = XLENGTH(pairs);
    const int *pr = INTEGER(pairs);
    for (std::ptrdiff_t k = 0; k < n_kept; ++k)
        if (pr[k] < 0 || pr[k] >= n_pair)
            Rf_error("'pairs'[%lld] must lie in 0..%lld", (long long)k + 1,
                     (long long)n_pair - 1);
    if (TYPEOF(log_priors) != VECSXP) Rf_error("'log_priors' must be a list");
    for (R_xlen_t m = 0; m < XLENGTH(log_priors); ++m) {
        SEXP lp = VECTOR_ELT(log_priors, m);
        if (TYPEOF(lp) != REALSXP || XLENGTH(lp) != na)
            Rf_error("'log_priors'[[%lld]] must hold one double per alpha point",
                     (long long)m + 1);
    }
    if (TYPEOF(theta_range) != REALSXP || XLENGTH(theta_range) != 2)
        Rf_error("'theta_range' must be two doubles");
    if (TYPEOF(n_half) != INTSXP || XLENGTH(n_half) != 1 || INTEGER(n_half)[0] < 1 ||
        TYPEOF(order) != INTSXP || XLENGTH(order) != 1 || INTEGER(order)[0] < 0 ||
        TYPEOF(n0) != INTSXP || XLENGTH(n0) != 1 || TYPEOF(n1) != INTSXP ||
        XLENGTH(n1) != 1)
        Rf_error("'n_half', 'order', 'n0' and 'n1' must each be one integer");
    const int *e = INTEGER(pair_e), *n = INTEGER(pair_n);
    const double lo = REAL(theta_range)[0], hi = REAL(theta_range)[1];
    const double n_interval = (double)(2 * (std::int64_t)INTEGER(n_half)[0]);
    const int ord = INTEGER(order)[0];

    /* The pairs that the features use, in the shared training's order, and
     * each feature's pair numbered among them. */
    SEXP used_of = PROTECT(Rf_allocVector(INTSXP, n_pair));
    int *renumber = INTEGER(used_of);
    for (std::ptrdiff_t p = 0; p < n_pair; ++p)
        renumber[p] = -1;
    for (std::ptrdiff_t k = 0; k < n_kept; ++k)
        renumber[pr[k]] = 0;
    int n_used = 0;
    for (std::ptrdiff_t p = 0; p < n_pair; ++p)
        if (renumber[p] == 0) renumber[p] = n_used++;
    SEXP pair_of = PROTECT(Rf_allocVector(INTSXP, n_kept));
    for (std::ptrdiff_t k = 0; k < n_kept; ++k)
        INTEGER(pair_of)[k] = renumber[pr[k]];
    SEXP used_pair = PROTECT(Rf_allocVector(REALSXP, na * n_used));
    SEXP used_test = PROTECT(Rf_allocVector(REALSXP, 4 * na * n_used));
    for (std::ptrdiff_t p = 0; p < n_pair; ++p) {
        if (renumber[p] < 0) continue;
        const std::ptrdiff_t q = renumber[p];
        std::memcpy(REAL(used_pair) + q * na, REAL(pair_sums) + p * na,
                    sizeof(double) * (std::size_t)na);
        std::memcpy(REAL(used_test) + 4 * q * na, REAL(test_sums) + 4 * p * na,
                    sizeof(double) * (std::size_t)(4 * na));
    }
    /* log(step / 3) of each pair's grid; the sum over the features. */
    double log_step = 0.0;
    for (std::ptrdiff_t k = 0; k < n_kept; ++k) {
        const double centre = (double)e[pr[k]] / (double)n[pr[k]];
        const double u_lo = tfm_unif_inv(lo, centre, ord);
        const double u_hi = tfm_unif_inv(hi, centre, ord);
        log_step = log_step + std::log(((u_hi - u_lo) / n_interval) / 3.0);
    }

    static const char *const names[] = {
        "log_post",  "log_norm", "joint_start", "pair_of", "test_sums",
        "pair_sums", "log_step", "n0",          "n1",      "engine"};
    const R_xlen_t n_prior = XLENGTH(log_priors);
    SEXP states = PROTECT(Rf_allocVector(VECSXP, n_prior));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, 10));
    for (int k = 0; k < 10; ++k)
        SET_STRING_ELT(nm, k, Rf_mkChar(names[k]));
    const double *ps = REAL(pair_sums);
    for (R_xlen_t m = 0; m < n_prior; ++m) {
        SEXP state = PROTECT(Rf_allocVector(VECSXP, 10));
        Rf_setAttrib(state, R_NamesSymbol, nm);
        SEXP joint = Rf_allocVector(REALSXP, na);
        SET_VECTOR_ELT(state, 2, joint);
        SEXP log_post = Rf_allocVector(REALSXP, na);
        SET_VECTOR_ELT(state, 0, log_post);
        const double *lp = REAL(VECTOR_ELT(log_priors, m));
        double *js = REAL(joint), *post = REAL(log_post);
        for (std::ptrdiff_t a = 0; a < na; ++a) {
            js[a] = REAL(const_sum)[a] + lp[a];
            post[a] = js[a];
        }
        for (std::ptrdiff_t k = 0; k < n_kept; ++k) {
            const double *col = ps + (std::ptrdiff_t)pr[k] * na;
            for (std::ptrdiff_t a = 0; a < na; ++a)
                post[a] = post[a] + col[a];
        }
        const double log_norm = log_sum_exp((int)na, post);
        for (std::ptrdiff_t a = 0; a < na; ++a)
            post[a] = post[a] - log_norm;
        SET_VECTOR_ELT(state, 1, Rf_ScalarReal(log_norm));
        SET_VECTOR_ELT(state, 3, pair_of);
        SET_VECTOR_ELT(state, 4, used_test);
        SET_VECTOR_ELT(state, 5, used_pair);
        SET_VECTOR_ELT(state, 6, Rf_ScalarReal(log_step));
        SET_VECTOR_ELT(state, 7, Rf_ScalarInteger(INTEGER(n0)[0]));
        SET_VECTOR_ELT(state, 8, Rf_ScalarInteger(INTEGER(n1)[0]));
        SET_VECTOR_ELT(state, 9, Rf_ScalarInteger(1));
        SET_VECTOR_ELT(states, m, state);
        UNPROTECT(1);
    }
    UNPROTECT(6);
    return states;
}
