# What a cross-validation tells its user while and after it runs: a
# progress bar through progressr, and one note that gathers the warnings of
# the fold fits.
#
# A grid of settings fits many models whose kept features are noise, or too
# few to tell the classes apart; at such settings the posterior of
# alpha runs to the top of its grid (the features show no class difference,
# so alpha, the closeness of the classes' probabilities, is as large as the
# grid lets it be), and at settings that select without a correction to
# its bottom.  Fold fits of these kinds are many and say nothing the
# user can act on, so they are counted in the note that print shows; only
# warnings that call for another alpha grid (mass at the lower end, or at an
# upper end that the data still climb towards) or that the fits raise for
# another reason reach the user as a warning, once, with the counts.

# ---- Progress ---------------------------------------------------------------

# TRUE when a long call shows its own progress bar: in an interactive
# session, unless the user has made progressr's handlers global (they then
# show it themselves) or set options(halvorquinte.progress = FALSE).
hq_show_progress <- function(interactive = base::interactive()) {
  isTRUE(interactive) && isTRUE(getOption("halvorquinte.progress", TRUE)) &&
    requireNamespace("progressr", quietly = TRUE) &&
    !isTRUE(progressr::handlers(global = NA))
}

# The value of run(progress), where progress() reports one of steps steps:
# a progressr progressor when progressr is installed, shown through
# with_progress when hq_show_progress() says so; else a function that does
# nothing.  The progressor is made inside with_progress, where its
# conditions are caught.
hq_with_progress <- function(steps, run, show = hq_show_progress()) {
  if (!requireNamespace("progressr", quietly = TRUE)) return(run(hq_no_progress))
  if (!show) return(run(progressr::progressor(steps = steps)))
  progressr::with_progress(run(progressr::progressor(steps = steps)))
}

# Stands in for a progressor when progressr is not installed (defined here,
# not in hq_cv, so that no copy of hq_cv's data travels with it to a worker).
hq_no_progress <- function(...) invisible(NULL)

# ---- The fold fits' warnings --------------------------------------------------

# The kind of a warning of a fold fit: "lower" or "upper" for posterior mass
# of alpha at that end of the grid (hq_warn_edges), "plateau" for the upper
# end where the data show no class difference, "other" for the rest.
hq_warning_kind <- function(message) {
  kind <- rep("other", length(message))
  at <- grepl("sits on the (lower|upper) end of the grid", message)
  kind[at] <- ifelse(grepl("sits on the lower end", message[at]), "lower", "upper")
  kind[at & grepl("show no class difference", message)] <- "plateau"
  kind
}

# The value of expr and its first warning (NA when none), muffled; errors
# pass.
hq_first_warning <- function(expr) {
  first <- NA_character_
  value <- withCallingHandlers(expr, warning = function(w) {
    if (is.na(first)) first <<- conditionMessage(w)
    invokeRestart("muffleWarning")
  })
  list(value = value, warning = first)
}

# An alpha grid one decade wider at the lower or the upper end, as dense in
# log alpha as alpha is, for the note to propose.
hq_wider_alpha_text <- function(alpha, side) {
  lo <- log10(min(alpha))
  hi <- log10(max(alpha))
  per_decade <- if (hi > lo) (length(unique(alpha)) - 1) / (hi - lo) else 10
  if (side == "lower") lo <- floor(lo + 1e-9) - 1 else hi <- ceiling(hi - 1e-9) + 1
  sprintf("alpha = 10^seq(%s, %s, length.out = %d)", format(signif(lo, 3)),
          format(signif(hi, 3)), as.integer(round(per_decade * (hi - lo))) + 1L)
}

# NULL when no fit warned; else list(text, act): the note on the first
# warning of every fold fit (warned: one message per fold and row of the
# table, NA where there was none) and of every refit on all cases
# (refit_warned, one per refit), and whether it asks the user to act.
# Where it does, it names the first of the settings (setting_names, one
# per row) that call for a wider grid.  Selecting features by correlation
# without a correction makes the kept ones look more different between
# the classes than they are, and pulls the posterior of alpha down: where
# a row that selects without a correction has mass at the lower end in a
# fold whose fit of the same features with a correction (the row twin,
# one per row, NA where there is none) has not, the correction accounts
# for it, and the fit is counted apart, asking for nothing.  A refit at
# such a row (refit_rows: the row of each refit) is counted apart where
# some of its twin's fold fits stay off the lower end.
hq_cv_fold_note <- function(warned, alpha, refit_warned = character(0),
                            setting_names = NULL, twin = NULL, refit_rows = NULL) {
  at_fold <- !is.na(warned)
  if (!any(at_fold) && all(is.na(refit_warned))) return(NULL)
  kinds <- c("plateau", "selected", "upper", "lower", "other")
  kind_of <- matrix(NA_character_, nrow(warned), ncol(warned))
  kind_of[at_fold] <- hq_warning_kind(warned[at_fold])
  # The rows of the table (settings) of the fold fits' warnings.
  row_of <- col(warned)[at_fold]
  fold_kind <- kind_of[at_fold]
  if (!is.null(twin)) {
    t <- twin[row_of]
    twin_kind <- rep(NA_character_, length(t))
    has_twin <- !is.na(t)
    twin_kind[has_twin] <- kind_of[cbind(row(warned)[at_fold][has_twin], t[has_twin])]
    biased <- fold_kind == "lower" & has_twin & (is.na(twin_kind) | twin_kind != "lower")
    fold_kind[biased] <- "selected"
  }
  refit_kind <- hq_warning_kind(refit_warned[!is.na(refit_warned)])
  if (!is.null(twin) && !is.null(refit_rows)) {
    # A refit at a selection without a correction is held to its twin's
    # fold fits: biased when some of them stay off the lower end.
    t <- twin[refit_rows[!is.na(refit_warned)]]
    off_lower <- vapply(t, function(r) {
      !is.na(r) && any(is.na(kind_of[, r]) | kind_of[, r] != "lower")
    }, NA)
    refit_kind[refit_kind == "lower" & off_lower] <- "selected"
  }
  first <- c(warned[at_fold], refit_warned[!is.na(refit_warned)])
  kind <- c(fold_kind, refit_kind)
  kind <- factor(kind, levels = kinds)
  n <- table(kind)
  where <- function(k) {
    rows <- unique(row_of[kind[seq_along(row_of)] == k])
    if (length(rows) == 0L || is.null(setting_names)) return("")
    sprintf(" in %s (the first: %s)", hq_count(length(rows), "setting"),
            setting_names[min(rows)])
  }
  n_fold_fit <- sum(!is.na(warned))
  n_refit <- sum(!is.na(refit_warned))
  fits <- paste(c(if (n_fold_fit > 0L) sprintf("%d of %d fold fits", n_fold_fit, length(warned)),
                  if (n_refit > 0L) {
                    if (length(refit_warned) == 1L) "the refit on all cases" else {
                      sprintf("%d of %d refits on all cases", n_refit, length(refit_warned))
                    }
                  }),
                collapse = " and ")
  parts <- c(
    plateau = sprintf("%d on the upper end (alpha = %s), at settings whose kept features show no class difference, where a wider grid only moves the mass further up",
                      n[["plateau"]], format(signif(max(alpha), 4))),
    selected = sprintf("%d on the lower end (alpha = %s), at settings that select features without a correction, where the selection makes the classes look more different than they are and the same features with a correction do not reach that end",
                       n[["selected"]], format(signif(min(alpha), 4))),
    upper = sprintf("%d on the upper end (alpha = %s)%s while the data still favour larger alpha: widen the grid upwards, e.g. %s",
                    n[["upper"]], format(signif(max(alpha), 4)), where("upper"),
                    hq_wider_alpha_text(alpha, "upper")),
    lower = sprintf("%d on the lower end (alpha = %s)%s: widen the grid downwards, e.g. %s",
                    n[["lower"]], format(signif(min(alpha), 4)), where("lower"),
                    hq_wider_alpha_text(alpha, "lower")))
  at_end <- kinds[1:4][n[kinds[1:4]] > 0L]
  text <- character(0)
  if (length(at_end) > 0L) {
    text <- sprintf("%s put more than %g%% of the posterior mass of alpha on an end of its grid: %s",
                    fits, 100 * hq_edge_mass, paste(parts[at_end], collapse = "; "))
  }
  if (n[["other"]] > 0L) {
    text <- c(text, sprintf("%s gave another warning, the first: %s",
                            hq_count(n[["other"]], "fit"), first[kind == "other"][1L]))
  }
  list(text = paste(text, collapse = ". "),
       act = n[["upper"]] + n[["lower"]] + n[["other"]] > 0L)
}

# The note as a warning, when it asks the user to act.
hq_cv_raise_note <- function(note) {
  if (!is.null(note) && note$act) warning(note$text, call. = FALSE)
  invisible(note)
}
