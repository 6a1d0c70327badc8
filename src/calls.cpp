/*
 * The .Call entries of the fitted state: training into the state as R
 * vectors (hq_train), and scoring of new cases against it from a dense
 * matrix (hq_score_dense) or from the slots of a sparse column-compressed
 * matrix (hq_score_sparse), which reads the whole matrix once with the
 * check of count.cpp and reports what is wrong with it as that check's
 * finding, for the R code to word.
 *
 * The fitted state is a named list; its element engine gives its format.
 * Format 3 holds, beside the posterior and the theta sums of each count
 * pair (test_sums, pair_sums), the terms of scoring by the ones of a case:
 * base (2 n_alpha) and one_diff (2 n_alpha per pair), the terms of its
 * missing values, na_diff (2 n_alpha per pair), and const_sum (n_alpha),
 * the sum over the features of the theta-free constants of their
 * marginals, all formed at training (train.cpp). A state of format 2 lacks
 * na_diff and const_sum, one of format 1 base and one_diff too; scoring
 * derives what it reads from the state's test_sums, pair_sums, joint_start
 * and pair_of with the functions that training uses (na_diff only for
 * cases that may hold missing values), so such a state scores as a fresh
 * fit does.
 *
 * The R code has validated its arguments; each entry checks again the types,
 * lengths and ranges that keep the engine inside its vectors, and stops
 * with an R error naming the argument (or the element of the state) before
 * it starts the engine. The engine runs in C++ functions that own their
 * vectors, catch every exception and return a status; an entry raises the
 * R error, or the user's interrupt, only after they have returned, so that
 * no C++ destructor is ever skipped: the entries own no C++ object, and
 * the one R allocation made while the engine runs (the state's vectors,
 * once the number of count pairs is known) happens inside R_ToplevelExec,
 * whose jump on failure stays there.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <Rinternals.h>

#include "args.h"
#include "calls.h"
#include "count.h"
#include "engine.h"
#include "status.h"

/* R's own raising of a user interrupt, as its front ends call it (declared in
 * Rinterface.h, which a package does not include). */
extern "C" void Rf_onintr(void);

/* ---- Checking arguments. ---- */

using args::int_at_least;
using args::need_type;

/* Counts of ones of one class: an integer vector of n_feature values in
 * 0..n. */
static void check_counts(SEXP count, const char *name, R_xlen_t n_feature, int n)
{
    need_type(count, INTSXP, name, "an integer vector");
    if (XLENGTH(count) != n_feature)
        Rf_error("'%s' must have the length of 'count0' (%lld), not %lld", name,
                 (long long)n_feature, (long long)XLENGTH(count));
    const int *c = INTEGER(count);
    for (R_xlen_t i = 0; i < n_feature; ++i)
        if (c[i] < 0 || c[i] > n)
            Rf_error("'%s'[%lld] must lie in 0..%d, the class size", name,
                     (long long)i + 1, n);
}

static int threads_of(SEXP threads)
{
    return int_at_least(threads, "threads", 1);
}

static SEXP state_element(SEXP state, const char *name, SEXPTYPE type, const char *what)
{
    SEXP x = args::list_element(state, name);
    if (TYPEOF(x) != (int)type)
        Rf_error("the fitted state's element '%s' must be %s", name, what);
    return x;
}

static int state_count(SEXP state, const char *name)
{
    SEXP x = state_element(state, name, INTSXP, "one integer");
    if (XLENGTH(x) != 1 || INTEGER(x)[0] == NA_INTEGER || INTEGER(x)[0] < 0)
        Rf_error("the fitted state's element '%s' must be one integer >= 0", name);
    return INTEGER(x)[0];
}

/* The format of the fitted state that training writes; formats 1 (without
 * base, one_diff, na_diff and const_sum) and 2 (without na_diff and
 * const_sum) are read too. */
static const int STATE_FORMAT = 3;

/* An element of the state holding n doubles. */
static SEXP state_doubles(SEXP state, const char *name, R_xlen_t n, const char *what)
{
    SEXP x = state_element(state, name, REALSXP, "a double vector");
    if (XLENGTH(x) != n)
        Rf_error("the fitted state's element '%s' must have %s (%lld), not %lld", name,
                 what, (long long)n, (long long)XLENGTH(x));
    return x;
}

/* The parts of the fitted state that scoring reads, checked against each
 * other so that no index leaves its vector; na_diff only when missing is
 * set. For a state of an older format the terms of scoring are derived into
 * new R vectors, protected here: *n_protect says how many. */
static engine::ScoreModel read_model(SEXP state, bool missing, int *n_protect)
{
    *n_protect = 0;
    if (TYPEOF(state) != VECSXP) Rf_error("'state' must be the list of a fitted state");
    SEXP version = state_element(state, "engine", INTSXP, "one integer");
    if (XLENGTH(version) != 1 || INTEGER(version)[0] < 1 ||
        INTEGER(version)[0] > STATE_FORMAT)
        Rf_error("the fitted state's element 'engine' must be 1 to %d, the formats this "
                 "version of the package reads",
                 STATE_FORMAT);
    int format = INTEGER(version)[0];
    SEXP joint_start = state_element(state, "joint_start", REALSXP, "a double vector");
    R_xlen_t n_alpha = XLENGTH(joint_start);
    if (n_alpha < 1 || n_alpha > INT_MAX / 4)
        Rf_error("the fitted state's element 'joint_start' must have one value per "
                 "alpha point, at least one");
    SEXP test_sums = state_element(state, "test_sums", REALSXP, "a double vector");
    if (XLENGTH(test_sums) % (4 * n_alpha) != 0)
        Rf_error("the fitted state's element 'test_sums' must have 4 values per alpha "
                 "point and count pair (a multiple of %lld), not %lld",
                 (long long)(4 * n_alpha), (long long)XLENGTH(test_sums));
    R_xlen_t n_pair = XLENGTH(test_sums) / (4 * n_alpha);
    SEXP pair_of = state_element(state, "pair_of", INTSXP, "an integer vector");
    const int *p = INTEGER(pair_of);
    for (R_xlen_t i = 0; i < XLENGTH(pair_of); ++i)
        if (p[i] < 0 || p[i] >= n_pair)
            Rf_error("the fitted state's element 'pair_of'[%lld] must lie in 0..%lld",
                     (long long)i + 1, (long long)n_pair - 1);
    SEXP base, one_diff;
    if (format == 1) {
        base = PROTECT(Rf_allocVector(REALSXP, 2 * n_alpha));
        one_diff = PROTECT(Rf_allocVector(REALSXP, 2 * n_alpha * n_pair));
        *n_protect = 2;
        engine::sparse_terms((int)n_alpha, XLENGTH(pair_of), n_pair, p, REAL(joint_start),
                             REAL(test_sums), REAL(base), REAL(one_diff));
    } else {
        base = state_element(state, "base", REALSXP, "a double vector");
        one_diff = state_element(state, "one_diff", REALSXP, "a double vector");
        if (XLENGTH(base) != 2 * n_alpha)
            Rf_error("the fitted state's element 'base' must have 2 values per alpha "
                     "point (%lld), not %lld",
                     (long long)(2 * n_alpha), (long long)XLENGTH(base));
        if (XLENGTH(one_diff) != 2 * n_alpha * n_pair)
            Rf_error("the fitted state's element 'one_diff' must have 2 values per alpha "
                     "point and count pair (%lld), not %lld",
                     (long long)(2 * n_alpha * n_pair), (long long)XLENGTH(one_diff));
    }
    engine::ScoreModel m;
    m.n_alpha = (int)n_alpha;
    m.n_feature = XLENGTH(pair_of);
    m.n0 = state_count(state, "n0");
    m.n1 = state_count(state, "n1");
    m.base = REAL(base);
    m.one_diff = REAL(one_diff);
    m.pair_of = p;
    if (missing) {
        SEXP na_diff;
        if (format < 3) {
            SEXP pair_sums = state_doubles(state, "pair_sums", n_alpha * n_pair,
                                           "one value per alpha point and count pair");
            na_diff = PROTECT(Rf_allocVector(REALSXP, 2 * n_alpha * n_pair));
            ++*n_protect;
            engine::missing_terms((int)n_alpha, n_pair, REAL(pair_sums), REAL(test_sums),
                                  REAL(na_diff));
        } else {
            na_diff = state_doubles(state, "na_diff", 2 * n_alpha * n_pair,
                                    "2 values per alpha point and count pair");
        }
        m.na_diff = REAL(na_diff);
    }
    return m;
}

/* ---- Results. ---- */

static SEXP named_list(int n, const char *const *names)
{
    SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
    for (int k = 0; k < n; ++k)
        SET_STRING_ELT(nm, k, Rf_mkChar(names[k]));
    Rf_setAttrib(list, R_NamesSymbol, nm);
    UNPROTECT(2);
    return list;
}

/* ---- Training. ---- */

/* The state's R vectors, made once training knows its number of pairs. */
struct StateVectors {
    R_xlen_t n_alpha, n_feature;
    int n0, n1;
    SEXP state; /* preserved from R's collector until the entry protects it */
    R_xlen_t n_pair;
};

static void make_state(void *data)
{
    StateVectors &v = *static_cast<StateVectors *>(data);
    static const char *const names[] = {
        "log_post",  "log_norm", "joint_start", "pair_of",  "test_sums",
        "pair_sums", "log_step", "n0",          "n1",       "base",
        "one_diff",  "engine",   "na_diff",     "const_sum"};
    const R_xlen_t na = v.n_alpha, np = v.n_pair;
    SEXP state = PROTECT(named_list(14, names));
    SET_VECTOR_ELT(state, 0, Rf_allocVector(REALSXP, na));
    SET_VECTOR_ELT(state, 1, Rf_allocVector(REALSXP, 1));
    SET_VECTOR_ELT(state, 2, Rf_allocVector(REALSXP, na));
    SET_VECTOR_ELT(state, 3, Rf_allocVector(INTSXP, v.n_feature));
    SET_VECTOR_ELT(state, 4, Rf_allocVector(REALSXP, 4 * na * np));
    SET_VECTOR_ELT(state, 5, Rf_allocVector(REALSXP, na * np));
    SET_VECTOR_ELT(state, 6, Rf_allocVector(REALSXP, 1));
    SET_VECTOR_ELT(state, 7, Rf_ScalarInteger(v.n0));
    SET_VECTOR_ELT(state, 8, Rf_ScalarInteger(v.n1));
    SET_VECTOR_ELT(state, 9, Rf_allocVector(REALSXP, 2 * na));
    SET_VECTOR_ELT(state, 10, Rf_allocVector(REALSXP, 2 * na * np));
    SET_VECTOR_ELT(state, 11, Rf_ScalarInteger(STATE_FORMAT));
    SET_VECTOR_ELT(state, 12, Rf_allocVector(REALSXP, 2 * na * np));
    SET_VECTOR_ELT(state, 13, Rf_allocVector(REALSXP, na));
    R_PreserveObject(state);
    UNPROTECT(1);
    v.state = state;
}

/* The engine's allocator: the state's vectors inside R_ToplevelExec, so
 * that R's jump when memory runs out ends there, not across the engine's
 * C++ frames. */
static bool allocate_state(void *context, std::ptrdiff_t n_pair, engine::TrainOutput &out)
{
    StateVectors &v = *static_cast<StateVectors *>(context);
    v.n_pair = (R_xlen_t)n_pair;
    if (!R_ToplevelExec(make_state, &v) || v.state == R_NilValue) return false;
    out.log_post = REAL(VECTOR_ELT(v.state, 0));
    out.joint_start = REAL(VECTOR_ELT(v.state, 2));
    out.pair_of = INTEGER(VECTOR_ELT(v.state, 3));
    out.test_sums = REAL(VECTOR_ELT(v.state, 4));
    out.pair_sums = REAL(VECTOR_ELT(v.state, 5));
    out.base = REAL(VECTOR_ELT(v.state, 9));
    out.one_diff = REAL(VECTOR_ELT(v.state, 10));
    out.na_diff = REAL(VECTOR_ELT(v.state, 12));
    out.const_sum = REAL(VECTOR_ELT(v.state, 13));
    return true;
}

/* The observed class sizes of the features: NULL for none missing, else an
 * integer vector of n_feature sizes, each from the feature's count of ones
 * up to the class size. */
static const int *read_sizes(SEXP size, const char *name, SEXP count, int n)
{
    if (size == R_NilValue) return nullptr;
    need_type(size, INTSXP, name, "an integer vector or NULL");
    R_xlen_t n_feature = XLENGTH(count);
    if (XLENGTH(size) != n_feature)
        Rf_error("'%s' must have the length of 'count0' (%lld), not %lld", name,
                 (long long)n_feature, (long long)XLENGTH(size));
    const int *v = INTEGER(size), *c = INTEGER(count);
    for (R_xlen_t i = 0; i < n_feature; ++i)
        if (v[i] < c[i] || v[i] > n)
            Rf_error("'%s'[%lld] must lie between the feature's count of ones (%d) and "
                     "the class size (%d)",
                     name, (long long)i + 1, c[i], n);
    return v;
}

SEXP hq_train(SEXP n0, SEXP n1, SEXP count0, SEXP count1, SEXP alpha, SEXP log_prior,
              SEXP theta_range, SEXP n_half, SEXP order, SEXP threads, SEXP n0_feature,
              SEXP n1_feature)
{
    int size0 = int_at_least(n0, "n0", 0), size1 = int_at_least(n1, "n1", 0);
    if ((std::int64_t)size0 + size1 < 1) Rf_error("'n0' + 'n1' must be at least 1");
    need_type(count0, INTSXP, "count0", "an integer vector");
    R_xlen_t nf = XLENGTH(count0);
    if (nf > INT_MAX) Rf_error("'count0' must have at most %d features", INT_MAX);
    check_counts(count0, "count0", nf, size0);
    check_counts(count1, "count1", nf, size1);
    if ((n0_feature == R_NilValue) != (n1_feature == R_NilValue))
        Rf_error("'n0_feature' and 'n1_feature' must both be NULL or both be given");
    const int *sizes0 = read_sizes(n0_feature, "n0_feature", count0, size0);
    const int *sizes1 = read_sizes(n1_feature, "n1_feature", count1, size1);

    R_xlen_t na = args::alpha_grid(alpha);
    need_type(log_prior, REALSXP, "log_prior", "a double vector");
    if (XLENGTH(log_prior) != na) Rf_error("'log_prior' must have the length of 'alpha'");
    const double *range = args::theta_range(theta_range);
    int half = args::n_half(n_half);
    int ord = int_at_least(order, "order", 0);
    int n_thread = threads_of(threads);

    engine::TrainInput in;
    in.n_feature = (int)nf;
    in.n0 = size0;
    in.n1 = size1;
    in.count0 = INTEGER(count0);
    in.count1 = INTEGER(count1);
    in.n_alpha = (int)na;
    in.alpha = REAL(alpha);
    in.log_prior = REAL(log_prior);
    in.theta_range = range;
    in.n_half = half;
    in.n_theta = 2 * half + 1;
    in.order = ord;
    in.n0_feature = sizes0;
    in.n1_feature = sizes1;
    StateVectors vectors = {na, nf, size0, size1, R_NilValue, 0};
    engine::StateAllocator alloc = {allocate_state, &vectors};
    engine::TrainOutput out;
    out.log_post = out.joint_start = out.test_sums = out.pair_sums = nullptr;
    out.base = out.one_diff = nullptr;
    out.pair_of = nullptr;
    out.log_norm = out.log_step = 0.0;
    char failure[engine::FAILURE_TEXT] = "";
    engine::RunControl run = {n_thread, true, 1.0, failure};
    engine::Status status = engine::train(in, run, alloc, out);
    SEXP state = PROTECT(vectors.state);
    if (state != R_NilValue) {
        R_ReleaseObject(state);
        REAL(VECTOR_ELT(state, 1))[0] = out.log_norm;
        REAL(VECTOR_ELT(state, 6))[0] = out.log_step;
    }
    UNPROTECT(1);
    stop_on(status, "training", failure);
    return state;
}

/* ---- Scoring. ---- */

static SEXP score_list(R_xlen_t n_test, engine::ScoreOutput *out)
{
    static const char *const names[] = {"prob1", "prob0", "link"};
    SEXP scores = PROTECT(named_list(3, names));
    for (int k = 0; k < 3; ++k)
        SET_VECTOR_ELT(scores, k, Rf_allocVector(REALSXP, n_test));
    out->prob1 = REAL(VECTOR_ELT(scores, 0));
    out->prob0 = REAL(VECTOR_ELT(scores, 1));
    out->link = REAL(VECTOR_ELT(scores, 2));
    UNPROTECT(1);
    return scores;
}

static engine::Status score(const engine::ScoreModel &model,
                            const engine::DenseCases &cases,
                            const engine::RunControl &run, const engine::ScoreOutput &out)
{
    return engine::score_dense(model, cases, run, out);
}

static engine::Status score(const engine::ScoreModel &model,
                            const engine::SparseCases &cases,
                            const engine::RunControl &run, const engine::ScoreOutput &out)
{
    return engine::score_sparse(model, cases, run, out);
}

/* The scores of the cases, list(prob1, prob0, link), on n_thread threads;
 * the model's n_protect protections are released and what scoring could
 * not do is raised after the engine has returned. */
template <class Cases>
static SEXP score_cases(const engine::ScoreModel &model, const Cases &cases, int n_thread,
                        int n_protect)
{
    engine::ScoreOutput out;
    SEXP scores = PROTECT(score_list(cases.n_test, &out));
    char failure[engine::FAILURE_TEXT] = "";
    engine::RunControl run = {n_thread, true, 1.0, failure};
    engine::Status status = score(model, cases, run, out);
    UNPROTECT(1 + n_protect);
    stop_on(status, "scoring", failure);
    return scores;
}

SEXP hq_score_dense(SEXP state, SEXP x, SEXP missing, SEXP threads)
{
    int n_protect;
    bool any_missing = args::flag(missing, "missing");
    engine::ScoreModel model = read_model(state, any_missing, &n_protect);
    if (TYPEOF(x) != INTSXP && TYPEOF(x) != LGLSXP && TYPEOF(x) != REALSXP)
        Rf_error("'x' must be an integer, logical or double matrix");
    if (!Rf_isMatrix(x)) Rf_error("'x' must be a matrix, cases in rows");
    R_xlen_t n_test = Rf_nrows(x);
    if ((R_xlen_t)Rf_ncols(x) != model.n_feature)
        Rf_error("'x' must have one column per feature of the fit (%lld), not %d",
                 (long long)model.n_feature, Rf_ncols(x));
    int n_thread = threads_of(threads);

    engine::DenseCases cases;
    cases.ints = TYPEOF(x) == REALSXP ? nullptr : INTEGER(x);
    cases.doubles = TYPEOF(x) == REALSXP ? REAL(x) : nullptr;
    cases.n_test = n_test;
    cases.n_feature = model.n_feature;
    cases.case_stride = 1;
    cases.feature_stride = n_test;
    cases.missing = any_missing;
    return score_cases(model, cases, n_thread, n_protect);
}

/* The slots of sparse new cases as count.cpp reads them: types and
 * lengths, the cheap invariants; their structure and values are left to
 * the read. */
static count::SparseData sparse_slots(R_xlen_t n_test, SEXP col_ptr, SEXP row_idx,
                                      SEXP values)
{
    need_type(col_ptr, INTSXP, "col_ptr", "an integer vector");
    need_type(row_idx, INTSXP, "row_idx", "an integer vector");
    if (XLENGTH(col_ptr) < 1)
        Rf_error("'col_ptr' must have one more value than the columns");
    count::SparseData data = {n_test,
                              XLENGTH(col_ptr) - 1,
                              XLENGTH(row_idx),
                              INTEGER_RO(col_ptr),
                              INTEGER_RO(row_idx),
                              nullptr,
                              nullptr};
    if (values != R_NilValue) {
        need_type(values, REALSXP, "values", "a double vector or NULL");
        if (XLENGTH(values) != data.n_entry)
            Rf_error("'values' must have the length of 'row_idx' (%lld)",
                     (long long)data.n_entry);
        data.doubles = REAL_RO(values);
    }
    return data;
}

/* The columns used (1-based, one per feature of the fit) of the checked
 * matrix data as cases of their own, their slots gathered with R_alloc;
 * used NULL scores every column in order. */
static engine::SparseCases used_cases(const count::SparseData &data, SEXP used,
                                      R_xlen_t n_feature)
{
    engine::SparseCases cases;
    cases.n_test = data.n_row;
    cases.values = data.doubles;
    if (used == R_NilValue) {
        if (data.n_col != n_feature)
            Rf_error("'col_ptr' must have one more value than the features of the fit "
                     "(%lld), not %lld",
                     (long long)(n_feature + 1), (long long)(data.n_col + 1));
        cases.col_ptr = data.col_ptr;
        cases.row_idx = data.row_idx;
        return cases;
    }
    need_type(used, INTSXP, "used", "an integer vector or NULL");
    if (XLENGTH(used) != n_feature)
        Rf_error("'used' must have one column per feature of the fit (%lld), not %lld",
                 (long long)n_feature, (long long)XLENGTH(used));
    const int *u = INTEGER_RO(used);
    std::int64_t n_entry = 0;
    for (R_xlen_t j = 0; j < n_feature; ++j) {
        if (u[j] < 1 || u[j] > data.n_col)
            Rf_error("'used'[%lld] must lie in 1..%lld", (long long)j + 1,
                     (long long)data.n_col);
        n_entry += data.col_ptr[u[j]] - data.col_ptr[u[j] - 1];
    }
    if (n_entry > INT_MAX) Rf_error("the columns in 'used' store too many entries");
    /* At least one element each, so that no pointer is null. */
    const std::size_t room = (std::size_t)std::max<std::int64_t>(n_entry, 1);
    int *p = (int *)R_alloc((std::size_t)n_feature + 1, sizeof(int));
    int *r = (int *)R_alloc(room, sizeof(int));
    double *v = data.doubles ? (double *)R_alloc(room, sizeof(double)) : nullptr;
    p[0] = 0;
    for (R_xlen_t j = 0; j < n_feature; ++j) {
        const std::ptrdiff_t k0 = data.col_ptr[u[j] - 1], k1 = data.col_ptr[u[j]];
        if (k1 > k0) {
            std::memcpy(r + p[j], data.row_idx + k0,
                        (std::size_t)(k1 - k0) * sizeof(int));
            if (v)
                std::memcpy(v + p[j], data.doubles + k0,
                            (std::size_t)(k1 - k0) * sizeof(double));
        }
        p[j + 1] = p[j] + (int)(k1 - k0);
    }
    cases.col_ptr = p;
    cases.row_idx = r;
    cases.values = v;
    return cases;
}

/* The whole matrix is read once, before its used columns are gathered: its
 * structure, and every value 0 or 1 (or NA, a missing value, where missing
 * is TRUE). What is wrong comes back as count.cpp's finding, list(fault,
 * column, entry), for the R code to word; otherwise the scores, where a
 * stored NA is a missing value of its case. */
SEXP hq_score_sparse(SEXP state, SEXP n_test, SEXP col_ptr, SEXP row_idx, SEXP values,
                     SEXP used, SEXP missing, SEXP threads)
{
    const bool allow_missing = args::flag(missing, "missing");
    const int cases_n = int_at_least(n_test, "n_test", 0);
    const int n_thread = threads_of(threads);
    const count::SparseData data = sparse_slots(cases_n, col_ptr, row_idx, values);
    const count::Control check = {n_thread, true, count::CHUNK_PER_THREAD, allow_missing};
    count::Finding found;
    double n_missing = 0.0;
    if (count::check_sparse(data, check, found, n_missing) == count::Status::interrupted)
        Rf_onintr();
    if (found.fault != count::Fault::none) return count::finding_list(found);

    const bool any_missing = n_missing > 0.0;
    int n_protect;
    engine::ScoreModel model = read_model(state, any_missing, &n_protect);
    engine::SparseCases cases = used_cases(data, used, model.n_feature);
    cases.missing = any_missing;
    return score_cases(model, cases, n_thread, n_protect);
}
