# The calibration of every setting of hq_cv chosen by cross-validation, and
# predictions averaged over the settings of least held-out loss.
#
# Each setting's held-out log-odds can be left as they are ("none"), or
# mapped by the temperature or by Platt's map (R/calibrate.R).  Every
# method compared is judged by the same nested held-out log-loss, each
# fold's cases mapped by the map fitted on the other folds' held-out
# log-odds ("none" by the model's own log-loss), and a setting takes the
# method of least loss; its refit carries that method's map of all its
# held-out log-odds.  A map of scale 0 gives every case the same
# probability, whatever its features: at equal loss a map that uses the
# features goes first, so such a map is kept only where it does strictly
# better than every other.
#
# One setting chosen from many on few cases is a winner's curse: its
# held-out loss is the least of many noisy ones and flatters it.  The
# prediction therefore averages the calibrated class-1 probabilities of the
# k settings of least calibrated held-out loss, each refitted on all cases
# with its own map: of the first `average` of them, those within one
# standard error of the best, whose losses cannot be told from its loss.
#
#   P(class 1 | x) = (1 / k) sum_{j = 1..k} plogis(m_j(l_j(x))),
#
# l_j the log-odds of refit j and m_j its map.  The average is taken in log
# space, log P(class c) = log sum_j exp(log P_j(class c)) - log k, so that
# its log-odds, log P(class 1) - log P(class 0), stay finite where a
# probability rounds to 0 or 1.  k = 1 is the single best setting.

# The calibration methods hq_cv compares: one or more of
# hq_calibrate_methods, each once.
hq_check_cv_calibrate <- function(calibrate) {
  if (!is.character(calibrate) || length(calibrate) < 1L || anyNA(calibrate) ||
      !all(calibrate %in% hq_calibrate_methods)) {
    hq_stop("calibrate must be one or more of %s",
            paste0("\"", hq_calibrate_methods, "\"", collapse = ", "))
  }
  if (anyDuplicated(calibrate)) hq_stop("calibrate has a repeated value")
  calibrate
}

# average of hq_cv: how many of the best settings predict averages.
hq_check_average <- function(average) {
  hq_whole(average, "average", 1, 1e6)
}

# The order of rows by loss, NA last; at equal loss a row whose map is
# constant (scale 0) after the others, then the earlier row first.
hq_cv_rank_rows <- function(loss, constant) {
  order(loss, constant, seq_along(loss), na.last = NA)
}

# Per row of the table (a column of link), the calibration among methods of
# least nested held-out loss, with own_loss = c(mean, se) of the model's own
# log-loss per row standing for "none".  Returns the rows' method, the
# loss and se after it (NA where only "none" is compared), whether its map
# is constant, and the map of all held-out log-odds that its refit carries
# (NULL for "none"); failed rows get NA and no map.  Each method's maps and
# nested losses of all rows come from one compiled call, on up to threads
# threads.
hq_cv_row_calibrations <- function(methods, link, own_loss, failed, cls, fold, n_fold,
                                   threads = 1L) {
  n_row <- ncol(link)
  prior <- hq_fold_prior_parts(cls, fold, n_fold)
  prior_all <- hq_prior_part(sum(cls != 1L), sum(cls == 1L))
  out <- list(method = rep(NA_character_, n_row), mean = rep(NA_real_, n_row),
              se = rep(NA_real_, n_row), constant = rep(FALSE, n_row),
              maps = vector("list", n_row))
  rows <- which(!failed)
  if (length(rows) == 0L) return(out)
  # Per method and fitted row its map's scale and shift, and the mean and
  # se of its nested loss.
  fitted <- lapply(methods, function(m) {
    if (m == "none") {
      return(list(scale = rep(NA_real_, length(rows)), shift = rep(NA_real_, length(rows)),
                  loss = own_loss[rows, , drop = FALSE]))
    }
    fit <- hq_calibration_fits(m, link[, rows, drop = FALSE], cls, prior, prior_all,
                               fold, n_fold, threads)
    fit$loss <- hq_cv_mean_se_columns(fit$loss, fold, n_fold)
    fit
  })
  n_fit <- length(rows)
  mean_loss <- matrix(vapply(fitted, function(f) f$loss[, 1L], double(n_fit)), n_fit)
  se_loss <- matrix(vapply(fitted, function(f) f$loss[, 2L], double(n_fit)), n_fit)
  scale <- matrix(vapply(fitted, function(f) f$scale, double(n_fit)), n_fit)
  shift <- matrix(vapply(fitted, function(f) f$shift, double(n_fit)), n_fit)
  is_none <- methods == "none"
  constant <- matrix(scale %in% 0, n_fit) & rep(!is_none, each = n_fit)
  # At equal loss the plainer map: none, then the temperature, then Platt's.
  plain <- match(methods, c("none", "temperature", "platt"))
  pick <- vapply(seq_len(n_fit), function(i) {
    order(mean_loss[i, ], constant[i, ], plain)[1L]
  }, integer(1L))
  at <- cbind(seq_len(n_fit), pick)
  out$method[rows] <- methods[pick]
  out$constant[rows] <- constant[at]
  for (i in which(!is_none[pick])) {
    out$maps[[rows[i]]] <- hq_calibration_map(methods[pick[i]], scale[at][i], shift[at][i],
                                              n_fold)
  }
  if (!identical(methods, "none")) {
    out$mean[rows] <- mean_loss[at]
    out$se[rows] <- se_loss[at]
  }
  out
}

# hq_cv_mean_se of every column of values, a row of c(mean, se) per
# column, to the bit: each fold's mean is mean() of its cases in case order
# (split() keeps that order; the values are numbers, which mean() gives to
# mean.default), the values of every fold and column split at once.
hq_cv_mean_se_columns <- function(values, fold, n_fold) {
  size <- tabulate(fold, nbins = n_fold)
  n_col <- ncol(values)
  # The cell of each value: its fold within its column, as a factor for split().
  cell <- structure(as.integer(rep(fold, n_col) +
                                 rep(n_fold * (seq_len(n_col) - 1L), each = length(fold))),
                    levels = as.character(seq_len(n_fold * n_col)), class = "factor")
  fold_means <- matrix(vapply(split(as.vector(values), cell), mean.default, double(1L),
                              USE.NAMES = FALSE), n_fold)
  out <- vapply(seq_len(n_col), function(j) {
    fold_mean <- fold_means[, j]
    m <- sum(size * fold_mean) / sum(size)
    c(m, sqrt(sum(size * (fold_mean - m)^2) / sum(size) / (n_fold - 1L)))
  }, double(2L))
  matrix(out, ncol = 2L, byrow = TRUE, dimnames = list(NULL, c("mean", "se")))
}

# How many of the best settings predict averages: of the first `average`
# rows of ranked, those whose held-out loss is within one standard error of
# the best row's, the rule that also picks the sparsest good setting.  The
# rows are ranked by loss, so these are the first k of them.
hq_cv_average_rows <- function(ranked, average, loss, loss_se) {
  rows <- ranked[seq_len(min(average, length(ranked)))]
  keep <- loss[rows] <= loss[rows[1L]] + loss_se[rows[1L]]
  keep[1L] <- TRUE
  rows[keep %in% TRUE]
}

# The refits that predict averages: those of rows, the refit of the best
# row reused.
hq_cv_average_refits <- function(rows, refit, best_row, fit) {
  fits <- lapply(rows, function(j) if (j == best_row) fit else refit(j))
  list(rows = rows, fits = fits)
}

# The refits that predict averages at s and average: the k best with
# s = "best" (average NULL: as many as hq_cv kept), else the one refit of
# s, a value of the grid included.
hq_cv_predict_fits <- function(object, s, average) {
  kept <- length(object$averaged$fits)
  best <- is.character(s) && length(s) == 1L && identical(pmatch(s, c("best", "best_1se")), 1L)
  if (is.null(average)) {
    return(if (best && kept > 1L) object$averaged$fits else list(hq_cv_pick(object, s)))
  }
  average <- hq_whole(average, "average", 1, 1e6)
  if (average == 1) return(list(hq_cv_pick(object, s)))
  if (!best) {
    hq_stop("average: only the best settings are averaged; give s = \"best\" or average = 1")
  }
  if (average > kept) {
    hq_stop(paste0("average must be at most %d, the refits the cross-validation keeps ",
                   "(the settings within one standard error of the best, at most hq_cv's average)"),
            kept)
  }
  object$averaged$fits[seq_len(average)]
}

# The average of the calibrated class-1 probabilities of fits on newdata, as
# predict.hq_fit gives its types; ... reaches every predict.hq_fit.
hq_average_predictions <- function(fits, newdata, type, ...) {
  type <- hq_predict_type(type)
  link <- lapply(fits, function(f) stats::predict(f, newdata, type = "link", ...))
  case_names <- names(link[[1L]])
  link <- matrix(unlist(link, use.names = FALSE), ncol = length(fits))
  k <- length(fits)
  log_mean <- function(logp) {
    top <- apply(logp, 1L, max)
    top + log(rowSums(exp(logp - top))) - log(k)
  }
  log1 <- log_mean(-hq_softplus(-link))
  log0 <- log_mean(-hq_softplus(link))
  prob1 <- exp(log1)
  levels <- fits[[1L]]$levels
  switch(type,
         prob = matrix(c(exp(log0), prob1), ncol = 2L, dimnames = list(case_names, levels)),
         class = stats::setNames(hq_predicted_class(prob1, levels), case_names),
         link = stats::setNames(log1 - log0, case_names))
}

# The averaged settings in words: in full, each of them ("threshold 0.2
# (conditional, platt), no selection (uncalibrated)"); else their span, for
# print.
hq_cv_averaged_text <- function(x, full = TRUE) {
  rows <- x$averaged$rows
  if (!full) {
    tab <- x$table
    value <- tab[[1L]][rows]
    none <- x$what == "threshold" & value == 0
    chosen <- sort(unique(value[!none]))
    span <- if (length(chosen) == 0L) character(0) else if (length(chosen) == 1L) {
      paste(x$what, hq_cv_value_text(x$what, chosen))
    } else {
      sprintf("%s from %s to %s", if (x$what == "threshold") "thresholds" else "n_select",
              hq_cv_value_text(x$what, min(chosen)), hq_cv_value_text(x$what, max(chosen)))
    }
    if (any(none)) span <- c(span, "no selection")
    maps <- unique(ifelse(is.na(tab$calibration[rows]), "none", tab$calibration[rows]))
    return(sprintf("predictions average the class-1 probabilities of the %s of least held-out loss (%s; maps %s; each in summary)",
                   hq_count(length(rows), "setting"), paste(span, collapse = " and "),
                   paste(maps, collapse = ", ")))
  }
  tab <- x$table
  value <- tab[[1L]][rows]
  none <- x$what == "threshold" & value == 0
  shown <- ifelse(none, "no selection", paste(x$what, hq_cv_value_text(x$what, value)))
  detail <- paste0(ifelse(none, "", paste0(tab$correction[rows], ", ")),
                   if (length(x$ranges) > 1L) paste0("theta_upper ", format(tab$theta_upper[rows]), ", "),
                   ifelse(is.na(tab$calibration[rows]) | tab$calibration[rows] == "none",
                          "uncalibrated", tab$calibration[rows]))
  sprintf("predictions average the class-1 probabilities of the %s of least held-out loss%s: %s",
          hq_count(length(rows), "setting"),
          if (identical(x$calibrate, "none")) "" else ", each refit with its own map",
          paste0(shown, " (", detail, ")", collapse = ", "))
}

# The "avg" marks of the averaged rows beside those of the best and the
# sparsest within one se.
hq_cv_average_marks <- function(marks, x) {
  rows <- x$averaged$rows
  if (length(rows) > 1L) marks[rows] <- ifelse(marks[rows] == "", "avg", paste0(marks[rows], ",avg"))
  marks
}

# coef of the averaged refits: per feature the counts, the mean over the
# refits that keep it of their predictive probabilities of a one in each
# class, and how many of them keep it.
hq_cv_average_coef <- function(fits) {
  parts <- lapply(fits, stats::coef)
  n_feature <- nrow(parts[[1L]])
  kept <- matrix(vapply(parts, function(part) !is.na(part$prob1), logical(n_feature)),
                 nrow = n_feature)
  mean_of <- function(col) {
    v <- matrix(vapply(parts, function(part) part[[col]], double(n_feature)), nrow = n_feature)
    v[!kept] <- 0
    ifelse(rowSums(kept) > 0, rowSums(v) / rowSums(kept), NA_real_)
  }
  out <- data.frame(count0 = parts[[1L]]$count0, count1 = parts[[1L]]$count1,
                    prob0 = mean_of("prob0"), prob1 = mean_of("prob1"),
                    n_settings_kept = as.integer(rowSums(kept)))
  rownames(out) <- rownames(parts[[1L]])
  out
}

# The held-out class-1 probabilities of row g of the table after the map of
# all its held-out log-odds, the method its refit carries; the temperature
# keeps each case's own prior part.  NULL where the row is not calibrated.
hq_cv_held_out_calibrated <- function(x, g) {
  method <- x$table$calibration[g]
  if (is.na(method) || method == "none") return(NULL)
  cls <- as.integer(x$y) - 1L
  prior <- hq_fold_prior_parts(cls, x$folds, x$n_fold)
  map <- hq_fit_calibration(method, x$link[, g], cls, x$n_fold, prior,
                            hq_prior_part(sum(cls != 1L), sum(cls == 1L)))
  link <- x$link[, g]
  stats::plogis(if (method == "temperature") prior + map$scale * (link - prior) else {
    map$scale * link + map$shift
  })
}

