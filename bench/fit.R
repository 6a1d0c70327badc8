# Fit and predict on wide sparse binary data: hq_fit + predict against
# naivebayes::bernoulli_naive_bayes and one glmnet fit (lasso logistic
# regression, its whole lambda path), on the same data.
#
# Data: 200 training and 200 test cases, ones with probability 0.01, a small
# class difference in the first 1% of the features; the test cases are
# scored as a sparse matrix.  Each case runs in a child Rscript of its own,
# so that its peak memory (VmHWM, the high-water mark of the resident set)
# is that of one method on one data set; the "data only" row is the same
# child that builds the data and fits nothing.  Times are the median of
# the repetitions inside the child.
#
#   make install
#   R_LIBS=$PWD/.lib Rscript bench/fit.R            # all sizes
#   R_LIBS=$PWD/.lib Rscript bench/fit.R 1e3 1e4    # some sizes
#
# The peers are installed on first use into .build/bench-lib (naivebayes
# from CRAN; glmnet where the system does not have it).  Not part of the tests.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L && args[[1L]] == "--child") {
  method <- args[[2L]]
  p <- as.numeric(args[[3L]])
  threads <- as.integer(args[[4L]])
  reps <- as.integer(args[[5L]])
  out_file <- args[[6L]]
  suppressPackageStartupMessages(library(Matrix))
  set.seed(20261222)
  n <- 200
  make_x <- function(y) {
    # Ones with probability 0.01; the first 1% of the features has
    # probability 0.03 in class 1.
    nnz <- rbinom(1, n * p, 0.01)
    i <- sample.int(n, nnz, replace = TRUE)
    j <- sample.int(p, nnz, replace = TRUE)
    strong <- seq_len(max(1, p %/% 100))
    extra <- rbinom(1, sum(y == 1) * length(strong), 0.02)
    i <- c(i, sample(which(y == 1), extra, replace = TRUE))
    j <- c(j, sample(strong, extra, replace = TRUE))
    x <- sparseMatrix(i = i, j = j, x = 1, dims = c(n, p))
    x@x[] <- 1 # duplicates summed to 2 or more are ones
    x
  }
  y_train <- rep(0:1, each = n / 2)
  y_test <- rep(0:1, each = n / 2)
  x_train <- make_x(y_train)
  x_test <- make_x(y_test)
  colnames(x_train) <- colnames(x_test) <- paste0("f", seq_len(p))
  run <- switch(method,
    data = function() NULL,
    hq = function() {
      fit <- suppressWarnings(halvorquinte::hq_fit(x_train, y_train, threads = threads))
      predict(fit, x_test)[, 2]
    },
    naivebayes = function() {
      fit <- naivebayes::bernoulli_naive_bayes(x_train, factor(y_train), laplace = 1)
      predict(fit, newdata = x_test, type = "prob")[, 2]
    },
    glmnet = function() {
      fit <- glmnet::glmnet(x_train, y_train, family = "binomial")
      as.vector(predict(fit, x_test, type = "response", s = min(fit$lambda)))
    })
  times <- numeric(reps)
  for (r in seq_len(reps)) {
    gc()
    times[r] <- system.time(prob <- run())[["elapsed"]]
  }
  status <- readLines("/proc/self/status")
  hwm <- as.numeric(sub("^VmHWM:[[:space:]]*([0-9]+) kB$", "\\1", grep("^VmHWM:", status, value = TRUE)))
  saveRDS(list(time = stats::median(times), peak_mb = hwm / 1024, prob = prob), out_file)
  quit(save = "no")
}

# ---- Parent: set up the peers, run every case, print the table -------------

bench_lib <- file.path(".build", "bench-lib")
dir.create(bench_lib, recursive = TRUE, showWarnings = FALSE)
.libPaths(c(bench_lib, .libPaths()))
for (pkg in c("naivebayes", "glmnet")) {
  if (!requireNamespace(pkg, quietly = TRUE)) {
    install.packages(pkg, lib = bench_lib, repos = "https://cloud.r-project.org")
  }
}
sizes <- if (length(args) > 0L) as.numeric(args) else c(1e3, 1e4, 1e5, 2e5)
default_threads <- halvorquinte::hq_default_threads()
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
lib_path <- paste(.libPaths(), collapse = .Platform$path.sep)

child <- function(method, p, threads, reps) {
  out <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(script), "--child", method, format(p, scientific = FALSE),
                      threads, reps, shQuote(out)),
                    env = paste0("R_LIBS=", lib_path))
  if (status != 0L || !file.exists(out)) stop("the child for ", method, " at ", p, " failed")
  res <- readRDS(out)
  unlink(out)
  res
}

rows <- list()
add_row <- function(p, label, threads, res, ref = NULL) {
  rows[[length(rows) + 1L]] <<- data.frame(
    features = format(p, big.mark = ",", scientific = FALSE), method = label,
    threads = if (is.na(threads)) "" else as.character(threads),
    median_s = sprintf("%.3f", res$time), peak_MB = sprintf("%.0f", res$peak_mb),
    same_bits = if (is.null(ref)) "" else if (identical(res$prob, ref)) "yes" else "NO",
    stringsAsFactors = FALSE)
}
for (p in sizes) {
  reps <- if (p <= 1e4) 5L else 3L
  add_row(p, "data only", NA, child("data", p, 1L, 1L))
  hq1 <- child("hq", p, 1L, reps)
  add_row(p, "hq_fit + predict", 1L, hq1)
  if (p == 1e5 && default_threads > 1L) {
    add_row(p, "hq_fit + predict", default_threads, child("hq", p, default_threads, reps),
            ref = hq1$prob)
  }
  add_row(p, "naivebayes::bernoulli_naive_bayes", NA, child("naivebayes", p, 1L, reps))
  add_row(p, "glmnet (one fit, lambda path)", NA, child("glmnet", p, 1L, reps))
}
table <- do.call(rbind, rows)
cat(sprintf("hq_fit + predict on sparse data (1%% ones), 200 training and 200 test cases; %s\n",
            format(Sys.time(), "%Y-%m-%d")))
cat(sprintf("R %s, %d cores; default threads %d; peak = VmHWM of the child R process\n",
            getRversion(), parallel::detectCores(), default_threads))
print(table, row.names = FALSE, right = FALSE)
