# hq_predict: its posterior and probabilities those of the literal
# transcription (to rounding for the probabilities), the forms of data
# it takes, the labelling of the classes, the warning at the ends of the
# alpha grid, and the posterior of alpha on data simulated from the model.

d <- held_out_sim(21, n0 = 14, n1 = 11, p = 30, alpha = 4, test_rows = c(1:4, 15:18))
tr_x <- d$tr_x
tr_y <- d$tr_y
te_x <- d$te_x

test_that("hq_predict gives the literal transcription's posterior and probabilities", {
  grids <- list(list(alpha = 10^seq(-1, 3, length.out = 40), lp = rep(0, 40),
                     range = c(0, 1), n_half = 20, order = 1),
                list(alpha = c(0.5, 3, 9), lp = c(-1, 0, 2), range = c(0.1, 0.8),
                     n_half = 3, order = 0))
  for (g in grids) {
    fit <- suppressWarnings(hq_predict(tr_x, tr_y, te_x, alpha = g$alpha, log_prior = g$lp,
                                       theta_range = g$range, n_half = g$n_half,
                                       order = g$order))
    want <- literal_predict(tr_x, tr_y, te_x, g$alpha, g$lp, g$range, g$n_half, g$order)
    state <- suppressWarnings(hq_fit(tr_x, tr_y, alpha = g$alpha, log_prior = g$lp,
                                     theta_range = g$range, n_half = g$n_half,
                                     order = g$order))$state
    expect_near_literal(unname(fit$prob), want$prob, state)
    expect_identical(fit$log_post, want$log_post)
    expect_identical(fit$post, exp(want$log_post))
    expect_identical(c(fit$n0, fit$n1, fit$n_feature), c(10L, 7L, 30L))
  }
})

test_that("every accepted form of the data gives the same bits", {
  ref <- hq_predict(tr_x, tr_y, te_x)
  same <- function(fit) {
    expect_identical(unname(fit$prob), unname(ref$prob))
    expect_identical(fit$log_post, ref$log_post)
  }
  same(hq_predict(tr_x * 1.0, tr_y, te_x * 1.0))
  same(hq_predict(tr_x == 1, tr_y == 1, te_x == 1))
  same(hq_predict(as.data.frame(tr_x), as.numeric(tr_y), as.data.frame(te_x == 1)))
  same(hq_predict(tr_x, factor(tr_y), te_x))
  same(hq_predict(tr_x, factor(ifelse(tr_y == 1, "yes", "no")), te_x))
  # Test columns are matched to the training columns by name.
  same(hq_predict(tr_x, tr_y, te_x[, rev(seq_len(ncol(te_x)))]))
  one <- hq_predict(tr_x, tr_y, te_x[3, ])
  expect_identical(unname(one$prob), unname(ref$prob[3]))
  if (requireNamespace("Matrix", quietly = TRUE)) {
    same(hq_predict(Matrix::Matrix(tr_x, sparse = TRUE), tr_y, te_x))
    same(hq_predict(Matrix::Matrix(tr_x == 1, sparse = TRUE), tr_y, te_x))
    same(hq_predict(methods::as(Matrix::Matrix(tr_x, sparse = TRUE), "nMatrix"),
                    tr_y, Matrix::Matrix(te_x, sparse = TRUE)))
    # Stored zeros of a sparse matrix count as zeros.
    sx <- Matrix::Matrix(tr_x, sparse = TRUE)
    sx@x[1] <- 0
    dx <- tr_x
    dx[sx@i[1] + 1L, 1] <- 0L
    expect_identical(hq_predict(sx, tr_y, te_x)$prob, hq_predict(dx, tr_y, te_x)$prob)
  }
})

test_that("class 1 is the second level of y, and the predicted class follows it", {
  f <- factor(ifelse(tr_y == 1, "b", "a"))
  fit <- hq_predict(tr_x, f, te_x)
  flipped <- hq_predict(tr_x, factor(f, levels = c("b", "a")), te_x)
  expect_equal(unname(flipped$prob), 1 - unname(fit$prob), tolerance = 1e-12)
  expect_equal(flipped$log_post, fit$log_post, tolerance = 1e-12)
  expect_identical(fit$levels, c("a", "b"))
  expect_identical(fit$class, factor(ifelse(fit$prob > 0.5, "b", "a"), levels = c("a", "b")))
  expect_identical(flipped$levels, c("b", "a"))
})

test_that("without test cases only the posterior is given, the same as with them", {
  fit <- hq_predict(tr_x, tr_y)
  expect_identical(fit$prob, numeric(0))
  expect_identical(fit$log_post, hq_predict(tr_x, tr_y, te_x)$log_post)
  expect_equal(sum(fit$post), 1, tolerance = 1e-12)
})

test_that("with no features a case's class-1 probability is (n1 + 1) / (n0 + n1 + 2)", {
  fit <- suppressWarnings(hq_predict(matrix(0L, 6, 0), c(0, 0, 0, 0, 1, 1),
                                     matrix(0L, 2, 0), alpha = c(1, 2), log_prior = c(0, 1)))
  expect_equal(unname(fit$prob), c(3 / 8, 3 / 8), tolerance = 1e-14)
  expect_equal(fit$post, exp(c(0, 1)) / sum(exp(c(0, 1))), tolerance = 1e-14)
})

test_that("an alpha point of prior weight zero gets posterior weight zero", {
  alpha <- c(1, 3, 10, 30)
  fit <- suppressWarnings(hq_predict(tr_x, tr_y, te_x, alpha = alpha,
                                     log_prior = c(0, -Inf, 0, 0)))
  expect_identical(fit$post[2], 0)
  expect_equal(sum(fit$post), 1, tolerance = 1e-12)
})

test_that("posterior mass above 1% on an end of the alpha grid raises a warning", {
  expect_warning(hq_predict(tr_x, tr_y, alpha = c(0.01, 0.02, 0.05)),
                 "of the posterior mass of alpha sits on the upper end of the grid \\(alpha = 0.05\\)")
  expect_warning(hq_predict(tr_x, tr_y, alpha = c(500, 1000, 2000)),
                 "sits on the lower end of the grid \\(alpha = 500\\)")
  expect_silent(hq_predict(tr_x, tr_y, alpha = 4))
  set.seed(22)
  s <- hq_simulate(n0 = 30, n1 = 30, p = 300, alpha = 3)
  expect_silent(fit <- hq_predict(s$x, s$y))
  expect_lt(max(fit$post[c(1, 40)]), 0.01)
})

post_median <- function(fit) fit$alpha[which(cumsum(fit$post) >= 0.5)[1]]

test_that("with many features the posterior of alpha concentrates near the alpha of the data", {
  for (case in list(list(alpha = 0.3, seed = 23), list(alpha = 3, seed = 24),
                    list(alpha = 30, seed = 25))) {
    set.seed(case$seed)
    s <- hq_simulate(n0 = 30, n1 = 30, p = 400, alpha = case$alpha)
    fit <- hq_predict(s$x, s$y)
    near <- fit$alpha >= case$alpha / 3 & fit$alpha <= case$alpha * 3
    expect_gt(sum(fit$post[near]), 0.9, label = paste("mass near alpha", case$alpha))
    expect_gt(post_median(fit), case$alpha / 2)
    expect_lt(post_median(fit), case$alpha * 2)
  }
})

# ---- predict on new data as users bring it -----------------------------------

test_that("predict matches columns by name and needs only the features it scores", {
  fit <- suppressWarnings(hq_fit(tr_x, tr_y, threshold = 0.3))
  k <- fit$kept
  ref <- predict(fit, te_x)
  # Only the kept features, in any order, beside columns the fit never reads.
  few <- te_x[, rev(k), drop = FALSE]
  expect_identical(predict(fit, few), ref)
  junk <- cbind(id = seq_len(nrow(te_x)) * 7, few)
  expect_identical(predict(fit, junk), ref)
  df <- data.frame(id = paste0("case", seq_len(nrow(te_x))), few)
  expect_identical(unname(predict(fit, df)), unname(ref))
  expect_identical(predict(fit, te_x[1, k]), ref[1, , drop = FALSE])
  skip_if_not_installed("Matrix")
  expect_identical(predict(fit, Matrix::Matrix(junk, sparse = TRUE)), ref)
})

test_that("sparse newdata is checked whole, the columns the fit does not score too", {
  skip_if_not_installed("Matrix")
  fit <- suppressWarnings(hq_fit(tr_x, tr_y, threshold = 0.3))
  k <- fit$kept
  # Without column names newdata holds every feature; the fit scores k.
  nd <- unname(te_x)
  used_col <- k[2]
  unused_col <- setdiff(seq_len(ncol(nd)), k)[1]
  # Each message is that of the check of training data over the same matrix.
  cases <- list(
    list(used_col, 2, "integrate"), list(unused_col, 2, "integrate"),
    list(used_col, NA, "fail"), list(unused_col, NA, "fail"), list(unused_col, -1, "fail"))
  for (case in cases) {
    x <- nd
    x[3, case[[1]]] <- case[[2]]
    sx <- Matrix::Matrix(x, sparse = TRUE)
    label <- paste(case, collapse = " ")
    got <- tryCatch(predict(fit, sx, missing = case[[3]]), error = identity)
    want <- tryCatch(halvorquinte:::hq_check_binary(sx, "newdata", 1L, case[[3]]),
                     error = identity)
    expect_s3_class(want, "error")
    expect_identical(conditionMessage(got), conditionMessage(want), label = label)
  }
  # An NA the fit does not score changes nothing; one it scores drops its
  # feature as it does in a dense matrix.
  for (col in c(unused_col, used_col)) {
    x <- nd
    x[3, col] <- NA
    sx <- Matrix::Matrix(x, sparse = TRUE)
    expect_identical(predict(fit, sx), predict(fit, x), label = paste("NA in column", col))
  }
  expect_identical(predict(fit, sx), predict(fit, x, threads = 2))
})

test_that("type is matched partially and \"response\" is the probability", {
  fit <- hq_fit(tr_x, tr_y)
  expect_identical(predict(fit, te_x, type = "cl"), predict(fit, te_x, type = "class"))
  expect_identical(predict(fit, te_x, type = "l"), predict(fit, te_x, type = "link"))
  expect_identical(predict(fit, te_x, type = "response"), predict(fit, te_x))
  expect_identical(predict(fit, te_x, type = "r"), predict(fit, te_x, type = "prob"))
})

test_that("factor columns are coded as in training, or refused when they could be read two ways", {
  lab <- c("yes", "no")
  tr_df <- data.frame(a = factor(lab[tr_x[, 1] + 1], levels = lab), b = tr_x[, 2])
  fit <- hq_fit(tr_df, tr_y)
  # "no", the second level, was the one; the same labels in another level
  # order, or as text, are coded the same way.
  new <- data.frame(a = factor(lab[te_x[, 1] + 1], levels = rev(lab)), b = te_x[, 2])
  ref <- predict(fit, data.frame(a = factor(lab[te_x[, 1] + 1], levels = lab), b = te_x[, 2]))
  expect_identical(predict(fit, new), ref)
  expect_identical(predict(fit, transform(new, a = as.character(a))), ref)
  num_fit <- hq_fit(tr_x[, 1:2], tr_y)
  expect_identical(unname(predict(num_fit, data.frame(f1 = factor(te_x[, 1], levels = 1:0),
                                                      f2 = te_x[, 2] == 1))),
                   unname(predict(num_fit, te_x[, 1:2])))
  expect_error(predict(num_fit, data.frame(f1 = factor(c("yes", "no")[te_x[, 1] + 1]), f2 = te_x[, 2])),
               "newdata: column 1 \\('f1'\\) is a factor with the levels no, yes, but in training it was numeric or logical")
  expect_error(predict(fit, data.frame(a = te_x[, 1], b = te_x[, 2])),
               "newdata: column 1 \\('a'\\) is integer, but in training it was a factor with the levels yes, no \\('no' counted as 1\\)")
})

# The log marginal likelihood of training counts (up to a constant that is
# the same for every assignment of the new case), by integrate() over theta
# at every alpha point.
brute_log_marginal_counts <- function(c0, c1, n0, n1, alpha) {
  per_alpha <- vapply(alpha, function(a) {
    sum(log(mapply(function(k0, k1) {
      stats::integrate(function(theta) {
        exp(lbeta(k0 + a * theta, n0 - k0 + a * (1 - theta)) +
              lbeta(k1 + a * theta, n1 - k1 + a * (1 - theta)) -
              2 * lbeta(a * theta, a * (1 - theta)))
      }, 0, 1, rel.tol = 1e-12)$value
    }, c0, c1)))
  }, double(1))
  m <- max(per_alpha)
  m + log(sum(exp(per_alpha - m)))
}

test_that("a class prior moves every link by one constant, as a brute force says", {
  set.seed(26)
  s <- hq_simulate(n0 = 5, n1 = 8, p = 4, alpha = 3)
  alpha <- c(1, 4, 15)
  fit <- suppressWarnings(hq_fit(s$x, s$y, alpha = alpha, n_half = 400))
  new <- s$x[c(1, 7, 12), ]
  c0 <- colSums(s$x[s$y == 0, ])
  c1 <- colSums(s$x[s$y == 1, ])
  prior <- c(0.9, 0.1)
  link <- predict(fit, new, type = "link", prior = prior)
  for (t in seq_len(nrow(new))) {
    x <- new[t, ]
    in1 <- brute_log_marginal_counts(c0, c1 + x, 5, 9, alpha)
    in0 <- brute_log_marginal_counts(c0 + x, c1, 6, 8, alpha)
    expect_equal(unname(link[t]), log(0.1 / 0.9) + in1 - in0, tolerance = 1e-8)
  }
  plain <- predict(fit, new, type = "link")
  shift <- (log(0.1) - log(0.9)) - (log(9) - log(6))
  expect_equal(unname(link - plain), rep(shift, 3), tolerance = 1e-13)
  # The probabilities and classes follow the moved link; the fit's own class
  # weights (n_c + 1) as the prior leave it where it was.
  expect_identical(unname(predict(fit, new, prior = prior)[, 2]), unname(1 / (exp(-link) + 1)))
  expect_identical(predict(fit, new, prior = 0.1), predict(fit, new, prior = prior))
  expect_identical(predict(fit, new, prior = c(`1` = 1, `0` = 9)), predict(fit, new, prior = prior))
  expect_equal(predict(fit, new, type = "link", prior = c(6, 9) / 15), plain, tolerance = 1e-14)
  expect_identical(predict(fit, new, type = "class", prior = prior),
                   stats::setNames(factor(c("0", "1")[1 + (predict(fit, new, prior = prior)[, 2] > 0.5)],
                                          levels = c("0", "1")), NULL))
})
