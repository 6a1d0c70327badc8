# Ctrl-C in a child R process. interrupt_child() starts an Rscript that
# loads the installed package, runs `setup`, tells the parent its process id
# and runs `code`; once the child has started `code` the parent waits
# `after` seconds, sends it SIGINT (as Ctrl-C does) and gives it `within`
# seconds to stop. Returns list(outcome, seconds): outcome "interrupted"
# when `code` ended in an interrupt, "finished" when it ran to its end
# before the signal, "error: ..." when it failed, "running" when it was still
# at work after `within` seconds (it is then killed); seconds is the time
# from the signal to the child's end.
#
# skip_child_r() skips where a child R cannot be started and signalled this way
# (Windows) and on CRAN, whose machines should not run such children.

skip_child_r <- function() {
  testthat::skip_on_os("windows")
  testthat::skip_on_cran()
}

interrupt_child <- function(code, setup = "", after = 1, within = 5, start_timeout = 60) {
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  started <- file.path(dir, "started")
  result <- file.path(dir, "result")
  script <- file.path(dir, "child.R")
  writeLines(c(
    "suppressPackageStartupMessages(library(halvorquinte))",
    setup,
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(started)),
    "outcome <- tryCatch({",
    code,
    "  'finished'",
    "}, interrupt = function(e) 'interrupted', error = function(e) paste('error:', conditionMessage(e)))",
    sprintf("writeLines(outcome, %s)", deparse(result))), script)
  env <- paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
          env = env, wait = FALSE, stdout = FALSE, stderr = FALSE)
  pid <- NA_integer_
  deadline <- Sys.time() + start_timeout
  while (is.na(pid) && Sys.time() < deadline) {
    Sys.sleep(0.05)
    if (file.exists(started)) {
      pid <- suppressWarnings(as.integer(readLines(started, warn = FALSE)))[1L]
    }
  }
  if (is.na(pid)) return(list(outcome = "not started", seconds = NA_real_))
  Sys.sleep(after)
  if (file.exists(result)) {
    return(list(outcome = readLines(result, warn = FALSE)[1L], seconds = 0))
  }
  sent <- Sys.time()
  tools::pskill(pid, tools::SIGINT)
  deadline <- sent + within
  while (!file.exists(result) && Sys.time() < deadline) Sys.sleep(0.05)
  seconds <- as.double(difftime(Sys.time(), sent, units = "secs"))
  if (!file.exists(result)) {
    tools::pskill(pid, tools::SIGKILL)
    return(list(outcome = "running", seconds = seconds))
  }
  # The result file is written as the last thing the child does.
  Sys.sleep(0.05)
  list(outcome = readLines(result, warn = FALSE)[1L], seconds = seconds)
}

# The child ends in an interrupt within `within` seconds of the signal.
expect_interrupted <- function(code, setup = "", after = 1, within = 5) {
  res <- interrupt_child(code, setup, after, within)
  testthat::expect_identical(res$outcome, "interrupted",
                             label = sprintf("outcome of `%s` after SIGINT", code))
  invisible(res)
}
