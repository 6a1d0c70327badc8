# The selection correction through R's own .C: selection boundaries and the
# probability of low correlation averaged over theta.

select_bd <- function(n0, n1, threshold, first_count1,
                      bounds = integer(max(n1 - first_count1 + 1, 0))) {
  .C("select_bd", as.integer(n0), as.integer(n1), as.double(threshold),
     as.integer(first_count1), bounds = as.integer(bounds), NAOK = TRUE,
     PACKAGE = "halvorquinte")$bounds
}

prob_lowcor <- function(alpha, bounds, first_count1, n0, n1, n_half = 50L,
                        theta_range = c(0, 1), last_count0 = n0,
                        n_alpha = length(alpha), prob_low = rep(-1, length(alpha))) {
  .C("prob_lowcor", as.integer(n_half), as.integer(n0), as.integer(n1),
     as.integer(n_alpha), length(bounds), as.integer(bounds),
     as.integer(first_count1), as.integer(last_count0), as.double(alpha),
     as.double(theta_range), prob_low = as.double(prob_low), NAOK = TRUE,
     PACKAGE = "halvorquinte")$prob_low
}

# The worked case: n0 = 10, n1 = 12, threshold 0.3 from first_count1 = 3.
bounds_10_12 <- c(0L, 0L, 1L, 2L, 2L, 3L, 4L, 5L, 6L, 8L)

# ---- Brute force in R, from the definitions ----

# Beta-binomial probabilities of 0..n ones, a = alpha theta, b = alpha - a.
beta_binomial <- function(n, alpha, theta) {
  a <- alpha * theta
  b <- alpha - a
  k <- 0:n
  exp(lchoose(n, k) + lbeta(k + a, n - k + b) - lbeta(a, b))
}

# Pearson correlation of the feature with the class for every pair of counts
# (rows count0 = 0..n0, columns count1 = 0..n1); 0 for a constant feature.
pearson <- function(n0, n1) {
  n <- n0 + n1
  count0 <- matrix(0:n0, n0 + 1, n1 + 1)
  count1 <- matrix(0:n1, n0 + 1, n1 + 1, byrow = TRUE)
  p <- (count0 + count1) / n
  f <- n1 / n
  r <- (count1 / n - p * f) / sqrt(p * (1 - p) * f * (1 - f))
  r[p == 0 | p == 1] <- 0
  r
}

# Probability that |cor| is below the threshold, at one theta.
low_abs_cor <- function(theta, alpha, n0, n1, threshold) {
  if (theta == 0 || theta == 1) return(1)
  joint <- outer(beta_binomial(n0, alpha, theta), beta_binomial(n1, alpha, theta))
  sum(joint[abs(pearson(n0, n1)) < threshold])
}

# 1 - 2 B with B the upper tail that the bounds describe, at one theta.
low_from_bounds <- function(theta, alpha, n0, n1, bounds, first_count1) {
  cdf0 <- cumsum(beta_binomial(n0, alpha, theta))
  p1 <- beta_binomial(n1, alpha, theta)
  upper <- sum(p1[first_count1 + seq_along(bounds)] * cdf0[bounds + 1])
  1 - 2 * upper
}

# Mean over theta uniform on the range by Simpson's rule on 2 n_half intervals.
simpson_mean <- function(f, n_half, lo = 0, hi = 1) {
  m <- 2 * n_half
  h <- (hi - lo) / m
  theta <- (0:m) * h + lo
  w <- c(1, rep(c(4, 2), n_half - 1), 4, 1)
  sum(w * vapply(theta, f, numeric(1))) * h / 3 / (hi - lo)
}

# ---- Selection boundaries ----

test_that("select_bd gives the boundaries of the worked cases", {
  just_above_half <- 0.5 * (1 + .Machine$double.eps)  # the next double after 0.5
  cases <- list(
    list(8, 8, 0.5, 4, c(0, 1, 2, 3, 4)),  # passes the exact 0.5 at (2, 6)
    list(8, 8, just_above_half, 4, c(0, 1, 1, 3, 4)),
    list(8, 8, 0.5, 3, c(0, 0, 1, 2, 3, 4)),
    list(10, 12, 0.3, 3, bounds_10_12),
    list(10, 12, 0.3, 0, c(0, 0, 0, 0, 0, 1, 2, 2, 3, 4, 5, 6, 8)),
    list(10, 12, 0.3, 12, 8),
    list(10, 12, 1.01, 0, rep(0, 13)),     # no correlation reaches above 1
    list(1, 12, 0.3, 0, rep(0, 13)),       # one class-0 case
    list(1, 1, 0.5, 1, 0)
  )
  for (cs in cases) {
    got <- select_bd(cs[[1]], cs[[2]], cs[[3]], cs[[4]])
    expect_identical(got, as.integer(cs[[5]]),
                     label = sprintf("select_bd(%d, %d, %.17g, %d)",
                                     cs[[1]], cs[[2]], cs[[3]], cs[[4]]))
  }
})

test_that("select_bd handles class sizes whose sum passes the int range", {
  big <- .Machine$integer.max
  expect_identical(select_bd(big, 1, 0.5, 0), c(0L, 2L))
  # Each bound is where the correlation crosses the threshold.
  n0 <- big - 5; n1 <- 7; threshold <- 0.001
  bounds <- select_bd(n0, n1, threshold, 0)
  r <- function(count0, count1) {
    n <- n0 + n1; p <- (count0 + count1) / n; f <- n1 / n
    (count1 / n - p * f) / sqrt(p * (1 - p) * f * (1 - f))
  }
  count1 <- 0:n1
  expect_true(all(bounds == 0 | r(bounds, count1) >= threshold))
  expect_true(all(r(bounds + 1, count1) < threshold))
  expect_true(all(diff(bounds) >= 0) && bounds[n1 + 1] > 1e6)
})

test_that("select_bd returns outside its preconditions, each walk ending by count0 = n0", {
  # No correlation is below a NaN threshold or below -1: every walk runs to n0.
  expect_identical(select_bd(10, 12, NaN, 0), rep(10L, 13))
  expect_identical(select_bd(10, 12, -1, 0), rep(10L, 13))
  expect_identical(select_bd(10, 12, NaN, 12), 10L)
  # Threshold 0: for count1 = n1 the correlation is positive up to n0 - 1 and
  # 0 (a constant feature) at n0, so that walk reaches n0.
  zero <- select_bd(10, 12, 0, 0)
  expect_identical(zero[13], 10L)
  expect_true(all(diff(zero) >= 0) && all(zero >= 0 & zero <= 10))
  # Empty classes: class_norm is 0 and the correlations infinite or NaN.
  expect_identical(select_bd(0, 12, 0.3, 0), rep(0L, 13))
  expect_identical(select_bd(10, 0, 0.3, 0), 9L)
  expect_identical(select_bd(0, 0, 0.3, 0), 0L)
})

test_that("select_bd writes nothing when n1 - first_count1 + 1 is below 1", {
  for (first in c(13L, 20L, .Machine$integer.max)) {
    expect_identical(select_bd(10, 12, 0.3, first, bounds = c(99L, 98L)), c(99L, 98L),
                     label = paste("first_count1", first))
  }
})

# ---- Probability of low correlation ----

test_that("prob_lowcor gives the worked values over theta in (0, 1)", {
  got <- prob_lowcor(c(0.5, 2, 20), bounds_10_12, 3, 10, 12)
  expect_equal(round(got, 3), c(0.553, 0.568, 0.784))
})

test_that("with n_half = 1 the mean is (f0 + 4 f1 + f2) / 6", {
  f <- function(theta, alpha) low_from_bounds(theta, alpha, 10, 12, bounds_10_12, 3)
  for (alpha in c(0.5, 2, 20)) {
    got <- prob_lowcor(alpha, bounds_10_12, 3, 10, 12, n_half = 1, theta_range = c(0.2, 0.7))
    want <- (f(0.2, alpha) + 4 * f(0.45, alpha) + f(0.7, alpha)) / 6
    expect_equal(got, want, tolerance = 1e-12, label = paste("alpha", alpha))
  }
  # Over (0, 1) at alpha = 2 the ends give 1 and the middle 61/143.
  expect_equal(prob_lowcor(2, bounds_10_12, 3, 10, 12, n_half = 1), 265 / 429,
               tolerance = 1e-14)
})

test_that("the mean equals the Simpson mean of P(|cor| < threshold) by brute force", {
  cases <- list(list(10, 12, 0.3), list(8, 8, 0.5), list(7, 15, 0.25), list(20, 9, 0.4))
  alpha <- c(0.5, 2, 20)
  for (cs in cases) {
    n0 <- cs[[1]]; n1 <- cs[[2]]; threshold <- cs[[3]]
    r <- pearson(n0, n1)
    first <- min(which(r[1, ] >= threshold)) - 1  # smallest count1 with count0 = 0 selected
    bounds <- select_bd(n0, n1, threshold, first)
    for (n_half in c(10L, 50L)) {
      got <- prob_lowcor(alpha, bounds, first, n0, n1, n_half = n_half)
      want <- vapply(alpha, function(al) {
        simpson_mean(function(theta) low_abs_cor(theta, al, n0, n1, threshold), n_half)
      }, numeric(1))
      expect_equal(got, want, tolerance = 1e-10,
                   label = sprintf("n0 %d n1 %d threshold %g n_half %d",
                                   n0, n1, threshold, n_half))
    }
  }
})

test_that("a last grid point just below 1 (n_half = 49) stays finite", {
  at_49 <- prob_lowcor(c(0.5, 2, 20), bounds_10_12, 3, 10, 12, n_half = 49)
  at_50 <- prob_lowcor(c(0.5, 2, 20), bounds_10_12, 3, 10, 12, n_half = 50)
  expect_true(all(is.finite(at_49)))
  expect_lt(max(abs(at_49 - at_50)), 0.005)
})

test_that("the theta range may run backwards; an empty range or no intervals give NaN", {
  alpha <- c(0.5, 2, 20)
  forward <- prob_lowcor(alpha, bounds_10_12, 3, 10, 12, theta_range = c(0.1, 0.8))
  backward <- prob_lowcor(alpha, bounds_10_12, 3, 10, 12, theta_range = c(0.8, 0.1))
  expect_equal(backward, forward, tolerance = 1e-12)
  expect_true(all(is.nan(prob_lowcor(alpha, bounds_10_12, 3, 10, 12,
                                     theta_range = c(0.4, 0.4)))))
  for (n_half in c(0L, -1L)) {
    expect_true(all(is.nan(prob_lowcor(alpha, bounds_10_12, 3, 10, 12, n_half = n_half))),
                label = paste("n_half", n_half))
    # No grid point is evaluated: an empty bounds vector is never read.
    expect_true(all(is.nan(prob_lowcor(alpha, integer(0), 3, 10, 12, n_half = n_half))))
  }
})

test_that("n_alpha = 0 leaves prob_low untouched", {
  expect_identical(prob_lowcor(2, bounds_10_12, 3, 10, 12, n_alpha = 0, prob_low = c(7, 8)),
                   c(7, 8))
  expect_identical(prob_lowcor(2, bounds_10_12, 3, 10, 12, n_alpha = -3, prob_low = 7), 7)
})
