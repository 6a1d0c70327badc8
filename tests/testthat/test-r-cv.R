# Cross-validation of the selection threshold: the folds, the held-out
# measures against a direct computation from hq_fit and predict, the refit,
# and the refusals of bad arguments.

small_alpha <- 10^seq(-1, 3, length.out = 10)

cv_data <- function(seed = 7, n0 = 14, n1 = 11, p = 60, alpha = 4) {
  set.seed(seed)
  hq_simulate(n0 = n0, n1 = n1, p = p, alpha = alpha)
}

test_that("folds are stratified, balanced and follow set.seed", {
  fold_of <- getFromNamespace("hq_cv_folds", "halvorquinte")
  for (case in list(c(n0 = 14, n1 = 11, k = 5), c(n0 = 3, n1 = 20, k = 4),
                    c(n0 = 10, n1 = 10, k = 10), c(n0 = 7, n1 = 2, k = 9))) {
    cls <- rep(0:1, c(case[["n0"]], case[["n1"]]))
    set.seed(11)
    fold <- fold_of(cls, case[["k"]])
    set.seed(11)
    expect_identical(fold_of(cls, case[["k"]]), fold)
    expect_true(all(fold %in% seq_len(case[["k"]])))
    for (class in 0:1) {
      per_fold <- tabulate(fold[cls == class], nbins = case[["k"]])
      expect_lte(max(per_fold) - min(per_fold), 1L)
    }
    sizes <- tabulate(fold, nbins = case[["k"]])
    expect_lte(max(sizes) - min(sizes), 1L)
  }
  sim <- cv_data()
  set.seed(3)
  cv <- hq_cv(sim$x, sim$y, threshold = 0.3, folds = 5, alpha = small_alpha,
              threads = 1)
  set.seed(3)
  expect_identical(cv$folds, fold_of(sim$y, 5L))
})

test_that("held-out measures equal a direct computation from hq_fit and predict", {
  sim <- cv_data()
  folds <- rep_len(1:4, length(sim$y))
  grid <- c(0.2, 0.3)
  cv <- hq_cv(sim$x, sim$y, threshold = grid, folds = folds, alpha = small_alpha,
              threads = 1)
  n <- length(sim$y)
  for (g in seq_along(grid)) {
    prob <- link <- double(n)
    cls_pred <- character(n)
    for (k in 1:4) {
      test <- which(folds == k)
      fit <- hq_fit(sim$x[-test, ], sim$y[-test], threshold = grid[g],
                    alpha = small_alpha, threads = 1)
      prob[test] <- predict(fit, sim$x[test, ], type = "prob")[, 2]
      link[test] <- predict(fit, sim$x[test, ], type = "link")
      cls_pred[test] <- as.character(predict(fit, sim$x[test, ], type = "class"))
    }
    expect_identical(unname(cv$prob[, g]), prob)
    expect_identical(unname(cv$link[, g]), link)
    # Log-loss from the probability of the observed class.
    loss <- -log(ifelse(sim$y == 1, prob, 1 - prob))
    wrong <- cls_pred != as.character(sim$y)
    fold_loss <- tapply(loss, folds, mean)
    fold_wrong <- tapply(wrong, folds, mean)
    size <- tabulate(folds)
    se <- function(m) sqrt(sum(size * (m - sum(size * m) / n)^2) / n / 3)
    expect_equal(cv$table$log_loss[g], mean(loss), tolerance = 1e-10)
    expect_equal(cv$table$log_loss_se[g], se(fold_loss), tolerance = 1e-8)
    expect_equal(cv$table$error_rate[g], mean(wrong), tolerance = 1e-14)
    expect_equal(cv$table$error_rate_se[g], se(fold_wrong), tolerance = 1e-12)
    # AUC: the share of (class 1, class 0) pairs in the right order.
    l1 <- link[sim$y == 1]
    l0 <- link[sim$y == 0]
    pairs <- outer(l1, l0, ">") + 0.5 * outer(l1, l0, "==")
    expect_equal(cv$table$auc[g], mean(pairs), tolerance = 1e-14)
  }
  # By default the settings are judged after calibration.
  expect_identical(cv$best, cv$table$threshold[which.min(cv$table$log_loss_calibrated)])
})

test_that("the refit is hq_fit on all cases at the best setting", {
  sim <- cv_data(seed = 8)
  for (what in c("threshold", "n_select")) {
    grid <- if (what == "threshold") c(0.25, 0.35) else c(5, 20)
    args <- list(sim$x, sim$y, folds = 3, alpha = small_alpha, n_half = 10,
                 threads = 1)
    args[[what]] <- grid
    set.seed(1)
    cv <- do.call(hq_cv, args)
    expect_true(cv$best %in% grid)
    direct <- do.call(hq_fit, c(list(sim$x, sim$y, alpha = small_alpha, n_half = 10,
                                     threads = 1, correction = cv$correction),
                                stats::setNames(list(cv$best), what)))
    keep <- setdiff(names(direct), "call")
    expect_identical(cv$fit[keep], direct[keep])
  }
})

test_that("results do not depend on the future plan", {
  skip_if_not_installed("future.apply")
  sim <- cv_data(seed = 9)
  run <- function() {
    set.seed(5)
    hq_cv(sim$x, sim$y, threshold = c(0.2, 0.3), folds = 4, alpha = small_alpha,
          threads = 1)
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  sequential <- run()
  future::plan(future::multisession, workers = 2)
  parallel <- run()
  future::plan(future::sequential)
  for (part in c("folds", "prob", "link", "table", "best")) {
    expect_identical(parallel[[part]], sequential[[part]])
  }
})

test_that("a setting no fold can fit is left out with a warning", {
  sim <- cv_data(seed = 10)
  expect_warning(cv <- hq_cv(sim$x, sim$y, threshold = c(0.3, 0.99), folds = 3,
                             correction = "conditional", alpha = small_alpha, threads = 1),
                 "threshold = 0.99")
  expect_true(is.na(cv$table$log_loss[2]))
  expect_false(is.na(cv$table$log_loss[1]))
  expect_identical(cv$best, 0.3)
  expect_error(hq_cv(sim$x, sim$y, threshold = 0.99, folds = 3,
                     correction = "conditional", alpha = small_alpha, threads = 1),
               "no threshold of the grid could be fitted")
})

test_that("print and plot show the table and return it", {
  sim <- cv_data(seed = 12)
  cv <- hq_cv(sim$x, sim$y, threshold = c(0.2, 0.3), folds = 3, alpha = small_alpha,
              threads = 1)
  out <- capture.output(print(cv))
  expect_true(any(grepl("best threshold", out)))
  expect_true(any(grepl("3 stratified folds", out)))
  pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(cv), cv$table)
  cal <- plot(cv, type = "calibration", n_bin = 4)
  expect_identical(sum(cal$n), length(sim$y))
  expect_error(plot(cv, type = "calibration", setting = 0.5), "setting")
})

test_that("bad arguments give errors that name them", {
  sim <- cv_data(seed = 13)
  cases <- list(
    list(args = list(threshold = 0.3, n_select = 5), msg = "either threshold or n_select"),
    list(args = list(threshold = c(0.3, -1)), msg = "threshold"),
    list(args = list(threshold = c(0.3, 0.3)), msg = "threshold has a repeated value"),
    list(args = list(n_select = c(2, 1000)), msg = "n_select"),
    list(args = list(threshold = 0.3, folds = 1), msg = "folds"),
    list(args = list(threshold = 0.3, folds = rep(1, 25)), msg = "folds"),
    list(args = list(threshold = 0.3, folds = rep(c(1, 3), length.out = 25)),
         msg = "folds"),
    list(args = list(threshold = 0.3, newdata = sim$x), msg = "\\.\\.\\.")
  )
  for (case in cases) {
    expect_error(do.call(hq_cv, c(list(sim$x, sim$y), case$args)), case$msg)
  }
  expect_error(hq_cv(sim$x, rep(0:1, c(24, 1)), threshold = 0.3), "two cases each")
  expect_error(hq_cv(sim$x, sim$y[-1], threshold = 0.3), "y has length")
  expect_error(hq_cv(list(1), 1, threshold = 0.3), "x must be")
})

test_that("a formula cross-validates the same data, and its fits score data frames", {
  sim <- cv_data(seed = 14, p = 20)
  d <- data.frame(sim$x, Class = factor(c("ctrl", "case")[sim$y + 1], levels = c("ctrl", "case")))
  set.seed(2)
  by_x <- suppressWarnings(hq_cv(sim$x, d$Class, threshold = c(0.2, 0.3), folds = 3,
                                 alpha = small_alpha, threads = 1))
  set.seed(2)
  by_formula <- suppressWarnings(hq_cv(Class ~ ., data = d, threshold = c(0.2, 0.3),
                                       folds = 3, alpha = small_alpha, threads = 1))
  for (part in c("table", "best", "best_1se", "prob", "folds")) {
    expect_identical(unname(by_formula[[part]]), unname(by_x[[part]]), label = part)
  }
  expect_identical(by_formula$fit$state, by_x$fit$state)
  expect_identical(formula(by_formula$fit), Class ~ .)
  expect_identical(predict(by_formula, d[1:4, ], average = 1), predict(by_formula$fit, d[1:4, ]))
  # The averaged refits read the formula's columns too.
  expect_identical(unname(predict(by_formula, d[1:4, ])),
                   unname(predict(by_x, sim$x[1:4, ])))
  set.seed(2)
  minus <- suppressWarnings(hq_cv(Class ~ . - f1, data = d, threshold = 0.2, folds = 3,
                                  alpha = small_alpha, threads = 1))
  expect_false("f1" %in% minus$fit$feature_names)
})

test_that("predict, coef and summary read the refits at best and best_1se", {
  sim <- cv_data(seed = 15)
  set.seed(4)
  cv <- suppressWarnings(hq_cv(sim$x, sim$y, threshold = c(0.15, 0.25, 0.35, 0.45),
                               folds = 4, correction = "conditional", alpha = small_alpha,
                               threads = 1))
  new <- sim$x[1:5, ]
  expect_identical(predict(cv, new, average = 1), predict(cv$fit, new))
  expect_identical(predict(cv, new, s = "best_1se", type = "link"),
                   predict(cv$fit_1se, new, type = "link"))
  expect_identical(predict(cv, new, s = cv$best_1se), predict(cv$fit_1se, new))
  direct <- hq_fit(sim$x, sim$y, threshold = cv$best_1se, alpha = small_alpha, threads = 1,
                   theta_range = cv$table$theta_upper[cv$best_1se_row] * c(0, 1))
  expect_identical(cv$fit_1se$state, direct$state)
  expect_identical(coef(cv, average = 1), coef(cv$fit))
  expect_identical(coef(cv, s = "best_1se"), coef(cv$fit_1se))
  other <- setdiff(cv$table$threshold, c(cv$best, cv$best_1se))[1]
  expect_error(predict(cv, new, s = other),
               sprintf("s = %s: the cross-validation keeps the refits at its best threshold", other))
  expect_error(predict(cv, new, s = "worst"), "s must be \"best\" or \"best_1se\"")
  s <- summary(cv)
  expect_s3_class(s, "summary.hq_cv")
  out <- capture.output(print(s))
  expect_match(out, "Call: hq_cv(x = sim$x", fixed = TRUE, all = FALSE)
  expect_match(out, sprintf("best threshold %s: %d features kept", format(cv$best),
                            length(cv$fit$kept)), all = FALSE, fixed = TRUE)
  expect_identical(rownames(cv$table), sprintf("threshold=%s", c(0.15, 0.25, 0.35, 0.45)))
  one <- hq_cv(sim$x, sim$y, n_select = 5, folds = 3, correction = "marginal",
               alpha = small_alpha, threads = 1)
  expect_identical(rownames(one$table), "n_select=5")
})

test_that("the refit's call refits the cross-validated data where the user is, or says why not", {
  sim <- cv_data(seed = 16)
  data_env <- new.env()
  data_env$d <- sim
  set.seed(6)
  cv <- eval(quote(hq_cv(d$x, d$y, threshold = c(0.2, 0.3), folds = 3,
                         alpha = 10^seq(-1, 3, length.out = 10), threads = 1)), data_env)
  expect_identical(cv$fit$call[[1]], as.name("hq_fit"))
  expect_identical(cv$fit$call$x, quote(d$x))
  expect_null(cv$fit$call$folds)
  # Where the data are, update refits them at another setting.
  again <- eval(quote(update(cv$fit, threshold = cv$best_1se)),
                list2env(list(cv = cv), parent = data_env))
  expect_identical(again$state, cv$fit_1se$state)
  # Where they are not, it says so; where other data have their name, it
  # refuses the refit instead of fitting them.
  clean <- new.env(parent = globalenv())
  clean$cv <- cv
  expect_error(eval(quote(update(cv$fit, threshold = 0.3)), clean),
               "update could not refit hq_fit\\(x = d\\$x, y = d\\$y.*object 'd' not found")
  clean$d <- cv_data(seed = 17)
  expect_error(eval(quote(update(cv$fit, threshold = 0.3)), clean),
               "data with other counts of ones than the fit's")
})

test_that("the plots name their lines and take graphical arguments", {
  sim <- cv_data(seed = 18)
  set.seed(7)
  cv <- suppressWarnings(hq_cv(sim$x, sim$y, n_select = c(2, 8, 30), folds = 3,
                               alpha = small_alpha, threads = 1))
  drawn <- new.env()
  # What the plot hands to the graphics functions, recorded by tracers: the
  # formal arguments of legend and mtext, the graphical ones of points.
  seen <- list(legend = quote(mget(c("legend", "col"))), mtext = quote(mget("text")),
               points = quote(list(...)))
  for (name in names(seen)) {
    drawn[[name]] <- list()
    trace(name, where = asNamespace("graphics"), print = FALSE,
          tracer = bquote(assign(.(name), c(get(.(name), envir = .(drawn)), list(.(seen[[name]]))),
                                 envir = .(drawn))))
  }
  on.exit(for (name in c("legend", "points", "mtext")) {
    untrace(name, where = asNamespace("graphics"))
  }, add = TRUE)
  pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  plot(cv, col = "blue", xlab = "features selected")
  expect_true(graphics::par("xlog"))
  expect_identical(drawn$points[[1]]$col, "blue")
  key <- drawn$legend[[1]]$legend
  expect_identical(key[1], sprintf("best: n_select = %s", format(cv$best)))
  if (cv$best_1se != cv$best) {
    expect_identical(key[2], sprintf("sparsest within 1 se: %s", format(cv$best_1se)))
  }
  expect_true("features kept (mean over the folds)" %in%
                vapply(drawn$mtext, function(m) as.character(m$text)[1], ""))
  # With a calibration the model's own log-loss stands beside, in grey.
  expect_identical(drawn$points[[2]]$col, "grey60")
  expect_true("the model's own log-loss, before calibration" %in% key)
  # The settings predict averages are boxed, and the key says how many.
  n_avg <- length(cv$averaged$rows)
  if (n_avg > 1L) {
    expect_true(sprintf("the %d settings predict averages", n_avg) %in% key)
    boxes <- Filter(function(p) identical(p$col, "steelblue"), drawn$points)
    expect_length(boxes, 1L)
    expect_identical(boxes[[1]][[1]], cv$table$log_loss_calibrated[cv$averaged$rows])
  }
  n_loss <- length(drawn$points)
  plot(cv, type = "calibration", n_bin = 3, col = "darkgreen")
  expect_match(drawn$legend[[2]]$legend[1], "area by its size")
  expect_match(drawn$legend[[2]]$legend[2], "95% interval")
  expect_identical(drawn$points[[n_loss + 1L]]$col, "darkgreen")
})
