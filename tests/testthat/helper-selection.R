# Brute-force references of the selection corrections: the beta-binomial
# probabilities summed over every pair of counts of the two classes, on the
# Simpson grid of theta that the corrections use, or integrated over theta
# by integrate().

correlation <- halvorquinte:::hq_correlation

log_bb <- function(k, n, a, b) lchoose(n, k) + lbeta(k + a, n - k + b) - lbeta(a, b)

# Splits of every pooled count as a table of (e, c1, c0, low): low when the
# absolute correlation of the split is below the threshold.
split_table <- function(n0, n1, threshold) {
  t <- expand.grid(c0 = 0:n0, c1 = 0:n1)
  t$e <- t$c0 + t$c1
  t$low <- abs(correlation(t$c0, t$c1, n0, n1)) < threshold
  t
}

# log P(low | e, alpha) by the sum over the splits of the beta-binomial
# products at every point of the Simpson grid j h + lo, weights 1, 4, 2, ..., 4, 1.
given_simpson <- function(e, n0, n1, threshold, alpha, range, n_half) {
  t <- split_table(n0, n1, threshold)
  t <- t[t$e == e, ]
  m <- 2 * n_half
  h <- (range[2] - range[1]) / m
  w <- c(1, rep(c(4, 2), n_half - 1), 4, 1)
  vapply(alpha, function(al) {
    num <- den <- 0
    for (j in 0:m) {
      th <- j * h + range[1]
      if (th == 0 || th == 1) next
      p <- exp(log_bb(t$c0, n0, al * th, al * (1 - th)) + log_bb(t$c1, n1, al * th, al * (1 - th)))
      num <- num + w[j + 1] * sum(p[t$low])
      den <- den + w[j + 1] * sum(p)
    }
    log(num / den)
  }, double(1))
}

# The same with each split's two-class marginal integrated by integrate().
given_integrate <- function(e, n0, n1, threshold, alpha, range) {
  t <- split_table(n0, n1, threshold)
  t <- t[t$e == e, ]
  vapply(alpha, function(al) {
    m <- mapply(function(c0, c1) {
      stats::integrate(function(th) exp(log_bb(c0, n0, al * th, al * (1 - th)) +
                                          log_bb(c1, n1, al * th, al * (1 - th))),
                       range[1], range[2], rel.tol = 1e-11, subdivisions = 500L)$value
    }, t$c0, t$c1)
    log(sum(m[t$low]) / sum(m))
  }, double(1))
}

# The probability of low correlation, |cor| < threshold for classes of n0
# and n1 cases, at each alpha: the sum over all pairs of counts with a low
# correlation of their beta-binomial probabilities, averaged over the
# Simpson grid j h + lo of theta (weights 1, 4, 2, ..., 4, 1; the value 1 at
# theta 0 or 1, where every count is 0 or all ones).
marginal_simpson <- function(n0, n1, threshold, alpha, range, n_half) {
  t <- split_table(n0, n1, threshold)
  m <- 2 * n_half
  h <- (range[2] - range[1]) / m
  w <- c(1, rep(c(4, 2), n_half - 1), 4, 1)
  vapply(alpha, function(al) {
    s <- 0
    for (j in 0:m) {
      th <- j * h + range[1]
      f <- if (th == 0 || th == 1) 1 else {
        sum(exp(log_bb(t$c0, n0, al * th, al * (1 - th)) +
                  log_bb(t$c1, n1, al * th, al * (1 - th)))[t$low])
      }
      s <- s + w[j + 1] * f
    }
    s / sum(w)
  }, double(1))
}
