# The calibration chosen per setting of hq_cv, and predictions averaged over
# the settings of least held-out loss: each against the single-method runs
# and the refits' own predictions, computed by hand.

ns_avg <- asNamespace("halvorquinte")
avg_alpha <- 10^seq(-1, 3, length.out = 8)

# Imbalanced classes whose features repeat each other: the evidence is
# counted twice and the base rate is far from one half.
avg_data <- function(seed = 21, n0 = 30, n1 = 10, p = 30) {
  set.seed(seed)
  sim <- hq_simulate(n0 = n0, n1 = n1, p = p, alpha = 10)
  x <- cbind(sim$x, sim$x)
  colnames(x) <- paste0("f", seq_len(ncol(x)))
  list(x = x, y = sim$y)
}

avg_cv <- function(d, calibrate = c("temperature", "platt", "none"), average = 4,
                   threshold = c(0, 0.15, 0.3, 0.45)) {
  set.seed(22)
  suppressWarnings(hq_cv(d$x, d$y, threshold = threshold, folds = 4, alpha = avg_alpha,
                         n_half = 6, threads = 1, calibrate = calibrate, average = average))
}

test_that("each setting takes the calibration of least nested held-out loss", {
  d <- avg_data()
  cv <- avg_cv(d)
  # The runs with one method each see the same folds and held-out log-odds.
  single <- lapply(c(temperature = "temperature", platt = "platt", none = "none"),
                   function(m) avg_cv(d, calibrate = m, average = 1))
  expect_identical(single$platt$link, cv$link)
  losses <- cbind(temperature = single$temperature$table$log_loss_calibrated,
                  platt = single$platt$table$log_loss_calibrated,
                  none = cv$table$log_loss)
  ses <- cbind(single$temperature$table$log_loss_calibrated_se,
               single$platt$table$log_loss_calibrated_se, cv$table$log_loss_se)
  # At equal loss the plainer map: none, the temperature, Platt's.
  pick <- apply(losses, 1L, function(l) order(l, c(2, 3, 1))[1L])
  expect_identical(cv$table$calibration, colnames(losses)[pick])
  expect_identical(cv$table$log_loss_calibrated, losses[cbind(seq_along(pick), pick)])
  expect_identical(cv$table$log_loss_calibrated_se, ses[cbind(seq_along(pick), pick)])
  expect_identical(cv$best_row, which.min(losses[cbind(seq_along(pick), pick)]))
  # The refit carries the chosen method's map of all its held-out log-odds:
  # that of the run with that method alone when it chose the same row.
  chosen <- cv$table$calibration[cv$best_row]
  if (chosen == "none") {
    expect_null(cv$fit$calibration)
  } else if (single[[chosen]]$best_row == cv$best_row) {
    expect_identical(cv$fit$calibration, single[[chosen]]$fit$calibration)
  }
  expect_identical(cv$fit$calibration, cv$averaged$fits[[1L]]$calibration)
  # A calibration-free run has no calibrated losses, and its column names
  # the one method.
  expect_true(all(is.na(single$none$table$log_loss_calibrated)))
  expect_true(all(single$none$table$calibration == "none"))
  expect_error(avg_cv(d, calibrate = c("platt", "platt")), "calibrate has a repeated value")
  expect_error(avg_cv(d, calibrate = c("platt", "iso")), "calibrate must be one or more of")
})

test_that("the nested losses' means and se of all settings are those of each alone", {
  set.seed(26)
  # Folds of unequal sizes, and columns with an infinite and a missing loss.
  fold <- sample(rep_len(1:4, 23))
  values <- matrix(rexp(23 * 3), 23, 3)
  values[5, 2] <- Inf
  values[7, 3] <- NaN
  got <- ns_avg$hq_cv_mean_se_columns(values, fold, 4L)
  want <- t(apply(values, 2L, ns_avg$hq_cv_mean_se, fold = fold, n_fold = 4L))
  expect_identical(unname(got), unname(want))
  # One column, and a fold without cases.
  one <- values[, 1L, drop = FALSE]
  expect_identical(unname(ns_avg$hq_cv_mean_se_columns(one, fold, 5L)),
                   unname(rbind(ns_avg$hq_cv_mean_se(one[, 1L], fold, 5L))))
})

test_that("rows rank by loss, a constant map after the others at equal loss", {
  cases <- list(
    list(loss = c(0.3, 0.3, 0.2, NA), constant = c(TRUE, FALSE, TRUE, FALSE), order = c(3L, 2L, 1L)),
    list(loss = c(0.4, 0.1, 0.1), constant = c(FALSE, FALSE, FALSE), order = c(2L, 3L, 1L)),
    list(loss = c(0.1, 0.1), constant = c(TRUE, TRUE), order = c(1L, 2L)))
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    expect_identical(ns_avg$hq_cv_rank_rows(case$loss, case$constant), case$order,
                     label = sprintf("case %d", i))
  }
})

test_that("a temperature of 0 gives every case the prior of the classes", {
  d <- avg_data(seed = 23)
  fit <- suppressWarnings(hq_fit(d$x, d$y, alpha = avg_alpha, n_half = 6, threads = 1))
  cls <- as.integer(factor(d$y)) - 1L
  # Held-out log-odds that rank the cases the wrong way round: the
  # likelihood of the temperature falls from 0.
  link <- -3 * (2 * cls - 1)
  prior <- rep(log(sum(cls) + 1) - log(sum(1 - cls) + 1), length(cls))
  map <- ns_avg$hq_fit_calibration("temperature", link, cls, 4L, prior,
                                   log(fit$n1 + 1) - log(fit$n0 + 1))
  expect_identical(map$scale, 0)
  fit$calibration <- map
  p <- predict(fit, d$x)[, 2]
  expect_equal(unname(p), rep((fit$n1 + 1) / (fit$n0 + fit$n1 + 2), nrow(d$x)),
               tolerance = 1e-14)
})

test_that("the settings averaged are those within one se of the best", {
  d <- avg_data(seed = 34)
  for (calibrate in list(c("temperature", "platt", "none"), "none")) {
    for (average in c(2, 4, 10)) {
      cv <- avg_cv(d, calibrate = calibrate, average = average,
                   threshold = c(0, 0.1, 0.2, 0.3, 0.4))
      judged <- if (identical(calibrate, "none")) "log_loss" else "log_loss_calibrated"
      loss <- cv$table[[judged]]
      se <- cv$table[[paste0(judged, "_se")]]
      best <- which.min(loss)
      # Every row within one se of the best, by loss, at most `average`.
      within <- which(loss <= loss[best] + se[best])
      want <- utils::head(within[order(loss[within])], average)
      label <- sprintf("%s, average = %d", paste(calibrate, collapse = ","), average)
      expect_identical(cv$averaged$rows, want, label = label)
      expect_identical(length(cv$averaged$fits), length(want), label = label)
    }
  }
  # By hand: the cap, a row just outside one se, ties at the edge, and a
  # best row without an se, which stays alone.
  cases <- list(
    list(ranked = c(2L, 1L, 3L), average = 10, loss = c(0.21, 0.2, 0.25), se = c(0.01, 0.02, 0.01),
         rows = 2:1),
    list(ranked = c(2L, 1L, 3L), average = 1, loss = c(0.21, 0.2, 0.25), se = c(0.01, 0.02, 0.01),
         rows = 2L),
    list(ranked = 1:3, average = 2, loss = c(0.1, 0.15, 0.15), se = c(0.05, 0, 0), rows = 1:2),
    list(ranked = 1:3, average = 5, loss = c(0.1, 0.15, 0.15), se = c(0.05, 0, 0), rows = 1:3),
    list(ranked = 1:2, average = 5, loss = c(0.1, 0.1), se = c(NA, 0), rows = 1L))
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    expect_identical(ns_avg$hq_cv_average_rows(case$ranked, case$average, case$loss, case$se),
                     case$rows, label = sprintf("case %d", i))
  }
})

test_that("predict averages the calibrated probabilities of the k best refits", {
  d <- avg_data(seed = 24)
  cv <- avg_cv(d, average = 5, threshold = c(0, 0.1, 0.2, 0.3, 0.4))
  cls <- as.integer(cv$y) - 1L
  ranked <- order(cv$table$log_loss_calibrated)
  expect_identical(cv$averaged$rows, ranked[1:5])
  new <- d$x[c(1:6, 35:40), ]
  prior <- vapply(cv$folds, function(k) {
    log(sum(cls[cv$folds != k]) + 1) - log(sum(1 - cls[cv$folds != k]) + 1)
  }, double(1L))
  # Each refit by hand: hq_fit at the row's setting, with the map of the
  # row's chosen method fitted on its held-out log-odds.
  hand <- lapply(ranked[1:5], function(j) {
    value <- cv$table$threshold[j]
    args <- list(d$x, d$y, alpha = avg_alpha, n_half = 6, threads = 1,
                 theta_range = c(0, cv$table$theta_upper[j]))
    if (value > 0) args <- c(args, list(threshold = value, correction = cv$table$correction[j]))
    f <- suppressWarnings(do.call(hq_fit, args))
    f$calibration <- ns_avg$hq_fit_calibration(cv$table$calibration[j], cv$link[, j], cls, 4L,
                                               prior, log(sum(cls) + 1) - log(sum(1 - cls) + 1))
    f
  })
  for (i in 1:5) {
    expect_identical(cv$averaged$fits[[i]]$state, hand[[i]]$state, label = sprintf("refit %d", i))
    expect_identical(cv$averaged$fits[[i]]$calibration, hand[[i]]$calibration)
  }
  for (k in c(1, 2, 5)) {
    p1 <- rowMeans(vapply(hand[seq_len(k)], function(f) predict(f, new)[, 2], double(nrow(new))))
    p0 <- rowMeans(vapply(hand[seq_len(k)], function(f) predict(f, new)[, 1], double(nrow(new))))
    got <- predict(cv, new, average = k)
    expect_equal(unname(got[, 2]), unname(p1), tolerance = 1e-13, label = sprintf("k = %d", k))
    expect_equal(unname(got[, 1]), unname(p0), tolerance = 1e-13, label = sprintf("k = %d", k))
    expect_identical(colnames(got), cv$levels)
    expect_equal(unname(predict(cv, new, average = k, type = "link")), log(p1) - log(p0),
                 tolerance = 1e-12, label = sprintf("k = %d", k))
    expect_identical(unname(predict(cv, new, average = k, type = "class")),
                     factor(cv$levels[1 + (got[, 2] > 0.5)], levels = cv$levels))
  }
  # The default is every refit kept; k = 1 is the best refit itself.
  expect_identical(predict(cv, new), predict(cv, new, average = 5))
  expect_identical(predict(cv, new, average = 1), predict(cv$fit, new))
  # A probability that rounds to 1 keeps a finite log-odds in the average.
  sure <- ns_avg$hq_average_predictions(list(cv$fit, cv$fit), d$x[1:3, ], "link",
                                        prior = c(1e-300, 1))
  expect_true(all(is.finite(sure)))
  cases <- list(
    list(quote(predict(cv, new, average = 6)), "average must be at most 5"),
    list(quote(predict(cv, new, average = 0)), "average must be at least 1"),
    list(quote(predict(cv, new, s = "best_1se", average = 3)), "only the best settings are averaged"),
    list(quote(avg_cv(d, average = 1.5)), "average must be a single whole number"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
  # s = "best_1se" without average is its one refit.
  expect_identical(predict(cv, new, s = "best_1se"), predict(cv$fit_1se, new))
})

test_that("print, summary and coef show the averaged settings", {
  d <- avg_data(seed = 25)
  cv <- avg_cv(d, average = 3)
  rows <- cv$averaged$rows
  # print names the span of the averaged settings and their maps, summary
  # each of them.
  shown <- capture.output(print(cv))
  line <- grep("^Predictions average", shown, value = TRUE)
  expect_length(line, 1L)
  expect_match(line, "3 settings of least held-out loss (", fixed = TRUE)
  maps <- unique(cv$table$calibration[rows])
  expect_match(line, sprintf("maps %s;", paste(maps, collapse = ", ")), fixed = TRUE)
  summary_shown <- capture.output(print(summary(cv)))
  full <- grep("^Predictions average", summary_shown, value = TRUE)
  expect_length(full, 1L)
  expect_match(full, "3 settings of least held-out loss, each refit with its own map")
  first <- cv$table$threshold[rows[1]]
  map <- sub("^none$", "uncalibrated", cv$table$calibration[rows[1]])
  expect_match(full, if (first == 0) sprintf("no selection (%s)", map) else {
    sprintf("threshold %s (%s, %s)", format(signif(first, 4)), cv$table$correction[rows[1]], map)
  }, fixed = TRUE)
  # summary marks the averaged rows in its column of choices.
  expect_identical(sum(grepl("avg$", summary_shown)), 3L)
  expect_true(any(grepl("least of temperature, platt, none per setting", summary_shown)))
  # coef: per feature the mean of the probabilities over the refits that
  # keep it, and how many keep it.
  parts <- lapply(cv$averaged$fits, coef)
  got <- coef(cv)
  kept <- vapply(parts, function(p) !is.na(p$prob1), logical(nrow(got)))
  expect_identical(got$n_settings_kept, as.integer(rowSums(kept)))
  for (i in which(rowSums(kept) > 0)) {
    expect_equal(got$prob1[i], mean(vapply(parts[kept[i, ]], function(p) p$prob1[i], 0)),
                 tolerance = 1e-14)
    expect_equal(got$prob0[i], mean(vapply(parts[kept[i, ]], function(p) p$prob0[i], 0)),
                 tolerance = 1e-14)
  }
  expect_true(all(is.na(got$prob1[rowSums(kept) == 0])))
  expect_identical(got$count1, parts[[1]]$count1)
  # One refit: no averaged line, and coef is the refit's own.
  one <- avg_cv(d, average = 1)
  expect_false(any(grepl("predictions average", capture.output(print(one)))))
  expect_identical(coef(one), coef(one$fit))
})

test_that("every refit is hq_fit at its setting, element by element", {
  d <- avg_data(seed = 25, p = 20)
  with_na <- d$x
  set.seed(26)
  with_na[sample.int(length(with_na), 60)] <- NA
  cases <- list(
    dense = list(x = d$x, args = list(threshold = c(0, 0.15, 0.3),
                                      correction = c("conditional", "marginal", "none"))),
    missing = list(x = with_na, args = list(threshold = c(0, 0.15, 0.3))),
    n_select = list(x = d$x, args = list(n_select = c(4, 12))),
    sparse = list(x = Matrix::Matrix(d$x, sparse = TRUE), args = list(threshold = c(0.1, 0.25))))
  for (name in names(cases)) {
    case <- cases[[name]]
    set.seed(27)
    cv <- suppressWarnings(do.call(hq_cv, c(list(case$x, d$y, folds = 4, alpha = avg_alpha,
                                                 n_half = 6, threads = 1, average = 6,
                                                 theta_range = list(c(0, 1), c(0, 0.5))),
                                            case$args)))
    what <- cv$what
    rows <- c(cv$averaged$rows, cv$best_1se_row)
    fits <- c(cv$averaged$fits, list(cv$fit_1se))
    for (i in seq_along(rows)) {
      j <- rows[i]
      value <- cv$table[[what]][j]
      args <- list(case$x, d$y, alpha = avg_alpha, n_half = 6, threads = 1,
                   theta_range = c(0, cv$table$theta_upper[j]))
      if (!(what == "threshold" && value == 0)) {
        args[[what]] <- value
        args$correction <- cv$table$correction[j]
      }
      direct <- suppressWarnings(do.call(hq_fit, args))
      # The map of the row's held-out log-odds is the refit's own (tested
      # above); everything else is hq_fit's.
      keep <- setdiff(names(direct), c("call", "calibration"))
      expect_identical(fits[[i]][keep], direct[keep], label = sprintf("%s, row %d", name, j))
    }
  }
})

test_that("a refit's state derived from the shared training is the trained one", {
  d <- avg_data(seed = 28, p = 20)
  with_na <- d$x
  set.seed(29)
  with_na[sample.int(length(with_na), 60)] <- NA
  settings <- list(alpha = avg_alpha, log_prior = rep(0, length(avg_alpha)),
                   theta_range = c(0, 0.5), n_half = 6L, order = 2L, threads = 1L)
  cls <- as.integer(d$y)
  for (x in list(plain = d$x, missing = with_na)) {
    data <- ns_avg$hq_cv_data(x, cls)
    abs_cor <- abs(ns_avg$hq_feature_correlation(data))
    grid <- list(what = "threshold", values = c(0.1, 0.3))
    bases <- ns_avg$hq_cv_refit_bases(data, abs_cor, grid, settings, list(c(0, 0.5)), 1:2,
                                      grid$values, c(1L, 1L))
    expect_false(is.null(bases[[1L]]))
    train <- ns_avg$hq_cv_refit_train(bases)
    prior <- seq(-1, 1, length.out = length(avg_alpha))
    # Kept sets inside the shared training's pairs, and one beyond them
    # (every feature), which trains on its own.
    for (kept in list(which(abs_cor >= 0.3), which(abs_cor >= 0.1)[c(TRUE, FALSE)],
                      seq_len(data$n_feature))) {
      sized <- function(v) if (is.null(v)) NULL else v[kept]
      got <- train(data$n0, data$n1, data$count0[kept], data$count1[kept], prior, settings,
                   sized(data$n0_feature), sized(data$n1_feature))
      want <- ns_avg$hq_run_train(data$n0, data$n1, data$count0[kept], data$count1[kept],
                                  prior, settings, sized(data$n0_feature),
                                  sized(data$n1_feature))
      expect_identical(got, want)
    }
  }
})
