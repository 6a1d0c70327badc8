# Scoring of sparse newdata with many ones a case, beside naive Bayes, in
# one R process, and the time from Ctrl-C (SIGINT) to the end of the call
# in a child R.
#
#   R_LIBS=.lib Rscript bench/sparse-units.R [--quick] > bench/sparse-units.out
#   taskset -c 0,1 env R_LIBS=.lib Rscript bench/sparse-units.R   (two cores)
#
# The new cases are a dgCMatrix of n_test cases and 2e4 features with 20
# ones a case at random places; the fit is from 2000 training cases of the
# same kind (two balanced classes, the first 200 features a little more
# often 1 in class 1) on 40 and on 400 alpha points.  Each row times
# predict(type = "prob") on 2 threads and on the default ones against
# naivebayes::bernoulli_naive_bayes (laplace = 1) and its predict on the
# same matrices (medians of elapsed seconds over 3 runs, interleaved;
# --quick: 1).  The probabilities on 1 thread and on the others are
# compared with identical().
#
# Last line: seconds from SIGINT, sent 1 s into predict() on 1e6 new cases
# (2e7 ones) and 400 alpha points on 2 threads, some 7 s of work, to the end
# of the call, in a child R that loads the installed package.

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
runs <- if (quick) 1L else 3L

suppressPackageStartupMessages({
  library(Matrix)
  library(halvorquinte)
  library(naivebayes)
})
options(width = 160)

p <- 20000L
ones <- 20L

# n cases x p features, `ones` ones a case at random columns (a repeated
# column is one 1), the first 200 features 1 with probability 0.05 more in
# the cases of class 1 (the second half).
sparse_cases <- function(n, seed) {
  set.seed(seed)
  i <- rep(seq_len(n), each = ones)
  j <- sample.int(p, n * ones, replace = TRUE)
  cls1 <- seq_len(n) > n / 2
  extra <- which(matrix(runif(sum(cls1) * 200) < 0.05, sum(cls1)), arr.ind = TRUE)
  i <- c(i, which(cls1)[extra[, 1]])
  j <- c(j, extra[, 2])
  x <- sparseMatrix(i = i, j = j, x = 1, dims = c(n, p),
                    dimnames = list(NULL, sprintf("f%05d", seq_len(p))))
  x@x[] <- 1
  x
}

elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}

train <- sparse_cases(2000L, 1)
y <- factor(rep(c("a", "b"), each = 1000L))
nb <- naivebayes::bernoulli_naive_bayes(train, y, laplace = 1)
default_threads <- hq_default_threads()

rows <- list()
for (n_alpha in c(40L, 400L)) {
  fit <- suppressWarnings(hq_fit(train, y, alpha = 10^seq(-1, 3, length.out = n_alpha)))
  for (n_test in if (quick) 2e5 else c(2e4, 2e5)) {
    newx <- sparse_cases(n_test, 2)
    t_hq2 <- t_hq <- t_nb <- numeric(runs)
    for (r in seq_len(runs)) {
      t_hq2[r] <- elapsed(p2 <- predict(fit, newx, threads = 2))
      t_hq[r] <- elapsed(pd <- predict(fit, newx))
      t_nb[r] <- elapsed(predict(nb, newx, type = "prob"))
    }
    p1 <- predict(fit, newx, threads = 1)
    rows[[length(rows) + 1L]] <- data.frame(
      case = sprintf("%s new cases, %d alpha points", formatC(n_test, format = "d", big.mark = ","),
                     n_alpha),
      hq_2threads_s = median(t_hq2), hq_default_s = median(t_hq),
      nb_s = median(t_nb), hq2_per_nb = median(t_hq2) / median(t_nb),
      hq_default_per_nb = median(t_hq) / median(t_nb),
      same_threads = identical(p1, p2) && identical(p1, pd))
  }
}

# The child: the largest data, 400 alpha points, SIGINT 1 s into predict.
sigint_seconds <- function() {
  dir <- tempfile("sigint")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  started <- file.path(dir, "started")
  done <- file.path(dir, "done")
  script <- file.path(dir, "child.R")
  writeLines(c(
    "suppressPackageStartupMessages({library(Matrix); library(halvorquinte)})",
    sprintf("p <- %dL; ones <- %dL", p, ones),
    paste(c("sparse_cases <-", deparse(sparse_cases)), collapse = "\n"),
    "fit <- suppressWarnings(hq_fit(sparse_cases(2000L, 1), factor(rep(c('a', 'b'), each = 1000L)), alpha = 10^seq(-1, 3, length.out = 400)))",
    "newx <- sparse_cases(1e6, 2)",
    sprintf("writeLines('go', %s)", deparse(started)),
    "r <- tryCatch({predict(fit, newx, threads = 2); 'finished'}, interrupt = function(e) 'interrupted')",
    sprintf("writeLines(r, %s)", deparse(done))), script)
  cmd <- file.path(R.home("bin"), "Rscript")
  pid_file <- file.path(dir, "pid")
  system2("bash", c("-c", shQuote(sprintf("'%s' --vanilla '%s' & echo $! > '%s'; wait", cmd,
                                          script, pid_file))),
          wait = FALSE, env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  deadline <- proc.time()[["elapsed"]] + 300
  while (!file.exists(started)) {
    if (proc.time()[["elapsed"]] > deadline) return("NA (the child did not start)")
    Sys.sleep(0.02)
  }
  pid <- as.integer(readLines(pid_file))
  Sys.sleep(1)
  sent <- proc.time()[["elapsed"]]
  tools::pskill(pid, tools::SIGINT)
  while (!file.exists(done) && proc.time()[["elapsed"]] - sent < 120) Sys.sleep(0.01)
  Sys.sleep(0.05)
  sprintf("%.2f (%s)", proc.time()[["elapsed"]] - sent,
          if (file.exists(done)) readLines(done) else "running")
}

table <- do.call(rbind, rows)
cat(sprintf("bench/sparse-units.R: predict on sparse newdata (2e4 features, %d ones a case), elapsed seconds (median of %d)\n",
            ones, runs))
cat(sprintf("halvorquinte %s, default threads (%d); %s\n\n", packageVersion("halvorquinte"),
            default_threads, format(Sys.Date())))
print(table, row.names = FALSE, digits = 3)
cat(sprintf("\nSIGINT 1 s into predict (1e6 new cases, 400 alpha points, 2 threads) to the end of the call: %s s\n",
            sigint_seconds()))
cat("same_threads: identical() probabilities on 1, 2 and the default threads.\n")
