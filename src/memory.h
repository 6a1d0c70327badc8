/*
 * The process's memory limits and processors as the operating system
 * reports them (memory.cpp), with C linkage for the registration table of init.cpp.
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
}

#endif /* HQ_MEMORY_H */
