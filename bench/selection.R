# Time of the selection correction for growing class sizes: select_bd, then
# prob_lowcor over an alpha grid of 10 points and 2 n_half + 1 = 101 thetas.
#   R_LIBS=.lib Rscript bench/selection.R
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
    reps <- if (n <= 1000L) 20L else if (n <= 10000L) 3L else 1L
    rows[[length(rows) + 1]] <- data.frame(
      n0 = n0, n1 = n1, threshold = threshold, largest_bound = max(b),
      select_bd_ms = 1000 * time_of(bd, reps),
      prob_lowcor_ms = 1000 * time_of(pl, reps))
  }
}
print(do.call(rbind, rows), row.names = FALSE, digits = 4)
