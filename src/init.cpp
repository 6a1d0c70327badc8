/*
 * What the library does when R loads it: registration of its routines (the
 * .C entries under their own names and the .Call entries of calls.h), with
 * no lookup of any other symbol (R_useDynamicSymbols FALSE), so that R
 * finds exactly these, with their numbers of arguments checked; and a
 * pthread_atfork child handler that makes the library single-threaded in a
 * forked child (threads.h says why). A fork handler cannot be removed, so
 * the library asks to stay mapped when R unloads it (RTLD_NODELETE, where
 * the system has it): a fork after an unload still finds the handler's
 * code. The R code calls each entry by its name with PACKAGE =
 * "halvorquinte".
 */
#include <atomic>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <pthread.h>
#endif

/* Before R's headers: Rinternals.h defines a macro `match` that some OpenMP
 * headers use as a word of their own. */
#include "threads.h"

#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "bounds.h"
#include "calibration.h"
#include "calls.h"
#include "correction.h"
#include "count.h"
#include "digest.h"
#include "halvorquinte.h"
#include "memory.h"
#include "path_score.h"
#include "state_terms.h"
#include "weighted_sum.h"

std::atomic<bool> threads::in_forked_child(false);

/* After fork, in the child: from here on every run is serial. */
static void enter_forked_child()
{
    threads::in_forked_child.store(true);
}

/* The address of an entry as R's table holds it; the cast goes through the
 * generic function type, whose calls R makes with the right arguments. */
template <class F> static DL_FUNC entry(F *f)
{
    return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(f));
}

static const R_CMethodDef c_entries[] = {
    {"predict_int", entry(&predict_int), 21, nullptr},
    {"predict_int_c", entry(&predict_int_c), 15, nullptr},
    {"select_bd", entry(&select_bd), 5, nullptr},
    {"prob_lowcor", entry(&prob_lowcor), 11, nullptr},
    {"tfm_unif2", entry(&tfm_unif2), 3, nullptr},
    {"tfm_unif_inv2", entry(&tfm_unif_inv2), 3, nullptr},
    {"tfm_unif_dir2", entry(&tfm_unif_dir2), 3, nullptr},
    {nullptr, nullptr, 0, nullptr}};

/* One line per .Call entry: name, address, number of arguments. */
static const R_CallMethodDef call_entries[] = {
    {"hq_train", entry(&hq_train), 12},
    {"hq_score_dense", entry(&hq_score_dense), 4},
    {"hq_score_sparse", entry(&hq_score_sparse), 8},
    {"hq_group_counts", entry(&hq_group_counts), 4},
    {"hq_memory_limits", entry(&hq_memory_limits), 0},
    {"hq_processors", entry(&hq_processors), 0},
    {"hq_memory_estimate", entry(&hq_memory_estimate), 10},
    {"hq_digest", entry(&hq_digest), 1},
    {"hq_same_strings", entry(&hq_same_strings), 2},
    {"hq_select_bounds", entry(&hq_select_bounds), 4},
    {"hq_count_dense", entry(&hq_count_dense), 5},
    {"hq_count_sparse", entry(&hq_count_sparse), 7},
    {"hq_prob_lowcor_grid", entry(&hq_prob_lowcor_grid), 9},
    {"hq_prob_lowcor_given", entry(&hq_prob_lowcor_given), 9},
    {"hq_score_path", entry(&hq_score_path), 9},
    {"hq_derive_path", entry(&hq_derive_path), 12},
    {"hq_state_terms", entry(&hq_state_terms), 2},
    {"hq_weighted_column_sum", entry(&hq_weighted_column_sum), 4},
    {"hq_calibration_fits", entry(&hq_calibration_fits), 8},
    {nullptr, nullptr, 0}};

extern "C" void R_init_halvorquinte(DllInfo *dll)
{
    R_registerRoutines(dll, c_entries, call_entries, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
#if !defined(_WIN32)
#if defined(RTLD_NODELETE) && defined(RTLD_NOLOAD)
    Dl_info self;
    if (dladdr(reinterpret_cast<void *>(&enter_forked_child), &self) != 0 &&
        self.dli_fname != nullptr)
        dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
#endif
    pthread_atfork(nullptr, nullptr, enter_forked_child);
#endif
}
