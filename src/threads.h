/*
 * Threads and interrupts of the engine: the one place that decides how many
 * threads a run uses, the index of the running thread, and the main
 * thread's check for a user interrupt.
 *
 * A run asks for some number of threads; it gets at most the processors
 * the process may run on (its affinity mask, else the count the OpenMP
 * runtime reports) and at most the runtime's thread limit
 * (OMP_THREAD_LIMIT), and one thread in a child forked from a process that
 * loaded the library, or where OpenMP is not built in. Fewer threads change
 * no result: every sum that fixes a bit is formed by one thread in its own
 * order. Asking for more threads than processors would only oversubscribe
 * them, and asking for far more can make the runtime fail to create them,
 * which it answers by ending the process.
 *
 * Forked children. After a fork the child has only the forking thread; the
 * parent's OpenMP worker threads are gone but the runtime's state still
 * counts them, so a parallel region in the child waits for them for ever.
 * The child handler that R_init_halvorquinte registers with pthread_atfork
 * sets in_forked_child, and from then on every run in that process is
 * serial and enters no parallel region (the results are the same bits).
 *
 * The OpenMP runtime reads its wait policy (OMP_WAIT_POLICY, and GCC's
 * GOMP_SPINCOUNT) from the environment once, when it is loaded, and offers
 * no call that changes it later; so the engine keeps its threads busy with
 * many small units of work instead, and a user who wants idle threads to
 * sleep at once sets OMP_WAIT_POLICY=passive before starting R.
 */
#ifndef HQ_THREADS_H
#define HQ_THREADS_H

#include <atomic>

#ifdef _OPENMP
#include <omp.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

#include <R_ext/Utils.h>
#include <Rinternals.h>

namespace threads
{

/* Set in a forked child by the handler registered at load (init.cpp): the
 * library's one writable global, since a fork handler receives no argument
 * through which it could reach any other state. */
extern std::atomic<bool> in_forked_child;

/* The processors the process may run on, at least 1. */
inline int processors()
{
    int n = 0;
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
#endif
#ifdef _OPENMP
    int procs = omp_get_num_procs();
    if (n < 1 || (procs >= 1 && procs < n)) n = procs;
#endif
    return n >= 1 ? n : 1;
}

/* The number of threads a run uses when it asks for requested. */
inline int thread_count(int requested)
{
#ifdef _OPENMP
    if (requested <= 1 || in_forked_child.load()) return 1;
    int cap = processors();
    int limit = omp_get_thread_limit();
    if (limit >= 1 && limit < cap) cap = limit;
    return requested < cap ? requested : cap;
#else
    (void)requested;
    return 1;
#endif
}

/* The number of threads a parallel region uses for work that costs `work`
 * (in the region's own unit) when one thread's share must cost at least
 * `per_thread` to repay starting and joining it: at most requested, at
 * most the threads the work can feed, at least one. A call of about a
 * millisecond of work runs on one thread, where a team would cost more
 * than it gives. */
inline int thread_count_for_work(int requested, double work, double per_thread)
{
    if (!(per_thread > 0.0)) return thread_count(requested);
    double feed = work / per_thread;
    int cap = feed >= (double)requested ? requested : (feed >= 1.0 ? (int)feed : 1);
    return thread_count(cap);
}

/* The index of the running thread inside a parallel region, 0 outside. */
inline int thread_index()
{
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;
#endif
}

inline void check_interrupt_once(void *)
{
    R_CheckUserInterrupt();
}

/* Whether the user asked to interrupt, on the main thread only. The check
 * runs inside R_ToplevelExec, so that the jump R makes for an interrupt
 * ends there and skips no C++ destructor; the caller then returns its
 * status and the .Call entry raises the interrupt. */
inline bool interrupt_pending()
{
    return !R_ToplevelExec(check_interrupt_once, nullptr);
}

} // namespace threads

#endif /* HQ_THREADS_H */
