/*
 * How the end of a run reaches R: the one mapping of an exception a run
 * caught to its status (engine::status_of_exception, engine.h), and the one
 * raising of that status in R by the entries (stop_on), after the run has
 * returned and freed its C++ objects.
 */
#ifndef HQ_STATUS_H
#define HQ_STATUS_H

#include "engine.h"

/* Returns for done; else raises the user's interrupt, or an R error naming
 * what the run was (the "training", the "scoring", ...) and, for an
 * exception the run caught, the exception's text failure (null or "" for
 * none). */
void stop_on(engine::Status status, const char *what, const char *failure = nullptr);

#endif /* HQ_STATUS_H */
