/* R's top level for the tests: error trapping and a limit on R's vector heap. */
#include "r_call.h"

#include <R_ext/Memory.h>
#include <Rinternals.h>
/* After Rinternals.h, which declares SEXP. */
#include <R_ext/Parse.h>

namespace
{

void run_function(void *f)
{
    (*static_cast<const std::function<void()> *>(f))();
}

} // namespace

void evaluate_r(const char *code)
{
    ParseStatus status;
    SEXP text = PROTECT(Rf_mkString(code));
    SEXP expr = PROTECT(R_ParseVector(text, 1, &status, R_NilValue));
    if (status == PARSE_OK) R_tryEval(VECTOR_ELT(expr, 0), R_GlobalEnv, nullptr);
    UNPROTECT(2);
}

bool without_r_error(const std::function<void()> &f)
{
    void *vmax = vmaxget();
    Rboolean ok = R_ToplevelExec(run_function, const_cast<std::function<void()> *>(&f));
    vmaxset(vmax);
    return ok == TRUE;
}

VectorHeapLimit::VectorHeapLimit()
{
    evaluate_r("invisible(mem.maxVSize(4096))");
}

VectorHeapLimit::~VectorHeapLimit()
{
    evaluate_r("invisible(mem.maxVSize(Inf))");
}
