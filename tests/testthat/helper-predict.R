# How near the engine's class-1 probabilities are held to those of the
# literal transcription (helper-literal.R).

# The most that rounding can move a class-1 probability of the literal
# transcription from the exact sums of its terms: its class scores add n_feature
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
# probabilities are held within 1e-12 of the literal transcription's, beyond
# the rounding of the transcription's own sums.
expect_near_literal <- function(prob, want, state, label = NULL) {
  slack <- 1e-12 + literal_rounding(state)
  expect_identical(length(prob), length(want), label = label)
  gap <- if (length(prob) > 0L) max(abs(prob - want)) else 0
  expect_lte(gap, slack, label = paste(c(label, "distance to the literal transcription"), collapse = ": "))
}
