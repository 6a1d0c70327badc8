# Training on wide binary data: hq_fit alone (counting, selection-free
# training) against naivebayes::bernoulli_naive_bayes and one glmnet fit
# (lasso logistic regression, its whole lambda path), on the same data, and
# the counting pass alone (the per-class counts of ones and the 0/1 check).
#
# Data sets:
#   sparse  2000 cases x 1e5 features, ones with probability 0.1, as a
#           dgCMatrix (2e7 stored entries; 225 MB)
#   dense   4000 cases x 2000 features, ones with probability 0.1, as an
#           integer matrix (31 MB)
# A small class difference sits in the first 1% of the features.  Each case
# runs in a child Rscript of its own; "beyond data" is the high-water mark
# of its resident set (VmHWM, restarted through /proc/self/clear_refs once
# the data are built) less the resident set at that point: what the method
# needs on top of its input.  Times are the median of the repetitions inside
# the child.  The last table times the choice of the threshold that keeps
# the n_select features of largest absolute correlation.
#
#   make install
#   R_LIBS=$PWD/.lib Rscript bench/fit.R                 # every row
#   R_LIBS=$PWD/.lib Rscript bench/fit.R sparse          # one data set
#   HQ_BENCH_LIB=path Rscript bench/fit.R                # another build
#
# HQ_BENCH_THREADS (default "1 4 8") lists the thread counts of hq_fit.
# The peers are installed on first use into .build/bench-lib (naivebayes
# from CRAN; glmnet where the system does not have it).  Not part of the tests.

args <- commandArgs(trailingOnly = TRUE)
options(width = 200)
if (length(args) >= 1L && args[[1L]] == "--child") {
  method <- args[[2L]]
  data_set <- args[[3L]]
  threads <- as.integer(args[[4L]])
  reps <- as.integer(args[[5L]])
  out_file <- args[[6L]]
  suppressPackageStartupMessages(library(Matrix))
  set.seed(20261223)
  dims <- switch(data_set, sparse = c(2000, 1e5), dense = c(4000, 2000))
  n <- dims[[1L]]
  p <- dims[[2L]]
  y <- rep(0:1, each = n / 2)
  strong <- seq_len(max(1, p %/% 100))
  if (data_set == "sparse") {
    # Ones with probability 0.1 (duplicated draws become a single one); the
    # first 1% of the features has probability 0.14 in class 1.
    nnz <- rbinom(1, n * p, 0.1)
    i <- sample.int(n, nnz, replace = TRUE)
    j <- sample.int(p, nnz, replace = TRUE)
    extra <- rbinom(1, sum(y == 1) * length(strong), 0.04)
    i <- c(i, sample(which(y == 1), extra, replace = TRUE))
    j <- c(j, sample(strong, extra, replace = TRUE))
    x <- sparseMatrix(i = i, j = j, x = 1, dims = c(n, p))
    x@x[] <- 1
    rm(i, j)
  } else {
    x <- matrix(rbinom(n * p, 1L, 0.1), n, p)
    x[y == 1, strong] <- rbinom(sum(y == 1) * length(strong), 1L, 0.14)
  }
  colnames(x) <- paste0("f", seq_len(p))
  # The high-water mark of the resident set restarts from the data alone.
  invisible(gc())
  cat("5", file = "/proc/self/clear_refs")
  status_kb <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(sub("^[^:]*:[[:space:]]*([0-9]+) kB$", "\\1", line))
  }
  base_kb <- status_kb("VmRSS")
  run <- switch(method,
    data = function() NULL,
    hq = function() {
      fit <- suppressWarnings(halvorquinte::hq_fit(x, y, threads = threads))
      fit$log_post
    },
    count = function() {
      training <- get("hq_training", asNamespace("halvorquinte"))
      if ("threads" %in% names(formals(training))) {
        tr <- training(x, y, threads = threads)
      } else {
        tr <- training(x, y)
      }
      c(tr$count0, tr$count1)
    },
    naivebayes = function() {
      fit <- naivebayes::bernoulli_naive_bayes(x, factor(y), laplace = 1)
      fit$prob1
    },
    glmnet = function() {
      fit <- glmnet::glmnet(x, y, family = "binomial")
      fit$lambda
    })
  times <- numeric(reps)
  for (r in seq_len(reps)) {
    invisible(gc())
    times[r] <- system.time(value <- run())[["elapsed"]]
  }
  saveRDS(list(time = stats::median(times), beyond_mb = (status_kb("VmHWM") - base_kb) / 1024,
               data_mb = as.numeric(utils::object.size(x)) / 2^20, value = value),
          out_file)
  quit(save = "no")
}

# ---- Parent: set up the peers, run every case, print the tables ------------

bench_lib <- file.path(".build", "bench-lib")
dir.create(bench_lib, recursive = TRUE, showWarnings = FALSE)
other_lib <- Sys.getenv("HQ_BENCH_LIB")
.libPaths(c(if (nzchar(other_lib)) other_lib, bench_lib, .libPaths()))
for (pkg in c("naivebayes", "glmnet")) {
  if (!requireNamespace(pkg, quietly = TRUE)) {
    install.packages(pkg, lib = bench_lib, repos = "https://cloud.r-project.org")
  }
}
data_sets <- if (length(args) > 0L) args else c("sparse", "dense", "n_select")
thread_counts <- as.integer(strsplit(Sys.getenv("HQ_BENCH_THREADS", "1 4 8"), " +")[[1L]])
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
lib_path <- paste(.libPaths(), collapse = .Platform$path.sep)

child <- function(method, data_set, threads, reps) {
  out <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(script), "--child", method, data_set, threads, reps,
                      shQuote(out)),
                    env = paste0("R_LIBS=", lib_path))
  if (status != 0L || !file.exists(out)) {
    stop("the child for ", method, " on ", data_set, " failed")
  }
  res <- readRDS(out)
  unlink(out)
  res
}

rows <- list()
data_mb <- c()
add_row <- function(data_set, label, threads, res, ref = NULL, base = NULL) {
  data_mb[[data_set]] <<- res$data_mb
  rows[[length(rows) + 1L]] <<- data.frame(
    data = data_set, method = label,
    threads = if (is.na(threads)) "" else as.character(threads),
    median_s = sprintf("%.3f", res$time),
    speedup = if (is.null(base)) "" else sprintf("%.1f", base$time / res$time),
    beyond_data_MB = sprintf("%.0f", res$beyond_mb),
    same_bits = if (is.null(ref)) "" else if (identical(res$value, ref$value)) "yes" else "NO",
    stringsAsFactors = FALSE)
}
for (data_set in intersect(data_sets, c("sparse", "dense"))) {
  reps <- 3L
  for (method in c("hq", "count")) {
    first <- NULL
    for (t in thread_counts) {
      res <- child(method, data_set, t, reps)
      add_row(data_set, c(hq = "hq_fit", count = "counting only (hq_training)")[[method]],
              t, res, ref = first, base = first)
      if (is.null(first)) first <- res
    }
  }
  add_row(data_set, "naivebayes::bernoulli_naive_bayes", NA,
          child("naivebayes", data_set, 1L, reps))
  # On the dense data glmnet's lambda path takes minutes.
  if (data_set == "sparse") {
    add_row(data_set, "glmnet (one fit, lambda path)", NA, child("glmnet", data_set, 1L, 1L))
  }
}

cat(sprintf("Training on wide binary data; %s\n", format(Sys.time(), "%Y-%m-%d")))
cat(sprintf("R %s, %d cores; beyond data = peak resident memory of the run less that before it\n",
            getRversion(), parallel::detectCores()))
if (length(rows) > 0L) {
  cat(sprintf("%s: %.0f MB of data\n", names(data_mb), data_mb), sep = "")
  cat("sparse: 2000 x 1e5 dgCMatrix, 10% ones; dense: 4000 x 2000 integer matrix, 10% ones\n")
  print(do.call(rbind, rows), row.names = FALSE, right = FALSE)
}

if ("n_select" %in% data_sets) {
  # The threshold for n_select from the absolute correlations of 1e6
  # features with 200 cases (many ties), median of 5 runs.
  set.seed(1)
  n0 <- 100L
  n1 <- 100L
  p <- 1e6
  count0 <- rbinom(p, n0, 0.05)
  count1 <- rbinom(p, n1, 0.05)
  ns <- asNamespace("halvorquinte")
  abs_cor <- abs(ns$hq_correlation(count0, count1, n0, n1))
  full <- function(k) unname(sort(abs_cor, decreasing = TRUE)[k])
  time_of <- function(f) {
    stats::median(vapply(1:5, function(r) system.time(f())[["elapsed"]], 0))
  }
  cat("\nthreshold for n_select among 1e6 absolute correlations (200 cases)\n")
  tab <- do.call(rbind, lapply(c(10, 1000, 1e5), function(k) {
    data.frame(n_select = format(k, scientific = FALSE),
               full_sort_s = sprintf("%.3f", time_of(function() full(k))),
               hq_threshold_for_s = sprintf("%.3f",
                                            time_of(function() ns$hq_threshold_for(abs_cor, k))),
               same = if (identical(full(k), ns$hq_threshold_for(abs_cor, k))) "yes" else "NO")
  }))
  print(tab, row.names = FALSE, right = FALSE)
}
