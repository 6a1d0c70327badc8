/*
 * The end of a run (status.h): the mapping of a caught exception to the
 * run's status, which training, scoring, the .C entries and the selection
 * correction share, and the raising of a status in R.
 */
#include <cstring>
#include <exception>
#include <new>

#include <Rinternals.h>

#include "engine.h"
#include "status.h"

/* R's own raising of a user interrupt, as its front ends call it (declared in
 * Rinterface.h, which a package does not include). */
extern "C" void Rf_onintr(void);

namespace engine
{

Status status_of_exception(char *failure)
{
    const char *what = "an exception of unknown type";
    try {
        throw;
    } catch (const std::bad_alloc &) {
        return Status::no_memory;
    } catch (const std::exception &e) {
        what = e.what();
    } catch (...) {
    }
    if (failure != nullptr) {
        std::strncpy(failure, what, FAILURE_TEXT - 1);
        failure[FAILURE_TEXT - 1] = '\0';
    }
    return Status::failed;
}

Status status_of_exception(const RunControl &run)
{
    return status_of_exception(run.failure);
}

} // namespace engine

void stop_on(engine::Status status, const char *what, const char *failure)
{
    switch (status) {
    case engine::Status::done:
        return;
    case engine::Status::interrupted:
        Rf_onintr();
        return;
    case engine::Status::no_memory:
        Rf_error("not enough memory for the %s", what);
    case engine::Status::lgamma_error:
        Rf_error("log-gamma raised an error in the %s", what);
    case engine::Status::failed:
        if (failure == nullptr || failure[0] == '\0') Rf_error("the %s failed", what);
        Rf_error("the %s failed: %s", what, failure);
    }
}
