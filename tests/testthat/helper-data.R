# Shared fixtures of the R-level tests: data simulated from the model and
# split into training and test cases, a child R process under a limit of
# its address space, and the start of a test file that trains through a
# modelling framework.

# hq_simulate's data (seeded) with the cases of test_rows held out: tr_x and
# tr_y train, te_x is scored.
held_out_sim <- function(seed, n0, n1, p, alpha, test_rows) {
  set.seed(seed)
  sim <- hq_simulate(n0 = n0, n1 = n1, p = p, alpha = alpha)
  list(tr_x = sim$x[-test_rows, ], tr_y = sim$y[-test_rows], te_x = sim$x[test_rows, ])
}

# The lines a child Rscript prints (stdout and stderr) when it runs the R
# code `lines` under `ulimit -v` of limit_kb kilobytes, with this process's
# libraries.
run_under_ulimit <- function(lines, limit_kb) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(lines, script)
  system2("bash", c("-c", shQuote(sprintf("ulimit -v %d; '%s' --vanilla '%s'", limit_kb,
                                          file.path(R.home("bin"), "Rscript"), script))),
          stdout = TRUE, stderr = TRUE,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
}

# Skips the calling test file in the valgrind pass (HQ_PROPERTY_FORK=0),
# where training through a framework is too slow, and when pkg is not
# installed.  Loading a framework asks for the time zone, which warns on
# machines without timedatectl; that warning is the machine's, not the
# test's.
skip_framework <- function(pkg) {
  skip_if(Sys.getenv("HQ_PROPERTY_FORK") == "0", "framework training is too slow under valgrind")
  suppressWarnings(requireNamespace(pkg, quietly = TRUE))
  skip_if_not_installed(pkg)
}
