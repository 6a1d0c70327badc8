# hq_fit and predict: the posterior of alpha of the literal transcription
# (helper-literal.R) bit for bit and its probabilities to rounding, with and
# without a selection; the same bits from every form of the new data;
# hq_fit_counts and the formula method; the one-call functions held to the
# fixture of their results; the methods of the fit checked against direct
# numerical integration; bad input named in the error.

d <- held_out_sim(81, n0 = 18, n1 = 15, p = 70, alpha = 2, test_rows = c(1:5, 19:23))
tr_x <- d$tr_x
tr_y <- d$tr_y
te_x <- d$te_x
rownames(te_x) <- paste0("t", seq_len(nrow(te_x)))

test_that("the one-call functions reproduce the fixture of their results, to rounding", {
  fx <- readRDS(test_path("fixtures", "fit-before.rds"))
  env <- list2env(list(tr_x = fx$x, tr_y = fx$y, lab_y = fx$lab_y, te_x = fx$newx))
  for (name in names(fx$calls)) {
    call <- fx$calls[[name]]
    # The fixture's selections were corrected by the marginal correction.
    if (identical(call[[1L]], as.name("hq_classify"))) call$correction <- "marginal"
    now <- suppressWarnings(eval(call, env))
    now$correction <- NULL
    # The fixture holds prob alone; the matrix of both classes'
    # probabilities repeats it as its class-1 column.
    expect_identical(stats::setNames(as.vector(now$probabilities[, 2]),
                                     rownames(now$probabilities)), now$prob, label = name)
    now$probabilities <- NULL
    was <- fx$results[[name]]
    # The fixture holds no note on theta_range; these data need none.
    expect_null(now$range_note)
    now$range_note <- NULL
    if (inherits(was, "hq_classification") && was$n0 != was$n1) {
      # prob_low is the mean over the exchange of the classes, the
      # fixture's the one-tail value: they differ (and so does all that
      # depends on them) when the classes differ in size; the rest agrees.
      moved <- c("prob", "class", "log_prior_corrected", "log_post", "post", "prob_low")
      expect_identical(names(now), names(was), label = name)
      now[moved] <- NULL
      was[moved] <- NULL
    } else if (length(was$prob) > 0L) {
      # The fixture's probabilities come from the entry's order of additions,
      # scoring's own order agrees to rounding.
      expect_lte(max(abs(now$prob - was$prob)), 1e-11, label = name)
      expect_identical(names(now$prob), names(was$prob), label = name)
      now$prob <- was$prob <- NULL
    }
    expect_identical(now, was, label = name)
  }
})

test_that("predict's class-1 column is the literal transcription's probability", {
  grids <- list(list(),
                list(alpha = c(0.5, 3, 9), log_prior = c(-1, 0, 2),
                     theta_range = c(0.1, 0.8), n_half = 3, order = 0),
                list(alpha = c(1, 10, 100), n_half = 7, order = 2))
  for (g in grids) {
    fit <- suppressWarnings(do.call(hq_fit, c(list(tr_x, tr_y), g)))
    want <- do.call(literal_predict, c(list(tr_x, tr_y, te_x), g))
    prob <- predict(fit, te_x)
    expect_near_literal(unname(prob[, 2]), want$prob, fit$state)
    expect_identical(fit$log_post, want$log_post)
    expect_identical(dimnames(prob), list(rownames(te_x), c("0", "1")))
    # Class 0 from the other difference of the same two class scores.
    link <- predict(fit, te_x, type = "link")
    expect_identical(names(link), rownames(te_x))
    expect_identical(unname(prob[, 1]), unname(1 / (exp(link) + 1)))
    expect_identical(unname(prob[, 2]), unname(1 / (exp(-link) + 1)))
    cls <- predict(fit, te_x, type = "class")
    expect_identical(unname(cls), factor(c("0", "1")[1 + (prob[, 2] > 0.5)], levels = c("0", "1")))
    expect_identical(names(cls), rownames(te_x))
  }
})

test_that("a selection fits the kept features with the corrected prior", {
  for (args in list(list(threshold = 0.35), list(n_select = 6))) {
    fit <- suppressWarnings(do.call(hq_fit, c(list(tr_x, tr_y), args,
                                              correction = "marginal")))
    sel <- do.call(hq_select, c(list(tr_x, tr_y), args))
    expect_identical(fit$kept, sel$kept)
    expect_identical(fit$selection$correlation, sel$correlation)
    expect_identical(fit$selection$threshold, sel$threshold)
    pl <- hq_prob_lowcor(sum(tr_y == 0), sum(tr_y == 1), sel$threshold)$prob_low
    expect_identical(fit$selection$prob_low, pl)
    n_out <- ncol(tr_x) - length(sel$kept)
    expect_identical(fit$selection$n_left_out, n_out)
    corrected <- rep(0, 40) + n_out * log(pl)
    expect_identical(fit$selection$log_prior_corrected, corrected)
    kx <- tr_x[, sel$kept]
    want <- literal_predict(kx, tr_y, te_x[, sel$kept], log_prior = corrected)
    expect_near_literal(unname(predict(fit, te_x)[, 2]), want$prob, fit$state)
    expect_identical(fit$log_post, want$log_post)
    # The uncorrected posterior, derived from the fitted state, is the
    # literal posterior of the kept features with the plain prior.
    plain <- literal_predict(kx, tr_y, te_x[0, sel$kept])
    expect_identical(fit$selection$log_post_uncorrected, plain$log_post)
    expect_identical(fit$selection$post_uncorrected, exp(plain$log_post))
    # Scoring reads only the kept columns.
    other <- te_x
    other[, -sel$kept] <- 1L - other[, -sel$kept]
    expect_identical(predict(fit, other), predict(fit, te_x))
  }
})

test_that("every form of the new data gives the same bits, on 1 or 2 threads", {
  fit <- hq_fit(tr_x, tr_y, threads = 1)
  ref <- predict(fit, te_x)
  same <- function(p) expect_identical(unname(p), unname(ref))
  same(predict(fit, te_x * 1.0))
  same(predict(fit, te_x == 1))
  same(predict(fit, te_x, threads = 2))
  same(predict(hq_fit(tr_x, tr_y, threads = 2), te_x))
  same(predict(fit, as.data.frame(te_x)))
  same(predict(fit, te_x[, rev(seq_len(ncol(te_x)))]))
  expect_identical(unname(predict(fit, te_x[3, ])), unname(ref[3, , drop = FALSE]))
  expect_identical(dimnames(predict(fit, as.data.frame(te_x))), dimnames(ref))
  skip_if_not_installed("Matrix")
  sx <- Matrix::Matrix(te_x, sparse = TRUE)
  expect_identical(predict(fit, sx), ref)
  expect_identical(predict(fit, sx, threads = 2), ref)
  expect_identical(predict(fit, Matrix::Matrix(te_x == 1, sparse = TRUE)), ref)
  expect_identical(predict(fit, methods::as(sx, "nMatrix")), ref)
  expect_identical(predict(fit, methods::as(sx, "RsparseMatrix")), ref)
  expect_identical(predict(fit, sx[, rev(seq_len(ncol(sx)))]), ref)
  # Stored zeros are zeros.
  sz <- sx
  sz@x[1] <- 0
  dz <- te_x
  dz[sz@i[1] + 1L, 1] <- 0L
  expect_identical(predict(fit, sz), predict(fit, dz))
  sel <- suppressWarnings(hq_fit(Matrix::Matrix(tr_x, sparse = TRUE), tr_y, threshold = 0.35))
  expect_identical(predict(sel, sx), predict(sel, te_x))
})

test_that("hq_fit_counts on the counts is hq_fit on the data", {
  in1 <- tr_y == 1
  c0 <- colSums(tr_x[!in1, ])
  c1 <- colSums(tr_x[in1, ])
  no_call <- function(fit) fit[setdiff(names(fit), "call")]
  for (args in list(list(), list(threshold = 0.35), list(n_select = 4, n_half = 9))) {
    a <- suppressWarnings(do.call(hq_fit, c(list(tr_x, tr_y), args)))
    b <- suppressWarnings(do.call(hq_fit_counts, c(list(c0, c1, sum(!in1), sum(in1)), args)))
    expect_identical(no_call(b), no_call(a))
  }
  lab <- hq_fit_counts(unname(c0), unname(c1), sum(!in1), sum(in1),
                       names = colnames(tr_x), levels = c("no", "yes"))
  expect_identical(lab$levels, c("no", "yes"))
  expect_identical(colnames(predict(lab, te_x)), c("no", "yes"))
  expect_identical(unname(predict(lab, te_x)), unname(predict(hq_fit(tr_x, tr_y), te_x)))
})

test_that("inputs as users bring them: formulas, factors, character classes", {
  ref <- hq_fit(tr_x, tr_y)
  ref_prob <- predict(ref, te_x)
  lab <- c("ctrl", "case")
  df <- data.frame(lapply(as.data.frame(tr_x), factor, levels = 0:1))
  df$Class <- factor(lab[tr_y + 1], levels = lab)
  new_df <- data.frame(lapply(as.data.frame(te_x), factor, levels = 0:1),
                       row.names = rownames(te_x))
  fit <- hq_fit(Class ~ ., data = df)
  expect_identical(fit$state, ref$state)
  expect_identical(fit$levels, lab)
  expect_identical(unname(predict(fit, new_df)), unname(ref_prob))
  new_df$Class <- "ctrl"
  expect_identical(rownames(predict(fit, new_df)), rownames(te_x))
  expect_identical(predict(fit, new_df, type = "class"),
                   stats::setNames(factor(lab[1 + (ref_prob[, 2] > 0.5)], levels = lab),
                                   rownames(te_x)))
  # A formula on some columns; logical and FALSE/TRUE factor columns.
  few <- hq_fit(Class ~ f1 + f5 + f9, data = df)
  expect_identical(few$state, hq_fit(tr_x[, c(1, 5, 9)], tr_y)$state)
  mixed <- data.frame(a = tr_x[, 1] == 1, b = factor(tr_x[, 2] == 1),
                      c = factor(c("lo", "hi")[tr_x[, 3] + 1], levels = c("lo", "hi")))
  expect_identical(hq_fit(mixed, tr_y)$state, hq_fit(tr_x[, 1:3], tr_y)$state)
  # Levels given in the other order: a "1" label is a one wherever it stands.
  swapped <- data.frame(a = factor(tr_x[, 1], levels = 1:0))
  expect_identical(hq_fit(swapped, tr_y)$count1, hq_fit(tr_x[, 1, drop = FALSE], tr_y)$count1)
  # Classes as characters, or a factor with an unused level.
  chr <- hq_fit(tr_x, c("no", "yes")[tr_y + 1])
  expect_identical(chr$levels, c("no", "yes"))
  expect_identical(chr$state, ref$state)
  unused <- factor(c("a", "c")[tr_y + 1], levels = c("a", "b", "c"))
  expect_identical(hq_fit(tr_x, unused)$state, ref$state)
  # Features of text, "y" and "n" as the votes come, an NA missing: "y",
  # the second value, is a one, in a data frame and through a formula, and
  # new cases of text are read as in training.
  # (A text column of one value is refused: nothing says whether it is a
  # one.)
  both <- which(colSums(tr_x) > 1 & colSums(tr_x) < nrow(tr_x) - 1)[1:4]
  yn <- as.data.frame(ifelse(tr_x[, both] == 1, "y", "n"), stringsAsFactors = FALSE)
  yn[2, 3] <- NA
  with_gap <- tr_x[, both]
  with_gap[2, 3] <- NA
  text_fit <- hq_fit(yn, tr_y)
  expect_identical(text_fit$state, hq_fit(with_gap, tr_y)$state)
  new_yn <- as.data.frame(ifelse(te_x[, both] == 1, "y", "n"), stringsAsFactors = FALSE)
  expect_identical(unname(predict(text_fit, new_yn)),
                   unname(predict(hq_fit(with_gap, tr_y), te_x[, both])))
  yn$Class <- factor(lab[tr_y + 1], levels = lab)
  expect_identical(hq_fit(Class ~ ., data = yn)$state, text_fit$state)
})

# Brute force: the theta integral of one feature's probability of the
# training values by integrate(), for each alpha point.
feature_integral <- function(c0, c1, n0, n1, alpha, range) {
  f <- function(theta) {
    a <- alpha * theta
    b <- alpha * (1 - theta)
    exp(lbeta(c0 + a, n0 - c0 + b) + lbeta(c1 + a, n1 - c1 + b) - 2 * lbeta(a, b))
  }
  stats::integrate(f, range[1], range[2], rel.tol = 1e-11)$value / (range[2] - range[1])
}

brute_log_marginal <- function(c0, c1, n0, n1, alpha, log_prior, range, extra = 0) {
  per_alpha <- vapply(seq_along(alpha), function(a) {
    sum(log(mapply(feature_integral, c0, c1,
                   MoreArgs = list(n0 = n0, n1 = n1, alpha = alpha[a], range = range)))) +
      log_prior[a] + extra[(a - 1) %% length(extra) + 1]
  }, double(1))
  m <- max(per_alpha)
  m + log(sum(exp(per_alpha - m))) - (max(log_prior) + log(sum(exp(log_prior - max(log_prior)))))
}

test_that("logLik is the log marginal likelihood, by numerical integration", {
  set.seed(82)
  s <- hq_simulate(n0 = 7, n1 = 5, p = 6, alpha = 3)
  c0 <- colSums(s$x[s$y == 0, ])
  c1 <- colSums(s$x[s$y == 1, ])
  for (g in list(list(alpha = c(0.5, 2, 8), log_prior = c(0, 1, -0.5), range = c(0, 1)),
                 list(alpha = c(1, 20), log_prior = c(0, 0), range = c(0.1, 0.7)))) {
    fit <- suppressWarnings(hq_fit(s$x, s$y, alpha = g$alpha, log_prior = g$log_prior,
                                   theta_range = g$range, n_half = 400))
    ll <- logLik(fit)
    want <- brute_log_marginal(c0, c1, 7, 5, g$alpha, g$log_prior, g$range)
    expect_equal(as.numeric(ll), want, tolerance = 1e-8)
    expect_identical(attr(ll, "nobs"), 12L)
    expect_identical(attr(ll, "df"), 0L)
    expect_s3_class(ll, "logLik")
    expect_identical(nobs(fit), 12L)
  }
  # With a selection, the features left out enter through prob_low.
  sel <- suppressWarnings(hq_fit(s$x, s$y, n_select = 2, correction = "marginal",
                                 alpha = c(0.5, 2, 8), n_half = 400))
  k <- sel$kept
  want <- brute_log_marginal(c0[k], c1[k], 7, 5, c(0.5, 2, 8), rep(0, 3), c(0, 1),
                             extra = (6 - length(k)) * log(sel$selection$prob_low))
  expect_equal(as.numeric(logLik(sel)), want, tolerance = 1e-8)
})

test_that("coef gives the posterior predictive probability of a one in each class", {
  set.seed(83)
  s <- hq_simulate(n0 = 6, n1 = 8, p = 4, alpha = 2)
  alpha <- c(0.7, 3, 12)
  fit <- suppressWarnings(hq_fit(s$x, s$y, alpha = alpha, n_half = 300))
  cf <- coef(fit)
  expect_identical(names(cf), c("count0", "count1", "prob0", "prob1", "log_odds_one",
                                "log_odds_zero"))
  expect_identical(rownames(cf), colnames(s$x))
  expect_identical(cf$count0, fit$count0)
  for (i in 1:4) {
    for (cls in 0:1) {
      n_c <- if (cls == 0) 6 else 8
      c_c <- if (cls == 0) cf$count0[i] else cf$count1[i]
      per_alpha <- vapply(alpha, function(a) {
        f <- function(theta) {
          exp(lbeta(cf$count0[i] + a * theta, 6 - cf$count0[i] + a * (1 - theta)) +
                lbeta(cf$count1[i] + a * theta, 8 - cf$count1[i] + a * (1 - theta)) -
                2 * lbeta(a * theta, a * (1 - theta)))
        }
        g <- function(theta) f(theta) * (c_c + a * theta) / (n_c + a)
        stats::integrate(g, 0, 1, rel.tol = 1e-11)$value /
          stats::integrate(f, 0, 1, rel.tol = 1e-11)$value
      }, double(1))
      want <- sum(fit$post * per_alpha)
      expect_equal(cf[[paste0("prob", cls)]][i], want, tolerance = 1e-8)
    }
  }
  sel <- suppressWarnings(hq_fit(tr_x, tr_y, threshold = 0.35))
  cs <- coef(sel)
  expect_identical(cs$kept, seq_len(ncol(tr_x)) %in% sel$kept)
  expect_true(all(is.na(cs$prob0[!cs$kept])) && !anyNA(cs$prob1[cs$kept]))
  expect_identical(cs$correlation, unname(sel$selection$correlation))
})

test_that("print, summary and plot describe the fit", {
  fit <- suppressWarnings(hq_fit(tr_x, tr_y, threshold = 0.35))
  out <- capture.output(res <- print(fit))
  expect_identical(res, fit)
  expect_match(out, "training: 13 cases of class '0', 10 of class '1'; 70 features",
               fixed = TRUE, all = FALSE)
  expect_match(out, sprintf("selection: %d of 70 features reach", length(fit$kept)),
               fixed = TRUE, all = FALSE)
  s <- summary(fit)
  expect_s3_class(s, "summary.hq_fit")
  expect_identical(rownames(s$posterior), c("corrected", "uncorrected"))
  q <- s$posterior["corrected", ]
  expect_true(q[["lower_90"]] <= q[["median"]] && q[["median"]] <= q[["upper_90"]])
  o <- order(fit$alpha)
  cum <- cumsum(fit$post[o])
  expect_identical(q[["median"]], fit$alpha[o][which(cum >= 0.5 * cum[40])[1]])
  expect_identical(q[["mode"]], fit$alpha[which.max(fit$post)])
  expect_identical(q[["mass_upper_end"]], fit$post[40])
  expect_identical(s$shift[["median_ratio"]],
                   q[["median"]] / s$posterior["uncorrected", "median"])
  out <- capture.output(print(s))
  expect_match(out, "moved the median of alpha by a factor", all = FALSE)
  expect_match(out, "Log marginal likelihood", all = FALSE)
  plain <- summary(hq_fit(tr_x, tr_y))
  expect_identical(rownames(plain$posterior), "posterior")
  expect_null(plain$shift)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(fit))
  expect_invisible(plot(hq_fit(tr_x, tr_y)))
  expect_true(graphics::par("xlog"))
})

test_that("the default number of threads follows the option and the limits", {
  old <- options(halvorquinte.threads = NULL)
  on.exit(options(old))
  withr_env <- function(vars, code) {
    saved <- Sys.getenv(names(vars), unset = NA)
    do.call(Sys.setenv, as.list(vars))
    on.exit(for (n in names(saved)) {
      if (is.na(saved[[n]])) Sys.unsetenv(n) else do.call(Sys.setenv, as.list(saved[n]))
    })
    code
  }
  # Half the machine's cores, read without a shell; the processors the
  # process may run on, which cap each run, are at most those.
  cores <- parallel::detectCores()
  expect_identical(halvorquinte:::hq_cores(machine = TRUE), as.integer(cores))
  running <- halvorquinte:::hq_cores()
  expect_true(is.integer(running) && running >= 1L && running <= cores)
  free <- withr_env(c(OMP_THREAD_LIMIT = "", `_R_CHECK_LIMIT_CORES_` = ""), hq_default_threads())
  expect_identical(free, max(1L, as.integer(cores) %/% 2L))
  expect_identical(withr_env(c(OMP_THREAD_LIMIT = "1"), hq_default_threads()), 1L)
  expect_lte(withr_env(c(`_R_CHECK_LIMIT_CORES_` = "TRUE"), hq_default_threads()), 2L)
  options(halvorquinte.threads = 3)
  expect_identical(withr_env(c(OMP_THREAD_LIMIT = "", `_R_CHECK_LIMIT_CORES_` = ""),
                             hq_default_threads()), 3L)
  options(halvorquinte.threads = 0)
  expect_error(hq_default_threads(), "the option halvorquinte.threads must be at least 1")
  # A count past the accepted range is reported as the option's, before
  # any fit or prediction uses it.
  options(halvorquinte.threads = 1e6)
  expect_error(hq_default_threads(), "the option halvorquinte.threads must be at most 1024")
  expect_error(predict(suppressWarnings(hq_fit(tr_x, tr_y, threads = 1)), te_x),
               "the option halvorquinte.threads")
})

test_that("bad arguments of the fit and of predict are named in the error", {
  toy_x <- matrix(c(1, 0, 1, 1, 0, 0,
                    0, 0, 1, 1, 1, 0,
                    1, 1, 0, 1, 0, 1), nrow = 6, dimnames = list(NULL, c("a", "b", "c")))
  toy_y <- c(0, 0, 0, 1, 1, 1)
  fit <- suppressWarnings(hq_fit(toy_x, toy_y))
  df <- data.frame(toy_x, Class = toy_y)
  cases <- list(
    list(quote(hq_fit(toy_x, toy_y, threads = 0)), "threads must be at least 1; it is 0"),
    list(quote(hq_fit(toy_x, toy_y, threads = "2")), "threads must be a single whole number"),
    list(quote(hq_fit(toy_x, toy_y, threads = 1.5)), "threads must be a single whole number"),
    list(quote(hq_fit(toy_x, toy_y, thresold = 0.3)), "unknown argument: thresold"),
    list(quote(hq_fit(toy_x, toy_y, threshold = 0.3, n_select = 2)),
         "give either threshold or n_select"),
    list(quote(hq_fit(toy_x, c("u", "v", "w", "u", "v", "w"))),
         "y must have two classes; it has 3 distinct values \\(u, v, w\\)"),
    list(quote(hq_fit(toy_x, factor(rep("a", 6), levels = c("a", "b", "c")))),
         "y must have two classes; 1 of the factor's 3 levels occur \\(a\\)"),
    list(quote(hq_fit(data.frame(a = toy_x[, 1], b = factor(c(1, 2, 3, 1, 2, 3))), toy_y)),
         "x: column 2 \\('b'\\) is a factor with 3 levels"),
    list(quote(hq_fit(Class ~ a * b, data = df)), "formula: interactions are not features"),
    list(quote(hq_fit(~ a + b, data = df)), "formula must name the class on its left-hand side"),
    list(quote(hq_fit(Class ~ a, data = toy_x)), "data must be a data frame"),
    list(quote(hq_fit_counts(c(1, 3), c(0, 1), 2, 3)), "count0 must lie between 0 and n0 = 2; count0\\[2\\] is 3"),
    list(quote(hq_fit_counts(c(1, 1), c(-1, 1), 2, 3)), "count1 must lie between 0 and n1 = 3; count1\\[1\\] is -1"),
    list(quote(hq_fit_counts(c(1, NA), c(0, 1), 2, 3)), "count0 must hold whole numbers; count0\\[2\\] is NA"),
    list(quote(hq_fit_counts(c(1, 0.5), c(0, 1), 2, 3)), "count0 must hold whole numbers"),
    list(quote(hq_fit_counts(c("1", "0"), c(0, 1), 2, 3)), "count0 must be a numeric vector"),
    list(quote(hq_fit_counts(c(1, 0), c(0, 1, 1), 2, 3)),
         "count0 and count1 must have one count per feature; they have 2 and 3"),
    list(quote(hq_fit_counts(c(1, 0), c(0, 1), 0, 3)), "n0 must be at least 1; it is 0"),
    list(quote(hq_fit_counts(c(1, 0), c(0, 1), 2, 3, names = "a")),
         "names must be a character vector with one name per feature \\(2\\)"),
    list(quote(hq_fit_counts(c(1, 0), c(0, 1), 2, 3, levels = "a")), "levels must be two labels"),
    list(quote(hq_fit_counts(c(1, 0), c(0, 1), 2, 3, levels = c("a", "a"))),
         "levels must be two different labels"),
    list(quote(hq_fit_counts(c(1, 0), c(0, 1), 2, 3, alpha = -1)), "alpha must be positive"),
    list(quote(predict(fit, toy_x, type = "respond")),
         "type must be one of \"prob\", \"class\", \"link\" or \"response\"; it is \"respond\""),
    list(quote(predict(fit, toy_x, type = c("prob", "class"))), "type must be"),
    list(quote(predict(fit, toy_x, prior = 1.2)),
         "prior, the probability of class '1', must lie strictly between 0 and 1; it is 1.2"),
    list(quote(predict(fit, toy_x, prior = c(a = 0.5, b = 0.5))),
         "prior: the names must be the classes 0 and 1"),
    list(quote(predict(fit, toy_x, prior = c(0.2, 0.3, 0.5))), "prior must be the probability"),
    list(quote(predict(fit, toy_x, threads = 0)), "threads must be at least 1"),
    list(quote(predict(fit)),
         "newdata must hold the cases to score: the fit keeps the counts of the training data, not the data"),
    list(quote(predict(fit, unname(toy_x[, 1:2]))),
         "newdata has 2 columns but the fit has 3 features; without column names on both sides they are matched by position"),
    list(quote(predict(fit, toy_x[, 1:2])), "^newdata lacks c$"),
    list(quote(predict(fit, toy_x[, 2, drop = FALSE])),
         "^newdata lacks a \\(and 1 more of the features that the fit uses\\)$"),
    list(quote(predict(fit, `colnames<-`(toy_x, c("a", "b", "z")))), "^newdata lacks c$"),
    list(quote(predict(fit, cbind(toy_x, c = 1))), "newdata has the column c more than once"),
    list(quote(predict(fit, `[<-`(toy_x, 2, 3, 2))),
         "newdata must hold only 0 and 1; column 3 \\('c'\\) holds 2 \\(row 2\\)"),
    list(quote(predict(fit, `[<-`(toy_x, 4, 2, NA), missing = "fail")),
         "newdata has NA in column 2 \\('b'\\) \\(row 4\\)"),
    list(quote(predict(fit, matrix("1", 2, 3))), "newdata must hold logical, integer or numeric"),
    list(quote(predict(fit, list(1, 0, 1))), "newdata must be a matrix, a data frame"),
    list(quote(predict(fit, data.frame(a = 1, b = "x", c = 0))),
         "newdata: column 2 \\('b'\\) is of class character"),
    list(quote(predict(fit, toy_x, foo = 1)), "unknown argument: foo")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
  ff <- suppressWarnings(hq_fit(Class ~ a + b,
                                data = data.frame(a = factor(toy_x[, 1]), b = toy_x[, 2],
                                                  Class = toy_y)))
  expect_error(predict(ff, data.frame(b = 1)), "^newdata lacks a$")
  expect_error(predict(ff, data.frame(a = factor("2"), b = 1)),
               "newdata: column 1 \\('a'\\) has the level '2', which the training data did not have")
  skip_if_not_installed("Matrix")
  sx <- Matrix::Matrix(`[<-`(toy_x, 5, 2, 3), sparse = TRUE)
  expect_error(predict(fit, sx), "newdata must hold only 0 and 1; column 2 \\('b'\\) holds 3 \\(row 5\\)")
})

test_that("an affinity mask caps the threads that run, not the default", {
  # A child R under `taskset -c 0` may run on one processor: every run and
  # its memory estimate take one thread, while the default stays half the
  # machine's cores.
  skip_child_r()
  skip_if(Sys.getenv("HQ_PROPERTY_FORK") == "0", "no child processes in this pass")
  skip_if(!nzchar(Sys.which("taskset")), "taskset is not installed")
  out <- system2("taskset", c("-c", "0", file.path(R.home("bin"), "Rscript"), "--vanilla", "-e",
                              shQuote(paste("library(halvorquinte);",
                                            "cat(halvorquinte:::hq_cores(),",
                                            "halvorquinte:::hq_engine_threads(64),",
                                            "hq_default_threads(), '\\n')"))),
                 stdout = TRUE, stderr = TRUE,
                 env = c(paste0("R_LIBS=", paste(.libPaths(), collapse = ":")),
                         "OMP_THREAD_LIMIT=", "_R_CHECK_LIMIT_CORES_="))
  figures <- as.integer(strsplit(trimws(out[length(out)]), " ")[[1]])
  expect_identical(figures[1:2], c(1L, 1L))
  expect_identical(figures[3], max(1L, as.integer(parallel::detectCores()) %/% 2L))
})

test_that("a fitted object whose state does not match is refused by predict", {
  fit <- hq_fit(tr_x, tr_y)
  edited <- function(change) {
    f <- fit
    change(f)
  }
  broken <- list(
    engine = edited(function(f) { f$state$engine <- 4L; f }),
    base = edited(function(f) { f$state$base <- f$state$base[-1]; f }),
    no_state = edited(function(f) { f$state <- NULL; f }),
    pair_of_range = edited(function(f) { f$state$pair_of[3] <- 100000L; f }),
    pair_of_type = edited(function(f) { f$state$pair_of <- as.double(f$state$pair_of); f }),
    pair_of_length = edited(function(f) { f$state$pair_of <- f$state$pair_of[-1]; f }),
    test_sums = edited(function(f) { f$state$test_sums <- f$state$test_sums[-1]; f }),
    joint_start = edited(function(f) { f$state$joint_start <- f$state$joint_start[1:3]; f }),
    alpha = edited(function(f) { f$alpha <- f$alpha[-1]; f }),
    kept = edited(function(f) { f$kept <- f$kept + 1L; f }),
    n0 = edited(function(f) { f$state$n0 <- -1L; f })
  )
  for (name in names(broken)) {
    expect_error(predict(broken[[name]], te_x),
                 "object does not hold a model fitted by this version of halvorquinte",
                 label = name)
  }
  expect_error(predict(structure(unclass(fit)[1:3], class = "hq_fit"), te_x),
               "object does not hold a model")
})

test_that("the one-call functions give the same bits on 1 and 2 threads", {
  a <- hq_predict(tr_x, tr_y, te_x, threads = 1)
  b <- hq_predict(tr_x, tr_y, te_x, threads = 2)
  expect_identical(a, b)
  a <- suppressWarnings(hq_classify(tr_x, tr_y, te_x, threshold = 0.35, threads = 1))
  b <- suppressWarnings(hq_classify(tr_x, tr_y, te_x, threshold = 0.35, threads = 2))
  expect_identical(a, b)
})

test_that("without features a case's probabilities are the class weights", {
  fit <- suppressWarnings(hq_fit(matrix(0L, 6, 0), c(0, 0, 0, 0, 1, 1), alpha = c(1, 2),
                                 log_prior = c(0, 1)))
  prob <- predict(fit, matrix(0L, 2, 0))
  expect_equal(unname(prob), matrix(c(5, 5, 3, 3) / 8, 2), tolerance = 1e-14)
  expect_equal(as.numeric(logLik(fit)), 0, tolerance = 1e-14)
  expect_identical(nrow(coef(fit)), 0L)
  expect_identical(dim(predict(fit, matrix(0L, 0, 0))), c(0L, 2L))
})

# ---- Formulas as glm takes them ---------------------------------------------

form_df <- data.frame(tr_x[, 1:8])
form_df$Class <- factor(c("ctrl", "case")[tr_y + 1], levels = c("ctrl", "case"))
state_of <- function(cols, rows = seq_len(nrow(form_df))) {
  hq_fit(tr_x[rows, cols, drop = FALSE], form_df$Class[rows])$state
}

test_that("the features of a formula are its terms, minus terms taken away", {
  cases <- list(list(Class ~ . - f1, 2:8), list(Class ~ f1 + f2 - f2, 1),
                list(Class ~ . - f3 - f5, c(1, 2, 4, 6, 7, 8)), list(Class ~ f4 + f2, c(4, 2)))
  for (case in cases) {
    fit <- hq_fit(case[[1]], data = form_df)
    expect_identical(fit$feature_names, paste0("f", case[[2]]), label = deparse(case[[1]]))
    expect_identical(fit$state, state_of(case[[2]]), label = deparse(case[[1]]))
  }
})

test_that("subset, na.action and the formula's environment work as in glm", {
  fit <- hq_fit(Class ~ ., data = form_df, subset = -(1:3))
  expect_identical(fit$state, state_of(1:8, -(1:3)))
  expect_identical(fit$state, hq_fit(Class ~ ., data = form_df, subset = f8 >= 0 & seq_along(f8) > 3)$state)
  # With missing = "fail" a case with a missing class or feature is left out
  # under the default na.omit, and the fit says so.
  na_df <- form_df
  na_df$Class[2] <- NA
  na_df$f3[5] <- NA
  old <- options(na.action = "na.omit")
  on.exit(options(old))
  fit <- hq_fit(Class ~ ., data = na_df, missing = "fail")
  expect_identical(fit$state, state_of(1:8, -c(2, 5)))
  expect_identical(unname(as.integer(fit$na.action)), c(2L, 5L))
  expect_match(capture.output(print(fit)), "(2 cases with missing values left out)",
               fixed = TRUE, all = FALSE)
  expect_error(hq_fit(Class ~ ., data = na_df, na.action = na.fail), "missing values")
  expect_error(hq_fit(Class ~ ., data = na_df, na.action = na.pass),
               "the class 'Class' has NA \\(case '2'\\)")
  expect_error(hq_fit(Class ~ . - Class, data = na_df[-2, ], na.action = na.pass,
                      missing = "fail"),
               "the variable 'f3' has NA \\(case '5'\\)")
  # Without data the variables come from the formula's environment.
  make <- function() {
    lab <- form_df$Class
    a <- tr_x[, 1]
    b <- tr_x[, 2]
    hq_fit(lab ~ a + b)
  }
  expect_identical(make()$state, state_of(1:2))
})

test_that("formula, terms, model.frame and update work on a formula fit", {
  fit <- hq_fit(Class ~ . - f1, data = form_df, threshold = 0.3)
  # As for glm, the formula writes the terms out.
  expect_identical(formula(fit), Class ~ f2 + f3 + f4 + f5 + f6 + f7 + f8)
  expect_identical(environment(formula(fit)), environment())
  expect_s3_class(terms(fit), "terms")
  expect_identical(attr(terms(fit), "term.labels"), paste0("f", 2:8))
  mf <- model.frame(fit)
  expect_identical(dim(mf), c(nrow(form_df), 9L))
  part <- hq_fit(Class ~ f2 + f3, data = form_df, subset = -(1:4))
  expect_identical(dim(model.frame(part)), c(nrow(form_df) - 4L, 3L))
  # With a selection, new data need only the variables of the kept terms.
  kept_vars <- fit$feature_names[fit$kept]
  expect_identical(predict(fit, form_df[1:3, kept_vars, drop = FALSE]), predict(fit, form_df[1:3, ]))
  two <- update(fit, . ~ f1 + f2)
  expect_identical(two$feature_names, c("f1", "f2"))
  expect_identical(formula(two), Class ~ f1 + f2)
  expect_identical(suppressWarnings(update(fit, threshold = 0.4))$kept,
                   suppressWarnings(hq_fit(Class ~ . - f1, data = form_df, threshold = 0.4))$kept)
  expect_identical(update(fit, . ~ f1 + f2, evaluate = FALSE)[[1]], as.name("hq_fit"))
  # A dot taken away from: the refit is that of the formula written out.
  dot <- hq_fit(Class ~ ., data = form_df)
  fewer <- update(dot, . ~ . - f1 - f2)
  expect_identical(fewer$state, state_of(3:8))
  expect_identical(formula(fewer), Class ~ f3 + f4 + f5 + f6 + f7 + f8)
  matrix_fit <- hq_fit(tr_x, tr_y)
  for (call in list(quote(formula(matrix_fit)), quote(terms(matrix_fit)),
                    quote(model.frame(matrix_fit)))) {
    expect_error(eval(call), "the fit was made from x and y, not from a formula",
                 label = deparse(call))
  }
  counts_fit <- suppressWarnings(hq_fit_counts(c(1, 2), c(2, 1), 3, 3))
  expect_error(formula(counts_fit), "made from counts")
})

test_that("fitted, residuals, deviance and weights read as glm's", {
  fit <- suppressWarnings(hq_fit(Class ~ ., data = form_df, threshold = 0.3))
  p <- predict(fit, form_df)[, "case"]
  y <- as.double(form_df$Class == "case")
  expect_identical(fitted(fit), p)
  expect_identical(residuals(fit, type = "response"), y - p)
  expect_equal(residuals(fit, type = "pearson"), (y - p) / sqrt(p * (1 - p)), tolerance = 1e-14)
  # The squared deviance residuals are each case's -2 log P(its class).
  dev_res <- residuals(fit)
  expect_identical(residuals(fit), residuals(fit, type = "deviance"))
  expect_identical(sign(dev_res), sign(y - p))
  expect_equal(unname(dev_res^2), unname(-2 * log(ifelse(y == 1, p, 1 - p))), tolerance = 1e-12)
  expect_identical(deviance(fit), -2 * as.numeric(logLik(fit)))
  expect_identical(weights(fit), rep(1, nrow(form_df)))
  # A case left out by na.action is not among the fitted values.
  gap <- form_df
  gap$Class[3] <- NA
  part <- suppressWarnings(hq_fit(Class ~ ., data = gap, na.action = na.omit))
  expect_identical(names(fitted(part)), rownames(gap)[-3])
  expect_identical(length(weights(part)), nrow(gap) - 1L)
  matrix_fit <- hq_fit(tr_x, tr_y)
  for (what in c("fitted", "residuals")) {
    expect_error(do.call(what, list(matrix_fit)),
                 sprintf("^%s: the fit keeps the counts of its training data, not the data", what),
                 label = what)
  }
})

test_that("each feature's weight of evidence is the log-odds its value adds", {
  # With one feature a case's log-odds is the class weights' plus exactly
  # the term of its value.
  set.seed(84)
  s <- hq_simulate(n0 = 9, n1 = 7, p = 1, alpha = 3)
  s$x[1:2, 1] <- c(0L, 1L)
  one <- suppressWarnings(hq_fit(s$x, s$y, alpha = c(0.5, 2, 9)))
  cf <- coef(one)
  base <- log((7 + 1) / (9 + 1))
  link <- predict(one, matrix(c(1L, 0L), 2, dimnames = list(NULL, colnames(s$x))),
                  type = "link")
  expect_equal(unname(link), base + c(cf$log_odds_one, cf$log_odds_zero), tolerance = 1e-12)
  # The sorted view: by the spread of the two terms, features left out last.
  sel <- suppressWarnings(hq_fit(tr_x, tr_y, threshold = 0.35))
  imp <- hq_importance(sel)
  expect_identical(imp, coef(sel, sort = TRUE))
  spread <- imp$log_odds_one - imp$log_odds_zero
  n_kept <- length(sel$kept)
  expect_false(is.unsorted(-abs(spread[seq_len(n_kept)])))
  expect_true(all(imp$kept[seq_len(n_kept)]) && all(is.na(spread[-seq_len(n_kept)])))
  expect_identical(sort(rownames(imp)), sort(rownames(coef(sel))))
  expect_error(coef(sel, sort = NA), "sort must be TRUE or FALSE")
  expect_error(hq_importance(list()), "fit must be a fit of hq_fit or hq_fit_counts")
})

test_that("errors on the formula path name the user's variables", {
  d <- data.frame(a = c(1, 0, 1, 0, 1, 0), b = c(0, 0, 1, 1, 0, 1),
                  s = letters[1:6], k = factor(c("u", "v", "w", "u", "v", "w")),
                  g = c(0, 2, 1, 0, 1, 1), Class = c(0, 0, 0, 1, 1, 1),
                  three = c("x", "y", "z", "x", "y", "z"), stringsAsFactors = FALSE)
  cases <- list(
    list(quote(hq_fit(Class ~ a + s, data = d)),
         "the variable 's' is text with 6 values \\(a, b, c, d, e\\); a text feature needs two values"),
    list(quote(hq_fit(d["three"], d$Class)),
         "x: column 1 \\('three'\\) is text with 3 values \\(x, y, z\\); a text feature needs two values"),
    list(quote(hq_fit(Class ~ a + k, data = d)),
         "the variable 'k' is a factor with 3 levels"),
    list(quote(hq_fit(Class ~ a + g, data = d)),
         "the variable 'g' must hold only 0 and 1; case '2' has 2"),
    list(quote(hq_fit(g ~ a, data = d)),
         "the class 'g' must be coded 0 and 1 \\(or be a factor or character\\); case '2' has 2"),
    list(quote(hq_fit(three ~ a, data = d)),
         "the class 'three' must have two values; it has 3 \\(x, y, z\\)"),
    list(quote(hq_fit(Class ~ a, data = d, y = 1)), "y is taken from the formula and data"),
    list(quote(hq_fit(Class ~ a, data = d, foo = 1)), "unknown argument: foo"),
    list(quote(hq_fit(Class ~ a + offset(b), data = d)), "an offset is not a feature")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("a copy of the class among the features is warned about by name", {
  d <- data.frame(tr_x[, 1:5])
  d$Class <- tr_y
  expect_warning(hq_fit(d, d$Class),
                 "x: column 6 \\('Class'\\) is identical to the class \\(a one exactly in the cases of class '1'\\)")
  expect_warning(hq_fit(cbind(tr_x[, 1:5], Class = tr_y), d[["Class"]]), "column 6 \\('Class'\\)")
  d$Copy <- d$Class
  expect_warning(hq_fit(Class ~ ., data = d), "the variable 'Copy' is identical to the class")
  # A feature that separates a few cases by chance is not a copy.
  sep <- cbind(a = c(0, 0, 0, 1, 1, 1), b = c(1, 0, 1, 0, 1, 0))
  expect_silent(hq_fit(sep, c(0, 0, 0, 1, 1, 1), alpha = 4))
})

# ---- The numerical settings in hq_control -------------------------------------

test_that("hq_control bundles the settings; individual arguments merge into it", {
  alpha <- c(0.5, 3, 9)
  ref <- hq_fit(tr_x, tr_y, alpha = alpha, log_prior = c(-1, 0, 2), theta_range = c(0.1, 0.8),
                n_half = 5, order = 0)
  ctl <- hq_control(alpha = alpha, log_prior = c(-1, 0, 2), theta_range = c(0.1, 0.8),
                    n_half = 5, order = 0)
  expect_s3_class(ctl, "hq_control")
  no_call <- function(fit) fit[setdiff(names(fit), "call")]
  expect_identical(no_call(hq_fit(tr_x, tr_y, control = ctl)), no_call(ref))
  expect_identical(no_call(hq_fit(tr_x, tr_y, control = list(alpha = alpha, log_prior = c(-1, 0, 2),
                                                              theta_range = c(0.1, 0.8),
                                                              n_half = 5, order = 0))),
                   no_call(ref))
  # A setting not in control comes from its argument; the default log_prior
  # follows the alpha grid it meets.
  mixed <- hq_fit(tr_x, tr_y, alpha = alpha, log_prior = c(-1, 0, 2),
                  control = hq_control(n_half = 5, order = 0, theta_range = c(0.1, 0.8)))
  expect_identical(no_call(mixed), no_call(ref))
  expect_identical(hq_fit(tr_x, tr_y, alpha = alpha, control = hq_control(n_half = 5))$log_prior,
                   c(0, 0, 0))
  in_df <- data.frame(tr_x[, 1:4], Class = tr_y)
  expect_identical(hq_fit(Class ~ ., data = in_df, control = hq_control(n_half = 5))$state,
                   hq_fit(tr_x[, 1:4], tr_y, n_half = 5)$state)
  one_call <- hq_predict(tr_x, tr_y, te_x, control = ctl)
  expect_identical(one_call$prob, hq_predict(tr_x, tr_y, te_x, alpha = alpha,
                                             log_prior = c(-1, 0, 2), theta_range = c(0.1, 0.8),
                                             n_half = 5, order = 0)$prob)
  c0 <- colSums(tr_x[tr_y == 0, ])
  c1 <- colSums(tr_x[tr_y == 1, ])
  expect_identical(hq_fit_counts(c0, c1, sum(tr_y == 0), sum(tr_y == 1), control = ctl)$state,
                   ref$state)
  cases <- list(
    list(quote(hq_fit(tr_x, tr_y, n_half = 5, control = hq_control(n_half = 6))),
         "n_half is given both as an argument and in control; give it in one place"),
    list(quote(hq_fit(tr_x, tr_y, control = list(nhalf = 5))),
         "control must be made by hq_control\\(\\) or be a list of alpha, log_prior, theta_range, n_half, order; it has 'nhalf'"),
    list(quote(hq_fit(tr_x, tr_y, control = 5)), "control must be made by hq_control"),
    list(quote(hq_control(alpha = c(1, 1))), "alpha must not repeat a point"),
    list(quote(hq_control(n_half = 1)), "n_half must be at least 2 when order is 1 or more"),
    list(quote(hq_control(alpha = 1:3, log_prior = 0)), "log_prior must have one value per alpha point \\(3\\)")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
  expect_match(capture.output(print(hq_control(alpha = 2))), "alpha grid of 1 point from 2 to 2")
})

# ---- Counts in the forms users hold them ------------------------------------

test_that("hq_fit_counts takes tables, data frames and lists of counts", {
  in1 <- tr_y == 1
  c0 <- colSums(tr_x[!in1, ])
  c1 <- colSums(tr_x[in1, ])
  n0 <- sum(!in1)
  n1 <- sum(in1)
  ref <- hq_fit_counts(c0, c1, n0, n1, levels = c("no", "yes"))
  same <- function(fit) {
    expect_identical(fit$state, ref$state)
    expect_identical(fit$feature_names, colnames(tr_x))
    expect_identical(fit$levels, c("no", "yes"))
  }
  tab <- as.table(cbind(no = c0, yes = c1))
  same(hq_fit_counts(tab, n0 = n0, n1 = n1))
  same(hq_fit_counts(cbind(c0, c1), n0 = n0, n1 = n1, levels = c("no", "yes")))
  same(hq_fit_counts(data.frame(count0 = c0, count1 = c1, row.names = names(c0)),
                     n0 = n0, n1 = n1, levels = c("no", "yes")))
  same(hq_fit_counts(data.frame(feature = names(c0), count0 = unname(c0), count1 = unname(c1)),
                     n0 = n0, n1 = n1, levels = c("no", "yes")))
  same(hq_fit_counts(list(count0 = c0, count1 = c1, n0 = n0, n1 = n1, levels = c("no", "yes"))))
  same(do.call(hq_fit_counts, list(count0 = c0, count1 = c1, n0 = n0, n1 = n1,
                                   levels = c("no", "yes"))))
  # One-dimensional tables, as table() gives them.
  one0 <- as.table(c0)
  same(hq_fit_counts(one0, as.table(c1), n0, n1, levels = c("no", "yes")))
  cases <- list(
    list(quote(hq_fit_counts(c(a = 1, b = 2, c = 0), c(a = 1, b = 2), 3, 3)),
         "count0 and count1 must have one count per feature; they have 3 and 2"),
    list(quote(hq_fit_counts(c(a = 1, b = 2), c(b = 2, a = 1), 3, 3)),
         "count0 and count1 must name the same features in the same order; feature 1 is 'a' in count0 and 'b' in count1"),
    list(quote(hq_fit_counts(data.frame(c0 = 1, c1 = 2), n0 = 3, n1 = 3)),
         "a data frame of counts must have the columns count0 and count1"),
    list(quote(hq_fit_counts(cbind(1, 2, 3), n0 = 3, n1 = 3)),
         "a table of counts must have two columns, class 0 then class 1; it has 3"),
    list(quote(hq_fit_counts(cbind(1, 2), 2, n0 = 3, n1 = 3)),
         "count1 must not be given when count0 holds the counts of both classes"),
    list(quote(hq_fit_counts(cbind(1, 2), n1 = 3)), "n0 is missing"),
    list(quote(hq_fit_counts(c(1, 2), n0 = 3, n1 = 3)), "count1 is missing"),
    list(quote(hq_fit_counts(list(count0 = 1, cnt1 = 2))), "a list of counts must hold count0 and count1")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
})
