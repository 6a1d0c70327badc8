# Fit and prediction at the sizes users meet, beside naive Bayes and glmnet,
# in one R process.
#
#   R_LIBS=.lib-peers:.lib Rscript bench/scale.R [--quick] [--no-check] [--no-glmnet]
#   R_LIBS=.lib-peers:.lib taskset -c 0,1 Rscript bench/scale.R ...   (two cores)
#
# (naivebayes from CRAN into a private library:
#  install.packages("naivebayes", lib = ".lib-peers").)
#
# The data are sparse dgCMatrix objects whose features have Zipf-like
# frequencies of ones, feature j a one with probability min(0.5, 2 j^-0.7)
# in every case (about 105 ones a case at 1e4 features, 210 at 1e5, 420 at
# 1e6), so that most features are rare and many have no one in a small
# training set; two balanced classes. Each row times one fit on the
# training data and the prediction of the new cases:
#   halvorquinte  hq_fit + predict(type = "prob"), default threads
#   naive Bayes   naivebayes::bernoulli_naive_bayes (laplace = 1) + predict
#   glmnet        one glmnet(family = "binomial") path + predict at its last
#                 lambda (type = "response"); timed once (--no-glmnet: left out)
# Times are medians over 3 batches (--quick: 1), the methods interleaved;
# a batch repeats a call until it has taken a quarter of a second, and the
# time is per call. The ratios are what counts: the machine may be shared,
# and the other methods run in the same process under the same load.
# Memory is the peak resident size above the size before the call (the
# kernel's high-water mark, reset through /proc/self/clear_refs before the
# call), so that the C++ heap of the engine counts as R's own allocations
# do; it is measured on the first call and is NA where the system does not
# offer the reset.
#
# Checks, on every row: predict's probabilities identical() on 1, 2 and 8
# threads, and identical() for sparse newdata and the dense matrix of the
# same cases (the first 200 new cases); --no-check leaves them out (NA).
#
# The second table: predict of one case, against the compiled scoring
# entry alone on the same case, so that the difference is the R code's
# fixed cost of a call (its checks of the fit and of newdata).

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
checking <- !("--no-check" %in% args)
with_glmnet <- !("--no-glmnet" %in% args)
runs <- if (quick) 1L else 3L

suppressPackageStartupMessages({
  library(Matrix)
  library(halvorquinte)
  library(naivebayes)
  if (with_glmnet) library(glmnet)
})
options(width = 180)

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1L])), "helpers.R"))

rss_kb <- function() {
  s <- readLines("/proc/self/status")
  v <- as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^(VmHWM|VmRSS)", s, value = TRUE)))
  c(hwm = v[1], rss = v[2])
}

can_reset <- file.exists("/proc/self/clear_refs") &&
  tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE)

# Peak memory of one call of f above the start, in MB, and its elapsed time.
measure_memory <- function(f) {
  gc()
  if (can_reset) cat("5", file = "/proc/self/clear_refs")
  before <- rss_kb()
  t <- system.time(f())[["elapsed"]]
  after <- rss_kb()
  list(time = t, mb = if (can_reset) (after[["hwm"]] - before[["rss"]]) / 1024 else NA_real_)
}

# Seconds per call of f over a batch of reps calls.
batch_time <- function(f, reps) {
  t <- system.time(for (k in seq_len(reps)) f())[["elapsed"]]
  t / reps
}

# Median seconds per call of each of the functions in fs, batches
# interleaved, with their peak memory from a first call.
time_methods <- function(fs) {
  first <- lapply(fs, measure_memory)
  reps <- vapply(first, function(m) max(1L, as.integer(ceiling(0.25 / max(m$time, 1e-4)))),
                 integer(1))
  times <- matrix(NA_real_, runs, length(fs), dimnames = list(NULL, names(fs)))
  for (k in seq_len(runs)) {
    for (m in names(fs)) times[k, m] <- batch_time(fs[[m]], reps[[m]])
  }
  list(time = apply(times, 2L, stats::median),
       mb = vapply(first, `[[`, numeric(1), "mb"))
}

methods <- list(
  halvorquinte = function(d) {
    fit <- suppressWarnings(hq_fit(d$x, d$y))
    predict(fit, d$newx)[, 2]
  },
  naive_bayes = function(d) {
    fit <- bernoulli_naive_bayes(d$x, factor(d$y), laplace = 1)
    predict(fit, d$newx, type = "prob")[, 2]
  }
)
glmnet_method <- function(d) {
  fit <- glmnet(d$x, d$y, family = "binomial")
  predict(fit, d$newx, s = min(fit$lambda), type = "response")[, 1]
}

# The probabilities of the fit on 1, 2 and 8 threads, and from the dense
# form of the first cases.
check_identical <- function(d) {
  fit <- suppressWarnings(hq_fit(d$x, d$y, threads = 1))
  ref <- predict(fit, d$newx, threads = 1)
  same_threads <- all(vapply(c(2L, 8L), function(th) {
    identical(predict(suppressWarnings(hq_fit(d$x, d$y, threads = th)), d$newx,
                      threads = th), ref)
  }, logical(1)))
  first <- seq_len(min(200L, nrow(d$newx)))
  dense <- suppressWarnings(as.matrix(d$newx[first, , drop = FALSE]))
  same_dense <- identical(predict(fit, dense, threads = 2), ref[first, , drop = FALSE]) &&
    identical(predict(fit, d$newx[first, , drop = FALSE], threads = 8),
              ref[first, , drop = FALSE])
  c(threads = same_threads, dense = same_dense)
}

grid <- expand.grid(n_new = c(200, 20000), n = c(200, 2000), p = c(1e4, 1e5, 1e6))

cat(sprintf("bench/scale.R%s: fit + predict, elapsed seconds per call (median of %d batches), peak memory above the start (MB)\n",
            if (quick) " --quick" else "", runs))
cat(sprintf("halvorquinte on its default threads (%d asked, at most %d run) of %d processors; %s\n\n",
            hq_default_threads(), min(hq_default_threads(), halvorquinte:::hq_cores()),
            halvorquinte:::hq_cores(), format(Sys.time(), "%Y-%m-%d")))
table <- NULL
for (r in seq_len(nrow(grid))) {
  g <- grid[r, ]
  d <- list(x = make_zipf(g$n, g$p, 1), y = rep(0:1, length.out = g$n),
            newx = make_zipf(g$n_new, g$p, 2))
  res <- time_methods(lapply(methods, function(m) function() m(d)))
  glm_s <- if (with_glmnet) system.time(glmnet_method(d))[["elapsed"]] else NA_real_
  ok <- if (checking) check_identical(d) else c(threads = NA, dense = NA)
  table <- rbind(table, data.frame(
    features = format(g$p, scientific = TRUE), train = g$n, new = g$n_new,
    ones_per_case = round(length(d$x@i) / g$n),
    hq_s = signif(res$time[["halvorquinte"]], 3), nb_s = signif(res$time[["naive_bayes"]], 3),
    glmnet_s = signif(glm_s, 3),
    hq_per_nb = round(res$time[["halvorquinte"]] / res$time[["naive_bayes"]], 2),
    hq_MB = round(res$mb[["halvorquinte"]]), nb_MB = round(res$mb[["naive_bayes"]]),
    same_threads = ok[["threads"]], same_dense = ok[["dense"]],
    check.names = FALSE))
  rm(d)
  gc()
}
print(table, row.names = FALSE)
cat("\nsame_threads: identical() probabilities on 1, 2 and 8 threads; same_dense: sparse and\n",
    "dense newdata (first 200 new cases) identical().\n\n", sep = "")

# ---- One case ----------------------------------------------------------------

one_rows <- NULL
for (p in c(1e4, 1e5, 1e6)) {
  x <- make_zipf(200, p, 1)
  fit <- suppressWarnings(hq_fit(x, rep(0:1, 100)))
  one <- make_zipf(1, p, 3)
  threads <- fit$threads
  engine <- function() {
    .Call("hq_score_sparse", fit$state, 1L, one@p, one@i, one@x, NULL, FALSE, threads,
          PACKAGE = "halvorquinte")
  }
  stopifnot(identical(engine()$prob1, unname(predict(fit, one)[, 2])))
  res <- time_methods(list(predict = function() predict(fit, one), engine = engine,
                           naive_bayes = local({
                             nb <- bernoulli_naive_bayes(x, factor(rep(0:1, 100)), laplace = 1)
                             function() predict(nb, one, type = "prob")
                           })))
  one_rows <- rbind(one_rows, data.frame(
    features = format(p, scientific = TRUE),
    predict_ms = signif(1e3 * res$time[["predict"]], 3),
    engine_ms = signif(1e3 * res$time[["engine"]], 3),
    beyond_engine_ms = signif(1e3 * (res$time[["predict"]] - res$time[["engine"]]), 3),
    nb_predict_ms = signif(1e3 * res$time[["naive_bayes"]], 3)))
}
cat("predict of one new case (fit on 200 cases), milliseconds per call:\n")
print(one_rows, row.names = FALSE)
