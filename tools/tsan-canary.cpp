/*
 * A data race on purpose: four OpenMP threads add to one unguarded sum.
 * make check-tsan builds it with the flags of the instrumented tests and
 * requires ThreadSanitizer to report it and end the run with its exit code,
 * so that a build in which the sanitizer sees nothing cannot pass for clean.
 */
#include <cstdio>

int main()
{
    long sum = 0;
#pragma omp parallel for num_threads(4)
    for (int i = 0; i < 100000; ++i)
        sum += i;
    std::printf("%ld\n", sum);
    return 0;
}
