# The folds of a cross-validation and its grid of settings: stratified
# folds dealt in the calling process (so that the split depends on the
# caller's random state only), the folds a user gives, and the grid of
# thresholds or numbers of selected features.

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
# cases, none above fold_top() (the largest that every fold reaches).  A
# threshold of 0 stands for no selection.
hq_cv_grid <- function(threshold, n_select, n_feature, abs_cor, fold_top = function() Inf) {
  hq_check_selection_args(threshold, n_select, required = FALSE)
  if (is.null(threshold) && is.null(n_select)) {
    return(list(what = "threshold", values = hq_cv_default_thresholds(abs_cor, fold_top()),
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

# The smallest over the folds of the largest absolute correlation of a
# fold's training cases, computed as the folds compute it: a threshold up
# to it keeps at least one feature in every fold.
hq_cv_fold_top <- function(data, cls, fold, n_fold) {
  min(vapply(seq_len(n_fold), function(k) {
    counts <- hq_cv_fold_counts(data, cls, fold, k)
    max(0, abs(hq_feature_correlation(counts)), na.rm = TRUE)
  }, double(1L)))
}
