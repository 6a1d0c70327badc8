/*
 * The one mapping of an exception that a run of the engine caught to the
 * status its entry reports: training, scoring and the .C entries share it.
 */
#include <cstring>
#include <exception>
#include <new>

#include "engine.h"

namespace engine
{

Status status_of_exception(const RunControl &run)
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
    if (run.failure != nullptr) {
        std::strncpy(run.failure, what, FAILURE_TEXT - 1);
        run.failure[FAILURE_TEXT - 1] = '\0';
    }
    return Status::failed;
}

} // namespace engine
