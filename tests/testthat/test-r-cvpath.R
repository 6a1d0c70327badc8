# The path of a cross-validation fold: every setting and correction derived
# from one training, held identical() to a separate hq_fit of the fold's
# training cases followed by predict; the default grid of thresholds and theta ranges;
# the warning at an end of the grid.

path_alpha <- 10^seq(-1, 3, length.out = 8)

# Classes of unequal sizes, so that the folds' training cases fall into more
# than one pair of class sizes and the shared trainings are several.
path_data <- function(seed = 21, n0 = 13, n1 = 10, p = 50, alpha = 5,
                      theta_range = c(0, 1)) {
  set.seed(seed)
  hq_simulate(n0 = n0, n1 = n1, p = p, alpha = alpha, theta_range = theta_range)
}

# x with n of its values, drawn after set.seed(seed), missing.
with_missing <- function(x, seed, n) {
  set.seed(seed)
  x[sample.int(length(x), n)] <- NA
  x
}

# The held-out probabilities and log-odds of every fold from hq_fit at one
# setting and correction (threshold 0: no selection) and predict.
separate_scores <- function(x, y, folds, what, value, correction, theta_range, ...) {
  prob <- link <- double(length(y))
  for (k in sort(unique(folds))) {
    test <- which(folds == k)
    args <- list(x[-test, , drop = FALSE], y[-test], theta_range = theta_range,
                 alpha = path_alpha, n_half = 6, threads = 1, ...)
    if (!(what == "threshold" && value == 0)) {
      args[[what]] <- value
      args$correction <- correction
    }
    fit <- suppressWarnings(do.call(hq_fit, args))
    prob[test] <- predict(fit, x[test, , drop = FALSE], type = "prob")[, 2]
    link[test] <- predict(fit, x[test, , drop = FALSE], type = "link")
  }
  list(prob = prob, link = link)
}

test_that("every setting equals a separate fit of the fold and predict", {
  sim <- path_data()
  folds <- rep_len(1:4, length(sim$y))
  ranges <- list(c(0, 1), c(0.05, 0.6))
  grids <- list(threshold = c(0, 0.2, 0.35), n_select = c(4, 15, 30))
  corrections <- c("conditional", "marginal", "none")
  for (form in c("dense", "sparse")) {
    x <- if (form == "dense") sim$x else Matrix::Matrix(sim$x, sparse = TRUE)
    for (what in names(grids)) {
      args <- list(x, sim$y, theta_range = ranges, folds = folds, alpha = path_alpha,
                   n_half = 6, threads = 2, correction = corrections)
      args[[what]] <- grids[[what]]
      cv <- suppressWarnings(do.call(hq_cv, args))
      values <- grids[[what]]
      n_select_rows <- length(corrections) * sum(what != "threshold" | values > 0)
      expect_identical(nrow(cv$table),
                       length(ranges) * (n_select_rows + sum(what == "threshold" & values == 0)))
      expect_false(anyNA(cv$table$log_loss))
      for (j in seq_len(nrow(cv$table))) {
        upper <- cv$table$theta_upper[j]
        range <- ranges[[which(vapply(ranges, `[`, 1, 2L) == upper)]]
        direct <- separate_scores(sim$x, sim$y, folds, what, cv$table[[what]][j],
                                  cv$table$correction[j], range)
        label <- sprintf("%s %s = %s, %s, range %s", form, what, cv$table[[what]][j],
                         cv$table$correction[j], upper)
        expect_identical(unname(cv$prob[, j]), direct$prob, label = label)
        expect_identical(unname(cv$link[, j]), direct$link, label = label)
      }
    }
  }
})

test_that("a derived state is the state of a training on the kept features", {
  sim <- path_data(seed = 22, p = 40)
  ns <- asNamespace("halvorquinte")
  cls <- sim$y
  folds <- rep_len(1:3, length(cls))
  data <- ns$hq_cv_data(sim$x, cls)
  grid <- list(what = "threshold", values = c(0, 0.15, 0.3, 0.45))
  # Orders and ranges that move the grid's step (log_step) and its ends.
  for (case in list(list(order = 1, range = c(0, 1), correction = "conditional"),
                    list(order = 0, range = c(0.1, 0.9), correction = "marginal"),
                    list(order = 3, range = c(0, 0.3), correction = "conditional"))) {
    settings <- ns$hq_cv_settings(list(alpha = path_alpha, n_half = 5, order = case$order,
                                       threads = 1), case$range)
    settings$correction <- case$correction
    for (k in 1:3) {
      counts <- ns$hq_cv_fold_counts(data, cls, folds, k)
      path <- ns$hq_cv_path(counts, grid, settings)
      for (g in seq_along(grid$values)) {
        args <- list(sim$x[folds != k, ], cls[folds != k], alpha = path_alpha, n_half = 5,
                     order = case$order, theta_range = case$range, threads = 1)
        if (grid$values[g] > 0) {
          args$threshold <- grid$values[g]
          args$correction <- case$correction
        }
        fit <- tryCatch(suppressWarnings(do.call(hq_fit, args)),
                        error = function(e) conditionMessage(e))
        if (is.character(fit)) {
          expect_false(is.na(path[[g]]$error))
        } else {
          # The fields of the derived format; a training may add others.
          fields <- setdiff(names(path[[g]]$state), "engine")
          expect_identical(path[[g]]$state[fields], fit$state[fields],
                           label = sprintf("order %d fold %d threshold %s", case$order, k,
                                           grid$values[g]))
        }
      }
    }
  }
})

test_that("results do not depend on the threads of a sequential plan", {
  sim <- path_data(seed = 23)
  run <- function(threads) {
    set.seed(4)
    suppressWarnings(hq_cv(sim$x, sim$y, threshold = c(0.2, 0.3), folds = 3,
                           alpha = path_alpha, n_half = 6, threads = threads))
  }
  one <- run(1)
  three <- run(3)
  for (part in c("folds", "prob", "link", "table", "best_row")) {
    expect_identical(three[[part]], one[[part]])
  }
})

test_that("the default grid is a path of thresholds from the correlations", {
  ns <- asNamespace("halvorquinte")
  set.seed(5)
  abs_cor <- c(runif(300), rep(0, 20))
  thresholds <- ns$hq_cv_default_thresholds(abs_cor)
  expect_identical(thresholds[1L], 0)
  kept <- vapply(thresholds[-1L], function(t) sum(abs_cor >= t), double(1L))
  # From one feature to every feature of nonzero correlation, evenly in log
  # as whole numbers allow.
  expect_identical(rev(kept), c(1, 2, 3, 4, 7, 11, 17, 28, 45, 72, 116, 187, 300))
  # None above the largest threshold every fold reaches.
  top <- (thresholds[13] + thresholds[14]) / 2
  expect_identical(ns$hq_cv_default_thresholds(abs_cor, top), c(thresholds[1:13], top))
  expect_identical(ns$hq_cv_default_thresholds(abs_cor, 0), 0)
  # Few correlated features: down to one.
  expect_identical(ns$hq_cv_default_thresholds(c(0.5, 0.2, 0, 0)), c(0, 0.2, 0.5))
  expect_identical(ns$hq_cv_default_thresholds(c(0, 0)), 0)
  # Correlations equal but for their last bits are one threshold, the
  # smaller, that keeps both features.
  tie <- 0.3015113445777636
  expect_identical(ns$hq_cv_default_thresholds(c(0.5, tie, tie * (1 + 4e-16))), c(0, tie, 0.5))

  sim <- path_data(seed = 24, n0 = 15, n1 = 15, p = 80)
  set.seed(6)
  cv <- suppressWarnings(hq_cv(sim$x, sim$y, folds = 3, alpha = path_alpha, n_half = 6,
                               threads = 1))
  expect_identical(cv$what, "threshold")
  all_cor <- abs(ns$hq_correlation(colSums(sim$x[sim$y == 0, ]), colSums(sim$x[sim$y == 1, ]),
                                   15L, 15L))
  # The largest absolute correlation of each fold's training cases; the
  # path stops at the smallest of them, so every setting fits every fold.
  fold_top <- vapply(1:3, function(k) {
    train <- cv$folds != k
    max(abs(ns$hq_correlation(colSums(sim$x[train & sim$y == 0, ]),
                              colSums(sim$x[train & sim$y == 1, ]),
                              sum(train & sim$y == 0), sum(train & sim$y == 1))))
  }, double(1L))
  expect_identical(sort(unique(cv$table$threshold)),
                   ns$hq_cv_default_thresholds(all_cor, min(fold_top)))
  expect_false(anyNA(cv$table$log_loss))
  expect_true(all(cv$n_kept >= 1L))
  best <- cv$table[cv$best_row, ]
  expect_identical(best$threshold, cv$best)
  expect_identical(cv$theta_range[2L], best$theta_upper)
  expect_identical(cv$fit$theta_range, cv$theta_range)
  expect_identical(best$log_loss_calibrated, min(cv$table$log_loss_calibrated, na.rm = TRUE))
})

test_that("settings that agree to seven digits get row names of their own", {
  sim <- path_data(seed = 24, n0 = 15, n1 = 15, p = 80)
  set.seed(7)
  cv <- suppressWarnings(hq_cv(sim$x, sim$y, threshold = c(0.3, 0.3 + 1e-9), folds = 3,
                               alpha = path_alpha, n_half = 6, threads = 1,
                               calibrate = "none"))
  expect_false(anyDuplicated(rownames(cv$table)) > 0L)
  expect_identical(nrow(cv$table), 4L)
})

test_that("the theta ranges step down towards the features' frequencies", {
  ns <- asNamespace("halvorquinte")
  cases <- list(
    list(freq = c(rep(0.004, 95), rep(0.03, 4), 0.6),
         upper = c(1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01, 0.005)),
    list(freq = c(rep(0.03, 95), rep(0.6, 5)), upper = c(1, 0.5, 0.2, 0.1, 0.05)),
    list(freq = seq(0, 0.99, length.out = 100), upper = 1),
    list(freq = rep(0, 50), upper = c(1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002,
                                     0.001))
  )
  for (case in cases) {
    n <- 1000
    ranges <- ns$hq_cv_default_ranges(round(case$freq * n), integer(length(case$freq)), n)
    expect_identical(vapply(ranges, `[`, 1, 2L), case$upper)
    expect_true(all(vapply(ranges, `[`, 1, 1L) == 0))
  }
  # On sparse data the default cross-validation compares them.
  set.seed(7)
  sim <- hq_simulate(n0 = 14, n1 = 14, p = 120, alpha = 20, theta_range = c(0, 0.08))
  x <- Matrix::Matrix(sim$x, sparse = TRUE)
  set.seed(8)
  cv <- suppressWarnings(hq_cv(x, sim$y, folds = 3, alpha = path_alpha, n_half = 6,
                               threads = 1))
  freq <- colMeans(sim$x)
  expected <- vapply(ns$hq_cv_default_ranges(colSums(sim$x), integer(120), 28), `[`, 1, 2L)
  expect_gt(length(expected), 2L)
  expect_identical(unique(cv$table$theta_upper), expected)
  expect_true(all(expected > stats::quantile(freq, 0.9)))
  # No selection once per range, the other thresholds with and without the
  # conditional correction.
  n_threshold <- length(unique(cv$table$threshold))
  expect_identical(nrow(cv$table), length(expected) * (1L + 2L * (n_threshold - 1L)))
  expect_setequal(cv$table$correction, c("none", "conditional"))
  expect_identical(ncol(cv$prob), nrow(cv$table))
})

test_that("a best setting at an end of the grid is warned about", {
  ns <- asNamespace("halvorquinte")
  warn <- function(what, values, best, n_feature = 100) {
    w <- NULL
    withCallingHandlers(ns$hq_cv_warn_edge(list(what = what, values = values), best,
                                           n_feature),
                        warning = function(e) {
                          w <<- conditionMessage(e)
                          invokeRestart("muffleWarning")
                        })
    if (is.null(w)) "" else w
  }
  cases <- list(
    list("threshold", c(0, 0.1, 0.2, 0.3), 0.3, "fewest features"),
    list("threshold", c(0, 0.1, 0.2, 0.3), 0.1, ""),
    list("threshold", c(0, 0.1, 0.2, 0.3), 0, ""),
    list("threshold", c(0.1, 0.2, 0.3), 0.1, "most features"),
    list("threshold", c(0.1, 0.2, 0.3), 0.2, ""),
    list("threshold", c(0.1, 0.3), 0.3, ""),
    list("n_select", c(5, 10, 20), 5, "fewest features"),
    list("n_select", c(5, 10, 20), 20, "most features"),
    list("n_select", c(5, 10, 100), 100, "")
  )
  for (case in cases) {
    got <- warn(case[[1L]], case[[2L]], case[[3L]])
    label <- sprintf("%s %s at %s", case[[1L]], paste(case[[2L]], collapse = ","), case[[3L]])
    if (case[[4L]] == "") {
      expect_identical(got, "", label = label)
    } else {
      expect_match(got, case[[4L]], label = label)
    }
  }
  # Five features that separate the classes among many that do not: the
  # largest threshold wins, and hq_cv says the grid could go further.
  set.seed(9)
  y <- rep(0:1, each = 20)
  strong <- sapply(1:5, function(i) as.integer(xor(y == 1, runif(40) < 0.05)))
  x <- cbind(strong, matrix(as.integer(runif(40 * 200) < 0.5), 40, 200))
  set.seed(10)
  expect_warning(hq_cv(x, y, threshold = c(0.05, 0.2, 0.6), theta_range = c(0, 1),
                       folds = 4, alpha = path_alpha, n_half = 6, threads = 1),
                 "best threshold, 0.6, is the end of the grid with the fewest")
})

test_that("settings are checked before any fold runs", {
  sim <- path_data(seed = 25)
  cases <- list(
    list(args = list(alpha = -1), msg = "alpha"),
    list(args = list(n_half = 0), msg = "n_half"),
    list(args = list(threads = 0), msg = "threads"),
    list(args = list(shrink = 2), msg = "unknown argument: shrink"),
    list(args = list(theta_range = list(c(0, 1), c(0.5, 0.2))), msg = "theta_range"),
    list(args = list(theta_range = list(c(0, 0.5), c(0.1, 0.5))), msg = "upper ends"),
    list(args = list(threshold = c(0.2, -0.1)), msg = "threshold")
  )
  # A fold that starts stops the call: each refusal comes before it.
  trace("hq_cv_fold_counts", where = asNamespace("halvorquinte"), print = FALSE,
        tracer = quote(stop("a fold ran")))
  on.exit(untrace("hq_cv_fold_counts", where = asNamespace("halvorquinte")), add = TRUE)
  expect_error(hq_cv(sim$x, sim$y, folds = 3), "a fold ran")
  for (case in cases) {
    expect_error(do.call(hq_cv, c(list(sim$x, sim$y, folds = 3), case$args)), case$msg)
  }
})

test_that("one scoring of the whole path gives each setting's scores to the bit", {
  ns <- asNamespace("halvorquinte")
  sim <- path_data(seed = 24, p = 30)
  x <- sim$x
  test <- c(1:4, 14:17)
  # Held-out cases with missing values in kept and in left-out columns.
  x_na <- x[test, ]
  x_na[cbind(c(1, 2, 5, 8, 8), c(1, 3, 7, 2, 30))] <- NA
  settings <- ns$hq_cv_settings(list(alpha = path_alpha, n_half = 5, threads = 1), c(0, 1))
  settings$correction <- "conditional"
  data <- ns$hq_cv_data(x, sim$y)
  counts <- ns$hq_cv_fold_counts(data, sim$y, replace(integer(length(sim$y)), test, 1L), 1L)
  grid <- list(what = "threshold", values = c(0, 0.1, 0.3, 0.45))
  path <- Filter(function(pf) is.na(pf$error), ns$hq_cv_path(counts, grid, settings))
  # A state of a training beside the derived ones, over a few columns.
  fit <- suppressWarnings(hq_fit(x[-test, ], sim$y[-test], threshold = 0.3,
                                 alpha = path_alpha, n_half = 5, threads = 1))
  path[[length(path) + 1L]] <- list(state = fit$state, kept = fit$kept,
                                    log_post = fit$state$log_post)
  expect_gt(length(path), 3L)
  cases <- list(dense = x[test, ], double = x[test, ] * 1, with_na = x_na,
                sparse = Matrix::Matrix(x[test, ], sparse = TRUE),
                sparse_na = Matrix::Matrix(x_na, sparse = TRUE))
  for (name in names(cases)) {
    for (threads in c(1L, 3L)) {
      settings$threads <- threads
      all <- ns$hq_path_score_all(path, cases[[name]], settings)
      for (k in seq_along(path)) {
        one <- ns$hq_path_scores(path[[k]], cases[[name]], ncol(x), settings)
        label <- sprintf("%s, %d threads, setting %d", name, threads, k)
        expect_identical(all$prob1[, k], one$prob1, label = label)
        expect_identical(all$link[, k], one$link, label = label)
      }
    }
  }
})

test_that("held-out missing values are read from the checked data", {
  ns <- asNamespace("halvorquinte")
  sim <- path_data(seed = 26, n0 = 10, n1 = 8, p = 12)
  fold <- rep_len(1:3, length(sim$y))
  na_at <- function(rows) {
    x <- sim$x
    x[cbind(rows, c(2, 7, 12)[seq_along(rows)])] <- NA
    x
  }
  # NA nowhere, in held-out rows of folds 2 and 3 only, in a held-out row
  # of fold 1 too.
  cases <- list(none = sim$x, folds23 = na_at(c(2, 3, 5)), all_folds = na_at(c(2, 4, 6)))
  for (name in names(cases)) {
    for (sparse in c(FALSE, TRUE)) {
      x <- if (sparse) Matrix::Matrix(cases[[name]], sparse = TRUE) else cases[[name]]
      data <- ns$hq_cv_data(x, sim$y)
      for (k in 1:3) {
        held <- fold == k
        x_test <- data$x[held, , drop = FALSE]
        expect_identical(ns$hq_cv_test_missing(data, held, x_test),
                         ns$hq_check_binary(x_test, "newdata", 1L, "integrate") > 0,
                         label = sprintf("%s, sparse %s, fold %d", name, sparse, k))
      }
    }
  }
  # With missing values every setting still equals a separate fit and predict.
  x <- cases$all_folds
  for (form in c("dense", "sparse")) {
    xf <- if (form == "dense") x else Matrix::Matrix(x, sparse = TRUE)
    cv <- suppressWarnings(hq_cv(xf, sim$y, folds = fold, threshold = c(0, 0.3),
                                 correction = "marginal", alpha = path_alpha, n_half = 6,
                                 threads = 2))
    for (j in seq_len(nrow(cv$table))) {
      direct <- separate_scores(x, sim$y, fold, "threshold", cv$table$threshold[j],
                                cv$table$correction[j], c(0, 1))
      label <- sprintf("%s, threshold %s", form, cv$table$threshold[j])
      expect_identical(unname(cv$prob[, j]), direct$prob, label = label)
    }
  }
})

test_that("with missing values the conditional path equals a separate fit of each fold", {
  # Many observed sizes per fold, folds of several class sizes (13 and 10
  # cases), two theta ranges and three thresholds: the folds share one table
  # per threshold, range and pair of class sizes, each fold adding the sizes
  # and pooled counts that the earlier ones did not ask.
  sim <- path_data(seed = 27, p = 40)
  x <- with_missing(sim$x, 8, 120)
  fold <- rep_len(1:4, length(sim$y))
  ranges <- list(c(0, 1), c(0.05, 0.6))
  for (form in c("dense", "sparse")) {
    xf <- if (form == "dense") x else Matrix::Matrix(x, sparse = TRUE)
    cv <- suppressWarnings(hq_cv(xf, sim$y, folds = fold, threshold = c(0.15, 0.3, 0.45),
                                 theta_range = ranges, correction = "conditional",
                                 alpha = path_alpha, n_half = 6, threads = 2))
    expect_false(anyNA(cv$table$log_loss))
    for (j in seq_len(nrow(cv$table))) {
      upper <- cv$table$theta_upper[j]
      range <- ranges[[which(vapply(ranges, `[`, 1, 2L) == upper)]]
      direct <- separate_scores(x, sim$y, fold, "threshold", cv$table$threshold[j],
                                "conditional", range)
      label <- sprintf("%s, threshold %s, range %s", form, cv$table$threshold[j], upper)
      expect_identical(unname(cv$link[, j]), direct$link, label = label)
    }
  }
})

test_that("the sized path of each fold alone, on a shared cache, is each threshold's", {
  # Without the prefill each fold computes the entries its own cache lacks,
  # the later folds adding theirs to the tables of the earlier ones; every
  # correction equals the one-threshold computation on a cache of its own.
  ns <- asNamespace("halvorquinte")
  sim <- path_data(seed = 29, p = 40)
  x <- with_missing(sim$x, 10, 120)
  data <- ns$hq_cv_data(x, sim$y)
  fold <- rep_len(1:3, length(sim$y))
  settings <- ns$hq_cv_settings(list(alpha = path_alpha, n_half = 6L, threads = 1L), c(0, 1))
  shared <- new.env(parent = emptyenv())
  for (k in 1:3) {
    counts <- ns$hq_cv_fold_counts(data, sim$y, fold, k)
    abs_cor <- abs(ns$hq_feature_correlation(counts))
    selections <- lapply(c(0.1, 0.25, 0.4), function(t) {
      list(threshold = t, kept = which(abs_cor >= t))
    })
    got <- ns$hq_given_path(counts, selections, settings, shared)
    for (i in seq_along(selections)) {
      s <- selections[[i]]
      alone <- ns$hq_cached_given(counts, s$kept, function() {
        setdiff(seq_len(counts$n_feature), s$kept)
      }, s$threshold, settings, new.env(parent = emptyenv()))
      expect_identical(got[[i]], alone, label = sprintf("fold %d, threshold %g", k, s$threshold))
    }
  }
})

test_that("the sized path checks that its runs cover every left-out feature", {
  # The left-out runs at a threshold cover the features a selection at that
  # threshold leaves out; at a lower threshold some of them lie above it.
  ns <- asNamespace("halvorquinte")
  sim <- path_data(seed = 28, p = 40)
  x <- with_missing(sim$x, 9, 100)
  counts <- ns$hq_cv_fold_counts(ns$hq_cv_data(x, sim$y), sim$y, rep_len(1:4, 23L), 1L)
  abs_cor <- abs(ns$hq_feature_correlation(counts))
  features <- ns$hq_given_sized_features(counts)
  en <- ns$hq_given_entries(features, which(abs_cor >= 0.3))
  expect_gt(length(en$at), 0L)
  expect_true(ns$hq_given_sized_cover(en, 0.3, counts, new.env()))
  expect_error(ns$hq_given_sized_cover(en, 0.05, counts, new.env()),
               "do not cover a feature left out")
})

test_that("the groups of every threshold of a fold are those of each alone", {
  ns <- asNamespace("halvorquinte")
  sim <- path_data(seed = 25, n0 = 20, n1 = 16, p = 60)
  x <- with_missing(sim$x, 5, 150)
  fold <- rep_len(1:3, length(sim$y))
  for (data in list(ns$hq_cv_data(sim$x, sim$y), ns$hq_cv_data(x, sim$y))) {
    counts <- ns$hq_path_plan(ns$hq_cv_fold_counts(data, sim$y, fold, 2L),
                              list(what = "threshold", values = 0))$counts
    abs_cor <- abs(ns$hq_feature_correlation(counts))
    kept <- lapply(c(0.05, 0.2, 0.4, 2), function(t) which(abs_cor >= t))
    many <- ns$hq_given_groups_path(counts, kept)
    for (k in seq_along(kept)) {
      out <- setdiff(seq_len(counts$n_feature), kept[[k]])
      alone <- ns$hq_given_groups(counts, if (is.null(counts$n0_feature) &&
                                                !is.null(counts$pooled)) NULL else out,
                                  kept[[k]])
      expect_identical(many[[k]], alone)
    }
  }
})

test_that("the cached left-out splits of folds of other sizes are their own", {
  # Under bounds (6, 6) and (6, 7) the triples (size0, size1, e) = (2, 4, 5)
  # and (2, 1, 1) have the same key, and so do (6, 2, 3) and (5, 1, 1); a
  # cache shared by both folds must still give each its own runs, as
  # hq_out_splits does.
  ns <- asNamespace("halvorquinte")
  cases <- data.frame(e = c(5L, 1L, 3L, 1L), size0 = c(2L, 2L, 6L, 5L),
                      size1 = c(4L, 1L, 2L, 1L), n0 = 6L, n1 = c(6L, 7L, 6L, 7L))
  for (threshold in c(0.05, 0.3, 0.6)) {
    cache <- new.env(parent = emptyenv())
    for (i in seq_len(nrow(cases))) {
      cs <- cases[i, ]
      got <- ns$hq_cached_out_splits(cs$e, cs$size0, cs$size1, threshold, cs$n0, cs$n1, cache)
      expect_identical(got, ns$hq_out_splits(cs$e, cs$size0, cs$size1, threshold),
                       label = sprintf("case %d at threshold %g", i, threshold))
    }
  }
})

test_that("the cached left-out splits at several thresholds are each threshold's own", {
  # One bisection over the splits new at every threshold, some of them in
  # the cache already, under bounds whose keys fit a double and bounds whose
  # keys do not (no cache then).
  ns <- asNamespace("halvorquinte")
  set.seed(3)
  size0 <- sample(3:12, 40, TRUE)
  size1 <- sample(3:12, 40, TRUE)
  e <- vapply(size0 + size1, function(n) sample.int(n - 1L, 1L), 1L)
  thresholds <- c(0.05, 0.2, 0.35, 0.6, 0.9)
  for (bounds in list(c(12, 12), c(3e5, 3e5))) {
    cache <- new.env(parent = emptyenv())
    ns$hq_cached_out_splits(e[1:15], size0[1:15], size1[1:15], thresholds[2L], bounds[1L],
                            bounds[2L], cache)
    got <- ns$hq_cached_out_splits_at(e, size0, size1, thresholds, bounds[1L], bounds[2L],
                                      cache)
    again <- ns$hq_cached_out_splits_at(rev(e), rev(size0), rev(size1), thresholds[3:1],
                                        bounds[1L], bounds[2L], cache)
    for (t in seq_along(thresholds)) {
      label <- sprintf("bounds %g at threshold %g", bounds[1L], thresholds[t])
      expect_identical(got[[t]], ns$hq_out_splits(e, size0, size1, thresholds[t]), label = label)
    }
    for (t in 1:3) {
      expect_identical(again[[t]], ns$hq_out_splits(rev(e), rev(size0), rev(size1),
                                                    thresholds[4L - t]))
    }
  }
})

test_that("the conditional correction sums its terms in order, as the loop over them", {
  ns <- asNamespace("halvorquinte")
  # The sum term by term: over the groups, and within each over its pooled
  # counts, n_features times the column, added to 0.
  loop <- function(groups, values, n_alpha) {
    s <- rep(0, n_alpha)
    for (g in seq_along(groups)) {
      for (q in seq_along(groups[[g]]$n_features)) {
        s <- s + as.double(groups[[g]]$n_features[q]) * values[[g]][, q]
      }
    }
    s
  }
  set.seed(31)
  n_alpha <- 7L
  make <- function(n_pooled, special = numeric(0)) {
    groups <- lapply(n_pooled, function(m) list(n_features = sample.int(500L, m, TRUE)))
    values <- lapply(n_pooled, function(m) {
      v <- matrix(-rexp(n_alpha * m) * 10^runif(n_alpha * m, -8, 3), n_alpha)
      v[seq_along(special)] <- special
      v
    })
    list(groups = groups, values = values)
  }
  cases <- list(none = make(integer(0)), one = make(1L), sizes = make(c(3L, 1L, 40L, 9L)),
                special = make(c(2L, 5L), c(-Inf, NaN, NA, -0)))
  for (name in names(cases)) {
    case <- cases[[name]]
    expect_identical(ns$hq_given_sum(case$groups, case$values, n_alpha),
                     loop(case$groups, case$values, n_alpha), label = name)
  }
  # Columns picked from a table by number, in their order, repeats
  # included, sum as the same columns copied out of it.
  table <- do.call(cbind, cases$sizes$values)
  for (at in list(c(5L, 1L, 53L, 5L), integer(0), seq_len(ncol(table)))) {
    w <- as.double(sample.int(500L, length(at), TRUE))
    expect_identical(
      .Call("hq_weighted_column_sum", table, n_alpha, w, at, PACKAGE = "halvorquinte"),
      loop(list(list(n_features = w)), list(table[, at, drop = FALSE]), n_alpha))
  }
  for (at in list(0L, 54L, NA_integer_, c(1L, 2L))) {
    expect_error(.Call("hq_weighted_column_sum", table, n_alpha, 1, at,
                       PACKAGE = "halvorquinte"), "columns")
  }
})

# The path's scoring reads sparse held-out cases with the one check of
# compressed columns: a malformed matrix given to the entry directly is an
# error, never a read out of bounds.
test_that("the path's scoring refuses malformed sparse cases", {
  bad <- list(
    start = list(p = c(1L, 1L, 2L), i = 0L, x = NULL),
    decreasing = list(p = c(0L, 2L, 1L), i = c(0L, 1L), x = NULL),
    end = list(p = c(0L, 1L, 3L), i = c(0L, 1L), x = NULL),
    row_range = list(p = c(0L, 1L, 2L), i = c(0L, 3L), x = NULL),
    row_order = list(p = c(0L, 2L, 2L), i = c(1L, 0L), x = NULL),
    value = list(p = c(0L, 1L, 2L), i = c(0L, 1L), x = c(1, 2))
  )
  for (name in names(bad)) {
    m <- bad[[name]]
    expect_error(.Call("hq_score_path", list(), list(), NULL, 3L, m$p, m$i, m$x, TRUE, 1L,
                       PACKAGE = "halvorquinte"),
                 "not compressed 0/1 columns", label = name)
  }
  expect_error(.Call("hq_score_path", list(), list(), NULL, 3L, c(0L, 1L, 2L), c(0L, 1L),
                     NULL, TRUE, 1L, PACKAGE = "halvorquinte"), NA)
})

# A fold's derived posteriors are checked, and their ends of the alpha grid
# read, for all its rows at once: each column as the check and the warning
# of one posterior give them, on posteriors that pass, fail each check, sit
# on either end or both, or lie within rounding of the normalisation bound.
test_that("a fold's posteriors checked at once are each one's check and warnings", {
  ns <- asNamespace("halvorquinte")
  one_by_one <- function(log_post, settings, what) {
    first <- error <- rep(NA_character_, ncol(log_post))
    for (j in seq_len(ncol(log_post))) {
      tryCatch(withCallingHandlers({
        ns$hq_check_engine_result(log_post[, j], NULL, settings$alpha, settings$theta_range,
                                  settings$n_half, settings$order)
        ns$hq_warn_edges(settings$alpha, exp(log_post[, j]), settings$log_prior, what[j])
      }, warning = function(w) {
        if (is.na(first[j])) first[j] <<- conditionMessage(w)
        invokeRestart("muffleWarning")
      }), error = function(e) error[j] <<- conditionMessage(e))
    }
    list(error = error, warning = first)
  }
  normalise <- function(v) v - ns$hq_log_sum_exp(v)
  columns <- function(n) {
    set.seed(n)
    flat <- rep(-log(n), n)
    ramp <- normalise(seq(-30, 0, length.out = n))
    out <- list(flat = flat, low = rev(ramp), high = ramp,
                both = normalise(c(0, rep(-20, max(n - 2L, 0L)), 0)),
                plateau = normalise(c(rep(-20, max(n - 2L, 0L)), -0.05, 0)),
                random = normalise(rnorm(n, sd = 4)),
                spike = normalise(c(-Inf, 0, rep(-Inf, max(n - 2L, 0L)))),
                off_point = replace(flat, 2L, -Inf),
                nan_point = replace(flat, 2L, NaN), na_point = replace(flat, n, NA),
                inf_point = replace(flat, 1L, Inf), all_nan = rep(NaN, n),
                all_minus_inf = rep(-Inf, n), heavy = flat + 0.5, light = flat - 1e-3)
    # Sums just within and just beyond the bound of the check.
    for (d in c(0.5, 0.99, 1.01, 2)) out[[paste0("near", d)]] <- flat + d * 1e-8
    out[lengths(out) == n]
  }
  grids <- list(default = list(),
                short = list(alpha = c(0.5, 2, 9)),
                prior = list(alpha = 10^seq(-1, 3, length.out = 12),
                             log_prior = log(seq(1, 3, length.out = 12))),
                zero_top = list(alpha = c(0.5, 2, 9, 40), log_prior = c(0, 0, 0, -Inf)),
                single = list(alpha = 4))
  for (name in names(grids)) {
    settings <- ns$hq_cv_settings(c(grids[[name]], list(threads = 1)), c(0, 1))
    n <- length(settings$alpha)
    cols <- columns(n)
    log_post <- matrix(unlist(cols), n)
    what <- rep(c("posterior", "corrected posterior"), length.out = ncol(log_post))
    got <- ns$hq_path_checks(log_post, settings, what)
    want <- one_by_one(log_post, settings, what)
    for (j in seq_along(cols)) {
      label <- paste(name, names(cols)[j])
      expect_identical(got$error[j], want$error[j], label = label)
      expect_identical(got$warning[j], want$warning[j], label = label)
    }
    if (n > 1L) expect_true(any(!is.na(want$warning)) && any(!is.na(want$error)))
  }
})
