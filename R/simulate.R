# Data drawn from the classifier's own model: per feature a theta uniform on
# theta_range, then for each class its probability of a one from
# Beta(alpha theta, alpha (1 - theta)), then the cases' 0/1 values
# independently.  alpha = Inf gives both classes the probability theta, so
# that the classes do not differ at all.
#
# The draws are made in blocks of features, each block one call of the
# random generators, in the order of one call over all features: every
# theta, then every class-0 and every class-1 probability, then the values
# of the class-0 cases feature by feature, then those of the class-1 cases.
# The generators draw element after element, so the blocks take the same
# random numbers as single calls would, and a large simulation stops for a
# user interrupt between blocks.

# Values drawn per block (about 0.1 s of work).
hq_simulate_block <- 2^20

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
  n <- n0 + n1
  # The 0/1 matrix, a block's uniforms and comparisons, and per feature its
  # theta, two probabilities and its name.
  hq_check_memory(4 * as.double(n) * p + 24 * as.double(hq_simulate_block) +
                    (24 + 64) * as.double(p), "n0, n1 or p")

  blocks <- function(per_feature) {
    if (p == 0L) return(list())
    size <- max(1L, hq_simulate_block %/% max(1L, per_feature))
    lapply(seq(1L, p, by = size), function(s) s:min(p, s + size - 1L))
  }
  feature_blocks <- blocks(1L)
  theta <- double(p)
  for (j in feature_blocks) theta[j] <- stats::runif(length(j), theta_range[1L], theta_range[2L])
  if (is.infinite(alpha)) {
    prob0 <- prob1 <- theta
  } else {
    draw_prob <- function() {
      prob <- double(p)
      for (j in feature_blocks) {
        prob[j] <- stats::rbeta(length(j), alpha * theta[j], alpha * (1 - theta[j]))
      }
      prob
    }
    prob0 <- draw_prob()
    prob1 <- draw_prob()
  }
  x <- matrix(0L, n, p)
  fill <- function(rows, prob) {
    for (j in blocks(length(rows))) {
      u <- stats::runif(length(rows) * length(j))
      x[rows, j] <<- as.integer(u < rep(prob[j], each = length(rows)))
    }
  }
  fill(seq_len(n0), prob0)
  fill(n0 + seq_len(n1), prob1)
  names_x <- character(p)
  for (j in feature_blocks) names_x[j] <- paste0("f", j)
  colnames(x) <- names_x
  list(x = x, y = rep(0:1, c(n0, n1)), theta = theta, prob0 = prob0,
       prob1 = prob1, alpha = as.double(alpha))
}
