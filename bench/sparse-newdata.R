# Benchmark of predict on sparse newdata: one read of the matrix per call.
#
#   R_LIBS=.lib-peers:.lib Rscript bench/sparse-newdata.R [--baseline=REV] [--quick] \
#     > bench/sparse-newdata.out
#   R_LIBS=.lib-peers:.lib taskset -c 0,1 Rscript bench/sparse-newdata.R ...  (two cores)
#
# (naivebayes from CRAN into a private library:
#  install.packages("naivebayes", lib = ".lib-peers").)
#
# The scoring entry reads the whole dgCMatrix once, its structure and every
# value, then gathers the columns the fit scores. The baseline (default
# b6a9cb3) read it in R first (hq_check_binary, the read of the training
# data), took the used columns with Matrix's [, and its entry read the
# structure of those again; its source is built into a shared object of its
# own and run in this process, its R steps timed as they were. Both are
# timed as the steps under predict, beside predict itself and the peer
# naivebayes::bernoulli_naive_bayes's predict on the same newdata. Two cases:
# (a) newdata with the fit's column names, every feature scored; (b) newdata
# without names, of which the fit scores the features a threshold kept.
# Elapsed seconds, medians of the runs; identical() results checked between
# the baseline and this version. The machine may be shared: ratios within
# this one process are what count.

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
baseline_rev <- sub("^--baseline=", "", grep("^--baseline=", args, value = TRUE))
if (length(baseline_rev) == 0) baseline_rev <- "b6a9cb3"
runs <- if (quick) 1L else 7L

suppressPackageStartupMessages({
  library(Matrix)
  library(halvorquinte)
  library(naivebayes)
})
options(width = 160)

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1L])), "helpers.R"))
baseline <- build_baseline(baseline_rev)

timed <- function(f) {
  secs <- numeric(runs)
  for (r in seq_len(runs)) {
    invisible(gc())
    secs[r] <- system.time(result <- f())[["elapsed"]]
  }
  list(secs = median(secs), result = result)
}

# The steps of the baseline's sparse predict after the columns are matched.
baseline_steps <- function(fit, x, used, threads) {
  any_missing <- halvorquinte:::hq_check_binary(x, "newdata", threads, "integrate") > 0
  if (!is.null(used)) x <- x[, used, drop = FALSE]
  .Call("hq_score_sparse", fit$state, nrow(x), x@p, x@i, x@x, any_missing, threads,
        PACKAGE = baseline)
}

now_steps <- function(fit, x, used, threads) {
  .Call("hq_score_sparse", fit$state, nrow(x), x@p, x@i, x@x, used, TRUE, threads,
        PACKAGE = "halvorquinte")
}

n_train <- 400L
p <- if (quick) 20000L else 100000L
n_new <- if (quick) 2000L else 20000L
x <- make_zipf(n_train, p, 1)
y <- rep(0:1, n_train / 2L)
newdata <- make_zipf(n_new, p, 2)
nb <- bernoulli_naive_bayes(x, factor(y), laplace = 1)
threads_default <- halvorquinte:::hq_default_threads()

cases <- list(
  list(label = "(a) named, all features scored", fit = suppressWarnings(hq_fit(x, y)),
       newdata = newdata),
  list(label = "(b) unnamed, a threshold's features",
       fit = suppressWarnings(hq_fit(x, y, threshold = 0.1)), newdata = unname(newdata)))

rows <- list()
for (case in cases) {
  fit <- case$fit
  used <- halvorquinte:::hq_score_columns(NULL, fit)
  for (threads in unique(c(1L, threads_default))) {
    before <- timed(function() baseline_steps(fit, case$newdata, used, threads))
    now <- timed(function() now_steps(fit, case$newdata, used, threads))
    if (!identical(before$result, now$result)) stop("results differ: ", case$label)
    pred <- timed(function() predict(fit, case$newdata, threads = threads))
    if (!identical(unname(pred$result[, 2]), now$result$prob1))
      stop("predict differs from its entry: ", case$label)
    peer <- timed(function() predict(nb, newdata, type = "prob"))
    rows[[length(rows) + 1L]] <- data.frame(
      case = case$label, kept = length(fit$kept), threads = threads,
      baseline_steps = sprintf("%.3f", before$secs), steps = sprintf("%.3f", now$secs),
      speedup = sprintf("%.2f", before$secs / now$secs),
      predict = sprintf("%.3f", pred$secs), naivebayes = sprintf("%.3f", peer$secs),
      nb_over_predict = sprintf("%.1f", peer$secs / pred$secs))
  }
}

cat(sprintf("predict on sparse newdata: %d new cases x %d features, %d stored ones; ",
            n_new, p, length(newdata@x)),
    sprintf("baseline %s; %d runs each; %d cores available to this process\n\n",
            baseline_rev, runs, halvorquinte:::hq_cores(machine = FALSE)), sep = "")
print(do.call(rbind, rows), right = FALSE, row.names = FALSE)
cat("\nbaseline_steps: R's read of newdata, Matrix's [ to the used columns, the entry;",
    "\nsteps: the one entry; predict and naivebayes: as users call them (seconds).",
    "\nbaseline and this version: identical() results.\n")
