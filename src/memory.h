/*
 * The process's memory limits and processors as the operating system
 * reports them (memory.cpp), and the engine's estimate of the memory a run
 * takes (footprint.cpp), with C linkage for the registration table of
 * init.cpp.
 */
#ifndef HQ_MEMORY_H
#define HQ_MEMORY_H

#include <Rinternals.h>

extern "C" {
/* c(address_space, mapped, thread_stack) in bytes: the soft limit of the
 * address space (Inf when there is none), what the process maps at the call and the
 * stack size of a new thread (NA where the system does not say). */
SEXP hq_memory_limits(void);
/* c(machine, process): the processors the system has and those the
 * process may run on (its affinity), each at least 1. */
SEXP hq_processors(void);
/* c(training, scoring): the bytes a training run and a scoring run of the
 * given shape take beyond their inputs (engine::training_bytes and
 * engine::scoring_bytes); threads as many as the run takes, n_size 0 when
 * no value is missing. */
SEXP hq_memory_estimate(SEXP n_alpha, SEXP n_feature, SEXP n_pair, SEXP max_group_pairs,
                        SEXP n_half, SEXP n_test, SEXP threads, SEXP n_train, SEXP sparse,
                        SEXP n_size);
}

#endif /* HQ_MEMORY_H */
