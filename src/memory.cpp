/*
 * The limits that bound the memory a call may take, beyond the memory the
 * machine has free: the soft limit of the process's address space
 * (getrlimit(RLIMIT_AS), as `ulimit -v` sets it), the address space the
 * process maps already (the first field of /proc/self/statm, in pages), and
 * the stack size a new thread gets by default (that of a fresh
 * pthread_attr_t, which the OpenMP runtime uses unless OMP_STACKSIZE says
 * otherwise). A call of T threads maps T - 1 such stacks beside its heap,
 * and under an address-space limit a stack that does not fit ends the
 * process in the runtime, not with an R error, so the R code counts them.
 *
 * Where the system does not report a value (no /proc, no POSIX threads, as
 * on Windows) it is NA, and an address space without a limit is Inf.
 *
 * Beside them, the processors of the machine, from which the R code's
 * default thread count starts, and those the process may run on
 * (threads.h), which cap every run and its memory estimates: system
 * calls, not a shell process.
 */
#include <cmath>
#include <cstdio>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#define HQ_HAVE_POSIX 1
#endif

/* Before R's headers: Rinternals.h defines a macro `match` that some OpenMP
 * headers use as a word of their own. */
#include "threads.h"

#include <Rinternals.h>

#include "memory.h"

namespace
{

double address_space_limit()
{
#ifdef HQ_HAVE_POSIX
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0) return NA_REAL;
    if (limit.rlim_cur == RLIM_INFINITY) return R_PosInf;
    return (double)limit.rlim_cur;
#else
    return R_PosInf;
#endif
}

double mapped_bytes()
{
#ifdef HQ_HAVE_POSIX
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return NA_REAL;
    unsigned long long pages = 0;
    int read = std::fscanf(statm, "%llu", &pages);
    std::fclose(statm);
    long page_size = sysconf(_SC_PAGESIZE);
    if (read != 1 || page_size <= 0) return NA_REAL;
    return (double)pages * (double)page_size;
#else
    return NA_REAL;
#endif
}

double default_thread_stack()
{
#ifdef HQ_HAVE_POSIX
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return NA_REAL;
    size_t size = 0;
    int status = pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    if (status != 0 || size == 0) return NA_REAL;
    return (double)size;
#else
    return NA_REAL;
#endif
}

} // namespace

SEXP hq_memory_limits(void)
{
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 3));
    REAL(out)[0] = address_space_limit();
    REAL(out)[1] = mapped_bytes();
    REAL(out)[2] = default_thread_stack();
    UNPROTECT(1);
    return out;
}

/* The processors the system has (configured, as the kernel lists them),
 * at least 1. */
static int machine_processors()
{
#ifdef HQ_HAVE_POSIX
    long n = sysconf(_SC_NPROCESSORS_CONF);
    if (n >= 1 && n <= 1 << 20) return (int)n;
#endif
    return threads::processors();
}

SEXP hq_processors(void)
{
    SEXP out = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(out)[0] = machine_processors();
    INTEGER(out)[1] = threads::processors();
    UNPROTECT(1);
    return out;
}
