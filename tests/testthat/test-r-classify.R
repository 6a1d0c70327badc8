# hq_classify: selection, correction and prediction composed as documented,
# and the correction's effect on data whose classes do not differ.

d <- held_out_sim(41, n0 = 16, n1 = 14, p = 120, alpha = 2, test_rows = c(1:4, 17:20))
tr_x <- d$tr_x
tr_y <- d$tr_y
te_x <- d$te_x

test_that("hq_classify is selection, then prediction on the kept features with the marginal correction", {
  for (args in list(list(threshold = 0.4), list(n_select = 7))) {
    fit <- suppressWarnings(do.call(hq_classify, c(list(tr_x, tr_y, te_x), args,
                                                   correction = "marginal")))
    sel <- do.call(hq_select, c(list(tr_x, tr_y), args))
    expect_identical(fit$kept, sel$kept)
    expect_identical(fit$threshold, sel$threshold)
    expect_identical(fit$correlation, sel$correlation)
    pl <- hq_prob_lowcor(12, 10, sel$threshold)
    expect_identical(fit$prob_low, pl$prob_low)
    n_out <- ncol(tr_x) - length(sel$kept)
    expect_identical(fit$n_left_out, n_out)
    corrected <- rep(0, 40) + n_out * log(pl$prob_low)
    expect_identical(fit$log_prior_corrected, corrected)
    want <- suppressWarnings(hq_predict(tr_x[, sel$kept], tr_y, te_x[, sel$kept],
                                        log_prior = corrected))
    expect_identical(fit$prob, want$prob)
    expect_identical(fit$log_post, want$log_post)
    plain <- suppressWarnings(hq_predict(tr_x[, sel$kept], tr_y))
    expect_identical(fit$log_post_uncorrected, plain$log_post)
    expect_identical(fit$post_uncorrected, plain$post)
  }
})

test_that("with every feature kept the prior is not corrected", {
  strong <- which(abs(suppressWarnings(stats::cor(tr_x, tr_y))) > 0.05)
  x <- tr_x[, strong[1:3]]
  thr <- min(abs(hq_select(x, tr_y, n_select = 3)$correlation))
  fit <- suppressWarnings(hq_classify(x, tr_y, te_x[, strong[1:3]], n_select = 3))
  expect_identical(fit$n_left_out, 0L)
  expect_identical(fit$log_prior_corrected, rep(0, 40))
  expect_identical(fit$log_post, fit$log_post_uncorrected)
  expect_identical(fit$threshold, thr)
})

test_that("a sparse training matrix gives the same classification", {
  skip_if_not_installed("Matrix")
  fit <- suppressWarnings(hq_classify(tr_x, tr_y, te_x, threshold = 0.4))
  sparse <- suppressWarnings(hq_classify(Matrix::Matrix(tr_x, sparse = TRUE), tr_y, te_x,
                                         threshold = 0.4))
  expect_identical(sparse$prob, fit$prob)
  expect_identical(sparse$log_post, fit$log_post)
})

post_mean_log <- function(alpha, post) sum(post * log(alpha))

test_that("for classes that do not differ the correction moves the posterior to large alpha", {
  for (seed in c(42, 43)) {
    set.seed(seed)
    s <- hq_simulate(n0 = 20, n1 = 20, p = 1000, alpha = Inf)
    # The classes do not differ: alpha is infinite, and the corrected
    # posterior runs into the top of the grid.
    expect_warning(fit <- hq_classify(s$x, s$y, threshold = 0.35),
                   "of the corrected posterior mass of alpha sits on the upper end")
    expect_gt(length(fit$kept), 5)
    shift <- post_mean_log(fit$alpha, fit$post) -
      post_mean_log(fit$alpha, fit$post_uncorrected)
    expect_gt(shift, log(10), label = paste("shift of mean log alpha, seed", seed))
    expect_gt(sum(fit$post[fit$alpha >= 100]), 0.5)
    expect_lt(sum(fit$post_uncorrected[fit$alpha >= 100]), 0.5)
  }
})

test_that("the one-call functions score as predict does, with missing values as hq_fit takes them", {
  gap_x <- tr_x
  gap_x[cbind(c(1, 5, 9), c(2, 2, 30))] <- NA
  gap_te <- te_x
  rownames(gap_te) <- paste0("case", seq_len(nrow(te_x)))
  gap_te[2, 3] <- NA
  calls <- list(
    list(name = "hq_predict", args = list(), fit_args = list()),
    list(name = "hq_classify", args = list(threshold = 0.4), fit_args = list(threshold = 0.4)))
  for (call in calls) {
    label <- call$name
    call$f <- get(call$name)
    one <- suppressWarnings(do.call(call$f, c(list(gap_x, tr_y, gap_te), call$args)))
    fit <- suppressWarnings(do.call(hq_fit, c(list(gap_x, tr_y), call$fit_args)))
    expect_identical(one$probabilities, predict(fit, gap_te), label = label)
    expect_identical(one$prob, predict(fit, gap_te)[, 2], label = label)
    expect_identical(one$class, unname(predict(fit, gap_te, type = "class")), label = label)
    expect_error(suppressWarnings(do.call(call$f, c(list(gap_x, tr_y, te_x), call$args,
                                                    missing = "fail"))),
                 "x has NA in column 2 \\('f2'\\) \\(row 1\\)", label = label)
    expect_error(suppressWarnings(do.call(call$f, c(list(tr_x, tr_y, gap_te), call$args,
                                                    missing = "fail"))),
                 "newx has NA", label = label)
    expect_error(do.call(call$f, c(list(tr_x, tr_y, te_x), call$args, missing = "drop")),
                 "missing must be", label = label)
  }
  none <- suppressWarnings(hq_predict(tr_x, tr_y))
  expect_identical(dim(none$probabilities), c(0L, 2L))
  expect_identical(colnames(none$probabilities), c("0", "1"))
})
