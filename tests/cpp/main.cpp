/*
 * GoogleTest main for the internal routines. The library calls R's services
 * (R_alloc, Rprintf, the special functions) and reads R's constants, which
 * need a running R, so an embedded R is started once before the tests run.
 * It runs non-interactive, so that a crash in a test ends the process at
 * once instead of waiting at R's prompt for what to do.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include <Rembedded.h>
#include <Rinterface.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef HQ_R_HOME
    setenv("R_HOME", HQ_R_HOME, 0);
#endif
    char arg0[] = "R", quiet[] = "--silent", vanilla[] = "--vanilla";
    char *r_argv[] = {arg0, quiet, vanilla};
    Rf_initEmbeddedR(3, r_argv);
    R_Interactive = FALSE;
    int status = RUN_ALL_TESTS();
    Rf_endEmbeddedR(0);
    return status;
}
