# The selection correction: the probability of low correlation given the
# pooled count against a brute-force sum over counts and against integrate()
# over theta; the left-out splits against the selection itself; the three
# corrections through hq_fit, hq_fit_counts, hq_classify and hq_cv; the
# threaded marginal path against the .C entry prob_lowcor; interrupts and
# memory at large n.

correlation <- halvorquinte:::hq_correlation
out_splits <- halvorquinte:::hq_out_splits
prob_low_given <- halvorquinte:::hq_prob_low_given

test_that("the probability given the pooled count is the sum over its splits, over theta", {
  alpha <- c(0.3, 2, 15, 200)
  cases <- list(list(n0 = 6L, n1 = 5L, thr = 0.3, range = c(0, 1)),
                list(n0 = 9L, n1 = 4L, thr = 0.45, range = c(0.05, 0.6)),
                list(n0 = 7L, n1 = 7L, thr = 0.2, range = c(0, 0.3)))
  for (k in cases) {
    t <- split_table(k$n0, k$n1, k$thr)
    # Pooled counts with a split left out and one kept, and one all left out.
    mixed <- unique(t$e[t$low & t$e %in% t$e[!t$low]])
    all_low <- setdiff(unique(t$e[t$low]), c(t$e[!t$low], 0, k$n0 + k$n1))
    pooled <- sort(c(utils::head(mixed, 3), utils::head(all_low, 1)))
    expect_gt(length(mixed), 0)
    # One left-out feature per pooled count.
    feat <- t[vapply(pooled, function(e) which(t$low & t$e == e)[1L], 1L), ]
    label <- sprintf("n0 %d n1 %d threshold %s", k$n0, k$n1, k$thr)
    got <- prob_low_given(k$n0, k$n1, k$thr, feat$c0, feat$c1, alpha, k$range, 6L)
    expect_identical(got$pooled, as.integer(pooled))
    want <- vapply(pooled, given_simpson, double(length(alpha)), n0 = k$n0, n1 = k$n1,
                   threshold = k$thr, alpha = alpha, range = k$range, n_half = 6L)
    expect_equal(got$log_prob_low, want, tolerance = 1e-12, label = label)
    sum_q <- rep(0, length(alpha))
    for (q in seq_along(pooled)) sum_q <- sum_q + got$n_features[q] * got$log_prob_low[, q]
    expect_identical(got$log_correction, sum_q)
    fine <- prob_low_given(k$n0, k$n1, k$thr, feat$c0, feat$c1, alpha, k$range, 400L)
    want <- vapply(pooled, given_integrate, double(length(alpha)), n0 = k$n0, n1 = k$n1,
                   threshold = k$thr, alpha = alpha, range = k$range)
    expect_equal(fine$log_prob_low, want, tolerance = 1e-7, label = label)
    # A pooled count whose every split is left out has probability 1 exactly.
    if (length(all_low) > 0L) {
      expect_identical(fine$log_prob_low[, pooled == all_low[1]], rep(0, length(alpha)))
    }
  }
})

test_that("constant features add nothing, and the sum runs over each pooled count once", {
  got <- prob_low_given(6L, 5L, 0.3, c(0L, 6L, 2L, 1L, 2L), c(0L, 5L, 1L, 2L, 1L),
                        c(1, 10), c(0, 1), 8L)
  expect_identical(got$pooled, 3L)
  expect_identical(got$n_features, 3L)
  expect_identical(got$log_correction, 3 * got$log_prob_low[, 1])
  none <- prob_low_given(6L, 5L, 0.3, c(0L, 6L), c(0L, 5L), c(1, 10), c(0, 1), 8L)
  expect_identical(none$log_correction, c(0, 0))
})

test_that("a pooled count's value does not depend on the others or on the threads", {
  # 900 + 900 cases and every even pooled count: the run splits them
  # into blocks, which the threads share.
  n <- 900L
  c0 <- c(1:(n - 1L), 0L)
  c1 <- c(1:(n - 1L), 1L)
  alpha <- c(0.5, 4, 60, 800)
  ref <- prob_low_given(n, n, 0.25, c0, c1, alpha, c(0, 1), 20L, threads = 1L)
  expect_gt(length(ref$pooled), 800L)
  for (threads in 2:4) {
    expect_identical(prob_low_given(n, n, 0.25, c0, c1, alpha, c(0, 1), 20L, threads),
                     ref, label = paste(threads, "threads"))
  }
  for (q in c(1L, 300L, 700L, length(ref$pooled))) {
    at <- which(c0 + c1 == ref$pooled[q])
    one <- prob_low_given(n, n, 0.25, c0[at], c1[at], alpha, c(0, 1), 20L, threads = 2L)
    expect_identical(one$log_prob_low[, 1], ref$log_prob_low[, q],
                     label = paste("pooled count", ref$pooled[q]))
  }
})

test_that("the left-out splits of every pooled count are exactly those the selection leaves out", {
  # Each threshold is a correlation itself, where a rounding step apart would
  # move a split across.
  for (n in list(c(7L, 9L), c(8L, 8L), c(12L, 5L), c(1L, 6L))) {
    n0 <- n[1]
    n1 <- n[2]
    t <- split_table(n0, n1, 1)
    cors <- unique(abs(correlation(t$c0, t$c1, n0, n1)))
    pooled <- 1:(n0 + n1 - 1L)
    for (thr in cors[cors > 0]) {
      runs <- out_splits(pooled, n0, n1, thr)
      low <- abs(correlation(t$c0, t$c1, n0, n1)) < thr
      for (q in seq_along(pooled)) {
        want <- sort(t$c1[t$e == pooled[q] & low])
        got <- if (runs$first[q] <= runs$last[q]) runs$first[q]:runs$last[q] else integer(0)
        expect_identical(got, want, label = sprintf("n0 %d n1 %d e %d threshold %.17g",
                                                    n0, n1, pooled[q], thr))
      }
    }
  }
})

d <- held_out_sim(71, n0 = 14, n1 = 12, p = 150, alpha = 3, test_rows = c(1:3, 15:17))
tr_x <- d$tr_x
tr_y <- d$tr_y
te_x <- d$te_x

test_that("the conditional correction is the default and fits the kept features with its prior", {
  for (args in list(list(threshold = 0.35), list(n_select = 9))) {
    fit <- suppressWarnings(do.call(hq_fit, c(list(tr_x, tr_y), args)))
    sel <- do.call(hq_select, c(list(tr_x, tr_y), args))
    expect_identical(fit$selection$correction, "conditional")
    expect_identical(fit$kept, sel$kept)
    out <- setdiff(seq_len(ncol(tr_x)), sel$kept)
    given <- prob_low_given(sel$n0, sel$n1, sel$threshold, sel$count0[out], sel$count1[out],
                            fit$alpha, c(0, 1), 20L)
    expect_identical(fit$selection$given, given[c("pooled", "n_features", "log_prob_low")])
    expect_identical(fit$selection$log_prior_corrected, rep(0, 40) + given$log_correction)
    expect_null(fit$selection$prob_low)
    want <- literal_predict(tr_x[, sel$kept], tr_y, te_x[, sel$kept],
                            log_prior = fit$selection$log_prior_corrected)
    expect_near_literal(unname(predict(fit, te_x)[, 2]), want$prob, fit$state)
    expect_identical(fit$log_post, want$log_post)
    expect_identical(fit$selection$log_post_uncorrected,
                     literal_predict(tr_x[, sel$kept], tr_y, te_x[0, sel$kept])$log_post)
  }
})

test_that("correction none fits the kept features with the prior as given", {
  lp <- seq(-1, 1, length.out = 40)
  fit <- suppressWarnings(hq_fit(tr_x, tr_y, threshold = 0.35, correction = "none",
                                 log_prior = lp))
  expect_identical(fit$selection$correction, "none")
  expect_identical(fit$selection$log_prior_corrected, lp)
  expect_identical(fit$log_post, fit$selection$log_post_uncorrected)
  want <- literal_predict(tr_x[, fit$kept], tr_y, te_x[, fit$kept], log_prior = lp)
  expect_near_literal(unname(predict(fit, te_x)[, 2]), want$prob, fit$state)
})

test_that("every way in gives the same conditional fit, on any number of threads", {
  ref <- suppressWarnings(hq_fit(tr_x, tr_y, threshold = 0.35, threads = 1))
  same <- function(fit, label) {
    expect_identical(fit$selection[names(fit$selection) != "correlation"],
                     ref$selection[names(ref$selection) != "correlation"], label = label)
    expect_identical(fit$log_post, ref$log_post, label = label)
  }
  for (threads in 2:4) {
    same(suppressWarnings(hq_fit(tr_x, tr_y, threshold = 0.35, threads = threads)),
         paste(threads, "threads"))
  }
  skip_if_not_installed("Matrix")
  same(suppressWarnings(hq_fit(Matrix::Matrix(tr_x, sparse = TRUE), tr_y, threshold = 0.35)),
       "sparse")
  in1 <- tr_y == 1
  same(suppressWarnings(hq_fit_counts(colSums(tr_x[!in1, ]), colSums(tr_x[in1, ]),
                                      sum(!in1), sum(in1), threshold = 0.35)), "counts")
  d <- data.frame(cls = factor(tr_y), tr_x)
  same(suppressWarnings(hq_fit(cls ~ ., data = d, threshold = 0.35, correction = "cond")),
       "formula")
  cl <- suppressWarnings(hq_classify(tr_x, tr_y, te_x, threshold = 0.35))
  expect_identical(cl$correction, "conditional")
  expect_identical(cl$log_prior_corrected, ref$selection$log_prior_corrected)
  expect_identical(cl$prob, unname(predict(ref, te_x)[, 2]))
  marg <- suppressWarnings(hq_fit(Matrix::Matrix(tr_x, sparse = TRUE), tr_y,
                                  threshold = 0.35, correction = "marginal", threads = 3))
  expect_identical(marg$selection$correction, "marginal")
  expect_identical(marg$selection$prob_low,
                   hq_prob_lowcor(sum(!in1), sum(in1), 0.35, threads = 1)$prob_low)
  out <- capture.output(print(marg))
  expect_match(out, "correction for the selection: marginal", fixed = TRUE, all = FALSE)
  out <- capture.output(print(summary(ref)))
  expect_match(out, "correction for the selection: conditional", fixed = TRUE, all = FALSE)
})

test_that("hq_cv passes the correction to every fold's fit and keeps its grid", {
  folds <- rep(1:3, length.out = nrow(tr_x))
  for (correction in c("marginal", "none")) {
    cv <- suppressWarnings(hq_cv(tr_x, tr_y, threshold = c(0.3, 0.4), folds = folds,
                                 correction = correction))
    expect_identical(cv$table$threshold, c(0.3, 0.4))
    expect_identical(cv$fit$selection$correction, correction)
    train <- folds != 2
    fold_fit <- suppressWarnings(hq_fit(tr_x[train, ], tr_y[train], threshold = 0.4,
                                        correction = correction, threads = 1))
    expect_identical(unname(cv$prob[!train, 2]),
                     unname(predict(fold_fit, tr_x[!train, ], threads = 1)[, 2]),
                     label = correction)
  }
  cv <- suppressWarnings(hq_cv(tr_x, tr_y, n_select = 5, folds = folds))
  expect_setequal(cv$table$correction, c("conditional", "none"))
  expect_identical(cv$fit$selection$correction, cv$correction)
  expect_error(hq_cv(tr_x, tr_y, threshold = 0.3, correction = "both"),
               'correction must be one of "conditional", "marginal" or "none"; it is "both"',
               fixed = TRUE)
})

test_that("a correction that is not one of the three is named in the error", {
  cases <- list(
    list(quote(hq_fit(tr_x, tr_y, threshold = 0.3, correction = "x")), 'it is "x"'),
    list(quote(hq_fit(tr_x, tr_y, threshold = 0.3, correction = c("marginal", "none"))),
         'it is 2 values \\("marginal", "none"\\)'),
    list(quote(hq_fit(tr_x, tr_y, threshold = 0.3, correction = NA)), "it is NA"),
    list(quote(hq_fit_counts(1:3, 1:3, 5, 5, threshold = 0.3, correction = 1)), "it is 1"),
    list(quote(hq_classify(tr_x, tr_y, threshold = 0.3, correction = "")), 'it is ""'))
  for (k in cases) {
    expect_error(eval(k[[1]]), paste0('correction must be one of "conditional", ',
                                      '"marginal" or "none"; ', k[[2]]),
                 label = deparse(k[[1]]))
  }
  # Without a selection there is nothing to correct.
  plain <- suppressWarnings(hq_fit(tr_x, tr_y, correction = "marginal"))
  expect_null(plain$selection)
})

# ---- The marginal correction on the threads ----------------------------------

test_that("the threaded probability of low correlation is prob_lowcor's to the bit", {
  tail_bounds <- halvorquinte:::hq_tail_bounds
  cases <- list(list(n0 = 10L, n1 = 12L, thr = 0.3, range = c(0, 1), n_half = 50L),
                list(n0 = 40L, n1 = 3L, thr = 0.2, range = c(0.1, 0.7), n_half = 7L),
                list(n0 = 300L, n1 = 250L, thr = 0.08, range = c(0, 0.05), n_half = 20L),
                # a = alpha theta below 2.3e-308: those points run on R's thread.
                list(n0 = 9L, n1 = 11L, thr = 0.25, range = c(1e-310, 0.5), n_half = 3L))
  alpha <- 10^seq(-1, 3, length.out = 23)
  for (k in cases) {
    tb <- tail_bounds(k$n0, k$n1, k$thr)$upper
    want <- .C("prob_lowcor", k$n_half, k$n0, k$n1, length(alpha), length(tb$bounds),
               tb$bounds, tb$first_count1, k$n0, alpha, k$range,
               prob_low = double(length(alpha)), PACKAGE = "halvorquinte")$prob_low
    for (threads in 1:4) {
      got <- .Call("hq_prob_lowcor_grid", k$n_half, k$n0, k$n1, tb$bounds,
                   tb$first_count1, k$n0, alpha, k$range, threads, PACKAGE = "halvorquinte")
      expect_identical(got, want, label = sprintf("n0 %d n1 %d, %d threads", k$n0, k$n1,
                                                  threads))
    }
  }
  expect_identical(hq_prob_lowcor(40, 3, 0.2, threads = 4), hq_prob_lowcor(40, 3, 0.2, threads = 1))
})

test_that("the compiled correction refuses arguments that would leave its vectors", {
  call_grid <- function(bounds = c(0L, 1L), first = 1L, last = 5L, n1 = 2L, threads = 1L) {
    .Call("hq_prob_lowcor_grid", 5L, 5L, n1, bounds, first, last, c(1, 2), c(0, 1),
          threads, PACKAGE = "halvorquinte")
  }
  expect_length(call_grid(), 2L)
  expect_error(call_grid(bounds = integer(0)), "'bounds' must have at least one entry")
  expect_error(call_grid(first = 2L), "at most n1 - first_count1 \\+ 1 entries")
  expect_error(call_grid(bounds = c(0L, 6L)), "'bounds'\\[2\\] must lie in 0..last_count0")
  expect_error(call_grid(last = 6L), "'last_count0' must be at most n0")
  expect_error(call_grid(threads = 0L), "'threads' must be at least 1")
  call_given <- function(pooled = 3L, first = 1L, last = 2L) {
    .Call("hq_prob_lowcor_given", 4L, 4L, pooled, first, last, c(1, 2), c(0, 1), 5L, 1L,
          PACKAGE = "halvorquinte")
  }
  expect_identical(dim(call_given()), c(2L, 1L))
  expect_error(call_given(pooled = 8L), "'pooled'\\[1\\] must lie in 1..n0 \\+ n1 - 1")
  expect_error(call_given(first = 2L, last = 1L), "must be a run of the splits")
  expect_error(call_given(pooled = 5L, first = 0L, last = 1L), "must be a run of the splits")
  expect_error(call_given(pooled = c(3L, 4L)), "must have the length of 'pooled'")
  other <- list(
    list(quote(.Call("hq_prob_lowcor_grid", 5L, 5L, 2L, c(0, 1), 1L, 5L, 1, c(0, 1), 1L,
                     PACKAGE = "halvorquinte")), "'bounds' must be an integer vector"),
    list(quote(.Call("hq_prob_lowcor_grid", 0L, 5L, 2L, 0:1, 1L, 5L, 1, c(0, 1), 1L,
                     PACKAGE = "halvorquinte")), "'n_half' must be at least 1"),
    list(quote(.Call("hq_prob_lowcor_grid", 5L, 5L, 2L, 0:1, 1L, 5L, c(1, NaN), c(0, 1),
                     1L, PACKAGE = "halvorquinte")), "'alpha'\\[2\\] must be finite"),
    list(quote(.Call("hq_prob_lowcor_given", 4L, 4L, 3L, 1L, 2L, 1, c(0.5, 0.2), 5L, 1L,
                     PACKAGE = "halvorquinte")), "'theta_range' must be two increasing"),
    list(quote(.Call("hq_prob_lowcor_given", 4L, NA_integer_, 3L, 1L, 2L, 1, c(0, 1),
                     5L, 1L, PACKAGE = "halvorquinte")), "'n1' must be one whole number"),
    list(quote(.Call("hq_prob_lowcor_given", 4L, 4L, 3L, 1L, 2.5, 1, c(0, 1), 5L, 1L,
                     PACKAGE = "halvorquinte")), "'out_last' must be an integer vector"))
  for (k in other) expect_error(eval(k[[1]]), k[[2]], label = deparse(k[[1]])[1])
})

test_that("a grid point rounded above 1 with a huge alpha stays on the main thread", {
  # 1916 * ((1 - 0.061) / 1916) + 0.061 rounds to 1 + 2^-52, where
  # b = (1 - theta) alpha is -67.000000000000014 for this alpha: lgamma of it
  # and of the counts plus it warns of lost precision.  The unit runs on the
  # main thread, where a warning made an error ends the call with an error.
  huge <- 67 * 2^52 + 64
  call_given <- function(threads) {
    .Call("hq_prob_lowcor_given", 4L, 4L, 3L, 1L, 2L, c(2, huge), c(0.061, 1), 958L,
          threads, PACKAGE = "halvorquinte")
  }
  old <- options(warn = 2, show.error.messages = FALSE)
  on.exit(options(old))
  expect_error(call_given(4L), "log-gamma raised an error in the correction")
  options(warn = -1)
  expect_identical(call_given(4L), call_given(1L))
})

# ---- Large n: memory and interrupts -------------------------------------------

test_that("the selection probability at huge n is estimated before anything is allocated", {
  old <- options(halvorquinte.memory = 2^32)
  on.exit(options(old))
  expect_error(hq_prob_lowcor(1e9, 1e9, 1e-4),
               "needs about 149.0 GB of memory but 4.0 GB is available; lower n0 and n1")
  # The conditional correction's tables of every count alone are more than
  # there is: no setting but the numbers of cases can help.
  expect_error(hq_fit_counts(c(5L, 0L, 3L), c(0L, 5L, 3L), 1e9, 1e9, n_select = 1, threads = 1),
               paste0('GB is available; lower n0 and n1 (the numbers of cases), or take ',
                      'correction = "none"'), fixed = TRUE)
  # The conditional correction's theta integrals per split take memory by
  # the splits, not by n_half; below its need (some 12 kB here) it refuses
  # before the training is estimated.
  options(halvorquinte.memory = 2^12)
  expect_error(suppressWarnings(hq_fit(tr_x, tr_y, threshold = 0.35, n_half = 2e4)),
               paste0("of memory but 4 kB is available; lower threads, n_half or ",
                      'alpha, or take correction = "marginal"'), fixed = TRUE)
})

test_that("the selection corrections at large n end within about a second of an interrupt", {
  skip_on_os("windows")
  calls <- list(
    # From the user's call; after 5 s it runs in the compiled alpha points.
    list(quote(hq_prob_lowcor(1e6, 1e6, 1e-4, threads = 2)), 5),
    # The compiled alpha points alone.
    list(quote({
      tb <- halvorquinte:::hq_tail_bounds(1e6, 1e6, 1e-4)$upper
      halvorquinte:::hq_prob_tail(1e6, 1e6, tb$first_count1, tb$bounds,
                                  10^seq(-1, 3, length.out = 40), c(0, 1), 20L, 1L)
    }), 4.5),
    # The conditional correction over 4000 distinct pooled counts, some 10 s.
    list(quote(hq_fit_counts(c(1:3999, 0L), c(1:3999, 800L), 4000, 4000,
                             threshold = 0.3, threads = 2)), 1.5),
    # A million cases per class: one unit (an alpha point and a pooled count)
    # forms two million log-gamma terms at each of 401 grid points.
    list(quote(hq_fit_counts(c(0L, 500000L, 400000L, 300000L),
                             c(500000L, 500000L, 400000L, 300000L), 1e6, 1e6,
                             threshold = 5e-4, n_half = 200, threads = 2)), 1.5))
  for (k in calls) {
    res <- interrupt_child(paste(deparse(k[[1]]), collapse = "\n"), after = k[[2]],
                           within = 60)
    expect_identical(res$outcome, "interrupted", label = deparse(k[[1]])[1])
    # About a second, with room for a loaded machine or a sanitized build.
    expect_lt(res$seconds, 2, label = deparse(k[[1]])[1])
  }
})
