# Benchmark of the prediction engine against its literal transcription.
#
#   make bench          (builds the transcription, installs the package, runs this)
#
# or, with both built:
#
#   R_LIBS=.lib Rscript bench/predict.R .build/bench/oracle/oracle_predict.so [--quick]
#
# The literal transcription (tests/cpp/oracle_predict.cpp) is built as a
# shared object of its own and loaded beside the installed package; both are
# called through .C in this one process, with the same 21 arguments and
# workspaces supplied from R, so R's copying of the arguments is in both
# times. The library is also timed through predict_int_c, which fills no
# workspace at all: it trains into the compact fitted state and scores from
# it, one stored sum per feature; and through the fitted model's entries
# hq_train and hq_score_dense on one thread, whose scoring goes by the ones
# of a case (the all-zeros baseline plus the difference of each one), an
# order of its own: the largest distance of its probabilities to the
# literal transcription's is shown.
#
# Times are medians of elapsed seconds over the runs shown; the slow literal
# transcription gets fewer runs (--quick: one run of everything, and the
# per-test-case cost of the transcription from 200 test cases). Every pair of
# results is checked with identical() on all 21 outputs, the five workspaces
# included. The last table gives the size of the five workspaces that
# predict_int (and the literal transcription) fill, which predict_int_c does
# not take; its scratch comes from the C++ heap, outside R's own count of
# memory, so its peak memory is measured as the maximum resident size of a
# child R process in bench/fit.R.

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
oracle_path <- args[!startsWith(args, "--")][1]
if (is.na(oracle_path)) stop("usage: Rscript bench/predict.R <oracle_predict.so> [--quick]")

library(halvorquinte)
options(width = 160)
oracle_pkg <- dyn.load(oracle_path)[["name"]]

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1L])), "problems.R"))

run_direct <- function(p, symbol, package) {
  n_theta <- 2L * p$n_half + 1L
  grid <- p$n_feature * n_theta
  cache <- length(p$alpha) * grid
  .C(symbol, p$n_feature, p$n_test, p$n0, p$n1, length(p$alpha), p$n_half, p$x_test,
     p$theta_range, p$count1, p$count0, p$log_prior_alpha, p$alpha,
     pred_prob = double(p$n_test), n_theta, log_integrand = double(cache),
     theta_grid = double(grid), log_jacobian = double(grid), pred_one0 = double(cache),
     pred_one1 = double(cache), p$order, log_post_alpha = double(length(p$alpha)),
     PACKAGE = package)
}

run_alloc <- function(p, n_feature = p$n_feature) {
  .C("predict_int_c", as.integer(n_feature), p$n_test, p$n0, p$n1, length(p$alpha), p$n_half,
     p$x_test, p$theta_range, p$count1, p$count0, p$log_prior_alpha, p$alpha,
     pred_prob = double(p$n_test), p$order, log_post_alpha = double(length(p$alpha)),
     PACKAGE = "halvorquinte")[c("pred_prob", "log_post_alpha")]
}

literal <- function(p) run_direct(p, "oracle_predict_int_c_linkage", oracle_pkg)
fitted_model <- function(p) {
  state <- .Call("hq_train", p$n0, p$n1, p$count0, p$count1, p$alpha, p$log_prior_alpha,
                 p$theta_range, p$n_half, p$order, 1L, NULL, NULL,
                 PACKAGE = "halvorquinte")
  .Call("hq_score_dense", state, t(p$x_test), FALSE, 1L, PACKAGE = "halvorquinte")$prob1
}
library_direct <- function(p) run_direct(p, "predict_int", "halvorquinte")

# Median elapsed time over runs, and the result of the last run.
timed <- function(f, runs) {
  secs <- numeric(runs)
  for (r in seq_len(runs)) {
    invisible(gc())
    secs[r] <- system.time(result <- f())[["elapsed"]]
  }
  list(secs = median(secs), runs = runs, result = result)
}

check_identical <- function(what, a, b) {
  if (!identical(a, b)) stop("results differ: ", what)
}

runs_literal <- if (quick) 1L else 3L
runs_literal_slow <- 1L
runs_library <- if (quick) 1L else 11L

cases <- list(
  list(label = "(a) 1000 features, 200 tests, n0 = n1 = 40",
       p = make_problem(1000, 200, 40, 40, seed = 1), runs = runs_literal),
  list(label = "(b) as (a), no test case",
       p = NULL, runs = runs_literal),
  list(label = "(c) 5000 features, 500 tests, n0 = n1 = 10",
       p = make_problem(5000, 500, 10, 10, seed = 3), runs = runs_literal_slow))
cases[[2]]$p <- with_tests(cases[[1]]$p, 0)

rows <- list()
memory <- list()
for (k in seq_along(cases)) {
  p <- cases[[k]]$p
  lit <- timed(function() literal(p), cases[[k]]$runs)
  lib <- timed(function() library_direct(p), runs_library)
  alloc <- timed(function() run_alloc(p), runs_library)
  model <- timed(function() fitted_model(p), runs_library)
  check_identical(cases[[k]]$label, lib$result, lit$result)
  check_identical(paste(cases[[k]]$label, "(predict_int_c)"), alloc$result,
                  lit$result[c("pred_prob", "log_post_alpha")])
  rows[[k]] <- data.frame(case = cases[[k]]$label, literal_s = lit$secs,
                          literal_runs = lit$runs, library_s = lib$secs,
                          library_runs = lib$runs, ratio = lit$secs / lib$secs,
                          alloc_s = alloc$secs, alloc_ratio = lit$secs / alloc$secs,
                          model_s = model$secs, model_ratio = lit$secs / model$secs,
                          model_diff = if (p$n_test > 0) {
                            max(abs(model$result - lit$result$pred_prob))
                          } else 0)

  n_theta <- 2 * p$n_half + 1
  na <- length(p$alpha)
  workspace <- (3 * na + 2) * n_theta * p$n_feature
  memory[[k]] <- data.frame(case = cases[[k]]$label, workspace_mb = workspace * 8 / 2^20)
}

# One more test case: 2000 test cases against none, on the problem of (a).
n_many <- 2000L
many <- with_tests(cases[[1]]$p, n_many)
none <- cases[[2]]$p
lib_many <- timed(function() library_direct(many), runs_library)
lib_none <- timed(function() library_direct(none), runs_library)
alloc_many <- timed(function() run_alloc(many), runs_library)
alloc_none <- timed(function() run_alloc(none), runs_library)
model_many <- timed(function() fitted_model(many), runs_library)
model_none <- timed(function() fitted_model(none), runs_library)
n_literal <- if (quick) 200L else n_many
lit_many <- if (quick) list(secs = rows[[1]]$literal_s, runs = rows[[1]]$literal_runs) else
  timed(function() literal(many), runs_literal_slow)
if (!quick) check_identical("2000 test cases", lib_many$result, lit_many$result)
lit_none <- rows[[2]]$literal_s
per_test_literal <- (lit_many$secs - lit_none) / n_literal
per_test_library <- (lib_many$secs - lib_none$secs) / n_many
per_test_alloc <- (alloc_many$secs - alloc_none$secs) / n_many
per_test_model <- (model_many$secs - model_none$secs) / n_many

cat("Prediction: literal transcription against the library (elapsed seconds, medians)\n\n")
tab <- do.call(rbind, rows)
out <- data.frame(case = tab$case,
                  literal = sprintf("%9.3f (%d)", tab$literal_s, tab$literal_runs),
                  library = sprintf("%8.4f (%d)", tab$library_s, tab$library_runs),
                  ratio = sprintf("%7.1f", tab$ratio),
                  predict_int_c = sprintf("%8.4f", tab$alloc_s),
                  ratio_c = sprintf("%7.1f", tab$alloc_ratio),
                  model = sprintf("%8.4f", tab$model_s),
                  ratio_m = sprintf("%7.1f", tab$model_ratio),
                  diff = sprintf("%.1e", tab$model_diff))
out <- rbind(out, data.frame(
  case = sprintf("one more test case (%d vs 0 tests), ms", n_many),
  literal = sprintf("%9.3f (%d)", 1000 * per_test_literal, lit_many$runs),
  library = sprintf("%8.4f (%d)", 1000 * per_test_library, runs_library),
  ratio = sprintf("%7.0f", per_test_literal / per_test_library),
  predict_int_c = sprintf("%8.4f", 1000 * per_test_alloc),
  ratio_c = sprintf("%7.0f", per_test_literal / per_test_alloc),
  model = sprintf("%8.4f", 1000 * per_test_model),
  ratio_m = sprintf("%7.0f", per_test_literal / per_test_model),
  diff = ""))
names(out) <- c("case", "literal (runs)", "library (runs)", "ratio", "predict_int_c",
                "ratio", "hq_train + hq_score", "ratio", "max |prob diff|")
print(out, right = FALSE, row.names = FALSE)
if (quick)
  cat("\n--quick: the literal cost of one more test case is taken from (a) and (b).\n")
cat("\nlibrary: predict_int with workspaces from R, as the literal transcription;",
    "\npredict_int_c: the same results from the fitted state, no workspace;",
    "\nidentical() results on every output and workspace: yes.",
    "\nhq_train + hq_score: the fitted model's entries, scoring by the ones of a case.\n\n")

cat("Workspaces of predict_int (n_feature x n_theta x n_alpha and n_feature x n_theta),",
    "\nwhich predict_int_c does not take\n\n")
mem <- do.call(rbind, memory)
print(data.frame(case = mem$case,
                 `workspaces (MB)` = sprintf("%8.2f", mem$workspace_mb),
                 check.names = FALSE), right = FALSE, row.names = FALSE)
