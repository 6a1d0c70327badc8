# Time of hq_cv with and without missing values, in one process, on 200
# cases (100 per class) and 1e4 binary features drawn from the model
# (alpha = 1000, theta uniform on (0, 0.2)): 10 thresholds (the absolute
# correlations of all cases at ranks log-spaced from 10 to every feature of
# nonzero correlation) x 10
# stratified folds at theta_range (0, 1) with the conditional correction,
# on a sequential plan with 4 threads; then the same data with 5% of the
# values missing at random (dense matrix with NA).  Every setting of a
# fold is derived from one training per class sizes, whose count pairs
# with missing values carry the features' observed sizes (about ten times
# as many distinct pairs); the folds' conditional corrections are formed
# before they run.  The ratio is the time with missing values over the
# time without.
#   R_LIBS=.lib Rscript bench/cv-missing.R      (figures kept in bench/cv-missing.out)
suppressPackageStartupMessages({
  library(halvorquinte)
  library(future)
})
plan(sequential)
threads <- 4L

set.seed(1)
sim <- hq_simulate(n0 = 100, n1 = 100, p = 1e4, alpha = 1000, theta_range = c(0, 0.2))
x <- sim$x
y <- sim$y
cls <- y
in1 <- cls == 1L
cor <- abs(halvorquinte:::hq_correlation(colSums(x[!in1, ]), colSums(x[in1, ]),
                                         sum(!in1), sum(in1)))
ranked <- sort(cor[cor > 0], decreasing = TRUE)
thresholds <- sort(unique(ranked[round(exp(seq(log(10), log(length(ranked)), length.out = 10)))]))
x_na <- x
x_na[matrix(stats::runif(length(x)) < 0.05, nrow(x))] <- NA

run <- function(data) {
  set.seed(2)
  t <- system.time(cv <- suppressWarnings(
    hq_cv(data, y, threshold = thresholds, theta_range = c(0, 1), folds = 10,
          correction = "conditional", threads = threads)))[["elapsed"]]
  c(seconds = t, log_loss = cv$table$log_loss[cv$best_row])
}
full <- run(x)
missing <- run(x_na)
tab <- data.frame(data = c("no missing values", "5% missing"),
                  seconds = c(full[["seconds"]], missing[["seconds"]]),
                  ratio = c(1, missing[["seconds"]] / full[["seconds"]]),
                  log_loss = c(full[["log_loss"]], missing[["log_loss"]]))
cat(sprintf("hq_cv, 200 cases x 1e4 features, %d thresholds x 10 folds, %d threads\n",
            length(thresholds), threads))
print(tab, row.names = FALSE, digits = 4)
