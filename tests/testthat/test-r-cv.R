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
  # The methods show the setting left out as such, and plot the others.
  expect_match(capture.output(print(summary(cv))), "^ +0.99 +NA +NA", all = FALSE)
  pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(cv), cv$table)
  expect_error(hq_cv(sim$x, sim$y, threshold = 0.99, folds = 3,
                     correction = "conditional", alpha = small_alpha, threads = 1),
               "no threshold of the grid could be fitted")
})

test_that("print and plot show the table and return it", {
  sim <- cv_data(seed = 12)
  cv <- hq_cv(sim$x, sim$y, threshold = c(0.2, 0.3), folds = 3, alpha = small_alpha,
              threads = 1)
  out <- capture.output(print(cv))
  expect_match(out, "Call: hq_cv(x = sim$x", fixed = TRUE, all = FALSE)
  expect_match(out, "3 stratified folds", all = FALSE)
  # The best and one-se rows, each with its threshold and mean number kept,
  # then one line on the path.
  for (mark in c("best", "1se")) {
    row <- cv[[if (mark == "best") "best_row" else "best_1se_row"]]
    line <- grep(paste0("^", mark, " "), out, value = TRUE)
    expect_length(line, 1L)
    expect_match(line, format(signif(cv$table$threshold[row], 4)), fixed = TRUE)
    expect_match(line, format(round(cv$table$n_kept[row], 1)), fixed = TRUE)
  }
  expect_match(out, "Path: 4 settings; thresholds from 0.2 to 0.3; theta range (0, 1); corrections conditional, none",
               fixed = TRUE, all = FALSE)
  expect_lt(length(out), 15L)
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
  # The refit's formula writes the dot out, as glm's does.
  expect_identical(attr(terms(formula(by_formula$fit)), "term.labels"), colnames(sim$x))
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
  # formal arguments of legend and mtext, x and the graphical ones of points.
  seen <- list(legend = quote(mget(c("legend", "col"))), mtext = quote(mget("text")),
               points = quote(c(list(x = x), list(...))))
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
  # One theta range: a line per correction, then the rings of the choices.
  expect_identical(key[1:2], c("correction conditional", "correction none"))
  expect_identical(key[3], sprintf("best (%s)", format(cv$best)))
  if (cv$best_1se != cv$best) {
    expect_identical(key[4], sprintf("1 se (%s)", format(cv$best_1se)))
  }
  # The points of a line stand at the mean numbers kept of its rows (moved
  # apart from the other line by a factor within 5%).
  rows <- which(cv$table$correction == "conditional")
  expect_equal(drawn$points[[1]]$x / cv$table$n_kept[rows], rep(1, length(rows)),
               tolerance = 0.05)
  # With a calibration the model's own log-loss stands beside, in grey.
  expect_identical(drawn$points[[2]]$col, "grey60")
  expect_identical(key[length(key)], "uncalibrated log-loss")
  # The settings predict averages are marked, and the key says how many.
  n_avg <- length(cv$averaged$rows)
  if (n_avg > 1L) {
    expect_true(sprintf("averaged by predict (%d settings)", n_avg) %in% key)
    marks <- Filter(function(p) identical(p$col, "steelblue"), drawn$points)
    expect_length(marks, n_avg)
    expect_setequal(vapply(marks, function(p) p[[2L]], 0),
                    cv$table$log_loss_calibrated[cv$averaged$rows])
  }
  n_loss <- length(drawn$points)
  plot(cv, type = "calibration", n_bin = 3, col = "darkgreen")
  expect_match(drawn$legend[[2]]$legend[1], "area by its size")
  expect_match(drawn$legend[[2]]$legend[2], "95% interval")
  expect_identical(drawn$points[[n_loss + 1L]]$col, "darkgreen")
})

test_that("summary holds the whole table in plain columns, no selection named one way", {
  sim <- cv_data(seed = 19)
  set.seed(8)
  ranges <- list(c(0, 1), c(0.1, 0.9))
  cv <- hq_cv(sim$x, sim$y, threshold = c(0, 0.2, 0.3), theta_range = ranges, folds = 3,
              alpha = small_alpha, threads = 1)
  s <- summary(cv)
  tab <- s$table
  expect_identical(names(tab), c("threshold", "correction", "theta_lower", "theta_upper",
                                 "n_kept", "log_loss", "log_loss_se", "log_loss_calibrated",
                                 "log_loss_calibrated_se", "error_rate", "error_rate_se",
                                 "auc", "calibration", "chosen"))
  expect_identical(rownames(tab), as.character(seq_len(nrow(cv$table))))
  # The rows run over the grid within each theta range; every row's range
  # is one of the ranges, in the order given.
  range_of <- match(paste(tab$theta_lower, tab$theta_upper),
                    vapply(ranges, paste, "", collapse = " "))
  expect_identical(range_of, rep(1:2, each = nrow(tab) / 2))
  expect_identical(tab$n_kept, colMeans(cv$n_kept))
  expect_identical(tab$log_loss_calibrated, cv$table$log_loss_calibrated)
  expect_identical(which(grepl("best", tab$chosen)), cv$best_row)
  expect_identical(which(grepl("1se", tab$chosen)), cv$best_1se_row)
  # Threshold 0 reads "no selection" in print, summary and the key of plot.
  printed <- c(capture.output(print(cv)), capture.output(print(s)))
  expect_false(any(grepl("none \\(no|threshold=|\\bnone\\s+none", printed)))
  # A block per theta range and correction, no selection among no correction.
  out <- capture.output(print(s))
  heads <- grep("^theta_range ", out, value = TRUE)
  expect_identical(heads, paste0("theta_range ", rep(c("(0, 1)", "(0.1, 0.9)"), each = 2),
                                 ", correction ", unique(tab$correction)))
  expect_match(out[match(heads[1], out) + 2], "^ +no selection ")
  expect_identical(sum(grepl("^ +no selection ", out)), 2L)
  expect_match(capture.output(print(cv)), "thresholds from 0.2 to 0.3 and no selection; theta ranges (0, 1), (0.1, 0.9)",
               fixed = TRUE, all = FALSE)
})

test_that("the fold fits' warnings are counted in one note that says what to change", {
  kind <- getFromNamespace("hq_warning_kind", "halvorquinte")
  note_of <- getFromNamespace("hq_cv_fold_note", "halvorquinte")
  warn_edges <- getFromNamespace("hq_warn_edges", "halvorquinte")
  alpha <- 10^(0:4)
  # The messages the fits give, from posteriors with mass at an end: the
  # lower end, the upper end where the likelihood is flat, the upper end it
  # still climbs towards (a rise of more than one per unit of log alpha).
  edge <- function(post) {
    got <- character(0)
    withCallingHandlers(warn_edges(alpha, post), warning = function(w) {
      got <<- c(got, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    got
  }
  msg <- c(lower = edge(c(0.9, 0.05, 0.03, 0.01, 0.01)),
           plateau = edge(c(0.1, 0.1, 0.2, 0.3, 0.3)),
           upper = edge(c(1e-5, 1e-4, 1e-3, 0.045, 0.954)),
           other = "f1 is identical to the class")
  expect_identical(kind(unname(msg)), names(msg))
  fold_fits <- function(...) matrix(c(..., rep(NA, 6 - length(c(...)))), 2, 3)
  cases <- list(
    list(fold_fits(), NA_character_, NULL, NULL),
    list(fold_fits(msg[["plateau"]], msg[["plateau"]]), NA_character_, FALSE,
         "^2 of 6 fold fits put more than 1% of the posterior mass of alpha on an end of its grid: 2 on the upper end \\(alpha = 10000\\), at settings whose kept features show no class difference"),
    list(fold_fits(msg[["plateau"]], msg[["lower"]]), c(msg[["plateau"]], NA), TRUE,
         "^2 of 6 fold fits and 1 of 2 refits on all cases put .*: 2 on the upper end .*; 1 on the lower end \\(alpha = 1\\) in 1 setting \\(the first: threshold 0.1\\): widen the grid downwards, e.g. alpha = 10\\^seq\\(-1, 4, length.out = 6\\)$"),
    # Fold fits fill the matrix by column: the third is the first of row 2.
    list(fold_fits(msg[["plateau"]], msg[["plateau"]], msg[["upper"]], msg[["upper"]], msg[["upper"]]),
         NA_character_, TRUE,
         "^5 of 6 fold fits put .*; 3 on the upper end \\(alpha = 10000\\) in 2 settings \\(the first: threshold 0.2\\) while the data still favour larger alpha: widen the grid upwards, e.g. alpha = 10\\^seq\\(0, 5, length.out = 6\\)$"),
    list(fold_fits(), msg[["other"]], TRUE,
         "^1 fit gave another warning, the first: f1 is identical to the class$"),
    # Row 1 selects without a correction, row 2 with one (its twin): the
    # lower end in row 1 is the bias of selection in a fold where row 2
    # stays off it (fold 2), not where row 2 reaches it too (fold 1), nor
    # in a row with no twin.
    list(fold_fits(msg[["lower"]], msg[["lower"]], msg[["lower"]]), NA_character_, TRUE,
         "^3 of 6 fold fits put .*: 1 on the lower end \\(alpha = 1\\), at settings that select features without a correction, .*; 2 on the lower end \\(alpha = 1\\) in 2 settings \\(the first: threshold 0.1\\): widen",
         c(2L, NA, NA)),
    list(fold_fits(msg[["lower"]]), NA_character_, FALSE,
         "selection makes the classes look more different", c(2L, NA, NA)),
    list(fold_fits(msg[["lower"]]), NA_character_, TRUE,
         "1 on the lower end \\(alpha = 1\\) in 1 setting \\(the first: threshold 0.1\\): widen",
         rep(NA_integer_, 3)))
  for (case in cases) {
    note <- note_of(case[[1]], alpha, case[[2]], paste("threshold", c(0.1, 0.2, 0.3)),
                    if (length(case) > 4L) case[[5]])
    if (is.null(case[[3]])) {
      expect_null(note)
    } else {
      expect_identical(note$act, case[[3]])
      expect_match(note$text, case[[4]])
    }
  }
  # In a cross-validation: noise features take alpha to the top of its grid
  # in the fold fits, and uncorrected selections of them to its bottom,
  # which the note counts without a warning, and print shows; classes far
  # apart on a grid that starts too high ask, once, for a wider one.
  run <- function(alpha_true, alpha) {
    set.seed(3)
    sim <- hq_simulate(n0 = 12, n1 = 12, p = 30, alpha = alpha_true)
    set.seed(1)
    hq_cv(sim$x, sim$y, threshold = c(0.2, 0.3), folds = 3, alpha = alpha, threads = 1)
  }
  expect_silent(cv <- run(1000, small_alpha))
  expect_match(cv$note, "fold fits .* on the upper end \\(alpha = 1000\\)")
  expect_match(capture.output(print(cv)), paste0("Note: ", cv$note), fixed = TRUE, all = FALSE)
  expect_silent(cv <- run(1000, 10^seq(1, 3, length.out = 5)))
  expect_match(cv$note, "on the lower end \\(alpha = 10\\), at settings that select features without a correction")
  seen <- character(0)
  withCallingHandlers(run(0.3, 10^seq(0, 3, length.out = 5)), warning = function(w) {
    seen <<- c(seen, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_length(seen, 1L)
  expect_match(seen, "(the first: threshold = 0.2, correction conditional): widen the grid downwards, e.g. alpha = 10^seq(-1, 3, length.out = 6)",
               fixed = TRUE)
})

test_that("a progress bar reports every training and fold, by default when interactive", {
  skip_if_not_installed("progressr")
  show <- getFromNamespace("hq_show_progress", "halvorquinte")
  expect_false(show(FALSE))
  old <- options(halvorquinte.progress = FALSE)
  expect_false(show(TRUE))
  options(halvorquinte.progress = NULL)
  expect_identical(show(TRUE), !isTRUE(progressr::handlers(global = NA)))
  options(old)
  # progressr reports outside interactive sessions only when enabled.
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  sim <- cv_data(seed = 20)
  updates <- 0L
  set.seed(2)
  cv <- withCallingHandlers(
    hq_cv(sim$x, sim$y, threshold = c(0.2, 0.3), folds = 3, theta_range = list(c(0, 1), c(0, 0.5)),
          alpha = small_alpha, threads = 1),
    progression = function(p) if (identical(p$type, "update")) updates <<- updates + 1L)
  # One training per pair of class sizes among the folds' training cases
  # (14 and 11 cases in 3 folds have several) and one task per fold, for
  # each theta range.
  groups <- getFromNamespace("hq_cv_size_groups", "halvorquinte")(sim$y, cv$folds, 3L)
  expect_gt(length(groups), 1L)
  expect_identical(updates, (length(groups) + 3L) * 2L)
  # The calibration of a fit: one step per fold.
  updates <- 0L
  withCallingHandlers(
    hq_fit(sim$x, sim$y, alpha = small_alpha, calibrate = "temperature", calibrate_folds = 4,
           threads = 1),
    progression = function(p) if (identical(p$type, "update")) updates <<- updates + 1L)
  expect_identical(updates, 4L)
  # Shown, the bar draws on its own and the value comes back.
  with_bar <- getFromNamespace("hq_with_progress", "halvorquinte")
  drawn <- capture.output(value <- with_bar(3, function(p) { for (i in 1:3) p(); 7 }, show = TRUE),
                          type = "message")
  expect_identical(value, 7)
  expect_match(paste(drawn, collapse = ""), "100%", fixed = TRUE)
})
