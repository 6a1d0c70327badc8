# The model's prediction held to its literal transcription in R
# (helper-literal.R): the .C entry predict_int_c bit for bit, and hq_fit
# with predict, dense and sparse, with and without missing values: the
# posterior of alpha bit for bit where the engine keeps the literal order
# of its sums, the probabilities within the rounding of scoring's own order.

library(Matrix)

test_that("predict_int_c is the literal transcription to the bit", {
  set.seed(11)
  # n0, n1, features, test cases, alpha points, n_half, order, theta_range
  rows <- list(
    list(6, 9, 25, 7, 5, 4, 1, c(0, 1)),
    list(12, 12, 40, 6, 3, 6, 0, c(0.05, 0.9)),
    list(1, 0, 3, 2, 4, 2, 2, c(0, 0.5)),
    list(3, 1, 0, 3, 2, 3, 1, c(0, 1)),
    list(20, 5, 30, 0, 6, 5, 3, c(0.2, 1)),
    list(2, 2, 1, 2, 1, 1, 0, c(0.25, 0.75)),
    list(8, 3, 12, 4, 4, 10, 1, c(0, 1))
  )
  for (r in rows) {
    n0 <- as.integer(r[[1]])
    n1 <- as.integer(r[[2]])
    nf <- r[[3]]
    # Counts that reach 0 and the class sizes, so that the grid's ends meet
    # impossible data.
    count0 <- as.integer(rbinom(nf, n0, rep_len(c(0, 1, 0.4), nf)))
    count1 <- as.integer(rbinom(nf, n1, rep_len(c(1, 0, 0.6), nf)))
    x <- matrix(rbinom(r[[4]] * nf, 1, 0.4), r[[4]], nf)
    alpha <- sort(exp(runif(r[[5]], log(0.2), log(300))))
    lp <- runif(r[[5]], -2, 1)
    label <- paste(unlist(r), collapse = " ")
    got <- .C("predict_int_c", as.integer(nf), nrow(x), n0, n1, length(alpha),
              as.integer(r[[6]]), as.integer(t(x)), r[[8]], count1, count0, lp, alpha,
              pred_prob = double(nrow(x)), as.integer(r[[7]]),
              log_post_alpha = double(length(alpha)), PACKAGE = "halvorquinte")
    want <- literal_predict_int(n0, n1, count0, count1, x, alpha, lp, r[[8]], r[[6]], r[[7]])
    expect_identical(got$log_post_alpha, want$log_post, label = label)
    expect_identical(got$pred_prob, want$prob, label = label)
  }
})

# The settings of a fit as the literal transcription takes them.
literal_of <- function(control) {
  control[c("alpha", "log_prior", "theta_range", "n_half", "order")]
}

# Sums of k terms added in two orders differ by at most 2 (k - 1) 2^-53
# times the sum of their magnitudes; the normaliser doubles it.
sum_slack <- function(k, magnitude) 4 * (k + 1) * 2^-53 * magnitude

test_that("hq_fit and predict give the literal posterior to the bit and its probabilities", {
  d <- held_out_sim(5, n0 = 16, n1 = 13, p = 40, alpha = 3, test_rows = c(1:4, 17:21))
  controls <- list(hq_control(),
                   hq_control(alpha = c(0.5, 3, 9, 40), log_prior = c(-1, 0, 2, 0),
                              theta_range = c(0.1, 0.8), n_half = 3, order = 0),
                   hq_control(alpha = c(1, 10, 100), n_half = 7, order = 2))
  for (k in seq_along(controls)) {
    control <- controls[[k]]
    fit <- suppressWarnings(hq_fit(d$tr_x, d$tr_y, control = control))
    want <- do.call(literal_predict, c(list(d$tr_x, d$tr_y, d$te_x), literal_of(control)))
    expect_identical(fit$log_post, want$log_post, label = k)
    dense <- predict(fit, d$te_x)
    expect_near_literal(unname(dense[, 2]), want$prob, fit$state, label = k)
    expect_identical(predict(fit, Matrix(d$te_x, sparse = TRUE)), dense, label = k)
    # Training from a sparse matrix counts the same ones.
    sparse_fit <- suppressWarnings(hq_fit(Matrix(d$tr_x, sparse = TRUE), d$tr_y,
                                          control = control))
    expect_identical(sparse_fit$log_post, want$log_post, label = k)
  }
})

test_that("with missing values the fit is the literal one on each feature's observed cases", {
  d <- held_out_sim(8, n0 = 15, n1 = 12, p = 25, alpha = 2, test_rows = c(1:4, 16:19))
  x <- d$tr_x * 1
  x[sample(length(x), 60)] <- NA
  new <- d$te_x * 1
  new[sample(length(new), 30)] <- NA
  new[2, ] <- NA
  controls <- list(hq_control(alpha = c(0.5, 3, 20, 200), n_half = 8),
                   hq_control(alpha = c(1, 10), theta_range = c(0.05, 0.9), n_half = 4,
                              order = 0))
  for (k in seq_along(controls)) {
    control <- controls[[k]]
    fit <- suppressWarnings(hq_fit(x, d$tr_y, control = control))
    want <- do.call(literal_predict, c(list(x, d$tr_y, new), literal_of(control)))
    expect_lte(max(abs(fit$log_post - want$log_post)), sum_slack(ncol(x), want$magnitude),
               label = k)
    dense <- predict(fit, new)
    expect_near_literal(unname(dense[, 2]), want$prob, fit$state, label = k)
    # A case of NA alone takes the class weights.
    expect_equal(unname(dense[2, 2]), (fit$n1 + 1) / (fit$n0 + fit$n1 + 2), tolerance = 1e-14)
    sparse_new <- Matrix(new, sparse = TRUE)
    expect_identical(predict(fit, sparse_new), dense, label = k)
  }
})
