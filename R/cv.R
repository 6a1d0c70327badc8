# Cross-validation of the selection threshold (or of the number of selected
# features) and of the theta range.
#
# The cases are split into stratified folds in the calling process, so that
# the split depends on the caller's random state only, whatever then runs the
# folds.  Every setting of fold k is what hq_fit on the fold's training
# cases and predict on its held-out cases give, derived from one training
# per theta range and class sizes of the training cases (R/cv-run.R).  No
# task draws random numbers, so the held-out results do not depend on where
# or in what order the tasks run: sequentially, through future.apply on the
# user's future::plan(), or on a cluster.
#
# The pieces: the folds and the grid of settings (R/cv-folds.R), the data
# and the fold tasks, each fold's path derived and scored by the compiled
# code (R/cv-run.R), the metrics (R/cv-metrics.R), and here the user's call,
# running the tasks and the choice of the setting.

# hq_fit of all cases at one setting (a threshold of 0: no selection) and
# theta range, its state from train (hq_run_train, or hq_cv_refit_train's
# derivation from a shared training).  The settings go through the frame of
# a call of hq_fit.default, as hq_fit(x, y, ...) reads them, and the call
# recorded is the caller's to set.
hq_cv_fit <- function(x, y, what, value, correction, theta_range, dots, threads = NULL,
                      train = hq_run_train) {
  setting <- if (what == "threshold" && value == 0) list() else {
    c(stats::setNames(list(value), what), list(correction = correction))
  }
  args <- c(setting, list(theta_range = theta_range), dots,
            if (!is.null(threads)) list(threads = threads))
  opts <- hq_fit_options(do.call(hq_fit_settings_frame, args))
  hq_fit_data(x, y, opts, NULL, y_name = "y", trainer = train)
}

# The refits share one training per theta range.  A state depends on the
# kept features only through their count pairs (with missing values, their
# observed class sizes too), and hq_derive_path gives from a training of a
# superset of pairs the state of a training on the kept ones, identical()
# to it (R/cv-run.R).  So the refits at the rows `rows` of theta range r
# are derived from one training of the pairs of the features kept at the
# lowest of their thresholds (all features when one of them selects
# none).  Returns per theta range the base of hq_path_train, or NULL where
# no refit runs.
hq_cv_refit_bases <- function(data, abs_cor, grid, settings, ranges, rows, row_value,
                              row_range) {
  lapply(seq_along(ranges), function(r) {
    at <- rows[row_range[rows] == r]
    if (length(at) == 0L) return(NULL)
    sel <- hq_path_selections(abs_cor, list(what = grid$what, values = unique(row_value[at])))
    ok <- vapply(sel, function(s) is.null(s$error), logical(1L))
    if (!any(ok)) return(NULL)
    super <- sort(unique(unlist(lapply(sel[ok], `[[`, "kept"))))
    plan <- list(counts = data, super = super)
    settings$theta_range <- ranges[[r]]
    base <- hq_path_train(hq_path_union(1L, function(k) plan), settings)
    if (is.na(base$error) && !isTRUE(base$each)) base else NULL
  })
}

# A train function for hq_fit_core that derives the state from the base of
# the refit's theta range; hq_run_train itself where no base has the
# refit's class sizes, grids and count pairs.
hq_cv_refit_train <- function(bases) {
  same <- c("alpha", "theta_range", "n_half", "order")
  function(n0, n1, count0, count1, log_prior, settings, n0_feature = NULL,
           n1_feature = NULL) {
    own <- function() {
      hq_run_train(n0, n1, count0, count1, log_prior, settings, n0_feature, n1_feature)
    }
    base <- NULL
    for (b in bases) {
      if (!is.null(b) && identical(b$settings[same], settings[same])) base <- b
    }
    if (is.null(base) || !identical(c(base$n0, base$n1), c(as.integer(n0), as.integer(n1))) ||
        (!is.null(n0_feature) && !base$sized)) {
      return(own())
    }
    kept <- list(count0 = count0, count1 = count1, n0 = n0, n1 = n1,
                 n0_feature = n0_feature, n1_feature = n1_feature)
    key <- if (base$sized) {
      hq_sized_key(kept, seq_along(count0))
    } else {
      hq_pair_key(count0, count1, n1)
    }
    pos <- match(key, base$keys)
    if (anyNA(pos)) return(own())
    const_sum <- hq_alpha_const_sum(settings$alpha, n0, n1, length(count0), n0_feature,
                                    n1_feature)
    derived <- hq_derive_states(base, pos, list(log_prior), const_sum)[[1L]]
    # With the terms of scoring that a training writes: the trained state.
    state <- .Call("hq_state_terms", derived, as.double(const_sum), PACKAGE = "halvorquinte")
    hq_check_engine_result(state$log_post, NULL, settings$alpha, settings$theta_range,
                           settings$n_half, settings$order, state$log_norm)
    state
  }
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
  if (length(extra) > 0L) hq_stop_unknown(extra)
  given <- dots[intersect(names(dots), hq_control_names)]
  control <- hq_merge_control(dots$control, given[!vapply(given, is.null, logical(1L))])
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

# The tasks through future.apply when it is installed (the plan decides
# where they run), else one after the other, in two rounds: the trainings,
# one per theta range and class sizes of the folds' training cases (all
# folds have the same sizes when the classes divide evenly among them), and
# then per fold and theta range every setting of the grid, derived from
# its training and scored.
hq_cv_run <- function(job, n_fold, n_range, needs = NULL) {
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
  hq_given_prefill(job, n_fold, n_range, needs)
  # The tasks' function below carries this frame to a worker; needs stays behind.
  needs <- NULL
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
                          calibrate = c("temperature", "platt", "none"), average = 10,
                          missing = c("integrate", "fail"), ...) {
  call <- match.call()
  call[[1L]] <- as.name("hq_cv")
  dots <- c(list(...), list(missing = hq_check_missing(missing)))
  hq_cv_core(x, y, threshold, n_select, theta_range, folds, correction, calibrate,
             dots, call, average)
}

hq_cv.formula <- function(formula, data, subset, na.action, threshold = NULL,
                          n_select = NULL, theta_range = NULL, folds = 10,
                          correction = NULL,
                          calibrate = c("temperature", "platt", "none"), average = 10,
                          missing = c("integrate", "fail"), ...) {
  call <- match.call()
  call[[1L]] <- as.name("hq_cv")
  dots <- list(...)
  hq_refuse_data_args(dots)
  dots$missing <- hq_check_missing(missing)
  frame <- hq_formula_data(match.call(expand.dots = FALSE), parent.frame(), dots$missing)
  cv <- hq_cv_core(frame$x, frame$y, threshold, n_select, theta_range, folds, correction,
                   calibrate, dots, call, average)
  cv$fit <- hq_fit_add_formula(cv$fit, frame)
  cv$fit_1se <- hq_fit_add_formula(cv$fit_1se, frame)
  cv$averaged$fits <- lapply(cv$averaged$fits, hq_fit_add_formula, frame = frame)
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
  call$average <- NULL
  call$correction <- NULL
  if (!(what == "threshold" && value == 0)) {
    call[[what]] <- value
    call$correction <- correction
  }
  call$theta_range <- theta_range
  call
}

hq_cv_core <- function(x, y, threshold, n_select, theta_range, folds, correction,
                       calibrate, dots, call, average = 1) {
  calibrate <- hq_check_cv_calibrate(calibrate)
  average <- hq_check_average(average)
  corrections <- hq_cv_corrections(correction)
  hq_check_cases_form(x, "x")
  hq_check_shape(x, "x")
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
  data <- hq_cv_held_counts(hq_cv_data(x, cls), cls, fold)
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
  # Each plan is read for its fold's pairs, and for what the conditional
  # correction of all the folds at once needs of it (hq_given_prefill).
  given_values <- hq_given_values_of(grid)
  needs <- vector("list", n_fold)
  plan_of <- function(k) {
    plan <- hq_path_plan(hq_cv_fold_counts(data, cls, fold, k), grid)
    needs[[k]] <<- hq_given_fold_needs(plan, given_values)
    plan
  }
  unions <- lapply(groups, hq_path_union, plan_of = plan_of)
  job <- list(data = data, cls = cls, fold = fold, grid = grid, ranges = ranges,
              settings = settings, unions = unname(unions), group_of = group_of,
              cache = new.env(parent = emptyenv()))
  # One step per training and per fold task (R/cv-report.R).
  run <- hq_with_progress((length(groups) + n_fold) * n_range, function(progress) {
    job$progress <- progress
    hq_cv_run(job, n_fold, n_range, needs)
  })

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

  # Per fitted row the mean and se of the log-loss and of the error rate
  # (all rows' cases at once, each fold's mean in case order), the AUC and
  # the mean number of features kept.
  sign <- 2L * cls - 1L
  fitted <- which(!failed)
  measures <- matrix(NA_real_, n_row, 6L)
  if (length(fitted) > 0L) {
    loss <- hq_softplus(-sign * link[, fitted, drop = FALSE])
    wrong <- (prob[, fitted, drop = FALSE] > 0.5) != (cls == 1L)
    storage.mode(wrong) <- "double"
    measures[fitted, ] <- cbind(
      hq_cv_mean_se_columns(loss, fold, n_fold), hq_cv_mean_se_columns(wrong, fold, n_fold),
      vapply(fitted, function(j) hq_auc(link[, j], cls), double(1L)),
      vapply(fitted, function(j) mean(n_kept[, j]), double(1L)))
  }
  # The log-loss after calibration, each fold's cases mapped by the
  # calibration of the other folds' held-out log-odds, the method of least
  # loss per setting (R/cv-average.R).
  cal <- hq_cv_row_calibrations(calibrate, link, measures[, 1:2, drop = FALSE], failed, cls,
                                fold, n_fold, settings$threads)
  table <- data.frame(row_value, row_correction, upper[row_range], measures[, 1L],
                      measures[, 2L], cal$mean, cal$se, measures[, 3L],
                      measures[, 4L], measures[, 5L], measures[, 6L], cal$method,
                      stringsAsFactors = FALSE)
  names(table) <- c(grid$what, "correction", "theta_upper", "log_loss", "log_loss_se",
                    "log_loss_calibrated", "log_loss_calibrated_se", "error_rate",
                    "error_rate_se", "auc", "n_kept", "calibration")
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
  judged <- if (identical(calibrate, "none")) "log_loss" else "log_loss_calibrated"
  loss <- table[[judged]]
  loss_se <- table[[paste0(judged, "_se")]]
  ranked <- hq_cv_rank_rows(loss, cal$constant)
  best_row <- ranked[1L]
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
  # Their first warnings go to the note of the fold fits (R/cv-report.R).
  refit_warned <- character(0)
  refit_rows <- integer(0)
  averaged_rows <- hq_cv_average_rows(ranked, average, loss, loss_se)
  train <- hq_cv_refit_train(hq_cv_refit_bases(
    data, abs_cor, grid, settings, ranges, unique(c(best_row, sparse_row, averaged_rows)),
    row_value, row_range))
  refit <- function(j) {
    held <- hq_first_warning(hq_cv_fit(x, yf, grid$what, row_value[j], row_correction[j],
                                       ranges[[row_range[j]]], dots, threads, train))
    refit_warned <<- c(refit_warned, held$warning)
    refit_rows <<- c(refit_rows, j)
    f <- held$value
    f$call <- hq_cv_refit_call(call, grid$what, row_value[j], row_correction[j],
                               ranges[[row_range[j]]])
    f$calibration <- cal$maps[[j]]
    f
  }
  fit <- refit(best_row)
  fit_1se <- if (sparse_row == best_row) fit else refit(sparse_row)
  averaged <- hq_cv_average_refits(averaged_rows, refit, best_row, fit)
  # The warnings of the fold fits and the refits, counted in one note;
  # each row that selects without a correction is held to its twin, the
  # first row of the same value and theta range with a correction.
  twin <- vapply(seq_len(n_row), function(j) {
    if (row_correction[j] != "none") return(NA_integer_)
    i <- which(row_value == row_value[j] & row_range == row_range[j] &
                 row_correction != "none")
    if (length(i) == 0L) NA_integer_ else i[1L]
  }, integer(1L))
  note <- hq_cv_raise_note(hq_cv_fold_note(warned, settings$alpha, refit_warned,
                                           vapply(seq_len(n_row), setting_name, ""), twin,
                                           refit_rows))
  calibration <- fit$calibration
  calibrated_loss <- if (identical(calibrate, "none")) NULL else {
    table$log_loss_calibrated[best_row]
  }

  structure(list(call = call, what = grid$what, table = table,
                 best = best, best_1se = row_value[sparse_row],
                 best_row = best_row, best_1se_row = sparse_row,
                 correction = row_correction[best_row],
                 theta_range = ranges[[row_range[best_row]]], ranges = ranges,
                 calibration = calibration, log_loss_calibrated = calibrated_loss,
                 calibrate = calibrate, averaged = averaged,
                 fit = fit, fit_1se = fit_1se, folds = fold, n_fold = n_fold,
                 prob = prob, link = link, y = yf, levels = levels(yf),
                 n_kept = n_kept, note = note$text),
            class = "hq_cv")
}
