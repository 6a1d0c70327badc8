/*
 * Calling the library from the tests as R's top level would: R errors are
 * caught and reported, R_alloc memory is released after each call, and R's
 * vector heap can be held to a few gigabytes so that an absurd R_alloc fails
 * at once with an R error instead of reserving memory no call needs.
 */
#ifndef R_CALL_H
#define R_CALL_H

#include <functional>

/* Runs f inside R_ToplevelExec; true when it returned without an R error.
 * R_alloc memory taken by f is released afterwards. */
bool without_r_error(const std::function<void()> &f);

/* Evaluates one line of R code at R's top level (an R error is caught). */
void evaluate_r(const char *code);

/* R's vector heap held to 4 GB while an object of this class lives. */
class VectorHeapLimit
{
  public:
    VectorHeapLimit();
    ~VectorHeapLimit();
    VectorHeapLimit(const VectorHeapLimit &) = delete;
    VectorHeapLimit &operator=(const VectorHeapLimit &) = delete;
};

#endif /* R_CALL_H */
