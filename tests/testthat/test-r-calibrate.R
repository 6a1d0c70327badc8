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

test_that("the temperature is the maximum of its likelihood on [0, 1]", {
  set.seed(1)
  # Classes drawn with log-odds eta, reported four times too large: a
  # temperature near 1/4.
  eta <- rnorm(400, sd = 1.5)
  drawn <- as.integer(runif(400) < plogis(eta))
  tau <- ns_cal$hq_fit_temperature(4 * eta, drawn)
  brute <- stats::optimize(function(t) cal_loglik(t, 0, 4 * eta, drawn), c(0, 1),
                           maximum = TRUE, tol = 1e-10)$maximum
  expect_equal(tau, brute, tolerance = 1e-6)
  expect_gt(tau, 0.15)
  expect_lt(tau, 0.35)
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
    tau <- ns_cal$hq_fit_temperature(case$link, cls)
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
    expected <- if (method == "temperature") {
      c(ns_cal$hq_fit_temperature(cv$link[, cv$best_row], cls), 0)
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
    expect_true(any(grepl("calibration: log-odds", capture.output(print(cv)))))
  }
  expect_error(hq_cv(x, sim$y, calibrate = "iso"), "calibrate must be one of")
  expect_error(predict(cv$fit, x, calibrated = NA), "calibrated must be TRUE or FALSE")
})
