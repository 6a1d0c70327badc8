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
# For held-out case i with class y_i and log-odds l_i = log P(class 1) -
# log P(class 0), the log-loss is -log P(y_i) = log(1 + exp(-s_i l_i)) with
# s_i = +1 for class 1 and -1 for class 0, computed from the log-odds so
# that it stays finite where a probability rounds to 0 or 1.  Per setting
# the log-loss and the error rate are averaged over all held-out cases; their
# standard errors come from the spread of the fold means, weighted by the
# fold sizes, over K - 1 (the convention of the cross-validation of penalised
# regressions).  The AUC is that of all held-out cases pooled, ranked by
# their log-odds (ties count one half).

# A class vector as a factor of exactly two levels, class 1 the second: the
# levels of a factor (unused ones dropped), FALSE/TRUE, 0/1 or the sorted
# values of a character vector.
hq_cv_classes <- function(y, n_case) {
  if (is.null(y) || !is.atomic(y) || !is.null(dim(y))) {
    hq_stop("y must be a vector (factor, character, logical or 0/1)")
  }
  if (length(y) != n_case) {
    hq_stop("y has length %d but x has %d rows", length(y), n_case)
  }
  if (anyNA(y)) hq_stop("y has NA at case %d", which(is.na(y))[1L])
  f <- if (is.factor(y)) {
    droplevels(y)
  } else if (is.logical(y)) {
    factor(y, levels = c(FALSE, TRUE))
  } else if (is.numeric(y)) {
    other <- which(y != 0 & y != 1)
    if (length(other) > 0L) {
      hq_stop("y must have two classes coded 0 and 1; y[%d] is %s",
              other[1L], format(y[other[1L]]))
    }
    factor(y, levels = c(0, 1))
  } else if (is.character(y)) {
    factor(y)
  } else {
    hq_stop("y must be a factor, character, logical or 0/1 vector; it is of type %s",
            typeof(y))
  }
  counts <- tabulate(as.integer(f), nbins = nlevels(f))
  if (nlevels(f) != 2L || any(counts < 2L)) {
    hq_stop("y must have two classes with at least two cases each for cross-validation")
  }
  f
}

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

# The grid of settings: at most one of threshold and n_select; neither
# gives the default path of thresholds from the correlations abs_cor of all
# cases.  A threshold of 0 stands for no selection.
hq_cv_grid <- function(threshold, n_select, n_feature, abs_cor) {
  if (!is.null(threshold) && !is.null(n_select)) {
    hq_stop("give either threshold or n_select, not both")
  }
  if (is.null(threshold) && is.null(n_select)) {
    return(list(what = "threshold", values = hq_cv_default_thresholds(abs_cor),
                default = TRUE))
  }
  if (!is.null(threshold)) {
    if (!is.numeric(threshold) || length(threshold) < 1L || anyNA(threshold) ||
        any(!is.finite(threshold)) || any(threshold < 0)) {
      hq_stop("threshold must be a grid of finite numbers, positive or 0 for no selection")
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
  list(what = what, values = sort(grid), default = FALSE)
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

# hq_fit of all cases at one setting (a threshold of 0: no selection) and
# theta range; the data are passed by name so that the call recorded in the
# fit stays short.
hq_cv_fit <- function(x, y, what, value, theta_range, dots, threads = NULL) {
  setting <- if (what == "threshold" && value == 0) list() else {
    stats::setNames(list(value), what)
  }
  args <- c(list(quote(x), quote(y)), setting, list(theta_range = theta_range), dots,
            if (!is.null(threads)) list(threads = threads))
  do.call(hq_fit, args)
}

# The settings of hq_fit that ... may hold.
hq_cv_fit_args <- c("alpha", "log_prior", "n_half", "order", "threads")

# The model settings from ..., checked as hq_fit checks them and with its
# defaults, before any fold runs.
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
  defaults <- formals(hq_fit.default)
  given <- function(name, env = list()) {
    if (!is.null(dots[[name]])) dots[[name]] else eval(defaults[[name]], env)
  }
  alpha <- given("alpha")
  hq_fit_settings(NULL, NULL, alpha, given("log_prior", list(alpha = alpha)),
                  theta_range, given("n_half"), given("order"), given("threads"))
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
# more values past which the grid could go on: the largest threshold (the smallest n_select), or the
# smallest threshold above 0 (the largest n_select below all features) when
# the grid has no step to no selection.
hq_cv_warn_edge <- function(grid, best, n_feature) {
  values <- grid$values
  chosen <- if (grid$what == "threshold") values[values > 0] else values
  if (length(chosen) < 3L || (grid$what == "threshold" && best == 0)) {
    return(invisible(FALSE))
  }
  fewest <- if (grid$what == "threshold") max(chosen) else min(chosen)
  most <- if (grid$what == "threshold") min(chosen) else max(chosen)
  open_most <- if (grid$what == "threshold") !any(values == 0) else most < n_feature
  side <- if (best == fewest) {
    "fewest features kept; a grid that keeps fewer"
  } else if (best == most && open_most) {
    "most features kept; a grid that keeps more"
  } else return(invisible(FALSE))
  warning(sprintf("the best %s, %s, is the end of the grid with the %s may do better",
                  grid$what, format(best), side), call. = FALSE)
  invisible(TRUE)
}

hq_cv <- function(x, y, threshold = NULL, n_select = NULL, theta_range = NULL,
                  folds = 10, calibrate = c("temperature", "platt", "none"), ...) {
  call <- match.call()
  calibrate <- hq_check_calibrate(calibrate)
  if (is.null(x) || !(is.data.frame(x) || is.matrix(x) || hq_is_matrix_pkg(x))) {
    hq_stop("x must be a matrix, a data frame or a sparse matrix (cases in rows)")
  }
  yf <- hq_cv_classes(y, nrow(x))
  cls <- as.integer(yf) - 1L
  dots <- list(...)
  settings <- hq_cv_settings(dots, c(0, 1))
  threads <- dots$threads
  dots$threads <- NULL
  fold <- hq_cv_fold_ids(folds, cls)
  n_fold <- max(fold)
  data <- hq_cv_data(x, cls)
  n_case <- length(cls)
  n1 <- sum(cls)
  abs_cor <- abs(hq_correlation(data$count0, data$count1, n_case - n1, n1))
  grid <- hq_cv_grid(threshold, n_select, data$n_feature, abs_cor)
  ranges <- hq_cv_ranges(theta_range, data$count0, data$count1, n_case)
  settings$threads <- if (hq_cv_parallel()) 1L else settings$threads

  n_grid <- length(grid$values)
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
  row_value <- rep(grid$values, times = n_range)
  labels <- if (n_range == 1L) format(grid$values) else {
    paste0(format(row_value), "|", format(upper[row_range]))
  }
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
    sprintf("%s = %s%s", grid$what, format(row_value[j]),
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
  table <- data.frame(row_value, upper[row_range], measures[, 1L], measures[, 2L],
                      measures[, 3L], measures[, 4L], measures[, 5L], measures[, 6L])
  names(table) <- c(grid$what, "theta_upper", "log_loss", "log_loss_se", "error_rate",
                    "error_rate_se", "auc", "n_kept")

  best_row <- which.min(table$log_loss)
  # The sparsest setting within one standard error of the best: the largest
  # threshold (no selection, 0, the least sparse), or the smallest number of
  # selected features; of its theta ranges the one of smallest log-loss.
  within <- which(!is.na(table$log_loss) &
                  table$log_loss <= table$log_loss[best_row] + table$log_loss_se[best_row])
  sparse_value <- if (grid$what == "threshold") max(row_value[within]) else {
    min(row_value[within])
  }
  candidates <- within[row_value[within] == sparse_value]
  sparse_row <- candidates[which.min(table$log_loss[candidates])]
  best <- row_value[best_row]
  hq_cv_warn_edge(grid, best, data$n_feature)

  fit <- hq_cv_fit(x, yf, grid$what, best, ranges[[row_range[best_row]]], dots, threads)
  # The refit carries the calibration of the best setting's held-out
  # log-odds, and predict applies it.
  calibration <- hq_fit_calibration(calibrate, link[, best_row], cls, n_fold)
  fit$calibration <- calibration
  calibrated_loss <- if (is.null(calibration)) NULL else {
    mean(hq_softplus(-sign * (calibration$scale * link[, best_row] + calibration$shift)))
  }

  structure(list(call = call, what = grid$what, table = table,
                 best = best, best_1se = row_value[sparse_row],
                 best_row = best_row, best_1se_row = sparse_row,
                 theta_range = ranges[[row_range[best_row]]], ranges = ranges,
                 calibration = calibration, log_loss_calibrated = calibrated_loss,
                 fit = fit, folds = fold, n_fold = n_fold,
                 prob = prob, link = link, y = yf, levels = levels(yf),
                 n_kept = n_kept),
            class = "hq_cv")
}

print.hq_cv <- function(x, digits = 4L, ...) {
  cat("Cross-validation of", x$what, "for two-class prediction from binary features\n")
  cat(sprintf("  %d cases (%d of class '%s', %d of class '%s') in %d stratified folds\n",
              length(x$y), sum(x$y == x$levels[1L]), x$levels[1L],
              sum(x$y == x$levels[2L]), x$levels[2L], x$n_fold))
  tab <- x$table
  mark <- rep("", nrow(tab))
  mark[x$best_1se_row] <- "1se"
  mark[x$best_row] <- "best"
  setting <- tab[[1L]]
  if (x$what == "threshold") setting <- ifelse(setting == 0, "none", format(setting))
  shown <- data.frame(setting, tab$theta_upper, signif(tab$log_loss, digits),
                      signif(tab$log_loss_se, digits), signif(tab$error_rate, digits),
                      signif(tab$auc, digits), signif(tab$n_kept, digits), mark)
  names(shown) <- c(x$what, "theta_upper", "log-loss", "se", "error", "AUC", "kept", "")
  print(shown, row.names = FALSE)
  range_text <- function(r) sprintf("theta_range (%s, %s)", format(r[1L]), format(r[2L]))
  setting_text <- function(value) {
    if (x$what == "threshold" && value == 0) "no selection" else {
      sprintf("%s %s", x$what, format(value))
    }
  }
  cat(sprintf("  best %s at %s (held-out log-loss %s); sparsest within one se: %s\n",
              setting_text(x$best), range_text(x$theta_range),
              format(signif(tab$log_loss[x$best_row], digits)),
              setting_text(x$best_1se)))
  cat(sprintf("  refitted on all cases at the best setting: %d features kept\n",
              length(x$fit$kept)))
  if (!is.null(x$calibration)) {
    cat(sprintf("  %s; the best setting's held-out log-loss after it: %s\n",
                hq_format_calibration(x$calibration),
                format(signif(x$log_loss_calibrated, digits))))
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

plot.hq_cv <- function(x, type = c("loss", "calibration"), setting = x$best,
                       n_bin = 10L, main = NULL, ...) {
  type <- match.arg(type)
  if (type == "calibration") {
    # Of the rows at the setting, the one at the best theta range (or the
    # one of smallest log-loss).
    rows <- which(x$table[[1L]] %in% setting)
    if (length(setting) != 1L || length(rows) == 0L) {
      hq_stop("setting must be one of the %s values of the grid", x$what)
    }
    at_best <- rows[x$table$theta_upper[rows] == x$theta_range[2L]]
    g <- if (length(at_best) > 0L) at_best[1L] else {
      rows[which.min(x$table$log_loss[rows])]
    }
    n_bin <- hq_whole(n_bin, "n_bin", 2, 1000)
    cal <- hq_calibration_table(x$prob[, g], as.integer(x$y) - 1L, n_bin)
    if (is.null(main)) {
      main <- sprintf("Calibration of held-out probabilities (%s = %s)", x$what,
                      format(setting))
    }
    graphics::plot(c(0, 1), c(0, 1), type = "n", xlab = "predicted probability of class 1",
                   ylab = "observed frequency of class 1", main = main, ...)
    graphics::abline(0, 1, lty = 3, col = "grey40")
    graphics::segments(cal$predicted, cal$lower, cal$predicted, cal$upper,
                       col = "grey50")
    graphics::points(cal$predicted, cal$observed, pch = 19,
                     cex = 0.6 + 1.6 * sqrt(cal$n / max(cal$n)))
    graphics::rug(x$prob[, g], side = 1, col = "grey60")
    # At the best setting, the calibrated probabilities beside the model's.
    if (!is.null(x$calibration) && g == x$best_row) {
      calibrated <- stats::plogis(x$calibration$scale * x$link[, g] + x$calibration$shift)
      after <- hq_calibration_table(calibrated, as.integer(x$y) - 1L, n_bin)
      graphics::points(after$predicted, after$observed, pch = 17, col = "firebrick",
                       cex = 0.6 + 1.6 * sqrt(after$n / max(after$n)))
      graphics::legend("topleft", legend = c("model", "calibrated"), pch = c(19, 17),
                       col = c("black", "firebrick"), bty = "n", cex = 0.8)
      attr(cal, "calibrated") <- after
    }
    return(invisible(cal))
  }
  tab <- x$table
  ok <- !is.na(tab$log_loss)
  s <- tab[[1L]][ok]
  m <- tab$log_loss[ok]
  se <- tab$log_loss_se[ok]
  if (is.null(main)) main <- sprintf("Cross-validated log-loss (%d folds)", x$n_fold)
  graphics::plot(s, m, ylim = range(m - se, m + se), type = "n", xlab = x$what,
                 ylab = "held-out log-loss", main = main, ...)
  graphics::segments(s, m - se, s, m + se, col = "grey50")
  width <- 0.01 * diff(range(s))
  graphics::segments(s - width, m - se, s + width, m - se, col = "grey50")
  graphics::segments(s - width, m + se, s + width, m + se, col = "grey50")
  # One colour per theta range, its points joined along the grid.
  upper <- tab$theta_upper[ok]
  ranges <- sort(unique(upper), decreasing = TRUE)
  colours <- grDevices::hcl.colors(max(2L, length(ranges)), "Dark 3")
  for (i in seq_along(ranges)) {
    at <- upper == ranges[i]
    graphics::lines(s[at], m[at], col = colours[i])
    graphics::points(s[at], m[at], pch = 20, col = colours[i])
  }
  if (length(ranges) > 1L) {
    graphics::legend("topright", legend = sprintf("theta < %s", format(ranges)),
                     col = colours[seq_along(ranges)], pch = 20, lty = 1, bty = "n",
                     cex = 0.8)
  }
  graphics::abline(v = x$best, lty = 3)
  if (x$best_1se != x$best) graphics::abline(v = x$best_1se, lty = 3, col = "grey40")
  # Mean number of kept features over the folds along the top, as in the
  # plots of penalised regression paths.
  first <- !duplicated(s)
  graphics::axis(3, at = s[first], labels = format(round(tab$n_kept[ok][first])),
                 tick = FALSE, line = -0.5, cex.axis = 0.7)
  invisible(tab)
}
