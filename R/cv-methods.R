# The methods of cross-validation objects: print, summary, plot (the
# held-out log-loss of every setting, the calibration of one setting's
# held-out probabilities), predict and coef (the refits at the best setting
# and at the sparsest within one standard error).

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
