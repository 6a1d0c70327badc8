# The engine's cost of missing values: fit and predict with no NA (the
# figures to hold against an earlier build of the package, run with its
# library first in R_LIBS), the check of a fitted object that every predict
# makes, and fit and predict with 5 % of the values missing.
#
#   R_LIBS=.lib Rscript bench/engine_missing.R [--quick] > bench/engine_missing.out
#
# Training data: 200 cases of two balanced classes; new data: 200 cases.
# Sparse rows: dgCMatrix with 1 % ones. Missing rows: a dense integer matrix
# with 1 % ones and 5 % NA placed at random, in training and new data; the
# fit is the count pass (hq_training) and the training entry with each
# feature's observed sizes (hq_train), the prediction predict() of a fit
# holding that state. Times are medians of elapsed seconds over 5 runs
# (--quick: 1) on 4 threads.

args <- commandArgs(trailingOnly = TRUE)
runs <- if ("--quick" %in% args) 1L else 5L
suppressPackageStartupMessages({
  library(Matrix)
  library(halvorquinte)
})
options(halvorquinte.threads = 4L, width = 140)
has_missing <- "missing" %in% names(formals(halvorquinte:::predict.hq_fit))

median_time <- function(f) {
  t <- vapply(seq_len(runs), function(r) {
    gc(FALSE)
    system.time(f())[["elapsed"]]
  }, numeric(1))
  stats::median(t)
}

sparse_data <- function(n, p, seed) {
  set.seed(seed)
  x <- rsparsematrix(n, p, density = 0.01, rand.x = function(k) rep(1, k))
  as(as(x, "generalMatrix"), "CsparseMatrix")
}

rows <- list()
for (p in c(1e5, 1e6)) {
  x <- sparse_data(200, p, 1)
  y <- rep(0:1, 100)
  newx <- sparse_data(200, p, 2)
  fit <- suppressWarnings(hq_fit(x, y))
  one <- newx[1, , drop = FALSE]
  rows[[length(rows) + 1L]] <- data.frame(
    case = sprintf("sparse, %g features, no NA", p),
    fit_s = median_time(function() suppressWarnings(hq_fit(x, y))),
    predict_s = median_time(function() predict(fit, newx)),
    predict_one_s = median_time(function() predict(fit, one)),
    check_fit_s = median_time(function() halvorquinte:::hq_check_fit(fit)))
}

if (has_missing) {
  for (p in c(1e4, 1e5)) {
    set.seed(3)
    make <- function(n) {
      m <- matrix(as.integer(runif(n * p) < 0.01), n, p)
      m[sample(length(m), round(0.05 * length(m)))] <- NA
      m
    }
    x <- make(200)
    y <- rep(0:1, 100)
    newx <- make(200)
    settings <- halvorquinte:::hq_fit_settings(NULL, NULL, hq_control(), 4L)
    train <- function() {
      tr <- halvorquinte:::hq_training(x, y, threads = 4L)
      halvorquinte:::hq_run_train(tr$n0, tr$n1, tr$count0, tr$count1, settings$log_prior,
                              settings, tr$n0_feature, tr$n1_feature)
    }
    fit <- suppressWarnings(hq_fit(x, y))
    tr <- halvorquinte:::hq_training(x, y)
    fit$state <- train()
    fit$log_post <- fit$state$log_post
    fit$post <- exp(fit$log_post)
    fit$n0_feature <- tr$n0_feature
    fit$n1_feature <- tr$n1_feature
    # A fit built by hand has its digest written anew, where fits carry one.
    seal <- get0("hq_seal_fit", asNamespace("halvorquinte"), inherits = FALSE)
    if (!is.null(seal)) fit <- seal(fit)
    sizes <- halvorquinte:::hq_count_pairs(tr$count0, tr$count1, tr$n0_feature,
                                           tr$n1_feature)
    rows[[length(rows) + 1L]] <- data.frame(
      case = sprintf("dense, %g features, 5%% NA (%d pairs, %d sizes)", p,
                     as.integer(sizes[["n_pair"]]), as.integer(sizes[["n_size"]])),
      fit_s = median_time(train),
      predict_s = median_time(function() predict(fit, newx)),
      predict_one_s = median_time(function() predict(fit, newx[1, , drop = FALSE])),
      check_fit_s = median_time(function() halvorquinte:::hq_check_fit(fit)))
    # The same data with no NA, for the cost of the sizes.
    x0 <- x
    x0[is.na(x0)] <- 0L
    newx0 <- newx
    newx0[is.na(newx0)] <- 0L
    fit0 <- suppressWarnings(hq_fit(x0, y))
    rows[[length(rows) + 1L]] <- data.frame(
      case = sprintf("dense, %g features, NA set to 0 (%d pairs)", p,
                     as.integer(halvorquinte:::hq_count_pairs(fit0$count0,
                                                              fit0$count1)[["n_pair"]])),
      fit_s = median_time(function() suppressWarnings(hq_fit(x0, y))),
      predict_s = median_time(function() predict(fit0, newx0)),
      predict_one_s = median_time(function() predict(fit0, newx0[1, , drop = FALSE])),
      check_fit_s = median_time(function() halvorquinte:::hq_check_fit(fit0)))
  }
}

cat(sprintf("bench/engine_missing.R: elapsed seconds, median of %d, 4 threads; %s\n",
            runs, format(Sys.Date())))
cat(sprintf("package version %s%s\n\n", as.character(packageVersion("halvorquinte")),
            if (has_missing) "" else " (no missing values)"))
out <- do.call(rbind, rows)
for (n in setdiff(names(out), "case")) out[[n]] <- sprintf("%.4f", out[[n]])
print(out, row.names = FALSE, right = FALSE)
