# What a cross-validation tells its user while and after it runs: a
# progress bar through progressr, and one note that gathers the warnings of
# the fold fits.
#
# A grid of settings fits many models that keep noise features, or too few
# features to tell the classes apart; at such settings the posterior of
# alpha runs to the top of its grid (the features show no class difference,
# so alpha, the closeness of the classes' probabilities, is as large as the
# grid lets it be).  Fold fits of this kind are many and say nothing the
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

# NULL when no fold fit warned; else list(text, act): the note on the
# first warning of every fold fit (warned: one message per fold and row of
# the table, NA where there was none), and whether it asks the user to act.
hq_cv_fold_note <- function(warned, alpha) {
  first <- warned[!is.na(warned)]
  if (length(first) == 0L) return(NULL)
  kind <- factor(hq_warning_kind(first), levels = c("plateau", "upper", "lower", "other"))
  n <- table(kind)
  share <- sprintf("%g%%", 100 * hq_edge_mass)
  top <- format(signif(max(alpha), 4))
  bottom <- format(signif(min(alpha), 4))
  parts <- c(
    plateau = sprintf("%d on the upper end (alpha = %s), at settings whose kept features show no class difference; a wider grid would only move this mass further up",
                      n[["plateau"]], top),
    upper = sprintf("%d on the upper end (alpha = %s) while the data still favour larger alpha: widen the alpha grid upwards (control = hq_control(alpha = ...))",
                    n[["upper"]], top),
    lower = sprintf("%d on the lower end (alpha = %s): widen the alpha grid downwards (control = hq_control(alpha = ...))",
                    n[["lower"]], bottom))
  at_end <- n[["plateau"]] + n[["upper"]] + n[["lower"]]
  text <- character(0)
  if (at_end > 0L) {
    text <- sprintf("%d of %d fold fits put more than %s of the posterior mass of alpha on an end of its grid: %s",
                    at_end, length(warned), share,
                    paste(parts[c("plateau", "upper", "lower")][n[c("plateau", "upper", "lower")] > 0L],
                          collapse = "; "))
  }
  if (n[["other"]] > 0L) {
    text <- c(text, sprintf("%d of %d fold fits gave another warning, the first: %s",
                            n[["other"]], length(warned), first[kind == "other"][1L]))
  }
  list(text = paste(text, collapse = ". "),
       act = n[["upper"]] + n[["lower"]] + n[["other"]] > 0L)
}

# The note as a warning, when it asks the user to act.
hq_cv_raise_note <- function(note) {
  if (!is.null(note) && note$act) warning(note$text, call. = FALSE)
  invisible(note)
}
