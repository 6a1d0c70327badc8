# Calibration of the log-odds from held-out log-odds: the temperature and
# Platt's map against a brute-force maximum of their likelihoods, their
# ends (separable, reversed), and the refit of hq_cv that carries one into
# predict.

ns_cal <- asNamespace("halvorquinte")

# The log-likelihood of plogis(a l + b) for targets t, by direct sums.
cal_loglik <- function(a, b, link, target) {
  p <- stats::plogis(a * link + b)
  sum(target * log(p) + (1 - target) * log(1 - p))
}

# The log-likelihood of the temperature t for log-odds l of prior parts p:
# plogis(p + t (l - p)).
cal_temp_loglik <- function(t, link, target, prior) {
  eta <- prior + t * (link - prior)
  sum(target * stats::plogis(eta, log.p = TRUE) +
        (1 - target) * stats::plogis(-eta, log.p = TRUE))
}

# The prior part of every case's held-out log-odds, from its fold's
# training sizes counted directly.
cal_fold_prior <- function(cls, fold) {
  vapply(fold, function(k) {
    log(sum(cls[fold != k] == 1) + 1) - log(sum(cls[fold != k] == 0) + 1)
  }, double(1L))
}

test_that("the temperature is the maximum of its likelihood on [0, 1]", {
  set.seed(1)
  # Classes drawn with log-odds eta, reported four times too large: a
  # temperature near 1/4.
  eta <- rnorm(400, sd = 1.5)
  drawn <- as.integer(runif(400) < plogis(eta))
  tau <- ns_cal$hq_fit_temperature(4 * eta, drawn, rep(0, 400))
  brute <- stats::optimize(function(t) cal_loglik(t, 0, 4 * eta, drawn), c(0, 1),
                           maximum = TRUE, tol = 1e-10)$maximum
  expect_equal(tau, brute, tolerance = 1e-6)
  expect_gt(tau, 0.15)
  expect_lt(tau, 0.35)
  # A rare class 1: the log-odds are a prior part p, kept whole, and a
  # likelihood part four times too large; the temperature tempers the
  # second alone and the probabilities keep the base rate.
  rare <- -1.7 + eta
  drawn <- as.integer(runif(400) < plogis(rare))
  prior <- rep(log(sum(drawn) + 1) - log(sum(1 - drawn) + 1), 400)
  link <- prior + 4 * (rare - prior)
  tau <- ns_cal$hq_fit_temperature(link, drawn, prior)
  brute <- stats::optimize(function(t) cal_temp_loglik(t, link, drawn, prior), c(0, 1),
                           maximum = TRUE, tol = 1e-10)$maximum
  expect_equal(tau, brute, tolerance = 1e-6)
  expect_equal(mean(plogis(prior + tau * (link - prior))), mean(drawn), tolerance = 0.25)
  whole <- ns_cal$hq_fit_temperature(link, drawn, rep(0, 400))
  expect_gt(mean(plogis(whole * link)), mean(plogis(prior + tau * (link - prior))))
  cls <- rep(0:1, each = 40)
  cases <- list(
    # Log-odds too timid: the likelihood rises up to the cap.
    list(link = 0.2 * (2 * cls - 1 + rnorm(80, sd = 0.3)), expected = 1),
    # Separable: every held-out log-odds has the right sign.
    list(link = 5 * (2 * cls - 1), expected = 1),
    # Ranked the wrong way round: no tempering gives anything above 0.
    list(link = -3 * (2 * cls - 1 + rnorm(80, sd = 0.2)), expected = 0)
  )
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    tau <- ns_cal$hq_fit_temperature(case$link, cls, rep(0, 80))
    expect_identical(tau, case$expected, label = sprintf("case %d", i))
  }
})

test_that("Platt's map maximises the likelihood of the smoothed targets", {
  set.seed(2)
  cls <- rep(0:1, c(30, 50))
  target <- ifelse(cls == 1, 51 / 52, 1 / 32)
  for (link in list(3 * (2 * cls - 1 + rnorm(80)) + 2, 40 * (2 * cls - 1))) {
    coef <- ns_cal$hq_fit_platt(link, cls)
    expect_true(all(is.finite(coef)))
    brute <- stats::optim(c(0.1, 0), function(p) -cal_loglik(p[1], p[2], link, target),
                          method = "BFGS", control = list(reltol = 1e-14, maxit = 1000))
    expect_equal(cal_loglik(coef[["scale"]], coef[["shift"]], link, target),
                 -brute$value, tolerance = 1e-7)
  }
  # Log-odds that rank the cases the wrong way round: the slope stops at 0,
  # which would otherwise turn the ranking round on new cases, and the
  # intercept is that of the targets alone.
  link <- -3 * (2 * cls - 1 + rnorm(80, sd = 0.5))
  coef <- ns_cal$hq_fit_platt(link, cls)
  expect_identical(coef[["scale"]], 0)
  brute <- stats::optim(c(0.1, 0), function(p) -cal_loglik(p[1], p[2], link, target),
                        method = "L-BFGS-B", lower = c(0, -Inf),
                        control = list(factr = 1, maxit = 1000))
  expect_equal(cal_loglik(0, coef[["shift"]], link, target), -brute$value, tolerance = 1e-9)
  expect_equal(coef[["shift"]], qlogis(mean(target)), tolerance = 1e-14)
})

# Held-out log-odds of a few shapes: informative, a rare class with prior
# parts that differ by fold, separable, reversed, too timid, constant, with
# infinite values, and the smallest classes a fold can leave.
cal_link_cases <- function() {
  set.seed(31)
  shaped <- function(n, n1, f) {
    cls <- sample(rep(0:1, c(n - n1, n1)))
    list(cls = cls, link = f(cls, 2 * cls - 1), fold = rep_len(1:4, n))
  }
  list(
    informative = shaped(60, 30, function(cls, s) 3 * s + rnorm(length(s), sd = 2)),
    rare = shaped(70, 12, function(cls, s) -1.5 + 4 * s + rnorm(length(s), sd = 3)),
    separable = shaped(40, 20, function(cls, s) 6 * s),
    reversed = shaped(40, 20, function(cls, s) -2 * s + rnorm(length(s), sd = 0.5)),
    timid = shaped(50, 25, function(cls, s) 0.1 * s + rnorm(length(s), sd = 0.05)),
    constant = shaped(30, 15, function(cls, s) rep(0.7, length(s))),
    infinite = shaped(40, 20, function(cls, s) {
      l <- 2 * s + rnorm(length(s))
      l[c(3, 8)] <- c(Inf, -Inf)
      l
    }),
    smallest = shaped(12, 4, function(cls, s) s + rnorm(length(s))))
}

test_that("the compiled maps and nested losses follow the literal fits", {
  for (name in names(cal_link_cases())) {
    case <- cal_link_cases()[[name]]
    cls <- case$cls
    prior <- cal_fold_prior(cls, case$fold)
    for (method in c("temperature", "platt")) {
      label <- paste(name, method)
      got <- ns_cal$hq_calibration_fits(method, case$link, cls, prior, 0.3, case$fold, 4L)
      want <- literal_fit_map(method, case$link, cls, prior, 0.3)
      want_loss <- literal_nested_loss(method, case$link, cls, case$fold, 4L, prior)
      if (method == "temperature") {
        # Newton's root and uniroot's agree far inside uniroot's tolerance;
        # the ends of [0, 1] are exact.
        expect_equal(got$scale, want[["scale"]], tolerance = 1e-10, label = label)
        if (want[["scale"]] %in% c(0, 1)) expect_identical(got$scale, want[["scale"]])
        expect_equal(got$shift, (1 - got$scale) * 0.3, tolerance = 0, label = label)
        loss_tol <- 1e-10
      } else {
        # Both stop after a step that changes the cross-entropy by at most
        # 1e-12 of it, which leaves slope and intercept about 1e-8 from its
        # minimum, differently for different roundings of its sums.  Where
        # the log-odds are all equal only a l + b at that value is fixed.
        if (name == "constant") {
          expect_equal(got$scale * 0.7 + got$shift, want[["scale"]] * 0.7 + want[["shift"]],
                       tolerance = 1e-7, label = label)
        } else {
          expect_lte(abs(got$scale - want[["scale"]]), 1e-7 * abs(want[["scale"]]),
                     label = label)
          expect_lte(abs(got$shift - want[["shift"]]), 1e-7 * (1 + abs(want[["shift"]])),
                     label = label)
        }
        loss_tol <- 1e-7
      }
      expect_identical(is.finite(got$loss[, 1]), is.finite(want_loss), label = label)
      ok <- is.finite(want_loss)
      expect_equal(mean(got$loss[ok, 1]), mean(want_loss[ok]), tolerance = loss_tol,
                   label = label)
      expect_equal(got$loss[ok, 1], want_loss[ok], tolerance = 100 * loss_tol, label = label)
    }
  }
})

test_that("the calibration fits of many settings are those of one, on any number of threads", {
  cases <- cal_link_cases()[c("informative", "rare", "infinite", "separable")]
  cls <- cases$informative$cls
  fold <- cases$informative$fold
  prior <- cal_fold_prior(cls, fold)
  # The shapes' log-odds as four settings of the same 40 cases.
  link <- vapply(cases, function(case) case$link[seq_len(40)], double(40))
  cls <- cls[1:40]
  fold <- fold[1:40]
  prior <- prior[1:40]
  for (method in c("temperature", "platt")) {
    one <- lapply(seq_len(ncol(link)), function(j) {
      ns_cal$hq_calibration_fits(method, link[, j], cls, prior, -0.2, fold, 4L)
    })
    for (threads in c(1L, 3L)) {
      all <- ns_cal$hq_calibration_fits(method, link, cls, prior, -0.2, fold, 4L, threads)
      expect_identical(all$scale, vapply(one, `[[`, 0, "scale"), label = method)
      expect_identical(all$shift, vapply(one, `[[`, 0, "shift"), label = method)
      expect_identical(all$loss, unname(vapply(one, function(f) f$loss[, 1], double(40))),
                       label = method)
    }
    # Without folds, the maps alone.
    expect_null(ns_cal$hq_calibration_fits(method, link, cls, prior)$loss)
  }
})

test_that("hq_cv calibrates its refit from the best setting's held-out log-odds", {
  set.seed(3)
  sim <- hq_simulate(n0 = 20, n1 = 20, p = 60, alpha = 10)
  # Each feature three times over: the evidence counted thrice.
  x <- cbind(sim$x, sim$x, sim$x)
  colnames(x) <- paste0("f", seq_len(ncol(x)))
  alpha <- 10^seq(-1, 3, length.out = 8)
  for (method in c("temperature", "platt", "none")) {
    set.seed(4)
    cv <- suppressWarnings(hq_cv(x, sim$y, threshold = c(0, 0.2), theta_range = c(0, 1),
                                 folds = 4, alpha = alpha, n_half = 6, threads = 1,
                                 calibrate = method))
    cls <- as.integer(cv$y) - 1L
    own <- predict(cv$fit, x, type = "link", calibrated = FALSE)
    if (method == "none") {
      expect_null(cv$fit$calibration)
      expect_identical(predict(cv$fit, x, type = "link"), own)
      next
    }
    cal <- cv$fit$calibration
    expect_identical(cal, cv$calibration)
    prior <- cal_fold_prior(cls, cv$folds)
    prior_all <- log(sum(cls) + 1) - log(sum(1 - cls) + 1)
    expected <- if (method == "temperature") {
      tau <- ns_cal$hq_fit_temperature(cv$link[, cv$best_row], cls, prior)
      c(tau, (1 - tau) * prior_all)
    } else {
      unname(ns_cal$hq_fit_platt(cv$link[, cv$best_row], cls))
    }
    expect_identical(c(cal$scale, cal$shift), expected)
    link <- cal$scale * own + cal$shift
    expect_identical(predict(cv$fit, x, type = "link"), link)
    expect_identical(unname(predict(cv$fit, x, type = "prob")[, 2]), unname(plogis(link)))
    expect_identical(predict(cv$fit, x, type = "class"),
                     factor(cv$levels[1 + (plogis(link) > 0.5)], levels = cv$levels))
    if (method == "temperature") {
      # Repeated evidence makes the model too sure: it is tempered, and the
      # ranking and the classes stay.
      expect_lt(cal$scale, 0.6)
      expect_identical(predict(cv$fit, x, type = "class"),
                       predict(cv$fit, x, type = "class", calibrated = FALSE))
      expect_lt(cv$log_loss_calibrated, cv$table$log_loss[cv$best_row])
    }
    expect_true(any(grepl("calibration: log-odds", capture.output(print(cv$fit)))))
    expect_true(any(grepl("^Calibration: log-odds", capture.output(print(cv)))))
    # The calibration plot bins the model's probabilities and, beside them,
    # the calibrated ones.
    pdf(NULL)
    drawn <- plot(cv, type = "calibration", n_bin = 4)
    grDevices::dev.off()
    expect_identical(drawn[names(drawn)],
                     ns_cal$hq_calibration_table(cv$prob[, cv$best_row], cls, 4L))
    held <- cv$link[, cv$best_row]
    after <- if (method == "temperature") prior + cal$scale * (held - prior) else {
      cal$scale * held + cal$shift
    }
    expect_equal(attr(drawn, "calibrated"), ns_cal$hq_calibration_table(plogis(after), cls, 4L),
                 tolerance = 1e-14)
  }
  expect_error(hq_cv(x, sim$y, calibrate = "iso"), "calibrate must be one or more of")
  expect_error(predict(cv$fit, x, calibrated = NA), "calibrated must be TRUE or FALSE")
})

test_that("hq_cv chooses the setting of least held-out log-loss after a nested calibration", {
  set.seed(12)
  sim <- hq_simulate(n0 = 16, n1 = 14, p = 30, alpha = 10)
  x <- cbind(sim$x, sim$x, sim$x)
  colnames(x) <- paste0("f", seq_len(ncol(x)))
  alpha <- 10^seq(-1, 3, length.out = 8)
  for (method in c("temperature", "platt")) {
    set.seed(13)
    cv <- suppressWarnings(hq_cv(x, sim$y, threshold = c(0, 0.2, 0.35, 0.5),
                                 theta_range = list(c(0, 1), c(0, 0.5)), folds = 4,
                                 alpha = alpha, n_half = 6, threads = 1,
                                 calibrate = method))
    cls <- as.integer(cv$y) - 1L
    fold <- cv$folds
    prior <- cal_fold_prior(cls, fold)
    # Per setting and fold, the map of largest likelihood on the other
    # folds' held-out log-odds, by a general optimiser, and the fold's
    # log-loss after it.
    brute <- t(vapply(seq_len(nrow(cv$table)), function(j) {
      fold_loss <- vapply(1:4, function(k) {
        other <- fold != k
        l <- cv$link[other, j]
        c_other <- cls[other]
        coef <- if (method == "temperature") {
          t <- stats::optimize(function(t) cal_temp_loglik(t, l, c_other, prior[other]),
                               c(0, 1), maximum = TRUE, tol = 1e-12)$maximum
          # plogis(p + t (l - p)) for the held-out cases' own prior part.
          c(t, 0)
        } else {
          n1 <- sum(c_other)
          target <- ifelse(c_other == 1, (n1 + 1) / (n1 + 2), 1 / (length(l) - n1 + 2))
          stats::optim(c(0.1, 0), function(p) -cal_loglik(p[1], p[2], l, target),
                       method = "BFGS", control = list(reltol = 1e-14, maxit = 1000))$par
        }
        p <- if (method == "temperature") {
          stats::plogis(prior[!other] + coef[1] * (cv$link[!other, j] - prior[!other]))
        } else {
          stats::plogis(coef[1] * cv$link[!other, j] + coef[2])
        }
        mean(-log(ifelse(cls[!other] == 1, p, 1 - p)))
      }, double(1L))
      size <- tabulate(fold)
      m <- sum(size * fold_loss) / sum(size)
      c(m, sqrt(sum(size * (fold_loss - m)^2) / sum(size) / 3))
    }, double(2L)))
    tol <- if (method == "temperature") 1e-7 else 1e-5
    expect_equal(cv$table$log_loss_calibrated, brute[, 1], tolerance = tol, label = method)
    expect_equal(cv$table$log_loss_calibrated_se, brute[, 2], tolerance = 1e-4, label = method)
    # The nested fit is honest: it is never below the loss of the map fitted
    # on all the held-out log-odds it is judged on.
    full <- vapply(seq_len(nrow(cv$table)), function(j) {
      map <- ns_cal$hq_fit_calibration(method, cv$link[, j], cls, 4L, prior, 0)
      mapped <- if (method == "temperature") prior + map$scale * (cv$link[, j] - prior) else {
        map$scale * cv$link[, j] + map$shift
      }
      mean(ns_cal$hq_softplus(-(2 * cls - 1) * mapped))
    }, double(1L))
    expect_true(all(cv$table$log_loss_calibrated >= full - 1e-12), label = method)
    # The best row is the argmin of the brute-force table, the sparsest
    # within one se of it the largest threshold there.
    best <- which.min(brute[, 1])
    expect_identical(cv$best_row, best, label = method)
    within <- which(brute[, 1] <= brute[best, 1] + brute[best, 2])
    sparse <- within[cv$table$threshold[within] == max(cv$table$threshold[within])]
    expect_identical(cv$best_1se_row, sparse[which.min(brute[sparse, 1])], label = method)
    expect_identical(cv$log_loss_calibrated, cv$table$log_loss_calibrated[best])
    # Each refit carries the map of all held-out log-odds of its own row.
    for (pick in list(list(cv$fit, cv$best_row), list(cv$fit_1se, cv$best_1se_row))) {
      expect_identical(pick[[1]]$calibration,
                       ns_cal$hq_fit_calibration(method, cv$link[, pick[[2]]], cls, 4L, prior,
                                                 log(sum(cls) + 1) - log(sum(1 - cls) + 1)),
                       label = method)
    }
    shown <- capture.output(print(cv))
    # The best row shows the log-loss it was judged by, after calibration;
    # summary the model's own beside it.
    expect_match(shown, sprintf("Judged by the held-out log-loss after calibration (%s)", method),
                 fixed = TRUE, all = FALSE, label = method)
    expect_match(grep("^best ", shown, value = TRUE),
                 format(signif(cv$log_loss_calibrated, 4)), fixed = TRUE, label = method)
    summary_shown <- capture.output(print(summary(cv)))
    own <- strsplit(trimws(grep("\\bbest\\b", summary_shown, value = TRUE)), " +")[[1]]
    expect_true(format(signif(cv$table$log_loss[best], 4)) %in% own, label = method)
    expect_true(any(grepl("calibration of the best setting: log-odds", summary_shown)),
                label = method)
  }
  # Without a calibration the model's own log-loss judges, and the table
  # has no calibrated losses.
  set.seed(13)
  none <- suppressWarnings(hq_cv(x, sim$y, threshold = c(0, 0.2, 0.35, 0.5),
                                 theta_range = list(c(0, 1), c(0, 0.5)), folds = 4,
                                 alpha = alpha, n_half = 6, threads = 1, calibrate = "none"))
  expect_identical(none$best_row, which.min(none$table$log_loss))
  expect_true(all(is.na(none$table$log_loss_calibrated)))
  expect_identical(none$link, cv$link)
  expect_false(any(grepl("calibrated", capture.output(print(none)))))
  # The same bits for any number of threads and for sparse input.
  for (run in list(list(x = x, threads = 3), list(x = Matrix::Matrix(x, sparse = TRUE),
                                                  threads = 2))) {
    set.seed(13)
    again <- suppressWarnings(hq_cv(run$x, sim$y, threshold = c(0, 0.2, 0.35, 0.5),
                                    theta_range = list(c(0, 1), c(0, 0.5)), folds = 4,
                                    alpha = alpha, n_half = 6, threads = run$threads,
                                    calibrate = "platt"))
    for (part in c("table", "best_row", "best_1se_row", "calibration")) {
      expect_identical(again[[part]], cv[[part]], label = part)
    }
    expect_identical(again$fit_1se$calibration, cv$fit_1se$calibration)
  }
})

# A fixture whose features repeat each other: each drawn feature three times.
cal_repeated <- function(seed, n = 40, p = 40, n1 = n / 2) {
  set.seed(seed)
  sim <- hq_simulate(n0 = n - n1, n1 = n1, p = p, alpha = 10)
  x <- cbind(sim$x, sim$x, sim$x)
  colnames(x) <- paste0("f", seq_len(ncol(x)))
  list(x = x, y = sim$y)
}

# The held-out log-odds of hq_fit's own setting, by separate fits of the
# folds that the caller's random state at `seed` deals.
cal_fold_links <- function(x, y, seed, n_fold, ...) {
  cls <- as.integer(factor(y)) - 1L
  set.seed(seed)
  fold <- ns_cal$hq_cv_folds(cls, n_fold)
  link <- numeric(length(y))
  for (k in seq_len(n_fold)) {
    held <- fold == k
    f <- suppressWarnings(hq_fit(x[!held, , drop = FALSE], y[!held], ...))
    link[held] <- predict(f, x[held, , drop = FALSE], type = "link", calibrated = FALSE)
  }
  list(link = unname(link), cls = cls, prior = cal_fold_prior(cls, fold))
}

test_that("hq_fit's calibration maximises the likelihood of its own held-out log-odds", {
  balanced <- cal_repeated(5)
  alpha <- 10^seq(-1, 3, length.out = 8)
  cases <- list(list(method = "temperature", folds = 5, threshold = NULL, d = balanced),
                list(method = "platt", folds = 4, threshold = 0.2, d = balanced),
                # A rare class 1: the prior part is far from 0 and differs
                # between the folds' trainings.
                list(method = "temperature", folds = 4, threshold = NULL,
                     d = cal_repeated(5, n = 46, n1 = 11)))
  for (case in cases) {
    d <- case$d
    imbalanced <- sum(d$y == 1) != sum(d$y == 0)
    label <- sprintf("%s, %d folds%s", case$method, case$folds,
                     if (imbalanced) ", imbalanced" else "")
    set.seed(6)
    fit <- suppressWarnings(hq_fit(d$x, d$y, threshold = case$threshold, alpha = alpha,
                                   n_half = 6, threads = 1, calibrate = case$method,
                                   calibrate_folds = case$folds))
    cal <- fit$calibration
    expect_identical(cal$method, case$method, label = label)
    expect_identical(cal$n_fold, as.integer(case$folds), label = label)
    held <- cal_fold_links(d$x, d$y, 6, case$folds, threshold = case$threshold,
                           alpha = alpha, n_half = 6, threads = 1)
    if (case$method == "temperature") {
      brute <- stats::optimize(function(t) cal_temp_loglik(t, held$link, held$cls, held$prior),
                               c(1e-8, 1), maximum = TRUE, tol = 1e-12)$maximum
      expect_equal(cal$scale, brute, tolerance = 1e-6, label = label)
      # The shift keeps the prior part of the fit on all cases, 0 for
      # balanced classes.
      prior_all <- log(sum(held$cls) + 1) - log(sum(1 - held$cls) + 1)
      expect_equal(cal$shift, (1 - cal$scale) * prior_all, tolerance = 1e-15, label = label)
      if (!imbalanced) expect_identical(cal$shift, 0, label = label)
      # Evidence counted three times: tempered well below 1.
      expect_lt(cal$scale, 0.7, label = label)
    } else {
      n1 <- sum(held$cls)
      n0 <- length(held$cls) - n1
      target <- ifelse(held$cls == 1, (n1 + 1) / (n1 + 2), 1 / (n0 + 2))
      brute <- stats::optim(c(0.1, 0), function(p) -cal_loglik(p[1], p[2], held$link, target),
                            method = "BFGS", control = list(reltol = 1e-14, maxit = 1000))
      expect_equal(cal_loglik(cal$scale, cal$shift, held$link, target), -brute$value,
                   tolerance = 1e-7, label = label)
    }
    # predict applies the map to the link, the probabilities and the
    # classes; calibrated = FALSE gives the model's own log-odds, those of
    # the fit without a calibration.
    set.seed(6)
    plain <- suppressWarnings(hq_fit(d$x, d$y, threshold = case$threshold, alpha = alpha,
                                     n_half = 6, threads = 1))
    own <- predict(plain, d$x, type = "link")
    expect_identical(predict(fit, d$x, type = "link", calibrated = FALSE), own, label = label)
    link <- cal$scale * own + cal$shift
    expect_identical(predict(fit, d$x, type = "link"), link, label = label)
    expect_identical(unname(predict(fit, d$x)[, 2]), unname(plogis(link)), label = label)
    cls_cal <- predict(fit, d$x, type = "class")
    cls_own <- predict(fit, d$x, type = "class", calibrated = FALSE)
    expect_identical(cls_cal, factor(fit$levels[1 + (plogis(link) > 0.5)], levels = fit$levels),
                     label = label)
    # A class changes only where the intercept moves the log-odds across 0.
    moved <- cls_cal != cls_own
    if (case$method == "temperature" && !imbalanced) {
      expect_false(any(moved), label = label)
    } else if (case$method == "temperature") {
      # Only towards the class the base rate favours.
      expect_true(all(cls_cal[moved] == fit$levels[1]), label = label)
    } else {
      cut <- -cal$shift / cal$scale
      expect_true(all(own[moved] >= min(0, cut) & own[moved] <= max(0, cut)), label = label)
    }
    # The words say what the map does, how it was fitted and what it means.
    words <- if (case$method == "temperature") {
      sprintf("calibration: log-odds' likelihood part scaled by %s, class weights kept, fitted by %d-fold cross-validation",
              format(signif(cal$scale, 3)), case$folds)
    } else {
      sprintf("calibration: log-odds mapped to %s x log-odds", format(signif(cal$scale, 3)))
    }
    shown <- capture.output(print(fit))
    expect_true(any(startsWith(trimws(shown), words)), label = label)
    expect_true(any(grepl("the features carry overlapping evidence", shown)), label = label)
    expect_true(any(grepl("calibration: log-odds", capture.output(print(summary(fit))))),
                label = label)
  }
})

test_that("hq_fit's calibration has the same bits for any number of threads and input form", {
  d <- cal_repeated(7)
  alpha <- 10^seq(-1, 3, length.out = 8)
  fits <- lapply(list(list(x = d$x, threads = 1), list(x = d$x, threads = 4),
                      list(x = Matrix::Matrix(d$x, sparse = TRUE), threads = 4)), function(a) {
    set.seed(8)
    suppressWarnings(hq_fit(a$x, d$y, threshold = 0.1, alpha = alpha, n_half = 6,
                            threads = a$threads, calibrate = "platt"))
  })
  for (i in 2:3) {
    expect_identical(fits[[i]]$calibration, fits[[1]]$calibration, label = sprintf("fit %d", i))
    expect_identical(predict(fits[[i]], d$x, type = "link", threads = 1),
                     predict(fits[[1]], d$x, type = "link", threads = 3))
  }
  # The formula method carries the same calibration.
  frame <- data.frame(d$x, Class = d$y)
  set.seed(8)
  ff <- suppressWarnings(hq_fit(Class ~ ., data = frame, threshold = 0.1, alpha = alpha,
                                n_half = 6, threads = 2, calibrate = "platt"))
  expect_identical(ff$calibration, fits[[1]]$calibration)
})

test_that("calibrate = \"none\" is the fit without the argument and draws no random numbers", {
  d <- cal_repeated(9, n = 30, p = 20)
  set.seed(10)
  plain <- hq_fit(d$x, d$y, n_half = 6, threads = 1)
  seed <- .Random.seed
  none <- hq_fit(d$x, d$y, n_half = 6, threads = 1, calibrate = "none")
  expect_identical(.Random.seed, seed)
  expect_null(none$calibration)
  none$call <- plain$call
  expect_identical(none, plain)
  expect_identical(predict(none, d$x, type = "link"),
                   predict(none, d$x, type = "link", calibrated = FALSE))
})

test_that("calibrate_folds as a fold for every case fixes the folds and draws nothing", {
  d <- cal_repeated(5)
  alpha <- 10^seq(-1, 3, length.out = 8)
  cal_with <- function(folds) {
    suppressWarnings(hq_fit(d$x, d$y, alpha = alpha, n_half = 6, threads = 1,
                            calibrate = "temperature", calibrate_folds = folds))$calibration
  }
  # The folds that a count draws, given case by case, give its calibration
  # without a draw.
  cls <- as.integer(factor(d$y)) - 1L
  set.seed(12)
  drawn <- ns_cal$hq_cv_folds(cls, 4)
  set.seed(12)
  by_count <- cal_with(4)
  before <- .Random.seed
  by_fold <- cal_with(drawn)
  expect_identical(.Random.seed, before)
  expect_identical(by_fold, by_count)
  # Folds of the caller's own, not stratified, are taken as given: three
  # folds, and the same calibration on every call.
  fold <- rep_len(c(2L, 1L, 3L), length(d$y))
  own <- cal_with(fold)
  expect_identical(own$n_fold, 3L)
  expect_identical(cal_with(fold), own)
})

test_that("calibrations hq_fit cannot fit are refused with messages that name the argument", {
  d <- cal_repeated(11, n = 30, p = 10)
  cases <- list(
    list(quote(hq_fit(d$x, d$y, calibrate = "iso")), "calibrate must be one of"),
    list(quote(hq_fit(d$x, d$y, calibrate = c("platt", "none"))), "calibrate must be one of"),
    list(quote(hq_fit(d$x, d$y, calibrate = "platt", calibrate_folds = 1)), "calibrate_folds"),
    list(quote(hq_fit(d$x, d$y, calibrate = "platt", calibrate_folds = 31)),
         "calibrate_folds must be at most the number of cases"),
    list(quote(hq_fit(d$x, d$y, calibrate = "platt", calibrate_folds = rep(1:2, 10))),
         "calibrate_folds must be a number of folds or a whole fold number for every case \\(30\\)"),
    list(quote(hq_fit(d$x, d$y, calibrate = "platt", calibrate_folds = rep(c(1, 3), 15))),
         "calibrate_folds must number the folds 1, 2, ..., K"),
    list(quote(hq_fit(d$x, d$y, calibrate = "platt", calibrate_folds = 1 + (d$y == d$y[1]))),
         "calibrate_folds: the training cases of fold [12] lack a class"),
    list(quote(hq_fit(d$x, c(1, rep(0, 29)), calibrate = "temperature")),
         "at least two cases of each class"),
    list(quote(hq_fit_counts(c(1, 2), c(2, 1), 5, 5, calibrate = "temperature")),
         "hq_fit_counts cannot calibrate"))
  for (case in cases) {
    expect_error(suppressWarnings(eval(case[[1]])), case[[2]], label = deparse(case[[1]]))
  }
})
