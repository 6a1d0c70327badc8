# Cross-validation of the selection threshold (or of the number of selected
# features), with print and plot methods.
#
# The cases are split into stratified folds in the calling process, so that
# the split depends on the caller's random state only, whatever then runs the
# folds.  Fold k's training cases are fitted with hq_fit at every setting of
# the grid and its held-out cases scored with predict, one task per fold and
# setting.  A fit draws no random numbers, so the held-out results do not
# depend on where or in what order the tasks run: sequentially, through
# future.apply on the user's future::plan(), or on a cluster.
#
# For held-out case i with class y_i and log-odds l_i = log P(class 1) -
# log P(class 0), the log-loss is -log P(y_i) = log(1 + exp(-s_i l_i)) with
# s_i = +1 for class 1 and -1 for class 0, computed from the log-odds so
# that it stays finite where a probability rounds to 0 or 1.  Per setting
# the log-loss and the error rate are averaged over all held-out cases; their
# standard errors come from the spread of the fold means, weighted by the
# fold sizes, over K - 1 (the convention of the cross-validation of penalised
# regressions).  The AUC is that of all held-out cases pooled, ranked by
# their log-odds (ties count one half).

# Fold of every case: within each class the cases are dealt to the folds in
# turn and then shuffled, class 1 continuing where class 0 stopped, so that
# every fold gets its share of each class and the fold sizes differ by at
# most one.
hq_cv_folds <- function(cls, n_fold) {
  fold <- integer(length(cls))
  start <- 0L
  for (class in c(0L, 1L)) {
    members <- which(cls == class)
    dealt <- (start + seq_along(members) - 1L) %% n_fold + 1L
    fold[members] <- dealt[sample.int(length(members))]
    start <- (start + length(members)) %% n_fold
  }
  fold
}

# folds: a number of folds, or the fold of every case (values 1..K).
hq_cv_fold_ids <- function(folds, cls) {
  n_case <- length(cls)
  if (length(folds) == 1L) {
    n_fold <- hq_whole(folds, "folds", 2, n_case)
    return(hq_cv_folds(cls, n_fold))
  }
  if (!is.numeric(folds) || length(folds) != n_case || anyNA(folds) ||
      any(folds != round(folds))) {
    hq_stop("folds must be a number of folds or a whole fold number for every case (%d)",
            n_case)
  }
  ids <- sort(unique(folds))
  if (length(ids) < 2L || !identical(as.double(ids), as.double(seq_along(ids)))) {
    hq_stop("folds must number the folds 1, 2, ..., K with K at least 2")
  }
  for (k in ids) {
    if (length(unique(cls[folds != k])) < 2L) {
      hq_stop("folds: the training cases of fold %d lack a class", k)
    }
  }
  as.integer(folds)
}

# The grid of settings: exactly one of threshold and n_select.
hq_cv_grid <- function(threshold, n_select, n_feature) {
  if (is.null(threshold) == is.null(n_select)) {
    hq_stop("give either threshold or n_select, not both and not neither")
  }
  if (!is.null(threshold)) {
    if (!is.numeric(threshold) || length(threshold) < 1L || anyNA(threshold) ||
        any(!is.finite(threshold)) || any(threshold <= 0)) {
      hq_stop("threshold must be a grid of positive finite numbers")
    }
    grid <- as.double(threshold)
    what <- "threshold"
  } else {
    if (!is.numeric(n_select) || length(n_select) < 1L || anyNA(n_select) ||
        any(n_select != round(n_select)) || any(n_select < 1) ||
        any(n_select > n_feature)) {
      hq_stop("n_select must be a grid of whole numbers from 1 to the number of features (%d)",
              n_feature)
    }
    grid <- as.double(n_select)
    what <- "n_select"
  }
  if (anyDuplicated(grid)) hq_stop("%s has a repeated value", what)
  list(what = what, values = sort(grid))
}

# log(1 + exp(z)) without overflow or loss of the small values.
hq_softplus <- function(z) pmax(z, 0) + log1p(exp(-abs(z)))

# Area under the ROC curve of scores against 0/1 classes (Mann-Whitney,
# ties one half).
hq_auc <- function(score, cls) {
  n1 <- sum(cls == 1L)
  n0 <- length(cls) - n1
  r <- rank(score, ties.method = "average")
  (sum(r[cls == 1L]) - n1 * (n1 + 1) / 2) / (as.double(n0) * n1)
}

# Fold-size weighted mean of per-case values and the standard error of the
# fold means.
hq_cv_mean_se <- function(values, fold, n_fold) {
  size <- tabulate(fold, nbins = n_fold)
  fold_mean <- vapply(seq_len(n_fold), function(k) mean(values[fold == k]),
                      double(1L))
  m <- sum(size * fold_mean) / sum(size)
  c(mean = m, se = sqrt(sum(size * (fold_mean - m)^2) / sum(size) / (n_fold - 1L)))
}

# hq_fit at one setting of the grid; the data are passed by name so that the
# call recorded in the fit stays short.
hq_cv_fit <- function(x, y, what, value, dots, threads = NULL) {
  args <- c(list(quote(x), quote(y)), stats::setNames(list(value), what), dots,
            if (!is.null(threads)) list(threads = threads))
  do.call(hq_fit, args)
}

# One fit of the cross-validation: the training cases of fold k at setting
# g of the grid, and the scores of the fold's held-out cases.  Returns their
# class-1 probabilities and log-odds, the number of kept features, and the
# error of a fit that failed and the first warning of one that warned (NA
# when there was none).
hq_cv_one_fit <- function(task, job) {
  k <- task[[1L]]
  g <- task[[2L]]
  train <- which(job$fold != k)
  test <- which(job$fold == k)
  out <- list(prob = rep(NA_real_, length(test)), link = rep(NA_real_, length(test)),
              n_kept = NA_integer_, error = NA_character_, warning = NA_character_)
  # A worker that receives a sparse matrix needs its class methods to subset it.
  if (isS4(job$x)) requireNamespace("Matrix", quietly = TRUE)
  x_test <- job$x[test, , drop = FALSE]
  # A warning of the fit (a posterior cut off by the alpha grid) is kept and
  # reported once for all fits by hq_cv.
  fit <- tryCatch(withCallingHandlers(
    hq_cv_fit(job$x[train, , drop = FALSE], job$y[train], job$grid$what,
              job$grid$values[g], job$dots, threads = 1L),
    warning = function(w) {
      if (is.na(out$warning)) out$warning <<- conditionMessage(w)
      invokeRestart("muffleWarning")
    }), error = function(e) conditionMessage(e))
  if (is.character(fit)) {
    out$error <- fit
  } else {
    out$prob <- stats::predict(fit, x_test, type = "prob", threads = 1L)[, 2L]
    out$link <- stats::predict(fit, x_test, type = "link", threads = 1L)
    out$n_kept <- length(fit$kept)
  }
  job$progress()
  out
}

# Stands in for a progressor when progressr is not installed (defined here,
# not in hq_cv, so that no copy of hq_cv's data travels with it to a worker).
hq_no_progress <- function(...) invisible(NULL)

# The fits of every fold at every setting through future.apply when it is
# installed (the plan decides where they run), else one after the other.
# The tasks go fold by fold, each fold through the whole grid, so that the
# contiguous chunks future.apply hands to its workers hold alike shares of
# the dearer settings (the small thresholds, that keep many features).
hq_cv_run <- function(job, n_fold, n_grid) {
  tasks <- lapply(seq_len(n_fold * n_grid) - 1L,
                  function(i) c(i %/% n_grid + 1L, i %% n_grid + 1L))
  results <- if (requireNamespace("future.apply", quietly = TRUE)) {
    future.apply::future_lapply(tasks, hq_cv_one_fit, job = job, future.seed = TRUE)
  } else {
    lapply(tasks, hq_cv_one_fit, job = job)
  }
  list(tasks = tasks, results = results)
}

hq_cv <- function(x, ...) UseMethod("hq_cv")

hq_cv.default <- function(x, y, threshold = NULL, n_select = NULL, folds = 10,
                          correction = c("conditional", "marginal", "none"), ...) {
  call <- match.call()
  call[[1L]] <- as.name("hq_cv")
  hq_cv_core(x, y, threshold, n_select, folds,
             c(list(correction = hq_check_correction(correction)), list(...)), call)
}

hq_cv.formula <- function(formula, data, subset, na.action, threshold = NULL,
                          n_select = NULL, folds = 10, ...) {
  call <- match.call()
  call[[1L]] <- as.name("hq_cv")
  frame <- hq_formula_data(match.call(expand.dots = FALSE), parent.frame())
  dots <- list(...)
  hq_refuse_data_args(dots)
  cv <- hq_cv_core(frame$x, frame$y, threshold, n_select, folds, dots, call)
  cv$fit <- hq_fit_add_formula(cv$fit, frame)
  cv$fit_1se <- hq_fit_add_formula(cv$fit_1se, frame)
  cv
}

# The call that refits the data of the cross-validation at one setting: the
# user's own expressions for the data and the settings, so that update()
# evaluates it where the user is, on the data the user passed.
hq_cv_refit_call <- function(call, what, value) {
  call[[1L]] <- as.name("hq_fit")
  call$threshold <- NULL
  call$n_select <- NULL
  call$folds <- NULL
  call[[what]] <- value
  call
}

hq_cv_core <- function(x, y, threshold, n_select, folds, dots, call) {
  if (is.null(x) || !(is.data.frame(x) || is.matrix(x) || hq_is_matrix_pkg(x))) {
    hq_stop("x must be a matrix, a data frame or a sparse matrix (cases in rows)")
  }
  classes <- hq_classes(y, nrow(x))
  if (min(classes$n0, classes$n1) < 2L) {
    hq_stop("y must have two classes with at least two cases each for cross-validation")
  }
  yf <- hq_class_factor(classes)
  cls <- classes$cls
  hq_cv_check_x(x, yf)
  grid <- hq_cv_grid(threshold, n_select, ncol(x))
  fold <- hq_cv_fold_ids(folds, cls)
  n_fold <- max(fold)
  if (any(names(dots) %in% c("x", "y", "threshold", "n_select", "newdata"))) {
    hq_stop("... holds settings of hq_fit, not x, y, threshold or n_select")
  }
  threads <- dots$threads
  dots$threads <- NULL

  n_grid <- length(grid$values)
  progress <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = n_fold * n_grid)
  } else {
    hq_no_progress
  }
  job <- list(x = x, y = yf, fold = fold, grid = grid, dots = dots,
              progress = progress)
  run <- hq_cv_run(job, n_fold, n_grid)

  # Held-out results of every case, in the order of the cases.
  n_case <- length(cls)
  prob <- link <- matrix(NA_real_, n_case, n_grid,
                         dimnames = list(rownames(x), format(grid$values)))
  n_kept <- matrix(NA_integer_, n_fold, n_grid)
  errors <- warned <- matrix(NA_character_, n_fold, n_grid)
  for (i in seq_along(run$tasks)) {
    k <- run$tasks[[i]][[1L]]
    g <- run$tasks[[i]][[2L]]
    res <- run$results[[i]]
    test <- which(fold == k)
    prob[test, g] <- res$prob
    link[test, g] <- res$link
    n_kept[k, g] <- res$n_kept
    errors[k, g] <- res$error
    warned[k, g] <- res$warning
  }
  if (any(!is.na(warned))) {
    warning(sprintf("%d of %d fold fits gave a warning, the first: %s",
                    sum(!is.na(warned)), length(warned), warned[!is.na(warned)][1L]),
            call. = FALSE)
  }
  failed <- colSums(!is.na(errors)) > 0L
  if (all(failed)) {
    hq_stop("no %s of the grid could be fitted in every fold; in fold %d: %s",
            grid$what, which(!is.na(errors[, 1L]))[1L],
            errors[!is.na(errors[, 1L]), 1L][1L])
  }
  if (any(failed)) {
    first <- vapply(which(failed), function(g) {
      k <- which(!is.na(errors[, g]))[1L]
      sprintf("%s = %s (fold %d: %s)", grid$what, format(grid$values[g]), k,
              errors[k, g])
    }, character(1L))
    warning(sprintf("%d of %d settings could not be fitted in every fold and are left out: %s",
                    sum(failed), n_grid, paste(first, collapse = "; ")),
            call. = FALSE)
  }

  sign <- 2L * cls - 1L
  measures <- t(vapply(seq_len(n_grid), function(g) {
    if (failed[g]) return(rep(NA_real_, 6L))
    loss <- hq_softplus(-sign * link[, g])
    wrong <- as.double((prob[, g] > 0.5) != (cls == 1L))
    c(hq_cv_mean_se(loss, fold, n_fold), hq_cv_mean_se(wrong, fold, n_fold),
      hq_auc(link[, g], cls), mean(n_kept[, g]))
  }, double(6L)))
  table <- data.frame(grid$values, measures[, 1L], measures[, 2L], measures[, 3L],
                      measures[, 4L], measures[, 5L], measures[, 6L])
  names(table) <- c(grid$what, "log_loss", "log_loss_se", "error_rate",
                    "error_rate_se", "auc", "n_kept")
  rownames(table) <- sprintf("%s=%s", grid$what, format(grid$values, trim = TRUE))

  best_row <- which.min(table$log_loss)
  # The sparsest setting within one standard error of the best: the largest
  # threshold, or the smallest number of selected features.
  within <- which(!is.na(table$log_loss) &
                  table$log_loss <= table$log_loss[best_row] + table$log_loss_se[best_row])
  sparse_row <- if (grid$what == "threshold") max(within) else min(within)
  best <- grid$values[best_row]

  best_1se <- grid$values[sparse_row]
  fit <- hq_cv_fit(x, yf, grid$what, best, dots, threads)
  fit$call <- hq_cv_refit_call(call, grid$what, best)
  fit_1se <- if (best_1se == best) fit else {
    f <- hq_cv_fit(x, yf, grid$what, best_1se, dots, threads)
    f$call <- hq_cv_refit_call(call, grid$what, best_1se)
    f
  }

  structure(list(call = call, what = grid$what, table = table,
                 best = best, best_1se = best_1se,
                 fit = fit, fit_1se = fit_1se, folds = fold, n_fold = n_fold,
                 prob = prob, link = link, y = yf, levels = levels(yf),
                 n_kept = n_kept),
            class = "hq_cv")
}

print.hq_cv <- function(x, digits = 4L, ...) {
  cat("Cross-validation of", x$what, "for two-class prediction from binary features\n")
  cat(sprintf("  %s (%d of class '%s', %d of class '%s') in %d stratified folds\n",
              hq_count(length(x$y), "case"), sum(x$y == x$levels[1L]), x$levels[1L],
              sum(x$y == x$levels[2L]), x$levels[2L], x$n_fold))
  tab <- x$table
  shown <- data.frame(tab[[1L]], signif(tab$log_loss, digits),
                      signif(tab$log_loss_se, digits), signif(tab$error_rate, digits),
                      signif(tab$auc, digits), signif(tab$n_kept, digits),
                      ifelse(tab[[1L]] == x$best, "best",
                             ifelse(tab[[1L]] == x$best_1se, "1se", "")))
  names(shown) <- c(x$what, "log-loss", "se", "error", "AUC", "kept", "")
  print(shown, row.names = FALSE)
  cat(sprintf("  best %s %s (held-out log-loss %s); sparsest within one se: %s\n",
              x$what, format(x$best),
              format(signif(tab$log_loss[tab[[1L]] == x$best], digits)),
              format(x$best_1se)))
  cat(sprintf("  refitted on all cases at %s = %s: %s\n", x$what,
              format(x$best), hq_count(length(x$fit$kept), "feature kept", "features kept")))
  invisible(x)
}

# The refit of the cross-validation at s: "best", "best_1se" or the value of
# one of them.
hq_cv_pick <- function(object, s) {
  if (is.character(s) && length(s) == 1L && !is.na(s)) {
    k <- pmatch(s, c("best", "best_1se"))
    if (is.na(k)) hq_stop("s must be \"best\" or \"best_1se\" (or the value of one of them)")
    return(if (k == 1L) object$fit else object$fit_1se)
  }
  if (is.numeric(s) && length(s) == 1L && !is.na(s)) {
    if (s == object$best) return(object$fit)
    if (s == object$best_1se) return(object$fit_1se)
    hq_stop(paste0("s = %s: the cross-validation keeps the refits at its best %s (%s) and ",
                   "the sparsest within one se (%s); for another %s refit with ",
                   "update(cv$fit, %s = %s)"),
            format(s), object$what, format(object$best), format(object$best_1se),
            object$what, object$what, format(s))
  }
  hq_stop("s must be \"best\" or \"best_1se\" (or the value of one of them)")
}

predict.hq_cv <- function(object, newdata, s = c("best", "best_1se"), ...) {
  if (identical(s, c("best", "best_1se"))) s <- "best"
  stats::predict(hq_cv_pick(object, s), newdata, ...)
}

coef.hq_cv <- function(object, s = c("best", "best_1se"), ...) {
  if (identical(s, c("best", "best_1se"))) s <- "best"
  stats::coef(hq_cv_pick(object, s), ...)
}

summary.hq_cv <- function(object, ...) {
  structure(list(call = object$call, what = object$what, table = object$table,
                 best = object$best, best_1se = object$best_1se,
                 n_fold = object$n_fold, n_case = length(object$y),
                 class_sizes = stats::setNames(tabulate(as.integer(object$y), 2L),
                                               object$levels),
                 n_feature = object$fit$n_feature,
                 kept = c(best = length(object$fit$kept),
                          best_1se = length(object$fit_1se$kept))),
            class = "summary.hq_cv")
}

print.summary.hq_cv <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Cross-validation of", x$what, "for two-class prediction from binary features\n")
  if (!is.null(x$call)) cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat(sprintf("  %s (%d of class '%s', %d of class '%s') in %d stratified folds; %s\n",
              hq_count(x$n_case, "case"), x$class_sizes[[1L]], names(x$class_sizes)[1L],
              x$class_sizes[[2L]], names(x$class_sizes)[2L], x$n_fold,
              hq_count(x$n_feature, "feature")))
  tab <- x$table
  shown <- data.frame(tab[[1L]], signif(tab$log_loss, digits), signif(tab$log_loss_se, digits),
                      signif(tab$error_rate, digits), signif(tab$error_rate_se, digits),
                      signif(tab$auc, digits), signif(tab$n_kept, digits),
                      ifelse(tab[[1L]] == x$best, "best",
                             ifelse(tab[[1L]] == x$best_1se, "1se", "")))
  names(shown) <- c(x$what, "log-loss", "se", "error", "se", "AUC", "kept", "")
  print(shown, row.names = FALSE)
  cat(sprintf("  best %s %s: %s on all cases; sparsest within one se %s: %s\n",
              x$what, format(x$best), hq_count(x$kept[["best"]], "feature kept",
                                               "features kept"),
              format(x$best_1se), hq_count(x$kept[["best_1se"]], "feature kept",
                                           "features kept")))
  invisible(x)
}

# Observed frequency of class 1 among held-out cases grouped by their
# predicted probability, in n_bin bins of equal width.
hq_calibration_table <- function(prob, cls, n_bin) {
  bin <- pmin(floor(prob * n_bin), n_bin - 1L) + 1L
  rows <- lapply(sort(unique(bin)), function(b) {
    in_bin <- bin == b
    n <- sum(in_bin)
    ones <- sum(cls[in_bin] == 1L)
    ci <- if (n > 0L) stats::binom.test(ones, n)$conf.int else c(NA, NA)
    data.frame(bin = b, n = n, predicted = mean(prob[in_bin]),
               observed = ones / n, lower = ci[1L], upper = ci[2L])
  })
  do.call(rbind, rows)
}

# The cross-validated log-loss of each setting with one standard error (or
# the calibration of one setting's held-out probabilities).  col, pch, cex
# and lty reach the points and bars; the other graphical arguments the
# frame.  An n_select grid is drawn on a logarithmic axis.
plot.hq_cv <- function(x, type = c("loss", "calibration"), setting = x$best,
                       n_bin = 10L, main = NULL, ...) {
  type <- match.arg(type)
  dots <- hq_split_dots(...)
  if (type == "calibration") return(invisible(hq_plot_calibration(x, setting, n_bin, main, dots)))
  tab <- x$table
  ok <- !is.na(tab$log_loss)
  s <- tab[[1L]][ok]
  m <- tab$log_loss[ok]
  se <- tab$log_loss_se[ok]
  log_x <- x$what == "n_select"
  if (is.null(main)) main <- sprintf("Cross-validated log-loss (%d folds)", x$n_fold)
  hq_draw(graphics::plot,
          list(x = s, y = m, ylim = range(m - se, m + se), type = "n", xlab = x$what,
               ylab = "held-out log-loss", main = "", log = if (log_x) "x" else ""),
          dots$frame)
  graphics::title(main = main, line = 3)
  point <- utils::modifyList(list(pch = 20, col = "firebrick", cex = 1), dots$line)
  bar_col <- if (is.null(dots$line$col)) "grey50" else dots$line$col
  graphics::segments(s, m - se, s, m + se, col = bar_col)
  # Caps of equal width on the axis as drawn.
  half <- 0.01 * diff(range(if (log_x) log(s) else s))
  lo <- if (log_x) s * exp(-half) else s - half
  hi <- if (log_x) s * exp(half) else s + half
  graphics::segments(lo, m - se, hi, m - se, col = bar_col)
  graphics::segments(lo, m + se, hi, m + se, col = bar_col)
  hq_draw(graphics::points, list(x = s, y = m), point[c("pch", "col", "cex")])
  graphics::abline(v = x$best, lty = 3)
  lines_key <- sprintf("best: %s = %s", x$what, format(x$best))
  if (x$best_1se != x$best) {
    graphics::abline(v = x$best_1se, lty = 2, col = "grey40")
    lines_key <- c(lines_key, sprintf("sparsest within 1 se: %s", format(x$best_1se)))
  }
  graphics::legend("topright", bty = "n", cex = 0.8, lty = c(3, 2)[seq_along(lines_key)],
                   col = c("black", "grey40")[seq_along(lines_key)], legend = lines_key)
  # Mean number of kept features over the folds along the top, as in the
  # plots of penalised regression paths.
  graphics::axis(3, at = s, labels = format(round(tab$n_kept[ok])), tick = FALSE,
                 line = -0.6, cex.axis = 0.7)
  graphics::mtext("features kept (mean over the folds)", side = 3, line = 1.3, cex = 0.7)
  invisible(tab)
}

# Held-out probabilities of one setting in n_bin bins of equal width: the
# observed frequency of class 1 in each bin against the bin's mean
# probability, the point's area growing with the bin's number of cases, the
# bar the exact binomial 95% interval of the frequency.
hq_plot_calibration <- function(x, setting, n_bin, main, dots) {
  g <- match(setting, x$table[[1L]])
  if (is.na(g)) hq_stop("setting must be one of the %s values of the grid", x$what)
  n_bin <- hq_whole(n_bin, "n_bin", 2, 1000)
  cal <- hq_calibration_table(x$prob[, g], as.integer(x$y) - 1L, n_bin)
  if (is.null(main)) {
    main <- sprintf("Calibration of held-out probabilities (%s = %s)", x$what,
                    format(setting))
  }
  hq_draw(graphics::plot,
          list(x = c(0, 1), y = c(0, 1), type = "n", xlab = "predicted probability of class 1",
               ylab = "observed frequency of class 1", main = main), dots$frame)
  graphics::abline(0, 1, lty = 3, col = "grey40")
  bar_col <- if (is.null(dots$line$col)) "grey50" else dots$line$col
  graphics::segments(cal$predicted, cal$lower, cal$predicted, cal$upper, col = bar_col)
  size <- 0.6 + 1.6 * sqrt(cal$n / max(cal$n))
  point <- utils::modifyList(list(pch = 19, col = "black"), dots$line[c("pch", "col")])
  hq_draw(graphics::points, list(x = cal$predicted, y = cal$observed, cex = size), point)
  graphics::rug(x$prob[, g], side = 1, col = "grey60")
  big <- which.max(cal$n)
  graphics::legend("topleft", bty = "n", cex = 0.8, pch = c(point$pch, NA), lty = c(NA, 1),
                   col = c(point$col, bar_col),
                   legend = c(sprintf("bin of cases; area by its size (largest: %s)",
                                      hq_count(cal$n[big], "case")),
                              "95% interval of the frequency (exact binomial)"))
  cal
}
