# The methods of cross-validation objects: print, summary, plot (the
# held-out log-loss of every setting, the calibration of one setting's
# held-out probabilities), predict and coef (the refits at the best setting
# and at the sparsest within one standard error).

# ---- The object ---------------------------------------------------------------

# A cross-validation is read by its methods only after its parts have been
# found to agree: the table, one row per setting and theta range (the
# ranges outside), the held-out results of every case and row, the chosen
# rows, and the two refits, each a sound fit.  An object edited by hand or
# saved by another version stops here with a message that names the part,
# not in a base-R error deep in a method.
hq_cv_columns <- c("correction", "theta_upper", "log_loss", "log_loss_se",
                   "log_loss_calibrated", "log_loss_calibrated_se", "error_rate",
                   "error_rate_se", "auc", "n_kept", "calibration")

hq_check_cv <- function(object) {
  broken <- function(what) {
    hq_stop("object does not hold a cross-validation made by this version of halvorquinte (%s); run hq_cv again",
            what)
  }
  if (!is.list(object)) broken("it is not a list")
  what <- object$what
  if (!(identical(what, "threshold") || identical(what, "n_select"))) {
    broken("what is not \"threshold\" or \"n_select\"")
  }
  tab <- object$table
  if (!is.data.frame(tab) || nrow(tab) < 1L ||
      !identical(names(tab), c(what, hq_cv_columns))) {
    broken("the table lacks its columns")
  }
  numeric_cols <- setdiff(names(tab), c("correction", "calibration"))
  if (!all(vapply(tab[numeric_cols], is.double, NA)) || !is.character(tab$correction) ||
      !is.character(tab$calibration) ||
      anyNA(tab[[what]]) || anyNA(tab$correction) || anyNA(tab$theta_upper)) {
    broken("the table's columns are not numbers and corrections")
  }
  n_row <- nrow(tab)
  ranges <- object$ranges
  if (!is.list(ranges) || length(ranges) < 1L || n_row %% length(ranges) != 0L ||
      !all(vapply(ranges, function(r) {
        is.double(r) && length(r) == 2L && all(is.finite(r)) && r[1L] >= 0 &&
          r[1L] < r[2L] && r[2L] <= 1
      }, NA))) {
    broken("ranges is not a list of theta ranges, one per block of the table's rows")
  }
  range_of <- hq_cv_row_ranges(object)
  if (!identical(tab$theta_upper, vapply(ranges, `[`, 0, 2L)[range_of])) {
    broken("the table's theta_upper and ranges disagree")
  }
  is_row <- function(v) {
    is.numeric(v) && length(v) == 1L && !is.na(v) && v >= 1 && v <= n_row && v == round(v)
  }
  if (!is_row(object$best_row) || !is_row(object$best_1se_row)) {
    broken("best_row or best_1se_row is not a row of the table")
  }
  if (!identical(object$best, tab[[what]][object$best_row]) ||
      !identical(object$best_1se, tab[[what]][object$best_1se_row])) {
    broken("best or best_1se is not the value of its row")
  }
  if (!identical(object$correction, tab$correction[object$best_row])) {
    broken("correction is not that of the best row")
  }
  if (!identical(object$theta_range, ranges[[range_of[object$best_row]]])) {
    broken("theta_range is not that of the best row")
  }
  y <- object$y
  if (!is.factor(y) || nlevels(y) != 2L || anyNA(y) || !identical(levels(y), object$levels)) {
    broken("y is not a factor of two classes")
  }
  n_case <- length(y)
  n_fold <- object$n_fold
  if (!is.integer(n_fold) || length(n_fold) != 1L || is.na(n_fold) || n_fold < 2L ||
      !is.integer(object$folds) || length(object$folds) != n_case ||
      anyNA(object$folds) || !identical(sort(unique(object$folds)), seq_len(n_fold))) {
    broken("folds do not give every case a fold from 1 to n_fold")
  }
  for (part in c("prob", "link")) {
    m <- object[[part]]
    if (!is.matrix(m) || !is.double(m) || !identical(dim(m), c(n_case, n_row))) {
      broken(sprintf("%s is not a matrix of a number per case and row of the table", part))
    }
  }
  if (!is.matrix(object$n_kept) || !identical(dim(object$n_kept), c(n_fold, n_row))) {
    broken("n_kept is not a matrix of a count per fold and row of the table")
  }
  methods <- object$calibrate
  if (!is.character(methods) || length(methods) < 1L || anyNA(methods) ||
      !all(methods %in% hq_calibrate_methods) ||
      !all(is.na(tab$calibration) | tab$calibration %in% methods)) {
    broken("calibrate is not the calibration methods of the table")
  }
  cal <- object$calibration
  if (!is.null(cal) && !(is.list(cal) && is.character(cal$method) &&
                         length(cal$scale) == 1L && is.finite(cal$scale) &&
                         length(cal$shift) == 1L && is.finite(cal$shift))) {
    broken("calibration is not a map of finite scale and shift")
  }
  for (part in c("fit", "fit_1se")) {
    fit <- object[[part]]
    if (!inherits(fit, "hq_fit")) broken(sprintf("%s is not a fit", part))
    tryCatch(hq_check_fit(fit), error = function(e) {
      broken(sprintf("%s: %s", part, sub("^object does not hold a model fitted by this version of halvorquinte \\((.*)\\); fit it again with hq_fit$",
                                         "\\1", conditionMessage(e))))
    })
    if (!identical(fit$levels, object$levels)) broken(sprintf("%s has other classes", part))
  }
  if (!identical(object$fit$calibration, cal)) broken("calibration is not that of fit")
  averaged <- object$averaged
  if (!is.list(averaged) || length(averaged$rows) < 1L ||
      length(averaged$rows) != length(averaged$fits) || !all(vapply(averaged$rows, is_row, NA)) ||
      averaged$rows[1L] != object$best_row ||
      !all(vapply(averaged$fits, function(f) {
        inherits(f, "hq_fit") && identical(f$levels, object$levels)
      }, NA))) {
    broken("averaged is not the refits of rows of the table, the best first")
  }
  if (!is.null(object$note) && !(is.character(object$note) && length(object$note) == 1L)) {
    broken("note is not one line of text")
  }
  invisible(object)
}

# The theta range of every row of the table: the rows run over the grid of
# settings within each range.
hq_cv_row_ranges <- function(object) {
  n_grid <- nrow(object$table) %/% length(object$ranges)
  rep(seq_along(object$ranges), each = n_grid)
}

# ---- Words and tables -------------------------------------------------------------

# A setting as a cell of a table or a word in a sentence: a threshold of 0
# is "no selection".
hq_cv_value_text <- function(what, value, digits = 4L) {
  text <- vapply(value, function(v) format(signif(v, digits)), "")
  if (what == "threshold") text[value == 0] <- "no selection"
  text
}

hq_cv_range_text <- function(r) sprintf("(%s, %s)", format(r[1L]), format(r[2L]))

# Every row of the table in plain columns: the setting, its correction, its
# theta range, the mean number of kept features over the folds, and the
# held-out measures.
hq_cv_plain <- function(object) {
  tab <- object$table
  range_of <- hq_cv_row_ranges(object)
  out <- data.frame(tab[[1L]], tab$correction,
                    vapply(object$ranges, `[`, 0, 1L)[range_of], tab$theta_upper,
                    tab$n_kept, stringsAsFactors = FALSE)
  names(out) <- c(object$what, "correction", "theta_lower", "theta_upper", "n_kept")
  measures <- c("log_loss", "log_loss_se",
                if (!identical(object$calibrate, "none")) {
                  c("log_loss_calibrated", "log_loss_calibrated_se")
                },
                "error_rate", "error_rate_se", "auc",
                if (length(object$calibrate) > 1L) "calibration")
  out[measures] <- tab[measures]
  rownames(out) <- NULL
  out
}

# The rows of plain (hq_cv_plain) as print shows them, rounded to digits:
# the log-loss the settings were judged by, and in full (summary) the
# model's own beside it when that is the calibrated one and the standard
# error of the error rate; the correction and theta range with_setting
# (summary gives them in the heading of each block of rows instead).
hq_cv_shown <- function(plain, what, digits, full, with_setting = TRUE) {
  round_to <- function(v) signif(v, digits)
  # Standard errors to two digits: the spread of K fold means.
  round_se <- function(v) signif(v, min(digits, 2L))
  shown <- data.frame(hq_cv_value_text(what, plain[[1L]], digits), stringsAsFactors = FALSE)
  names(shown) <- what
  if (with_setting) {
    shown$correction <- plain$correction
    shown$theta_range <- vapply(seq_len(nrow(plain)), function(i) {
      hq_cv_range_text(c(plain$theta_lower[i], plain$theta_upper[i]))
    }, "")
  }
  shown$kept <- round(plain$n_kept, 1L)
  calibrated <- "log_loss_calibrated" %in% names(plain)
  shown[["log-loss"]] <- round_to(if (calibrated) plain$log_loss_calibrated else plain$log_loss)
  shown[["se"]] <- round_se(if (calibrated) plain$log_loss_calibrated_se else plain$log_loss_se)
  if (full && calibrated) shown[["own"]] <- round_to(plain$log_loss)
  shown[["error"]] <- round_to(plain$error_rate)
  # Headings differ (the trailing space), so that the frame keeps them.
  if (full) shown[["se "]] <- round_se(plain$error_rate_se)
  shown[["AUC"]] <- round_to(plain$auc)
  # The map each setting took, in short words, when several were compared.
  if ("calibration" %in% names(plain)) {
    shown[["map"]] <- unname(c(none = "none", temperature = "temp",
                               platt = "platt")[plain$calibration])
  }
  shown
}

# What the settings were judged by, in words, for the calibration methods
# compared.
hq_cv_judged_text <- function(methods) {
  if (identical(methods, "none")) "the model's own held-out log-loss" else {
    sprintf("the held-out log-loss after calibration (%s), each fold's map fitted on the other folds",
            if (length(methods) == 1L) methods else {
              paste0("the least of ", paste(methods, collapse = ", "), " per setting")
            })
  }
}

# The calibration a refit carries, in words.
hq_cv_calibration_text <- function(calibration) {
  if (is.null(calibration)) "calibration: none, the model's own log-odds" else {
    hq_format_calibration(calibration)
  }
}

# One line on the path of settings: how many, the span of the grid, the
# theta ranges and the corrections.
hq_cv_path_text <- function(object) {
  values <- object$table[[1L]]
  grid <- sort(unique(values))
  what <- object$what
  chosen <- if (what == "threshold") grid[grid > 0] else grid
  span <- if (length(chosen) == 0L) character(0) else {
    name <- if (what == "threshold") "thresholds" else "n_select"
    if (length(chosen) == 1L) sprintf("%s %s", sub("s$", "", name), hq_cv_value_text(what, chosen)) else {
      sprintf("%s from %s to %s", name, hq_cv_value_text(what, min(chosen)),
              hq_cv_value_text(what, max(chosen)))
    }
  }
  if (what == "threshold" && any(grid == 0)) span <- c(span, "no selection")
  ranges <- vapply(object$ranges, hq_cv_range_text, "")
  corrections <- unique(object$table$correction[values != 0 | what != "threshold"])
  sprintf("%s; %s; %s %s; %s",
          hq_count(nrow(object$table), "setting"), paste(span, collapse = " and "),
          if (length(ranges) == 1L) "theta range" else "theta ranges",
          paste(ranges, collapse = ", "),
          if (length(corrections) == 0L) "no correction" else {
            paste(if (length(corrections) == 1L) "correction" else "corrections",
                  paste(corrections, collapse = ", "))
          })
}

# The marks of the best row and of the sparsest within one se.
hq_cv_marks <- function(n_row, best_row, best_1se_row) {
  mark <- rep("", n_row)
  mark[best_1se_row] <- "1se"
  mark[best_row] <- if (best_row == best_1se_row) "best, 1se" else "best"
  mark
}

print.hq_cv <- function(x, digits = 4L, ...) {
  hq_check_cv(x)
  if (!is.null(x$call)) {
    cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  }
  cat(sprintf("Cross-validation of %s: %s (%d of class '%s', %d of class '%s'), %s, %d stratified folds\n",
              x$what, hq_count(length(x$y), "case"), sum(x$y == x$levels[1L]), x$levels[1L],
              sum(x$y == x$levels[2L]), x$levels[2L], hq_count(x$fit$n_feature, "feature"),
              x$n_fold))
  cat(hq_format_missing(hq_fit_n_missing(x$fit), x$fit$n0, x$fit$n1, x$fit$n_feature,
                        indent = ""))
  cat(sprintf("Judged by %s\n\n", hq_cv_judged_text(x$calibrate)))
  plain <- hq_cv_plain(x)
  shown <- hq_cv_shown(plain[c(x$best_row, x$best_1se_row), ], x$what, digits, full = FALSE)
  # The best setting's map is named below; the table stays within 80 columns.
  shown$map <- NULL
  rownames(shown) <- c("best", "1se")
  print(shown)
  cat(sprintf("\nPath: %s\n", hq_cv_path_text(x)))
  cat(sprintf("Refit on all cases at the best setting: %s\n",
              hq_count(length(x$fit$kept), "feature kept", "features kept")))
  if (!identical(x$calibrate, "none")) {
    cat(sprintf("%s\n", sub("^c", "C", hq_cv_calibration_text(x$calibration))))
  }
  if (length(x$averaged$rows) > 1L) cat(sprintf("%s\n", sub("^p", "P", hq_cv_averaged_text(x, full = FALSE))))
  if (!is.null(x$note)) cat(sprintf("Note: %s\n", x$note))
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

# predict and coef of the best settings average their refits
# (R/cv-average.R); of one setting they are its refit's.
predict.hq_cv <- function(object, newdata, s = c("best", "best_1se"), average = NULL,
                          type = c("prob", "class", "link"), ...) {
  hq_check_cv(object)
  if (identical(s, c("best", "best_1se"))) s <- "best"
  fits <- hq_cv_predict_fits(object, s, average)
  if (length(fits) == 1L) return(stats::predict(fits[[1L]], newdata, type = type, ...))
  hq_average_predictions(fits, newdata, type, ...)
}

coef.hq_cv <- function(object, s = c("best", "best_1se"), average = NULL, ...) {
  hq_check_cv(object)
  if (identical(s, c("best", "best_1se"))) s <- "best"
  fits <- hq_cv_predict_fits(object, s, average)
  if (length(fits) == 1L) return(stats::coef(fits[[1L]], ...))
  hq_cv_average_coef(fits)
}

# The whole table in plain columns, the rows of the two choices marked.
summary.hq_cv <- function(object, ...) {
  hq_check_cv(object)
  table <- hq_cv_plain(object)
  table$chosen <- hq_cv_average_marks(hq_cv_marks(nrow(table), object$best_row,
                                                  object$best_1se_row), object)
  structure(list(call = object$call, what = object$what, table = table,
                 best = object$best, best_1se = object$best_1se,
                 best_row = object$best_row, best_1se_row = object$best_1se_row,
                 n_fold = object$n_fold, n_case = length(object$y),
                 class_sizes = stats::setNames(tabulate(as.integer(object$y), 2L),
                                               object$levels),
                 n_feature = object$fit$n_feature, path = hq_cv_path_text(object),
                 calibration = object$calibration,
                 calibration_1se = object$fit_1se$calibration,
                 calibrate = object$calibrate, averaged = list(rows = object$averaged$rows),
                 ranges = object$ranges, what_averaged = hq_cv_averaged_text(object),
                 kept = c(best = length(object$fit$kept),
                          best_1se = length(object$fit_1se$kept)),
                 note = object$note),
            class = "summary.hq_cv")
}

print.summary.hq_cv <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  if (!is.null(x$call)) cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("Cross-validation of %s: %s (%d of class '%s', %d of class '%s'), %s, %d stratified folds\n",
              x$what, hq_count(x$n_case, "case"), x$class_sizes[[1L]], names(x$class_sizes)[1L],
              x$class_sizes[[2L]], names(x$class_sizes)[2L], hq_count(x$n_feature, "feature"),
              x$n_fold))
  cat(sprintf("Judged by %s%s\n", hq_cv_judged_text(x$calibrate),
              if (identical(x$calibrate, "none")) "" else "; own: the model's own, before it"))
  if (length(x$averaged$rows) > 1L) cat(sprintf("%s\n", sub("^p", "P", x$what_averaged)))
  cat(sprintf("Path: %s\n", x$path))
  # A block of rows per theta range and correction (no selection among
  # those of no correction), the two named above it.
  tab <- x$table
  key <- paste(tab$theta_lower, tab$theta_upper, tab$correction)
  blocks <- split(seq_len(nrow(tab)), factor(key, levels = unique(key)))
  for (rows in blocks) {
    cat(sprintf("\ntheta_range %s, correction %s\n",
                hq_cv_range_text(c(tab$theta_lower[rows[1L]], tab$theta_upper[rows[1L]])),
                tab$correction[rows[1L]]))
    shown <- hq_cv_shown(tab[rows, ], x$what, digits, full = TRUE, with_setting = FALSE)
    shown[[" "]] <- tab$chosen[rows]
    print(shown, row.names = FALSE)
  }
  cat(sprintf("\nbest %s %s: %s on all cases; sparsest within one se %s: %s\n",
              x$what, hq_cv_value_text(x$what, x$best),
              hq_count(x$kept[["best"]], "feature kept", "features kept"),
              hq_cv_value_text(x$what, x$best_1se),
              hq_count(x$kept[["best_1se"]], "feature kept", "features kept")))
  if (!identical(x$calibrate, "none")) {
    words <- function(cal) sub("^calibration: ", "", hq_cv_calibration_text(cal))
    cat(sprintf("calibration of the best setting: %s\n", words(x$calibration)))
    if (x$best_1se_row != x$best_row) {
      cat(sprintf("calibration of the sparsest within one se: %s\n", words(x$calibration_1se)))
    }
  }
  if (!is.null(x$note)) cat(sprintf("Note: %s\n", x$note))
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

# The lines of the loss plot: one per correction and theta range, over the
# rows of the plain table; the rows of no selection, where every correction
# is the same, end every line of their theta range.
hq_cv_plot_lines <- function(plain, what) {
  range_key <- paste(plain$theta_lower, plain$theta_upper)
  ranges <- unique(range_key)
  none <- what == "threshold" & plain[[1L]] == 0
  corrections <- unique(plain$correction[!none])
  if (length(corrections) == 0L) corrections <- "none"
  lines <- list()
  for (r in seq_along(ranges)) {
    for (cr in seq_along(corrections)) {
      rows <- which(range_key == ranges[r] & (none | plain$correction == corrections[cr]))
      rows <- rows[order(plain$n_kept[rows], plain[[1L]][rows])]
      lines[[length(lines) + 1L]] <- list(
        rows = rows, range = r, correction = cr, correction_name = corrections[cr],
        range_name = hq_cv_range_text(c(plain$theta_lower[rows[1L]], plain$theta_upper[rows[1L]])))
    }
  }
  lines
}

# The cross-validated log-loss of each setting with one standard error (or
# the calibration of one setting's held-out probabilities): the log-loss the
# settings were judged by, after calibration when there is one, with the
# model's own beside it as small open grey circles, against the mean
# number of kept features over the folds on a logarithmic axis.  Each
# (correction, theta range) has its line: a colour per theta range, a
# symbol and line type per correction, the lines moved apart a little
# along the axis so that their error bars do not cover each other.  The
# best setting and the sparsest within one se are ringed.  col, pch, cex
# and lty reach the lines (the k-th value the k-th line); the other
# graphical arguments the frame.  The legend stands above the points, in a
# band the y range leaves free for it.
plot.hq_cv <- function(x, type = c("loss", "calibration"), setting = x$best,
                       n_bin = 10L, main = NULL, ...) {
  type <- hq_match_choice(type, c("loss", "calibration"), "type")
  hq_check_cv(x)
  dots <- hq_split_dots(...)
  if (type == "calibration") return(invisible(hq_plot_calibration(x, setting, n_bin, main, dots)))
  plain <- hq_cv_plain(x)
  calibrated <- !identical(x$calibrate, "none")
  judged <- if (calibrated) plain$log_loss_calibrated else plain$log_loss
  judged_se <- if (calibrated) plain$log_loss_calibrated_se else plain$log_loss_se
  lines <- hq_cv_plot_lines(plain, x$what)
  lines <- lapply(lines, function(l) {
    l$rows <- l$rows[!is.na(judged[l$rows])]
    l
  })
  lines <- lines[vapply(lines, function(l) length(l$rows) > 0L, NA)]
  n_line <- length(lines)
  # The rows drawn: those of settings fitted in every fold.
  shown <- unlist(lapply(lines, `[[`, "rows"))
  kept <- pmax(plain$n_kept, 1)
  span <- diff(range(log(kept[shown])))
  # Lines moved apart by 1% of the axis in all (at least 1% of a factor e),
  # enough to keep their bars apart and little against the axis.
  step <- 0.01 * max(span, 1) / max(n_line - 1L, 1L)
  shift <- function(k) exp((k - (n_line + 1) / 2) * step)
  n_range <- max(vapply(lines, `[[`, 1L, "range"))
  n_corr <- max(vapply(lines, `[[`, 1L, "correction"))
  range_col <- if (n_range == 1L) "firebrick" else grDevices::hcl.colors(n_range, "Dark 3")
  corr_pch <- c(19, 17, 15, 18)[(seq_len(n_corr) - 1L) %% 4L + 1L]
  corr_lty <- c(1, 2, 4, 3)[(seq_len(n_corr) - 1L) %% 4L + 1L]
  style <- lapply(seq_len(n_line), function(k) {
    l <- lines[[k]]
    utils::modifyList(list(col = range_col[l$range], pch = corr_pch[l$correction],
                           lty = corr_lty[l$correction], cex = 0.8),
                      hq_line_k(dots$line, k))
  })
  # The key: a colour per theta range, a symbol per correction, the two
  # rings and the model's own log-loss.
  ranges_seen <- !duplicated(vapply(lines, `[[`, 1L, "range"))
  corr_seen <- !duplicated(vapply(lines, `[[`, 1L, "correction"))
  key <- c(paste("theta", vapply(lines[ranges_seen], `[[`, "", "range_name")),
           paste("correction", vapply(lines[corr_seen], `[[`, "", "correction_name")))
  key_col <- c(vapply(style[ranges_seen], `[[`, "", "col"), rep("black", sum(corr_seen)))
  key_pch <- c(rep(NA, sum(ranges_seen)), vapply(style[corr_seen], function(s) as.double(s$pch), 0))
  key_lty <- c(rep(1, sum(ranges_seen)), vapply(style[corr_seen], function(s) as.double(s$lty), 0))
  if (n_range == 1L) {
    # One theta range: the correction's line in the range's colour.
    key <- key[-1L]
    key_col <- rep(range_col, length(key))
    key_pch <- key_pch[-1L]
    key_lty <- key_lty[-1L]
  }
  key <- c(key, sprintf("best (%s)", hq_cv_value_text(x$what, plain[[1L]][x$best_row])))
  key_col <- c(key_col, "black")
  key_pch <- c(key_pch, 1)
  key_lty <- c(key_lty, NA)
  if (x$best_1se_row != x$best_row) {
    key <- c(key, sprintf("1 se (%s)",
                          hq_cv_value_text(x$what, plain[[1L]][x$best_1se_row])))
    key_col <- c(key_col, "grey40")
    key_pch <- c(key_pch, 0)
    key_lty <- c(key_lty, NA)
  }
  averaged <- if (length(x$averaged$rows) > 1L) x$averaged$rows else integer(0)
  if (length(averaged) > 0L) {
    key <- c(key, sprintf("averaged by predict (%d settings)", length(averaged)))
    key_col <- c(key_col, "steelblue")
    key_pch <- c(key_pch, 5)
    key_lty <- c(key_lty, NA)
  }
  if (calibrated) {
    key <- c(key, "uncalibrated log-loss")
    key_col <- c(key_col, "grey60")
    key_pch <- c(key_pch, 1)
    key_lty <- c(key_lty, NA)
  }
  key_cex <- 0.7
  lo <- min(judged[shown] - judged_se[shown], if (calibrated) plain$log_loss[shown])
  hi <- max(judged[shown] + judged_se[shown], if (calibrated) plain$log_loss[shown])
  if (!(hi > lo)) hi <- lo + 1
  # The band for the key: its rows in inches over the height of the plot
  # region the frame will have.
  # As many columns as fit across the plot region: legend gives every
  # column the width of the longest text, and about four character widths
  # for its symbol, line and gaps.
  column <- max(graphics::strwidth(key, units = "inches", cex = key_cex)) +
    4 * key_cex * graphics::par("cin")[1L]
  fits <- function(n_col) n_col * column <= graphics::par("pin")[1L]
  n_col <- 3L
  while (n_col > 1L && !fits(n_col)) n_col <- n_col - 1L
  key_height <- (ceiling(length(key) / n_col) + 0.6) * key_cex * graphics::par("cin")[2L]
  share <- min(0.6, key_height / graphics::par("pin")[2L])
  ylim <- c(lo, lo + (hi - lo) / (1 - share))
  # Room for the moved lines, and a factor 1.2 either side.
  pad <- n_line * step + log(1.2)
  xlim <- range(kept[shown]) * exp(c(-pad, pad))
  if (is.null(main)) main <- sprintf("Cross-validated log-loss (%d folds)", x$n_fold)
  frame <- utils::modifyList(
    list(x = xlim, y = ylim, type = "n", log = "x", main = main, xaxt = "n",
         xlab = "features kept (mean over the folds)",
         ylab = if (calibrated) "held-out log-loss after calibration" else "held-out log-loss"),
    dots$frame)
  do.call(graphics::plot, frame)
  # Counts of features in plain numbers (1, 10, 100), not powers of ten.
  if (identical(frame$xaxt, "n") && is.null(dots$frame$xaxt)) {
    ticks <- graphics::axTicks(1L)
    graphics::axis(1L, at = ticks, labels = format(ticks, scientific = FALSE, trim = TRUE,
                                                   drop0trailing = TRUE))
  }
  for (k in seq_len(n_line)) {
    rows <- lines[[k]]$rows
    at <- kept[rows] * shift(k)
    m <- judged[rows]
    se <- judged_se[rows]
    st <- style[[k]]
    bar_col <- grDevices::adjustcolor(st$col, alpha.f = 0.6)
    graphics::segments(at, m - se, at, m + se, col = bar_col)
    cap <- exp(0.004 * max(span, 1))
    graphics::segments(at / cap, m - se, at * cap, m - se, col = bar_col)
    graphics::segments(at / cap, m + se, at * cap, m + se, col = bar_col)
    graphics::lines(at, m, col = st$col, lty = st$lty)
    hq_draw(graphics::points, list(x = at, y = m), st[c("pch", "col", "cex")])
    if (calibrated) graphics::points(at, plain$log_loss[rows], pch = 1, col = "grey60", cex = 0.6)
  }
  # The rings of the two choices, on the line their row is drawn in.
  ring <- function(row, pch, col) {
    k <- which(vapply(lines, function(l) row %in% l$rows, NA))[1L]
    if (!is.na(k)) graphics::points(kept[row] * shift(k), judged[row], pch = pch, cex = 2, col = col, lwd = 1.5)
  }
  for (row in averaged) ring(row, 5, "steelblue")
  if (x$best_1se_row != x$best_row) ring(x$best_1se_row, 0, "grey40")
  ring(x$best_row, 1, "black")
  graphics::legend("top", bty = "n", cex = key_cex, ncol = n_col, lty = key_lty,
                   pch = key_pch, col = key_col, legend = key)
  invisible(x$table)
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
  judged <- if (identical(x$calibrate, "none")) x$table$log_loss else x$table$log_loss_calibrated
  g <- if (x$best_row %in% rows) x$best_row else rows[which.min(judged[rows])]
  n_bin <- hq_whole(n_bin, "n_bin", 2, 1000)
  cls <- as.integer(x$y) - 1L
  cal <- hq_calibration_table(x$prob[, g], cls, n_bin)
  after <- NULL
  prob_after <- hq_cv_held_out_calibrated(x, g)
  if (!is.null(prob_after)) {
    after <- hq_calibration_table(prob_after, cls, n_bin)
    attr(cal, "calibrated") <- after
  }
  # The title and the setting under it, each short enough for a figure 5
  # inches wide.
  if (is.null(main)) main <- "Calibration of held-out probabilities"
  # A band above the unit square for the key (three rows at most), so that
  # it covers no point: well-separated classes put their largest bins in
  # the corners.
  key_cex <- 0.75
  key_height <- (3 + 0.6) * key_cex * graphics::par("cin")[2L]
  share <- min(0.4, key_height / graphics::par("pin")[2L])
  hq_draw(graphics::plot,
          list(x = c(0, 1), y = c(0, 1 / (1 - share)), type = "n", yaxt = "n",
               xlab = "predicted probability of class 1",
               ylab = "observed frequency of class 1", main = main), dots$frame)
  graphics::axis(2, at = seq(0, 1, by = 0.2))
  plain <- hq_cv_plain(x)
  graphics::mtext(sprintf("%s %s, correction %s, theta %s", x$what,
                          hq_cv_value_text(x$what, plain[[1L]][g]), plain$correction[g],
                          hq_cv_range_text(c(plain$theta_lower[g], plain$theta_upper[g]))),
                  side = 3, line = 0.4, cex = 0.8)
  graphics::segments(0, 0, 1, 1, lty = 3, col = "grey40")
  bar_col <- if (is.null(dots$line$col)) "grey50" else dots$line$col
  graphics::segments(cal$predicted, cal$lower, cal$predicted, cal$upper, col = bar_col)
  largest <- max(cal$n, after$n)
  size <- function(n) 0.6 + 1.6 * sqrt(n / largest)
  point <- utils::modifyList(list(pch = 19, col = "black"), dots$line[c("pch", "col")])
  big <- if (is.null(after)) max(cal$n) else largest
  key <- c(sprintf("bin of cases; area by its size (largest: %s)", hq_count(big, "case")),
           "95% interval of the frequency (exact)")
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
    key <- c(sprintf("calibrated (%s) bin; area by its size (largest: %s)", x$table$calibration[g],
                     hq_count(big, "case")),
             key[2L], "model's own probabilities, binned")
    key_pch <- c(point$pch, NA, 1)
    key_lty <- c(NA, 1, NA)
    key_col <- c(point$col, bar_col, "grey40")
  } else {
    hq_draw(graphics::points, list(x = cal$predicted, y = cal$observed, cex = size(cal$n)),
            point)
    graphics::rug(x$prob[, g], side = 1, col = "grey60")
  }
  graphics::legend("topleft", bty = "n", cex = key_cex, pch = key_pch, lty = key_lty,
                   col = key_col, legend = key)
  cal
}
