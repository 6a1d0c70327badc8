# The cost of missing values in training and scoring, beside naive Bayes,
# in one R process.
#
#   R_LIBS=.lib-peers:.lib Rscript bench/missing_cost.R [--quick] > bench/missing_cost.out
#   R_LIBS=.lib-peers:.lib taskset -c 0,1 Rscript bench/missing_cost.R ...   (two cores)
#
# Training data: 200 or 2000 cases of two balanced classes; new data: 200
# cases. The features have Zipf-like frequencies of ones, feature j a one
# with probability min(0.5, 2 j^-0.7), as in bench/scale.R, held in a
# dense integer matrix; in the rows with NA 5 % of the values, placed at
# random, are NA in training and in the new data. Each row times the fit
# and the prediction of the new cases:
#   halvorquinte  hq_fit + predict(type = "prob"), default threads: an NA
#                 is integrated out in training and in scoring
#   naive Bayes   naivebayes::bernoulli_naive_bayes (laplace = 1) + predict,
#                 which skips an NA in training and in prediction
# and beside, the same data with every NA set to 0 (no value missing).
# (naivebayes's notices that it skips the NA are silenced.)
# Times are medians over 3 batches (--quick: 1), each repeating a call
# until it has taken a quarter of a second; the ratios within the process
# are what counts on a shared machine. The columns: the fit alone and fit
# + predict with NA, their ratios to the same without NA (NA_over_none) and
# to naive Bayes on the data with NA (hq_per_nb). Training integrates theta
# once per distinct (observed sizes, count0, count1): with values missing at
# random the sizes spread and so do these pairs, and the fit's time follows
# their number (pairs_na against pairs_none).

args <- commandArgs(trailingOnly = TRUE)
runs <- if ("--quick" %in% args) 1L else 3L
suppressPackageStartupMessages({
  library(halvorquinte)
  library(naivebayes)
})
options(width = 180)

make_zipf_dense <- function(n, p, seed) {
  set.seed(seed)
  freq <- pmin(0.5, 2 * seq_len(p)^-0.7)
  x <- matrix(as.integer(runif(as.double(n) * p) < rep(freq, each = n)), n, p)
  colnames(x) <- paste0("f", seq_len(p))
  x
}

with_na <- function(x, share, seed) {
  set.seed(seed)
  x[sample.int(length(x), round(share * length(x)))] <- NA
  x
}

batch_time <- function(f, reps) system.time(for (k in seq_len(reps)) f())[["elapsed"]] / reps

time_methods <- function(fs) {
  first <- vapply(fs, function(f) system.time(f())[["elapsed"]], numeric(1))
  reps <- pmax(1L, as.integer(ceiling(0.25 / pmax(first, 1e-4))))
  times <- matrix(NA_real_, runs, length(fs), dimnames = list(NULL, names(fs)))
  for (k in seq_len(runs)) {
    for (m in seq_along(fs)) times[k, m] <- batch_time(fs[[m]], reps[[m]])
  }
  apply(times, 2L, stats::median)
}

cat(sprintf("bench/missing_cost.R: seconds per call (median of %d batches); halvorquinte on %d threads (at most %d run) of %d processors; %s\n\n",
            runs, hq_default_threads(), min(hq_default_threads(), halvorquinte:::hq_cores()),
            halvorquinte:::hq_cores(), format(Sys.time(), "%Y-%m-%d")))
table <- NULL
for (p in c(1e4, 1e5)) {
  for (n in c(200, 2000)) {
    if (n * p > 2e8) next
    x0 <- make_zipf_dense(n, p, 1)
    y <- rep(0:1, length.out = n)
    new0 <- make_zipf_dense(200, p, 2)
    x <- with_na(x0, 0.05, 3)
    new <- with_na(new0, 0.05, 4)
    none_x <- x
    none_x[is.na(none_x)] <- 0L
    none_new <- new
    none_new[is.na(none_new)] <- 0L
    fy <- factor(y)
    t <- time_methods(list(
      hq_fit_na = function() suppressWarnings(hq_fit(x, y)),
      hq_fit_none = function() suppressWarnings(hq_fit(none_x, y)),
      hq_na = function() predict(suppressWarnings(hq_fit(x, y)), new)[, 2],
      hq_none = function() predict(suppressWarnings(hq_fit(none_x, y)), none_new)[, 2],
      nb_na = function() suppressWarnings(
        predict(bernoulli_naive_bayes(x, fy, laplace = 1), new, type = "prob")[, 2]),
      nb_none = function() predict(bernoulli_naive_bayes(none_x, fy, laplace = 1), none_new,
                                   type = "prob")[, 2]))
    fit <- suppressWarnings(hq_fit(x, y))
    pairs <- function(f) length(f$state$pair_sums) / length(f$alpha)
    table <- rbind(table, data.frame(
      features = format(p, scientific = TRUE), train = n,
      sizes = length(unique(paste(fit$n0_feature, fit$n1_feature))),
      pairs_na = pairs(fit), pairs_none = pairs(suppressWarnings(hq_fit(none_x, y))),
      fit_na_s = signif(t[["hq_fit_na"]], 3), fit_none_s = signif(t[["hq_fit_none"]], 3),
      fit_NA_over_none = round(t[["hq_fit_na"]] / t[["hq_fit_none"]], 2),
      fit_pred_na_s = signif(t[["hq_na"]], 3),
      fit_pred_NA_over_none = round(t[["hq_na"]] / t[["hq_none"]], 2),
      nb_na_s = signif(t[["nb_na"]], 3),
      hq_per_nb = round(t[["hq_na"]] / t[["nb_na"]], 2),
      hq_per_nb_none = round(t[["hq_none"]] / t[["nb_none"]], 2),
      check.names = FALSE))
  }
}
print(table, row.names = FALSE)
cat("\nsizes: distinct observed class sizes (n0_j, n1_j) of the features with NA; pairs_na,\n",
    "pairs_none: distinct (sizes, count0, count1) that training integrates, with NA and without.\n",
    sep = "")
