# Benchmark of the prediction engine: predict_int_c against a baseline
# engine built from git (by default that of commit 1d2b4ea, which keeps one
# stored sum per feature and scores every feature of a case, where the
# installed engine scores by the ones of a case), the training and scoring
# entries on 1, 2, 4 and 8 threads, and scoring against the baseline's.
#
#   make install
#   R_LIBS=.lib Rscript bench/engine.R [--baseline=REV] [--quick] > bench/engine.out
#
# The baseline (default 1d2b4ea) is built from
# `git archive REV src` with R CMD SHLIB into a temporary directory and
# loaded beside the installed package under another name; both are called
# through .C with the same arguments in this one R process. Times are
# medians of elapsed seconds (--quick: one run each). Every pair of results
# of predict_int_c, and of one thread count against another, is compared
# with identical(); the script stops if any differs. Scoring has an order
# of its own: against the baseline's scores the largest difference
# of the class-1 probabilities is shown.

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
baseline_rev <- sub("^--baseline=", "", grep("^--baseline=", args, value = TRUE))
if (length(baseline_rev) == 0) baseline_rev <- "1d2b4ea"

library(halvorquinte)
options(width = 160)

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1L])), "helpers.R"))
baseline <- build_baseline(baseline_rev)

timed <- function(f, runs) {
  secs <- numeric(runs)
  for (r in seq_len(runs)) {
    invisible(gc())
    secs[r] <- system.time(result <- f())[["elapsed"]]
  }
  list(secs = median(secs), result = result)
}

same <- function(what, a, b) if (!identical(a, b)) stop("results differ: ", what)

# ---- predict_int_c on the cases of make bench ----

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1L])), "problems.R"))

predict_c <- function(p, package) {
  .C("predict_int_c", p$n_feature, p$n_test, p$n0, p$n1, length(p$alpha), p$n_half,
     p$x_test, p$theta_range, p$count1, p$count0, p$log_prior_alpha, p$alpha,
     pred_prob = double(p$n_test), p$order, log_post_alpha = double(length(p$alpha)),
     PACKAGE = package)[c("pred_prob", "log_post_alpha")]
}

runs <- if (quick) 1L else 11L
cases <- list(
  list(label = "(a) 1000 features, 200 tests, n0 = n1 = 40", args = c(1000, 200, 40, 40, 1)),
  list(label = "(b) as (a), no test case", args = c(1000, 0, 40, 40, 1)),
  list(label = "(c) 5000 features, 500 tests, n0 = n1 = 10", args = c(5000, 500, 10, 10, 3)))
rows <- list()
for (k in seq_along(cases)) {
  a <- cases[[k]]$args
  p <- make_problem(a[1], a[2], a[3], a[4], seed = a[5])
  old <- timed(function() predict_c(p, baseline), runs)
  new <- timed(function() predict_c(p, "halvorquinte"), runs)
  same(cases[[k]]$label, new$result, old$result)
  rows[[k]] <- data.frame(case = cases[[k]]$label,
                          before = sprintf("%8.4f", old$secs),
                          now = sprintf("%8.4f", new$secs),
                          speedup = sprintf("%6.2f", old$secs / new$secs))
}
cat(sprintf("predict_int_c, before (%s) and now, elapsed seconds, median of %d runs\n\n",
            baseline_rev, runs))
print(do.call(rbind, rows), right = FALSE, row.names = FALSE)
cat("\nidentical() pred_prob and log_post_alpha in every row: yes\n\n")

# ---- Threads: training and scoring ----

thread_counts <- c(1L, 2L, 4L, 8L)
runs_threads <- if (quick) 1L else 3L

thread_table <- function(label, f) {
  ref <- NULL
  out <- list()
  for (th in thread_counts) {
    r <- timed(function() f(th), runs_threads)
    if (is.null(ref)) ref <- r
    same(paste(label, th, "threads"), r$result, ref$result)
    out[[length(out) + 1]] <- data.frame(threads = th, seconds = sprintf("%8.3f", r$secs),
                                         speedup = sprintf("%6.2f", ref$secs / r$secs))
  }
  cat(label, "\n\n")
  print(do.call(rbind, out), right = FALSE, row.names = FALSE)
  cat("\nidentical() results for every number of threads: yes\n\n")
}

set.seed(11)
n0 <- n1 <- 2000L
n_feature <- 2000L
count0 <- as.integer(rbinom(n_feature, n0, 0.3))
count1 <- as.integer(rbinom(n_feature, n1, 0.3))
alpha <- 10^seq(-1, 3, length.out = 40)
log_prior <- rep(0, 40)
train <- function(threads) {
  .Call("hq_train", n0, n1, count0, count1, alpha, log_prior, c(0, 1), 20L, 1L,
        as.integer(threads), NULL, NULL, PACKAGE = "halvorquinte")
}
thread_table(sprintf(paste("hq_train: n0 = n1 = %d, %d dense features (ones with",
                           "probability 0.3), 40 alpha points, n_half = 20"),
                     n0, n_feature), train)

state <- train(1L)
n_test <- 50000L
x <- matrix(as.integer(runif(n_test * n_feature) < 0.3), n_test, n_feature)
thread_table(sprintf("hq_score_dense: %d test cases x %d features (integer matrix)",
                     n_test, n_feature),
             function(th) .Call("hq_score_dense", state, x, FALSE, th,
                                PACKAGE = "halvorquinte"))

if (requireNamespace("Matrix", quietly = TRUE)) {
  sparse_x <- x
  sparse_x[runif(length(x)) < 0.9] <- 0L
  m <- Matrix::Matrix(sparse_x * 1, sparse = TRUE)
  m <- as(as(m, "generalMatrix"), "CsparseMatrix")
  rm(sparse_x)
  dense_of <- function(th) .Call("hq_score_dense", state, as.matrix(m) == 1, FALSE, th,
                                 PACKAGE = "halvorquinte")
  thread_table(sprintf("hq_score_sparse: the same cases, 3%% ones, as a dgCMatrix"),
               function(th) {
                 .Call("hq_score_sparse", state, nrow(m), m@p, m@i, m@x, NULL, FALSE,
                       th, PACKAGE = "halvorquinte")
               })
  same("sparse against dense", .Call("hq_score_sparse", state, nrow(m), m@p, m@i, m@x,
                                     NULL, FALSE, 1L, PACKAGE = "halvorquinte"),
       dense_of(1L))
  cat("sparse and dense newdata: identical() results\n")
}
# ---- Scoring: the baseline's order against the ones of a case ----

before_after <- function(label, old, new) {
  out <- list()
  for (th in c(1L, 8L)) {
    a <- timed(function() old(th), runs_threads)
    b <- timed(function() new(th), runs_threads)
    out[[length(out) + 1]] <- data.frame(
      threads = th, before = sprintf("%8.3f", a$secs), now = sprintf("%8.3f", b$secs),
      speedup = sprintf("%6.1f", a$secs / b$secs),
      max_prob_diff = sprintf("%.1e", max(abs(a$result$prob1 - b$result$prob1))))
  }
  cat(label, "\n\n")
  print(do.call(rbind, out), right = FALSE, row.names = FALSE)
  cat("\n")
}
old_state <- .Call("hq_train", n0, n1, count0, count1, alpha, log_prior, c(0, 1), 20L, 1L,
                   1L, PACKAGE = baseline)
before_after(sprintf("hq_score_dense, before (%s) and now: %d cases x %d features, 30%% ones",
                     baseline_rev, n_test, n_feature),
             function(th) .Call("hq_score_dense", old_state, x, th, PACKAGE = baseline),
             function(th) .Call("hq_score_dense", state, x, FALSE, th,
                                PACKAGE = "halvorquinte"))
if (requireNamespace("Matrix", quietly = TRUE)) {
  before_after(sprintf("hq_score_sparse, before (%s) and now: the same cases, 3%% ones",
                       baseline_rev),
               function(th) .Call("hq_score_sparse", old_state, nrow(m), m@p, m@i, m@x, th,
                                  PACKAGE = baseline),
               function(th) .Call("hq_score_sparse", state, nrow(m), m@p, m@i, m@x, NULL,
                                  FALSE, th, PACKAGE = "halvorquinte"))
}

cat(sprintf("\nmachine: %d cores reported by parallel::detectCores()\n",
            parallel::detectCores()))
