# The prediction entry predict_int_c called directly on the counts of a 0/1
# matrix, the reference that the R interface's results are held near, and
# the comparison that holds them.

direct_predict <- function(x, y, newx, alpha = 10^seq(-1, 3, length.out = 40),
                           log_prior = rep(0, length(alpha)), theta_range = c(0, 1),
                           n_half = 20, order = 1) {
  in1 <- y == 1
  res <- .C("predict_int_c", ncol(x), nrow(newx), sum(!in1), sum(in1),
            length(alpha), as.integer(n_half), as.integer(t(newx)),
            as.double(theta_range), as.integer(colSums(x[in1, , drop = FALSE])),
            as.integer(colSums(x[!in1, , drop = FALSE])), as.double(log_prior),
            as.double(alpha), pred_prob = double(nrow(newx)), as.integer(order),
            log_post = double(length(alpha)), PACKAGE = "halvorquinte")
  list(prob = res$pred_prob, log_post = res$log_post)
}

# The most that rounding can move a class-1 probability of the prediction
# entry from the exact sums of its terms: its class scores add n_feature
# stored theta sums to joint_start one at a time, so each is off by at most
# (n_feature + 1) 2^-53 times the sum of the magnitudes; the link, a
# difference of two such scores, by twice that, and the probability by a
# quarter of the link.
literal_rounding <- function(state) {
  n_alpha <- length(state$joint_start)
  sums <- matrix(abs(state$test_sums), nrow = 4L * n_alpha)
  size <- max(abs(state$joint_start)) + sum(apply(sums, 2L, max)[state$pair_of + 1L])
  0.5 * (length(state$pair_of) + 1) * 2^-53 * size
}

# Scoring by the ones of a case adds in an order of its own: its class-1
# probabilities are held within 1e-12 of the prediction entry's, beyond the
# rounding of the entry's own sums.
expect_near_entry <- function(prob, want, state, label = NULL) {
  slack <- 1e-12 + literal_rounding(state)
  expect_identical(length(prob), length(want), label = label)
  gap <- if (length(prob) > 0L) max(abs(prob - want)) else 0
  expect_lte(gap, slack, label = paste(c(label, "distance to predict_int_c"), collapse = ": "))
}
