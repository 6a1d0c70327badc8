/*
 * The one runner of the engine's parallel work: units of work run on a team
 * of threads, one unit wholly on one thread, and chunks of units between
 * which the main thread checks for a user interrupt (threads.h).
 *
 * A unit never shares a sum with another, so the bits of every result are
 * those of one thread whatever the number of threads and whichever thread
 * takes a unit; the dynamic schedule hands the units out one at a time, so
 * that units of uneven cost keep every thread busy. Training, scoring, the
 * scoring of a path of settings and the selection correction run their
 * units this way; the reading of the data (count.cpp) runs its chunks of
 * columns so, each chunk's columns on a loop of its own that adds up their
 * counts of missing values.
 *
 * Include it where threads.h may be included: before R's headers.
 */
#ifndef HQ_RUNNER_H
#define HQ_RUNNER_H

#include <cstddef>

#include "threads.h"

namespace runner
{

/* unit(k, t) for k = begin .. end - 1: on the calling thread (t = 0), in
 * increasing k, when n_thread <= 1; else on a team of n_thread threads, t
 * the index of the thread that runs unit k. */
template <class Unit>
void for_each_unit(std::ptrdiff_t begin, std::ptrdiff_t end, int n_thread, Unit &&unit)
{
    if (n_thread <= 1) {
        for (std::ptrdiff_t k = begin; k < end; ++k)
            unit(k, 0);
        return;
    }
#ifdef _OPENMP
#pragma omp parallel for num_threads(n_thread) schedule(dynamic, 1)
#endif
    for (std::ptrdiff_t k = begin; k < end; ++k)
        unit(k, threads::thread_index());
}

/* How a run of chunks ended. */
enum class End { done, stopped, interrupted };

/* Chunk after chunk while more() says work is left: chunk() runs the next
 * one and returns false to stop the run there (stopped); between two
 * chunks, with check_interrupts, the main thread checks for a user
 * interrupt (interrupted, the request taken). No check follows the last
 * chunk. */
template <class More, class Chunk>
End run_chunks(bool check_interrupts, More &&more, Chunk &&chunk)
{
    while (more()) {
        if (!chunk()) return End::stopped;
        if (check_interrupts && more() && threads::interrupt_pending())
            return End::interrupted;
    }
    return End::done;
}

} // namespace runner

#endif /* HQ_RUNNER_H */
