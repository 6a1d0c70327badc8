# Data drawn from the classifier's own model: per feature a theta uniform on
# theta_range, then for each class its probability of a one from
# Beta(alpha theta, alpha (1 - theta)), then the cases' 0/1 values
# independently.  alpha = Inf gives both classes the probability theta, so
# that the classes do not differ at all.

hq_simulate <- function(n0, n1, p, alpha, theta_range = c(0, 1)) {
  n0 <- hq_whole(n0, "n0", 1)
  n1 <- hq_whole(n1, "n1", 1)
  p <- hq_whole(p, "p", 0)
  if ((as.double(n0) + n1) * p > hq_int_max) {
    hq_stop("(n0 + n1) x p must be at most %d values", hq_int_max)
  }
  if (!is.numeric(alpha) || length(alpha) != 1L || is.na(alpha) || alpha <= 0) {
    hq_stop("alpha must be a single positive number (Inf for no class difference)")
  }
  theta_range <- hq_check_theta_range(theta_range)

  theta <- stats::runif(p, theta_range[1L], theta_range[2L])
  if (is.infinite(alpha)) {
    prob0 <- prob1 <- theta
  } else {
    prob0 <- stats::rbeta(p, alpha * theta, alpha * (1 - theta))
    prob1 <- stats::rbeta(p, alpha * theta, alpha * (1 - theta))
  }
  draw <- function(n, prob) {
    m <- matrix(stats::runif(n * p) < rep(prob, each = n), n, p)
    storage.mode(m) <- "integer"
    m
  }
  x <- rbind(draw(n0, prob0), draw(n1, prob1))
  colnames(x) <- if (p > 0L) paste0("f", seq_len(p)) else character(0)
  list(x = x, y = rep(0:1, c(n0, n1)), theta = theta, prob0 = prob0,
       prob1 = prob1, alpha = as.double(alpha))
}
