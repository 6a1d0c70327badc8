# The prediction of the two-class beta-binomial model transcribed literally
# in R, step by step in the order of floating-point operations of the .C
# entry predict_int_c: the power transform of the unit interval and its
# inverse and derivative, the theta-dependent log marginal of one feature,
# the Simpson sums in log space, the posterior of alpha and the class-1
# probability of each test case.  It shares no code with the package: the
# engine behind hq_fit and predict is held to it, bit for bit where the
# engine keeps these orders (the posterior of alpha) and within the
# rounding of its own order elsewhere (scoring adds the terms of a case's
# ones to a sum over its zeros).
#
# Two extensions of the literal steps give the model with missing values:
# an NA in a test case adds its feature's training term alone (the
# predictive probabilities of a 0 and a 1 sum to one, so the missing value
# drops out), and with n0_feature and n1_feature each feature's theta-free
# term takes its own observed class sizes.  Their order of summation is
# this file's own.

literal_log_zero <- -1.7976931348623157e308
literal_ln2 <- 0.6931471805599453

# x^n for an int n >= 0 by repeated squaring, as R_pow_di computes it: a
# NaN x is returned as it is, an infinite one goes to x^n.
literal_pow_di <- function(x, n) {
  xn <- rep(1, length(x))
  if (n != 0L) {
    y <- x
    k <- n
    repeat {
      if (k %% 2L == 1L) xn <- xn * y
      k <- k %/% 2L
      if (k > 0L) y <- y * y else break
    }
    inf <- is.infinite(x)
    xn[inf] <- x[inf]^n
  }
  nan <- is.na(x)
  xn[nan] <- x[nan]
  xn
}

# The pivot b of the transform of odd power d = 2 order + 1 centred on centre.
literal_pivot <- function(centre, order) {
  d <- 2L * as.integer(order) + 1L
  e <- 1.0 / d
  r <- ((1.0 / centre) - 1.0)^e
  list(d = d, e = e, b = 1.0 / (r + 1.0))
}

# T(x) = ((x - b)^d + b^d) / ((1 - b)^d + b^d).
literal_tfm <- function(x, centre, order) {
  p <- literal_pivot(centre, order)
  big_b <- literal_pow_di(p$b, p$d)
  big_x <- literal_pow_di(x - p$b, p$d)
  big_c <- literal_pow_di(1.0 - p$b, p$d)
  (big_x + big_b) / (big_c + big_b)
}

# T^-1(y): the real odd root of z = y (1 - b)^d + (y - 1) b^d, plus b.
literal_tfm_inv <- function(y, centre, order) {
  p <- literal_pivot(centre, order)
  big_b <- literal_pow_di(p$b, p$d)
  big_c <- literal_pow_di(1.0 - p$b, p$d)
  z <- big_c * y + (y - 1.0) * big_b
  up <- z > 0
  up[is.na(up)] <- FALSE
  b <- rep_len(p$b, length(z))
  out <- numeric(length(z))
  out[up] <- z[up]^p$e + b[up]
  out[!up] <- b[!up] - (-z[!up])^p$e
  out
}

# T'(x) = d (x - b)^(d - 1) / ((1 - b)^d + b^d).
literal_tfm_dir <- function(x, centre, order) {
  p <- literal_pivot(centre, order)
  big_x <- literal_pow_di(x - p$b, 2L * as.integer(order))
  big_c <- literal_pow_di(1.0 - p$b, p$d)
  big_b <- literal_pow_di(p$b, p$d)
  (p$d * big_x) / (big_b + big_c)
}

# The theta-dependent part of one feature's two-class log marginal, over
# vectors of equal length: the limits at theta exactly 0 and 1 first, where
# counts that cannot occur give literal_log_zero.
literal_urn <- function(alpha, theta, ones0, zeros0, ones1, zeros1) {
  out <- numeric(length(theta))
  at0 <- theta == 0
  at1 <- !at0 & theta == 1
  at0[is.na(at0)] <- FALSE
  at1[is.na(at1)] <- FALSE
  inner <- !at0 & !at1
  # At theta 0 every case is a zero, at theta 1 a one.
  end_value <- function(at, impossible, c0, c1) {
    g <- lgamma(alpha[at])
    ifelse(impossible[at], literal_log_zero,
           lgamma(c0[at] + alpha[at]) + lgamma(c1[at] + alpha[at]) - (g + g))
  }
  if (any(at0)) out[at0] <- end_value(at0, ones0 != 0 | ones1 != 0, zeros0, zeros1)
  if (any(at1)) out[at1] <- end_value(at1, zeros0 != 0 | zeros1 != 0, ones0, ones1)
  if (any(inner)) {
    al <- alpha[inner]
    th <- theta[inner]
    a <- al * th
    b <- (1.0 - th) * al
    ga <- lgamma(a)
    gb <- lgamma(b)
    out[inner] <- lgamma(ones1[inner] + a) + lgamma(ones0[inner] + a) +
      lgamma(zeros0[inner] + b) + lgamma(zeros1[inner] + b) - (ga + ga) - (gb + gb)
  }
  out
}

# log(exp(v[1]) + ... + exp(v[k])) for each row of the matrix v: the first
# largest element factored out (a NaN never compares larger), the
# exponentials added from the first column on.
literal_log_sum_exp <- function(v) {
  m <- v[, 1L]
  for (k in seq_len(ncol(v))[-1L]) {
    up <- v[, k] > m
    up[is.na(up)] <- FALSE
    m[up] <- v[up, k]
  }
  s <- numeric(nrow(v))
  for (k in seq_len(ncol(v))) s <- s + exp(v[, k] - m)
  log(s) + m
}

# The log Simpson weights of n_theta grid points: 1 at both ends, then 4 and
# 2 in turn.
literal_weights <- function(n_theta) {
  l <- seq_len(n_theta) - 1L
  w <- (l %% 2L + 1L) * literal_ln2
  w[c(1L, n_theta)] <- 0
  w
}

# The posterior of alpha and the class-1 probabilities of the rows of
# x_test (n_test x n_feature; 1 is a one, NA missing, anything else a
# zero) from the class sizes and the counts of ones of each feature, with
# the magnitude of the posterior's sums.
literal_predict_int <- function(n0, n1, count0, count1, x_test, alpha, log_prior,
                                theta_range, n_half, order,
                                n0_feature = NULL, n1_feature = NULL) {
  n0 <- as.integer(n0)
  n1 <- as.integer(n1)
  n_half <- as.integer(n_half)
  order <- as.integer(order)
  n_feature <- length(count0)
  n_alpha <- length(alpha)
  n_theta <- 2L * n_half + 1L
  sizes <- !is.null(n0_feature)
  m0 <- if (sizes) as.integer(n0_feature) else rep(n0, n_feature)
  m1 <- if (sizes) as.integer(n1_feature) else rep(n1, n_feature)
  w <- literal_weights(n_theta)

  # The grid of each feature (rows), evenly spaced in the transformed axis.
  centre <- (count1 + count0) / (m0 + m1)
  u_lo <- literal_tfm_inv(theta_range[1L], centre, order)
  u_hi <- literal_tfm_inv(theta_range[2L], centre, order)
  step <- (u_hi - u_lo) / (2L * n_half)
  u <- vapply(seq_len(n_theta) - 1L, function(l) l * step + u_lo, numeric(n_feature))
  u <- matrix(u, n_feature, n_theta)
  # Rounding can put theta just outside [0, 1] (T^-1(0) may come out a tiny
  # negative number), where the log of a predictive probability below 0 is
  # not a number: theta is clamped to the interval.
  theta <- matrix(pmin(pmax(literal_tfm(u, centre, order), 0), 1), n_feature, n_theta)
  log_jac <- matrix(log(literal_tfm_dir(u, centre, order)), n_feature, n_theta)

  # Every (feature, alpha point) is a row, the feature index fastest, and
  # every grid point a column: the integrand and the predictive
  # probabilities of a one of each class.
  alpha_const <- function(a, s0, s1) {
    g <- lgamma(alpha[a])
    (g + g) - lgamma(s0 + alpha[a]) - lgamma(s1 + alpha[a])
  }
  rows <- rep(seq_len(n_feature), n_alpha)
  al <- rep(alpha, each = n_feature)
  th <- theta[rows, , drop = FALSE]
  c0 <- count0[rows]
  c1 <- count1[rows]
  s0 <- m0[rows]
  s1 <- m1[rows]
  pred0 <- (c0 + al * th) / (s0 + al)
  pred1 <- (c1 + al * th) / (s1 + al)
  n_row <- length(rows)
  integrand <- matrix(literal_urn(rep(al, n_theta), as.vector(th), rep(c0, n_theta),
                                  rep(s0 - c0, n_theta), rep(c1, n_theta),
                                  rep(s1 - c1, n_theta)), n_row, n_theta) +
    log_jac[rows, , drop = FALSE]
  weighted <- integrand + rep(w, each = n_row)
  # Per alpha point the theta-free terms and the prior, then each feature's
  # Simpson sum added in feature order.
  start <- vapply(seq_len(n_alpha), function(a) {
    if (sizes) Reduce(`+`, alpha_const(a, m0, m1), log_prior[a])
    else n_feature * alpha_const(a, n0, n1) + log_prior[a]
  }, numeric(1))
  joint <- function(terms) {
    sums <- matrix(literal_log_sum_exp(terms), n_feature, n_alpha)
    acc <- start
    for (i in seq_len(n_feature)) acc <- acc + sums[i, ]
    acc
  }
  log_post <- joint(weighted)
  log_post <- log_post - literal_log_sum_exp(matrix(log_post, 1L))
  # The largest sum of the magnitudes of the terms of an unnormalised
  # log_post, for the rounding of other orders of the same sums.
  sums <- matrix(abs(literal_log_sum_exp(weighted)), n_feature, n_alpha)
  magnitude <- max(vapply(seq_len(n_alpha), function(a) {
    first <- if (sizes) abs(alpha_const(a, m0, m1)) else abs(n_feature * alpha_const(a, n0, n1))
    abs(log_prior[a]) + sum(first) + sum(sums[, a])
  }, numeric(1)))

  # log p for a one, log(1 - p) for any other value; a missing value adds
  # its feature's training term alone.
  test_terms <- function(x, pred) {
    one <- rep(x == 1 & !is.na(x), n_alpha * n_theta)
    v <- log(1 - pred)
    v[one] <- log(pred)[one]
    v <- v + integrand + rep(w, each = n_row)
    miss <- rep(is.na(x), n_alpha)
    v[miss, ] <- weighted[miss, ]
    v
  }
  prob <- vapply(seq_len(nrow(x_test)), function(t) {
    x <- x_test[t, ]
    a0 <- log(n0 + 1L) + literal_log_sum_exp(matrix(joint(test_terms(x, pred0)), 1L))
    a1 <- log(n1 + 1L) + literal_log_sum_exp(matrix(joint(test_terms(x, pred1)), 1L))
    1 / (exp(a0 - a1) + 1)
  }, numeric(1))
  list(prob = prob, log_post = log_post, magnitude = magnitude)
}

# The same from the 0/1 training data x (NA allowed) and classes y.
literal_predict <- function(x, y, newx = x[0L, , drop = FALSE],
                            alpha = 10^seq(-1, 3, length.out = 40),
                            log_prior = rep(0, length(alpha)), theta_range = c(0, 1),
                            n_half = 20, order = 1) {
  x <- as.matrix(x)
  newx <- as.matrix(newx)
  in1 <- y == 1
  obs <- !is.na(x)
  sizes <- !all(obs)
  literal_predict_int(sum(!in1), sum(in1),
                      as.integer(colSums(x[!in1, , drop = FALSE], na.rm = TRUE)),
                      as.integer(colSums(x[in1, , drop = FALSE], na.rm = TRUE)),
                      newx, alpha, log_prior, theta_range, n_half, order,
                      if (sizes) as.integer(colSums(obs[!in1, , drop = FALSE])),
                      if (sizes) as.integer(colSums(obs[in1, , drop = FALSE])))
}
