# Cross-validation of the selection threshold (or of the number of selected
# features) and of the theta range, with print and plot methods.
#
# The cases are split into stratified folds in the calling process, so that
# the split depends on the caller's random state only, whatever then runs the
# folds.  Every setting of fold k is what hq_fit on the fold's training
# cases and predict on its held-out cases give, derived from one training
# per theta range and class sizes of the training cases (R/cvpath.R).  No
# task draws random numbers, so the held-out results do not depend on where
# or in what order the tasks run: sequentially, through future.apply on the
# user's future::plan(), or on a cluster.
#
# The pieces: the folds and the grid of settings (R/cv-folds.R), the data
# and the fold tasks, each fold's path derived and scored by the compiled
# code (R/cvpath.R), the metrics (R/cv-metrics.R), and here the user's call,
# running the tasks and the choice of the setting.

# hq_fit of all cases at one setting (a threshold of 0: no selection) and
# theta range; the data are passed by name so that the call recorded in the
# fit stays short.
hq_cv_fit <- function(x, y, what, value, correction, theta_range, dots, threads = NULL) {
  setting <- if (what == "threshold" && value == 0) list() else {
    c(stats::setNames(list(value), what), list(correction = correction))
  }
  args <- c(list(quote(x), quote(y)), setting, list(theta_range = theta_range), dots,
            if (!is.null(threads)) list(threads = threads))
  do.call(hq_fit, args)
}

# The settings of hq_fit that ... may hold (missing is hq_cv's own argument,
# passed on to the refits).
hq_cv_fit_args <- c("alpha", "log_prior", "n_half", "order", "control", "threads",
                    "missing")

# The model settings from ..., checked and merged as hq_fit does it, before
# any fold runs; theta_range is hq_cv's own argument, not a setting of
# control.
hq_cv_settings <- function(dots, theta_range) {
  if (any(names(dots) %in% c("x", "y", "threshold", "n_select", "newdata"))) {
    hq_stop("... holds settings of hq_fit, not x, y, threshold or n_select")
  }
  extra <- setdiff(names(dots), hq_cv_fit_args)
  if (length(dots) > 0L && (is.null(names(dots)) || !all(nzchar(names(dots))))) {
    hq_stop("... must hold named settings of hq_fit (%s)",
            paste(hq_cv_fit_args, collapse = ", "))
  }
  if (length(extra) > 0L) {
    hq_stop("unknown argument%s: %s", if (length(extra) > 1L) "s" else "",
            paste(extra, collapse = ", "))
  }
  control <- hq_merge_control(dots$control, dots[intersect(names(dots), hq_control_names)])
  if (!is.null(dots$control) && "theta_range" %in% c(attr(dots$control, "given"),
                                                   if (!inherits(dots$control, "hq_control")) {
                                                     names(dots$control)
                                                   })) {
    hq_stop("theta_range is an argument of hq_cv (one range or a list of them), not a setting of control")
  }
  threads <- if (is.null(dots$threads)) hq_default_threads() else dots$threads
  settings <- hq_fit_settings(NULL, NULL, control, threads)
  settings$theta_range <- theta_range
  settings
}

# The corrections crossed with the grid: by default the conditional one and
# none, which the held-out log-loss then judges per setting.
hq_cv_corrections <- function(correction) {
  if (is.null(correction)) return(c("conditional", "none"))
  if (!is.character(correction) || length(correction) < 1L) hq_check_correction(correction)
  corrections <- vapply(correction, hq_check_correction, "", USE.NAMES = FALSE)
  if (anyDuplicated(corrections)) hq_stop("correction has a repeated value")
  corrections
}

# TRUE when future.apply runs the folds on a plan that is not sequential.
hq_cv_parallel <- function() {
  requireNamespace("future.apply", quietly = TRUE) &&
    (future::nbrOfWorkers() > 1L || !inherits(future::plan(), "sequential"))
}

# Stands in for a progressor when progressr is not installed (defined here,
# not in hq_cv, so that no copy of hq_cv's data travels with it to a worker).
hq_no_progress <- function(...) invisible(NULL)

# The tasks through future.apply when it is installed (the plan decides
# where they run), else one after the other, in two rounds: the trainings,
# one per theta range and class sizes of the folds' training cases (all
# folds have the same sizes when the classes divide evenly among them), and
# then per fold and theta range every setting of the grid, derived from
# its training and scored.
hq_cv_run <- function(job, n_fold, n_range) {
  run_all <- function(tasks, fun) {
    if (requireNamespace("future.apply", quietly = TRUE)) {
      future.apply::future_lapply(tasks, fun, job = job, future.seed = TRUE)
    } else {
      lapply(tasks, fun, job = job)
    }
  }
  n_group <- length(job$unions)
  trainings <- lapply(seq_len(n_group * n_range) - 1L, function(i) {
    list(group = i %/% n_range + 1L, range = i %% n_range + 1L)
  })
  job$bases <- run_all(trainings, hq_cv_train_task)
  hq_given_prefill(job, n_fold, n_range)
  tasks <- lapply(seq_len(n_fold * n_range) - 1L, function(i) {
    k <- i %/% n_range + 1L
    r <- i %% n_range + 1L
    list(fold = k, range = r, base = (job$group_of[k] - 1L) * n_range + r)
  })
  results <- run_all(tasks, function(task, job) {
    task$base <- job$bases[[task$base]]
    hq_cv_task(task, job)
  })
  list(tasks = lapply(tasks, function(t) c(t$fold, t$range)), results = results)
}

# A warning when the best setting is an end of a selection grid of three or
# more values past which the grid could go on: the largest threshold (the
# smallest n_select above 1), or the smallest threshold above 0 (the largest
# n_select below all features) when the grid has no step to no selection.
# The default path runs from one feature per fold to no selection, so it
# has no such end.
hq_cv_warn_edge <- function(grid, best, n_feature) {
  values <- grid$values
  chosen <- if (grid$what == "threshold") values[values > 0] else values
  if (isTRUE(grid$default) || length(chosen) < 3L ||
      (grid$what == "threshold" && best == 0)) {
    return(invisible(FALSE))
  }
  fewest <- if (grid$what == "threshold") max(chosen) else min(chosen)
  most <- if (grid$what == "threshold") min(chosen) else max(chosen)
  open_most <- if (grid$what == "threshold") !any(values == 0) else most < n_feature
  open_fewest <- grid$what == "threshold" || fewest > 1
  side <- if (best == fewest && open_fewest) {
    "fewest features kept; a grid that keeps fewer"
  } else if (best == most && open_most) {
    "most features kept; a grid that keeps more"
  } else return(invisible(FALSE))
  warning(sprintf("the best %s, %s, is the end of the grid with the %s may do better",
                  grid$what, format(best), side), call. = FALSE)
  invisible(TRUE)
}

# With missing = "fail", data with a missing value are refused as hq_fit
# refuses them, before any fold runs.
hq_refuse_missing <- function(x, cls, threads) {
  if (!anyNA(x)) return(invisible(x))
  if (is.data.frame(x)) x <- hq_frame01(x, "x")
  hq_training(x, cls, threads, missing = "fail")
  invisible(x)
}

hq_cv <- function(x, ...) UseMethod("hq_cv")

hq_cv.default <- function(x, y, threshold = NULL, n_select = NULL, theta_range = NULL,
                          folds = 10, correction = NULL,
                          calibrate = c("temperature", "platt", "none"),
                          missing = c("integrate", "fail"), ...) {
  call <- match.call()
  call[[1L]] <- as.name("hq_cv")
  dots <- c(list(...), list(missing = hq_check_missing(missing)))
  hq_cv_core(x, y, threshold, n_select, theta_range, folds, correction, calibrate,
             dots, call)
}

hq_cv.formula <- function(formula, data, subset, na.action, threshold = NULL,
                          n_select = NULL, theta_range = NULL, folds = 10,
                          correction = NULL,
                          calibrate = c("temperature", "platt", "none"),
                          missing = c("integrate", "fail"), ...) {
  call <- match.call()
  call[[1L]] <- as.name("hq_cv")
  dots <- list(...)
  hq_refuse_data_args(dots)
  dots$missing <- hq_check_missing(missing)
  frame <- hq_formula_data(match.call(expand.dots = FALSE), parent.frame(), dots$missing)
  cv <- hq_cv_core(frame$x, frame$y, threshold, n_select, theta_range, folds, correction,
                   calibrate, dots, call)
  cv$fit <- hq_fit_add_formula(cv$fit, frame)
  cv$fit_1se <- hq_fit_add_formula(cv$fit_1se, frame)
  cv
}

# The call that refits the data of the cross-validation at one setting and
# theta range: the user's own expressions for the data and the settings, so
# that update() evaluates it where the user is, on the data the user passed.
hq_cv_refit_call <- function(call, what, value, correction, theta_range) {
  call[[1L]] <- as.name("hq_fit")
  call$threshold <- NULL
  call$n_select <- NULL
  call$folds <- NULL
  call$calibrate <- NULL
  call$correction <- NULL
  if (!(what == "threshold" && value == 0)) {
    call[[what]] <- value
    call$correction <- correction
  }
  call$theta_range <- theta_range
  call
}

hq_cv_core <- function(x, y, threshold, n_select, theta_range, folds, correction,
                       calibrate, dots, call) {
  calibrate <- hq_check_calibrate(calibrate)
  corrections <- hq_cv_corrections(correction)
  if (is.null(x) || !(is.data.frame(x) || is.matrix(x) || hq_is_matrix_pkg(x))) {
    hq_stop("x must be a matrix, a data frame or a sparse matrix (cases in rows)")
  }
  classes <- hq_classes(y, nrow(x))
  if (min(classes$n0, classes$n1) < 2L) {
    hq_stop("y must have two classes with at least two cases each for cross-validation")
  }
  yf <- hq_class_factor(classes)
  cls <- classes$cls
  settings <- hq_cv_settings(dots, c(0, 1))
  threads <- dots$threads
  dots$threads <- NULL
  fold <- hq_cv_fold_ids(folds, cls)
  n_fold <- max(fold)
  if (identical(dots$missing, "fail")) hq_refuse_missing(x, cls, settings$threads)
  data <- hq_cv_data(x, cls)
  n_case <- length(cls)
  n1 <- sum(cls)
  abs_cor <- abs(hq_feature_correlation(data))
  ranges <- hq_cv_ranges(theta_range, data$count0, data$count1,
                         if (is.null(data$n0_feature)) n_case else {
                           data$n0_feature + data$n1_feature
                         })
  grid <- hq_cv_grid(threshold, n_select, data$n_feature, abs_cor,
                     function() hq_cv_fold_top(data, cls, fold, n_fold))
  grid$rows <- hq_grid_rows(grid, corrections)
  settings$threads <- if (hq_cv_parallel()) 1L else settings$threads

  n_grid <- nrow(grid$rows)
  n_range <- length(ranges)
  # The pairs each training of a group of folds of equal class sizes covers.
  groups <- hq_cv_size_groups(cls, fold, n_fold)
  group_of <- integer(n_fold)
  for (i in seq_along(groups)) group_of[groups[[i]]] <- i
  plan_of <- function(k) hq_path_plan(hq_cv_fold_counts(data, cls, fold, k), grid)
  unions <- lapply(groups, hq_path_union, plan_of = plan_of)
  progress <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = (length(groups) + n_fold) * n_range)
  } else {
    hq_no_progress
  }
  job <- list(data = data, cls = cls, fold = fold, grid = grid, ranges = ranges,
              settings = settings, unions = unname(unions), group_of = group_of,
              cache = new.env(parent = emptyenv()), progress = progress)
  run <- hq_cv_run(job, n_fold, n_range)

  # Held-out results of every case, in the order of the cases; a row of the
  # table (a column here) per theta range and setting, the ranges outside.
  n_row <- n_range * n_grid
  upper <- vapply(ranges, function(r) r[2L], double(1L))
  row_range <- rep(seq_len(n_range), each = n_grid)
  row_value <- rep(grid$values[grid$rows$value], times = n_range)
  row_correction <- rep(grid$rows$correction, times = n_range)
  labels <- paste0(format(row_value), "|", row_correction,
                   if (n_range > 1L) paste0("|", format(upper[row_range])) else "")
  prob <- link <- matrix(NA_real_, n_case, n_row, dimnames = list(rownames(x), labels))
  n_kept <- matrix(NA_integer_, n_fold, n_row)
  errors <- warned <- matrix(NA_character_, n_fold, n_row)
  for (i in seq_along(run$tasks)) {
    k <- run$tasks[[i]][[1L]]
    r <- run$tasks[[i]][[2L]]
    test <- which(fold == k)
    for (g in seq_len(n_grid)) {
      res <- run$results[[i]][[g]]
      j <- (r - 1L) * n_grid + g
      prob[test, j] <- res$prob
      link[test, j] <- res$link
      n_kept[k, j] <- res$n_kept
      errors[k, j] <- res$error
      warned[k, j] <- res$warning
    }
  }
  if (any(!is.na(warned))) {
    warning(sprintf("%d of %d fold fits gave a warning, the first: %s",
                    sum(!is.na(warned)), length(warned), warned[!is.na(warned)][1L]),
            call. = FALSE)
  }
  setting_name <- function(j) {
    sprintf("%s = %s, correction %s%s", grid$what, format(row_value[j]),
            row_correction[j],
            if (n_range > 1L) sprintf(", theta_range (%s, %s)",
                                      format(ranges[[row_range[j]]][1L]),
                                      format(upper[row_range[j]])) else "")
  }
  failed <- colSums(!is.na(errors)) > 0L
  if (all(failed)) {
    hq_stop("no %s of the grid could be fitted in every fold; in fold %d: %s",
            grid$what, which(!is.na(errors[, 1L]))[1L],
            errors[!is.na(errors[, 1L]), 1L][1L])
  }
  if (any(failed)) {
    first <- vapply(which(failed), function(j) {
      k <- which(!is.na(errors[, j]))[1L]
      sprintf("%s (fold %d: %s)", setting_name(j), k, errors[k, j])
    }, character(1L))
    warning(sprintf("%d of %d settings could not be fitted in every fold and are left out: %s",
                    sum(failed), n_row, paste(first, collapse = "; ")),
            call. = FALSE)
  }

  sign <- 2L * cls - 1L
  measures <- t(vapply(seq_len(n_row), function(j) {
    if (failed[j]) return(rep(NA_real_, 6L))
    loss <- hq_softplus(-sign * link[, j])
    wrong <- as.double((prob[, j] > 0.5) != (cls == 1L))
    c(hq_cv_mean_se(loss, fold, n_fold), hq_cv_mean_se(wrong, fold, n_fold),
      hq_auc(link[, j], cls), mean(n_kept[, j]))
  }, double(6L)))
  # The log-loss after calibration, each fold's cases mapped by the
  # calibration of the other folds' held-out log-odds (R/calibrate.R).
  calibrated <- t(vapply(seq_len(n_row), function(j) {
    if (failed[j] || calibrate == "none") return(rep(NA_real_, 2L))
    hq_cv_calibrated_loss(calibrate, link[, j], cls, fold, n_fold)
  }, double(2L)))
  table <- data.frame(row_value, row_correction, upper[row_range], measures[, 1L],
                      measures[, 2L], calibrated[, 1L], calibrated[, 2L], measures[, 3L],
                      measures[, 4L], measures[, 5L], measures[, 6L],
                      stringsAsFactors = FALSE)
  names(table) <- c(grid$what, "correction", "theta_upper", "log_loss", "log_loss_se",
                    "log_loss_calibrated", "log_loss_calibrated_se", "error_rate",
                    "error_rate_se", "auc", "n_kept")
  row_names <- function(digits) {
    paste0(grid$what, "=", format(row_value, trim = TRUE, digits = digits),
           if (length(corrections) > 1L) paste0(",correction=", row_correction) else "",
           if (n_range > 1L) {
             paste0(",theta_upper=", format(upper[row_range], trim = TRUE))
           } else "")
  }
  # Seven digits tell the settings apart unless two values agree that far.
  rownames(table) <- if (anyDuplicated(row_names(7L))) row_names(15L) else row_names(7L)

  # The settings are judged by the log-loss of the probabilities their refit
  # gives: after calibration when there is one, else the model's own.
  judged <- if (calibrate == "none") "log_loss" else "log_loss_calibrated"
  loss <- table[[judged]]
  loss_se <- table[[paste0(judged, "_se")]]
  best_row <- which.min(loss)
  # The sparsest setting within one standard error of the best: the largest
  # threshold (no selection, 0, the least sparse), or the smallest number of
  # selected features; of its theta ranges the one of smallest log-loss.
  within <- which(!is.na(loss) & loss <= loss[best_row] + loss_se[best_row])
  sparse_value <- if (grid$what == "threshold") max(row_value[within]) else {
    min(row_value[within])
  }
  candidates <- within[row_value[within] == sparse_value]
  sparse_row <- candidates[which.min(loss[candidates])]
  best <- row_value[best_row]
  hq_cv_warn_edge(grid, best, data$n_feature)

  # The refits carry the calibration of their setting's held-out log-odds,
  # and predict applies it.
  refit <- function(j) {
    f <- hq_cv_fit(x, yf, grid$what, row_value[j], row_correction[j],
                   ranges[[row_range[j]]], dots, threads)
    f$call <- hq_cv_refit_call(call, grid$what, row_value[j], row_correction[j],
                               ranges[[row_range[j]]])
    f$calibration <- hq_fit_calibration(calibrate, link[, j], cls, n_fold)
    f
  }
  fit <- refit(best_row)
  fit_1se <- if (sparse_row == best_row) fit else refit(sparse_row)
  calibration <- fit$calibration
  calibrated_loss <- if (is.null(calibration)) NULL else table$log_loss_calibrated[best_row]

  structure(list(call = call, what = grid$what, table = table,
                 best = best, best_1se = row_value[sparse_row],
                 best_row = best_row, best_1se_row = sparse_row,
                 correction = row_correction[best_row],
                 theta_range = ranges[[row_range[best_row]]], ranges = ranges,
                 calibration = calibration, log_loss_calibrated = calibrated_loss,
                 fit = fit, fit_1se = fit_1se, folds = fold, n_fold = n_fold,
                 prob = prob, link = link, y = yf, levels = levels(yf),
                 n_kept = n_kept),
            class = "hq_cv")
}

# The columns of the table as print and summary show them: the held-out
# log-loss after calibration beside the model's own when there is one.
hq_cv_shown <- function(tab, what, calibrated, digits, with_error_se) {
  setting <- tab[[1L]]
  if (what == "threshold") setting <- ifelse(setting == 0, "none", format(setting))
  cols <- list(setting, tab$correction, tab$theta_upper, signif(tab$log_loss, digits),
               signif(tab$log_loss_se, digits))
  heads <- c(what, "correction", "theta_upper", "log-loss", "se")
  if (calibrated) {
    cols <- c(cols, list(signif(tab$log_loss_calibrated, digits),
                         signif(tab$log_loss_calibrated_se, digits)))
    # Headings differ (the trailing spaces), so that print keeps them as they are.
    heads <- c(heads, "calibrated", "se ")
  }
  cols <- c(cols, list(signif(tab$error_rate, digits)))
  heads <- c(heads, "error")
  if (with_error_se) {
    cols <- c(cols, list(signif(tab$error_rate_se, digits)))
    heads <- c(heads, "se  ")
  }
  cols <- c(cols, list(signif(tab$auc, digits), signif(tab$n_kept, digits)))
  heads <- c(heads, "AUC", "kept")
  shown <- as.data.frame(cols, stringsAsFactors = FALSE, col.names = paste0("v", seq_along(cols)))
  names(shown) <- heads
  shown
}

# The marks of the best row and of the sparsest within one se.
hq_cv_marks <- function(n_row, best_row, best_1se_row) {
  mark <- rep("", n_row)
  mark[best_1se_row] <- "1se"
  mark[best_row] <- "best"
  mark
}

# What the settings were judged by, in words.
hq_cv_judged_text <- function(calibration) {
  if (is.null(calibration)) "the model's own held-out log-loss" else {
    sprintf("the held-out log-loss after calibration (%s), each fold's map fitted on the other folds",
            calibration$method)
  }
}

print.hq_cv <- function(x, digits = 4L, ...) {
  cat("Cross-validation of", x$what, "for two-class prediction from binary features\n")
  cat(sprintf("  %s (%d of class '%s', %d of class '%s') in %d stratified folds\n",
              hq_count(length(x$y), "case"), sum(x$y == x$levels[1L]), x$levels[1L],
              sum(x$y == x$levels[2L]), x$levels[2L], x$n_fold))
  cat(hq_format_missing(hq_fit_n_missing(x$fit), x$fit$n0, x$fit$n1, x$fit$n_feature))
  tab <- x$table
  calibrated <- !is.null(x$calibration)
  shown <- hq_cv_shown(tab, x$what, calibrated, digits, FALSE)
  shown[[" "]] <- hq_cv_marks(nrow(tab), x$best_row, x$best_1se_row)
  print(shown, row.names = FALSE)
  range_text <- function(r) sprintf("theta_range (%s, %s)", format(r[1L]), format(r[2L]))
  setting_text <- function(value) {
    if (x$what == "threshold" && value == 0) "no selection" else {
      sprintf("%s %s", x$what, format(value))
    }
  }
  loss_text <- if (calibrated) {
    sprintf("held-out log-loss %s after calibration, %s the model's own",
            format(signif(x$log_loss_calibrated, digits)),
            format(signif(tab$log_loss[x$best_row], digits)))
  } else {
    sprintf("held-out log-loss %s", format(signif(tab$log_loss[x$best_row], digits)))
  }
  cat(sprintf("  best %s%s at %s (%s); sparsest within one se: %s\n",
              setting_text(x$best),
              if (x$best == 0 && x$what == "threshold") "" else {
                sprintf(", correction %s", x$correction)
              }, range_text(x$theta_range), loss_text, setting_text(x$best_1se)))
  cat(sprintf("  settings judged by %s\n", hq_cv_judged_text(x$calibration)))
  cat(sprintf("  refitted on all cases at the best setting: %s\n",
              hq_count(length(x$fit$kept), "feature kept", "features kept")))
  if (calibrated) cat(sprintf("  %s\n", hq_format_calibration(x$calibration)))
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
                 best_row = object$best_row, best_1se_row = object$best_1se_row,
                 n_fold = object$n_fold, n_case = length(object$y),
                 class_sizes = stats::setNames(tabulate(as.integer(object$y), 2L),
                                               object$levels),
                 n_feature = object$fit$n_feature,
                 calibration = object$calibration,
                 calibration_1se = object$fit_1se$calibration,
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
  shown <- hq_cv_shown(tab, x$what, !is.null(x$calibration), digits, TRUE)
  shown[[1L]] <- tab[[1L]]
  shown[[" "]] <- hq_cv_marks(nrow(tab), x$best_row, x$best_1se_row)
  print(shown, row.names = FALSE)
  cat(sprintf("  settings judged by %s\n", hq_cv_judged_text(x$calibration)))
  cat(sprintf("  best %s %s: %s on all cases; sparsest within one se %s: %s\n",
              x$what, format(x$best), hq_count(x$kept[["best"]], "feature kept",
                                               "features kept"),
              format(x$best_1se), hq_count(x$kept[["best_1se"]], "feature kept",
                                           "features kept")))
  if (!is.null(x$calibration)) {
    words <- function(cal) sub("^calibration: ", "", hq_format_calibration(cal))
    cat(sprintf("  calibration of the best setting: %s\n", words(x$calibration)))
    if (x$best_1se_row != x$best_row) {
      cat(sprintf("  calibration of the sparsest within one se: %s\n",
                  words(x$calibration_1se)))
    }
  }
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
# the calibration of one setting's held-out probabilities): the log-loss the
# settings were judged by, after calibration when there is one, with the
# model's own beside it as open grey circles.  col, pch, cex and lty reach
# the points and bars; the other graphical arguments the frame.  An
# n_select grid is drawn on a logarithmic axis.
plot.hq_cv <- function(x, type = c("loss", "calibration"), setting = x$best,
                       n_bin = 10L, main = NULL, ...) {
  type <- match.arg(type)
  dots <- hq_split_dots(...)
  if (type == "calibration") return(invisible(hq_plot_calibration(x, setting, n_bin, main, dots)))
  tab <- x$table
  calibrated <- !is.null(x$calibration)
  judged <- if (calibrated) tab$log_loss_calibrated else tab$log_loss
  judged_se <- if (calibrated) tab$log_loss_calibrated_se else tab$log_loss_se
  ok <- !is.na(judged)
  s <- tab[[1L]][ok]
  m <- judged[ok]
  se <- judged_se[ok]
  own <- tab$log_loss[ok]
  log_x <- x$what == "n_select"
  if (is.null(main)) main <- sprintf("Cross-validated log-loss (%d folds)", x$n_fold)
  ylim <- range(m - se, m + se, if (calibrated) own)
  hq_draw(graphics::plot,
          list(x = s, y = m, ylim = ylim, type = "n", xlab = x$what,
               ylab = if (calibrated) "held-out log-loss after calibration" else {
                 "held-out log-loss"
               }, main = "", log = if (log_x) "x" else ""),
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
  if (calibrated) graphics::points(s, own, pch = 1, col = "grey60")
  graphics::abline(v = x$best, lty = 3)
  lines_key <- sprintf("best: %s = %s", x$what, format(x$best))
  if (x$best_1se != x$best) {
    graphics::abline(v = x$best_1se, lty = 2, col = "grey40")
    lines_key <- c(lines_key, sprintf("sparsest within 1 se: %s", format(x$best_1se)))
  }
  key_lty <- c(3, 2)[seq_along(lines_key)]
  key_col <- c("black", "grey40")[seq_along(lines_key)]
  key_pch <- rep(NA, length(lines_key))
  if (calibrated) {
    lines_key <- c(lines_key, "the model's own log-loss, before calibration")
    key_lty <- c(key_lty, NA)
    key_col <- c(key_col, "grey60")
    key_pch <- c(key_pch, 1)
  }
  graphics::legend("topright", bty = "n", cex = 0.8, lty = key_lty, pch = key_pch,
                   col = key_col, legend = lines_key)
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
# bar the exact binomial 95% interval of the frequency.  With a calibration
# the model's own probabilities (open grey circles) stand beside the
# calibrated ones (filled): those of the calibration of the setting's held-out
# log-odds, which at the best row is the one the refit carries.
hq_plot_calibration <- function(x, setting, n_bin, main, dots) {
  # Of the rows at the setting, the best row (or the one of smallest
  # log-loss, after calibration when there is one).
  rows <- which(x$table[[1L]] %in% setting)
  if (length(setting) != 1L || length(rows) == 0L) {
    hq_stop("setting must be one of the %s values of the grid", x$what)
  }
  judged <- if (is.null(x$calibration)) x$table$log_loss else x$table$log_loss_calibrated
  g <- if (x$best_row %in% rows) x$best_row else rows[which.min(judged[rows])]
  n_bin <- hq_whole(n_bin, "n_bin", 2, 1000)
  cls <- as.integer(x$y) - 1L
  cal <- hq_calibration_table(x$prob[, g], cls, n_bin)
  after <- NULL
  if (!is.null(x$calibration)) {
    map <- if (g == x$best_row) x$calibration else {
      hq_fit_calibration(x$calibration$method, x$link[, g], cls, x$n_fold)
    }
    prob_after <- stats::plogis(map$scale * x$link[, g] + map$shift)
    after <- hq_calibration_table(prob_after, cls, n_bin)
    attr(cal, "calibrated") <- after
  }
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
  largest <- max(cal$n, after$n)
  size <- function(n) 0.6 + 1.6 * sqrt(n / largest)
  point <- utils::modifyList(list(pch = 19, col = "black"), dots$line[c("pch", "col")])
  big <- if (is.null(after)) max(cal$n) else largest
  key <- c(sprintf("bin of cases; area by its size (largest: %s)", hq_count(big, "case")),
           "95% interval of the frequency (exact binomial)")
  key_pch <- c(point$pch, NA)
  key_lty <- c(NA, 1)
  key_col <- c(point$col, bar_col)
  if (!is.null(after)) {
    graphics::segments(after$predicted, after$lower, after$predicted, after$upper,
                       col = bar_col)
    hq_draw(graphics::points, list(x = after$predicted, y = after$observed,
                                   cex = size(after$n)), point)
    hq_draw(graphics::points, list(x = cal$predicted, y = cal$observed, cex = size(cal$n)),
            list(pch = 1, col = "grey40"))
    graphics::rug(prob_after, side = 1, col = "grey60")
    key <- c(sprintf("calibrated (%s) bin of cases; area by its size (largest: %s)",
                     x$calibration$method, hq_count(big, "case")),
             key[2L], "the model's own probabilities, binned")
    key_pch <- c(point$pch, NA, 1)
    key_lty <- c(NA, 1, NA)
    key_col <- c(point$col, bar_col, "grey40")
  } else {
    hq_draw(graphics::points, list(x = cal$predicted, y = cal$observed, cex = size(cal$n)),
            point)
    graphics::rug(x$prob[, g], side = 1, col = "grey60")
  }
  graphics::legend("topleft", bty = "n", cex = 0.8, pch = key_pch, lty = key_lty,
                   col = key_col, legend = key)
  cal
}
