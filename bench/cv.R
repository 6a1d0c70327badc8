# Time of hq_cv against cv.glmnet (lasso logistic regression, nfolds = 10)
# in one process, on 200 cases:
#   dense   2000 binary features drawn from the model (alpha = 150);
#   sparse  1e5 features, ones with probability 0.01, the first 1% of the
#           features with probability 0.03 in class 1 (a dgCMatrix).
# hq_cv runs 10 thresholds x 10 stratified folds at theta_range (0, 1) with
# the conditional correction on a sequential plan with 4 threads; the thresholds are the absolute
# correlations of all cases at ranks log-spaced from 10 to every feature of
# nonzero correlation.  hq_cv(x, y) with its defaults (the path of
# thresholds with no selection, crossed with the ladder of theta ranges) is
# timed too (its log-loss that of its best setting after calibration), and on the dense data the same 10 x 10 under
# future::plan(multisession, workers = 4), one thread per worker, whose
# held-out results must be identical() to the sequential ones.  Log-loss is the held-out log-loss of the best setting; that of
# cv.glmnet is half its smallest cross-validated binomial deviance.
#   R_LIBS=.lib Rscript bench/cv.R          (figures kept in bench/cv.out)
#   R_LIBS=.lib Rscript bench/cv.R dense    (one of the sizes)
suppressPackageStartupMessages({
  library(halvorquinte)
  library(Matrix)
  library(glmnet)
  library(future)
})
plan(sequential)
threads <- 4L
# The correction of the 10 x 10 runs (the default grid crosses two).
correction <- "conditional"

make_dense <- function() {
  set.seed(1)
  sim <- hq_simulate(n0 = 100, n1 = 100, p = 2000, alpha = 150)
  list(x = sim$x, y = sim$y)
}

make_sparse <- function(p = 1e5, n = 200) {
  set.seed(20261222)
  y <- rep(0:1, each = n / 2)
  nnz <- rbinom(1, n * p, 0.01)
  i <- sample.int(n, nnz, replace = TRUE)
  j <- sample.int(p, nnz, replace = TRUE)
  strong <- seq_len(p %/% 100)
  extra <- rbinom(1, sum(y == 1) * length(strong), 0.02)
  i <- c(i, sample(which(y == 1), extra, replace = TRUE))
  j <- c(j, sample(strong, extra, replace = TRUE))
  x <- sparseMatrix(i = i, j = j, x = 1, dims = c(n, p))
  x@x[] <- 1
  list(x = x, y = y)
}

# The ten thresholds: absolute correlations of all cases at log-spaced ranks.
thresholds_of <- function(x, y) {
  n1 <- sum(y)
  c1 <- Matrix::colSums(x[y == 1, , drop = FALSE])
  c0 <- Matrix::colSums(x) - c1
  n <- length(y)
  f <- n1 / n
  e <- c0 + c1
  r <- abs(((1 - f) * c1 - f * c0) / (sqrt(e - e^2 / n) * sqrt((1 - f) * n1)))
  r <- sort(r[is.finite(r) & r > 0], decreasing = TRUE)
  ranks <- unique(round(exp(seq(log(10), log(length(r)), length.out = 10))))
  sort(unique(r[ranks]))
}

seconds <- function(expr) system.time(expr)[["elapsed"]]

one_size <- function(name, data) {
  grid <- thresholds_of(data$x, data$y)
  set.seed(2)
  t_hq <- seconds(cv <- suppressWarnings(
    hq_cv(data$x, data$y, threshold = grid, theta_range = c(0, 1), correction = correction,
          folds = 10, threads = threads)))
  set.seed(2)
  t_default <- tryCatch(seconds(cv_default <- suppressWarnings(
    hq_cv(data$x, data$y, folds = 10, threads = threads))),
    error = function(e) NA_real_)
  set.seed(2)
  t_glmnet <- seconds(gl <- cv.glmnet(data$x, data$y, family = "binomial", nfolds = 10))
  # The default's log-loss is that of its best setting after calibration.
  loss_default <- if (is.na(t_default)) NA_real_ else cv_default$log_loss_calibrated
  n_default <- if (is.na(t_default)) NA_integer_ else nrow(cv_default$table)
  data.frame(data = name, p = ncol(data$x), glmnet_s = round(t_glmnet, 2),
             hq_cv_s = round(t_hq, 2), ratio = round(t_hq / t_glmnet, 2),
             default_s = round(t_default, 2), default_rows = n_default,
             loss_glmnet = round(min(gl$cvm) / 2, 3),
             loss_hq = round(min(cv$table$log_loss, na.rm = TRUE), 3),
             loss_default = round(loss_default, 3))
}

which_sizes <- commandArgs(trailingOnly = TRUE)
if (length(which_sizes) == 0L) which_sizes <- c("dense", "sparse")
cat(sprintf("hq_cv (10 thresholds x 10 folds, %d threads, sequential plan) against cv.glmnet (nfolds = 10); 200 cases; R %s, halvorquinte %s\n",
            threads, getRversion(), utils::packageVersion("halvorquinte")))
rows <- list()
if ("dense" %in% which_sizes) rows$dense <- one_size("dense", make_dense())
if ("sparse" %in% which_sizes) rows$sparse <- one_size("sparse 1%", make_sparse())
print(do.call(rbind, rows), row.names = FALSE)

if ("dense" %in% which_sizes) {
  data <- make_dense()
  grid <- thresholds_of(data$x, data$y)
  run <- function() {
    set.seed(2)
    suppressWarnings(hq_cv(data$x, data$y, threshold = grid, theta_range = c(0, 1),
                           correction = correction, folds = 10, threads = threads))
  }
  plan(sequential)
  t_seq <- seconds(seq_res <- run())
  plan(multisession, workers = 4)
  invisible(future::value(future::future(NULL)))
  t_par <- seconds(par_res <- run())
  plan(sequential)
  same <- all(vapply(c("folds", "prob", "link", "table", "best"), function(part) {
    identical(seq_res[[part]], par_res[[part]])
  }, logical(1L)))
  cat(sprintf("dense, 10 x 10: sequential (%d threads) %.2f s, multisession (4 workers, 1 thread each) %.2f s; identical held-out results: %s\n",
              threads, t_seq, t_par, same))
}
