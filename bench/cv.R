# Time of hq_cv over 10 thresholds x 10 stratified folds on 200 cases x 2000
# binary features drawn from the model, sequentially and through future's
# multisession plan with 4 workers; every fold fit runs on one thread. The
# held-out results must be identical() under both plans.
#   R_LIBS=.lib Rscript bench/cv.R          (figures kept in bench/cv.out)
library(halvorquinte)
suppressPackageStartupMessages(library(future))
stopifnot(requireNamespace("future.apply", quietly = TRUE))

set.seed(1)
sim <- hq_simulate(n0 = 100, n1 = 100, p = 2000, alpha = 150)
grid <- seq(0.1, 0.28, by = 0.02)
run <- function() {
  set.seed(2)
  hq_cv(sim$x, sim$y, threshold = grid, folds = 10, threads = 1)
}

time_under <- function(setup) {
  startup <- system.time(setup())[["elapsed"]]
  elapsed <- system.time(res <- run())[["elapsed"]]
  list(res = res, startup = startup, elapsed = elapsed)
}

seq_run <- time_under(function() plan(sequential))
par_run <- time_under(function() plan(multisession, workers = 4))
plan(sequential)

same <- all(vapply(c("folds", "prob", "link", "table", "best"), function(part) {
  identical(seq_run$res[[part]], par_run$res[[part]])
}, logical(1)))

cat(sprintf("hq_cv: %d cases x %d features, %d thresholds x %d folds (%d fits), R %s, %d cores\n",
            nrow(sim$x), ncol(sim$x), length(grid), 10L, 10L * length(grid),
            getRversion(), parallel::detectCores()))
tab <- data.frame(plan = c("sequential", "multisession, 4 workers"),
                  startup_s = round(c(seq_run$startup, par_run$startup), 2),
                  hq_cv_s = round(c(seq_run$elapsed, par_run$elapsed), 2),
                  speedup = round(seq_run$elapsed / c(seq_run$elapsed, par_run$elapsed), 2))
print(tab, row.names = FALSE)
cat(sprintf("held-out results identical under both plans: %s\n", same))
cat(sprintf("best threshold %s, held-out log-loss %.3f\n", format(seq_run$res$best),
            min(seq_run$res$table$log_loss, na.rm = TRUE)))
