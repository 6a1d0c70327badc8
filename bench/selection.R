# Time of the selection correction for growing class sizes: select_bd, then
# prob_lowcor over an alpha grid of 10 points and 2 n_half + 1 = 101 thetas,
# and the same values through the .Call entry that runs the alpha points on
# 1 and 4 threads.  Then the correction given the pooled count at its worst,
# every pooled count 1 .. n0 + n1 - 1 among the left-out features (each
# split evenly between the classes), over the
# default alpha grid (40 points, n_half = 20), on 1 and 4 threads.
#   R_LIBS=.lib Rscript bench/selection.R > bench/selection.out
library(halvorquinte)

time_of <- function(expr, reps) {
  t <- system.time(for (r in seq_len(reps)) force(expr()))[["elapsed"]]
  t / reps
}

alpha <- exp(seq(log(0.1), log(100), length.out = 10))
rows <- list()
for (n in c(100L, 1000L, 10000L, 100000L)) {
  for (threshold in c(0.1, 0.3)) {
    n0 <- n; n1 <- n
    first <- 1L
    bounds <- integer(n1 - first + 1L)
    bd <- function() .C("select_bd", n0, n1, threshold, first, bounds = bounds,
                        PACKAGE = "halvorquinte")$bounds
    b <- bd()
    pl <- function() .C("prob_lowcor", 50L, n0, n1, length(alpha), length(b), b, first,
                        n0, alpha, c(0, 1), prob_low = double(length(alpha)),
                        PACKAGE = "halvorquinte")$prob_low
    grid <- function(threads) {
      function() .Call("hq_prob_lowcor_grid", 50L, n0, n1, b, first, n0, alpha, c(0, 1),
                       threads, PACKAGE = "halvorquinte")
    }
    stopifnot(identical(grid(4L)(), pl()))
    reps <- if (n <= 1000L) 20L else if (n <= 10000L) 3L else 1L
    rows[[length(rows) + 1]] <- data.frame(
      n0 = n0, n1 = n1, threshold = threshold, largest_bound = max(b),
      select_bd_ms = 1000 * time_of(bd, reps),
      prob_lowcor_ms = 1000 * time_of(pl, reps),
      threads_1_ms = 1000 * time_of(grid(1L), reps),
      threads_4_ms = 1000 * time_of(grid(4L), reps))
  }
}
print(do.call(rbind, rows), row.names = FALSE, digits = 4)

cat("\nCorrection given the pooled count, every pooled count 1 .. n0 + n1 - 1 left out\n")
given <- halvorquinte:::hq_prob_low_given
alpha <- 10^seq(-1, 3, length.out = 40)
rows <- list()
for (n in c(100L, 500L, 1000L, 2000L)) {
  e <- 1:(2L * n - 1L)
  c1 <- e %/% 2L
  c0 <- e - c1
  run <- function(threads) {
    function() given(n, n, 0.3, c0, c1, alpha, c(0, 1), 20L, threads)
  }
  stopifnot(identical(run(1L)(), run(4L)()))
  reps <- if (n <= 500L) 5L else 1L
  rows[[length(rows) + 1]] <- data.frame(
    n0 = n, n1 = n, pooled = length(run(4L)()$pooled),
    threads_1_ms = 1000 * time_of(run(1L), reps),
    threads_4_ms = 1000 * time_of(run(4L), reps))
}
print(do.call(rbind, rows), row.names = FALSE, digits = 4)
