# The prediction entries predict_int (workspaces supplied by R) and
# predict_int_c (workspaces allocated inside), through R's own .C.

sentinel <- -12345.5

# A prediction problem: training counts per feature, test data as a matrix
# with one column per test case, the alpha grid and the grid settings.
problem <- function(count1, count0, n0, n1, x_test, alpha, log_prior_alpha = 0 * alpha,
                    theta_range = c(0, 1), n_half = 2L, order = 1L) {
  x_test <- matrix(as.integer(x_test), nrow = length(count1))
  list(count1 = as.integer(count1), count0 = as.integer(count0), n0 = as.integer(n0),
       n1 = as.integer(n1), x_test = x_test, alpha = as.double(alpha),
       log_prior_alpha = as.double(log_prior_alpha), theta_range = as.double(theta_range),
       n_half = as.integer(n_half), order = as.integer(order))
}

# predict_int with sentinel-filled outputs sized for n_theta grid points; the
# counts n_alpha and n_theta can be overridden without changing any length.
run_direct <- function(p, n_theta = 2L * p$n_half + 1L, n_alpha = length(p$alpha),
                       n_test = ncol(p$x_test)) {
  nf <- length(p$count1)
  na <- length(p$alpha)
  nt <- max(2L * p$n_half + 1L, n_theta)
  fill <- function(n) rep(sentinel, max(n, 1L))
  r <- .C("predict_int", nf, as.integer(n_test), p$n0, p$n1, as.integer(n_alpha),
          p$n_half, p$x_test, p$theta_range, p$count1, p$count0, p$log_prior_alpha,
          p$alpha, pred_prob = fill(ncol(p$x_test)), as.integer(n_theta),
          log_integrand = fill(na * nt * nf), theta_grid = fill(nt * nf),
          log_jacobian = fill(nt * nf), pred_one0 = fill(na * nt * nf),
          pred_one1 = fill(na * nt * nf), p$order, log_post_alpha = fill(na),
          PACKAGE = "halvorquinte")
  r[c("pred_prob", "log_integrand", "theta_grid", "log_jacobian", "pred_one0",
      "pred_one1", "log_post_alpha")]
}

run_alloc <- function(p, n_alpha = length(p$alpha), n_half = p$n_half,
                      n_test = ncol(p$x_test)) {
  r <- .C("predict_int_c", length(p$count1), as.integer(n_test), p$n0, p$n1,
          as.integer(n_alpha), as.integer(n_half), p$x_test, p$theta_range, p$count1,
          p$count0, p$log_prior_alpha, p$alpha,
          pred_prob = rep(sentinel, max(ncol(p$x_test), 1L)), p$order,
          log_post_alpha = rep(sentinel, max(length(p$alpha), 1L)),
          PACKAGE = "halvorquinte")
  r[c("pred_prob", "log_post_alpha")]
}

# The two entries agree bit for bit on what both return.
expect_entries_agree <- function(p) {
  d <- run_direct(p)
  expect_identical(run_alloc(p), d[c("pred_prob", "log_post_alpha")])
  d
}

example0 <- problem(count1 = 2, count0 = 0, n0 = 2, n1 = 2, x_test = c(1, 0), alpha = 1,
                    theta_range = c(0.25, 0.75), n_half = 1L, order = 0L)
example1 <- problem(count1 = c(2, 0), count0 = c(0, 2), n0 = 3, n1 = 2,
                    x_test = c(1, 0, 0, 1), alpha = c(1, 10),
                    theta_range = c(0.05, 0.95), n_half = 2L, order = 1L)

test_that("worked example, order 0: probabilities 5/6 and 1/6", {
  r <- expect_entries_agree(example0)
  expect_equal(r$theta_grid, c(0.25, 0.5, 0.75), tolerance = 1e-15)
  expect_identical(r$log_jacobian, c(0, 0, 0))
  expect_identical(r$log_post_alpha, 0)
  expect_equal(r$pred_prob, c(5 / 6, 1 / 6), tolerance = 1e-15)
})

test_that("worked example, order 1: grid, log-jacobians, posterior and probabilities", {
  r <- expect_entries_agree(example1)
  near <- function(got, want) expect_lt(max(abs(got - want)), 5e-4)
  grid <- matrix(r$theta_grid, nrow = 2)
  jac <- matrix(r$log_jacobian, nrow = 2)
  # Both features have centre 0.4 and so the same grid.
  expect_identical(grid[1, ], grid[2, ])
  expect_identical(jac[1, ], jac[2, ])
  near(grid[1, ], c(0.050, 0.366, 0.400, 0.484, 0.950))
  near(jac[1, ], c(0.856, -0.700, -4.163, -0.093, 1.158))
  near(r$log_post_alpha, c(-0.359, -1.199))
  near(r$pred_prob, c(0.843, 0.097))

  # The caches hold (count_c + alpha theta) / (n_c + alpha), feature fastest,
  # then grid point, then alpha point.
  theta <- array(r$theta_grid, c(2, 5, 2))
  a <- array(rep(example1$alpha, each = 10), c(2, 5, 2))
  expect_identical(r$pred_one0, as.vector((example1$count0 + a * theta) / (3 + a)))
  expect_identical(r$pred_one1, as.vector((example1$count1 + a * theta) / (2 + a)))
})

test_that("no features: the prior of alpha and the class weights alone", {
  for (lp in list(0, c(-1, 0.5, 2))) {
    p <- problem(count1 = integer(0), count0 = integer(0), n0 = 3, n1 = 1,
                 x_test = integer(0), alpha = seq_along(lp), log_prior_alpha = lp)
    p$x_test <- matrix(0L, 0, 4)
    r <- expect_entries_agree(p)
    expect_equal(r$pred_prob, rep(1 / 3, 4), tolerance = 1e-15)
    expect_equal(r$log_post_alpha, lp - log(sum(exp(lp))), tolerance = 1e-15)
  }
})

test_that("no test cases: the posterior is written and pred_prob is left alone", {
  p <- example1
  p$x_test <- p$x_test[, 0, drop = FALSE]
  full <- run_direct(example1)
  for (r in list(run_direct(p), run_alloc(p))) {
    expect_identical(r$pred_prob, sentinel)
    expect_identical(r$log_post_alpha, full$log_post_alpha)
  }
  expect_identical(run_direct(p)[-1], full[-1])
})

test_that("a single alpha point has posterior log weight exactly 0", {
  p <- example1
  p$alpha <- 4
  p$log_prior_alpha <- -2.5
  r <- expect_entries_agree(p)
  expect_identical(r$log_post_alpha, 0)
})

test_that("identical classes give exactly 0.5; exchanged classes give 1 - p", {
  x <- c(0, 1, 1, 0, 2, 1,
         1, 1, 1, 1, 1, 1,
         0, 0, 0, 0, 0, -1)
  p <- problem(count1 = c(0, 3, 7, 5, 1, 6), count0 = c(0, 3, 7, 5, 1, 6), n0 = 7,
               n1 = 7, x_test = x, alpha = c(0.5, 3, 30), log_prior_alpha = c(0, -1, 0.3),
               order = 2L, n_half = 4L)
  expect_identical(expect_entries_agree(p)$pred_prob, rep(0.5, 3))

  q <- problem(count1 = c(0, 3, 9, 5, 1, 2), count0 = c(0, 1, 4, 5, 4, 0), n0 = 5,
               n1 = 9, x_test = x, alpha = c(0.5, 3, 30), log_prior_alpha = c(0, -1, 0.3),
               order = 2L, n_half = 4L)
  swapped <- q
  swapped[c("count1", "count0", "n1", "n0")] <- q[c("count0", "count1", "n0", "n1")]
  r <- expect_entries_agree(q)
  s <- expect_entries_agree(swapped)
  expect_true(all(r$pred_prob > 0 & r$pred_prob < 1 & r$pred_prob != 0.5))
  expect_equal(s$pred_prob, 1 - r$pred_prob, tolerance = 1e-13)
  expect_equal(s$log_post_alpha, r$log_post_alpha, tolerance = 1e-13)
})

test_that("an empty alpha grid or theta grid leaves every output untouched", {
  untouched <- run_direct(example1, n_theta = 0L, n_alpha = 0L)
  untouched[] <- lapply(untouched, function(v) rep(sentinel, length(v)))
  for (n_alpha in c(0L, -1L)) {
    expect_identical(run_direct(example1, n_alpha = n_alpha), untouched)
    expect_identical(run_alloc(example1, n_alpha = n_alpha), untouched[c(1, 7)])
  }
  for (n_theta in c(0L, -3L)) {
    expect_identical(run_direct(example1, n_theta = n_theta), untouched)
  }
  expect_identical(run_alloc(example1, n_half = -1L), untouched[c(1, 7)])
})

test_that("a theta range touching 0 and 1 gives a probability for every count pair", {
  # One feature per count pair of 25 + 25 cases; test case 1 is all zeros,
  # test case 2 all ones. A NaN in any feature would make both NaN.
  pairs <- expand.grid(count0 = 0:25, count1 = 0:25)
  x <- c(rep(0L, nrow(pairs)), rep(1L, nrow(pairs)))
  for (order in 0:3) {
    p <- problem(count1 = pairs$count1, count0 = pairs$count0, n0 = 25, n1 = 25,
                 x_test = x, alpha = c(0.5, 2, 20), theta_range = c(0, 1), n_half = 5L,
                 order = order)
    r <- run_alloc(p)
    expect_true(all(is.finite(r$pred_prob)), label = paste("order", order))
    expect_true(all(is.finite(r$log_post_alpha)), label = paste("order", order))
  }
  # The feature of the fault: one one in class 0, none in class 1.
  one <- problem(count1 = 0, count0 = 1, n0 = 25, n1 = 25, x_test = c(1, 0), alpha = 1,
                 theta_range = c(0, 1), n_half = 3L, order = 1L)
  r <- expect_entries_agree(one)
  expect_identical(r$theta_grid[1], 0)
  expect_true(all(is.finite(r$pred_prob)))
})

test_that("predict_int_c takes no workspace of n_alpha x n_feature x n_theta", {
  # 64 alpha points x 2000 features x 1001 grid points: three such workspaces
  # would take 3 GB. The features share one count pair, which the engine
  # sums once per alpha and grid point; R's vector heap, held to 256 MB,
  # is never asked for them.
  old <- mem.maxVSize()
  on.exit(mem.maxVSize(old))
  mem.maxVSize(256)
  nf <- 2000
  p <- problem(count1 = rep(1, nf), count0 = rep(2, nf), n0 = 5, n1 = 5,
               x_test = rep(c(1, 0), nf), alpha = seq_len(64), n_half = 500L)
  r <- run_alloc(p)
  expect_true(all(is.finite(r$log_post_alpha)))
  expect_true(all(r$pred_prob > 0 & r$pred_prob < 1))
  state <- .Call("hq_train", p$n0, p$n1, p$count0, p$count1, p$alpha,
                 p$log_prior_alpha, p$theta_range, p$n_half, p$order, 1L, NULL, NULL,
                 PACKAGE = "halvorquinte")
  expect_identical(state$log_post, r$log_post_alpha)
  expect_near_literal(.Call("hq_score_dense", state, t(p$x_test), FALSE, 1L,
                          PACKAGE = "halvorquinte")$prob1, r$pred_prob, state)
})
