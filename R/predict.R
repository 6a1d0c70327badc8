# Scoring new cases with a fitted model, and the one-call prediction.
#
# The compiled scoring entries form every case's two class scores (class 0
# and class 1) at each alpha point as the fit's all-zeros baseline plus the
# difference a one makes for each of the case's ones, in increasing feature
# order.  They read a dense matrix as R stores it (cases in rows) and a
# sparse dgCMatrix through its column pointers and row indices, so new data
# are neither transposed nor made dense; a dense and a sparse form of the
# same cases give the same bits, on any number of threads.

# ---- The fitted object ------------------------------------------------------

# A fitted object is read by the compiled entries only after its state has
# been found to have the form they take; an object edited by hand or saved
# by another version stops here with a message, not in the engine.
hq_check_fit <- function(object) {
  broken <- function(what) {
    hq_stop("object does not hold a model fitted by this version of halvorquinte (%s); fit it again with hq_fit",
            what)
  }
  if (!is.list(object)) broken("it is not a list")
  state <- object$state
  if (!is.list(state)) broken("no fitted state")
  # Format 2 holds the terms of scoring by the ones of a case; a state of
  # format 1, saved by an earlier version, has them derived when it scores.
  format <- state$engine
  if (!(identical(format, 1L) || identical(format, 2L))) {
    broken("the state's format is not 1 or 2")
  }
  n_alpha <- length(object$alpha)
  if (n_alpha < 1L || !is.double(object$alpha)) broken("no alpha grid")
  is_double <- function(v, n) is.double(v) && length(v) == n
  if (!is_double(state$joint_start, n_alpha)) broken("state$joint_start")
  if (!is_double(state$log_post, n_alpha)) broken("state$log_post")
  sums <- state$test_sums
  if (!is.double(sums) || length(sums) %% (4 * n_alpha) != 0) broken("state$test_sums")
  n_pair <- length(sums) / (4 * n_alpha)
  if (!is_double(state$pair_sums, n_alpha * n_pair)) broken("state$pair_sums")
  if (identical(format, 2L)) {
    if (!is_double(state$base, 2 * n_alpha)) broken("state$base")
    if (!is_double(state$one_diff, 2 * n_alpha * n_pair)) broken("state$one_diff")
  }
  kept <- object$kept
  n_feature <- object$n_feature
  if (!is.numeric(n_feature) || length(n_feature) != 1L || is.na(n_feature) ||
      !is.numeric(kept) || anyNA(kept) || any(kept < 1 | kept > n_feature)) {
    broken("kept and n_feature")
  }
  pair_of <- state$pair_of
  if (!is.integer(pair_of) || length(pair_of) != length(kept) || anyNA(pair_of) ||
      (length(pair_of) > 0L && (min(pair_of) < 0L || max(pair_of) >= n_pair))) {
    broken("state$pair_of")
  }
  for (n in c("n0", "n1")) {
    v <- state[[n]]
    if (!is.integer(v) || length(v) != 1L || is.na(v) || v < 1L) broken(paste0("state$", n))
  }
  if (!is.character(object$levels) || length(object$levels) != 2L) broken("levels")
  names_x <- object$feature_names
  if (!is.null(names_x) && (!is.character(names_x) || length(names_x) != n_feature)) {
    broken("feature_names")
  }
  invisible(object)
}

# ---- New data ---------------------------------------------------------------

# The position of the first value that is not 0 or 1 (or NA), from the
# compiled check: 0 when there is none.
hq_first_bad01 <- function(values) {
  .Call("hq_check01", values, PACKAGE = "halvorquinte")
}

hq_stop_bad01 <- function(arg, value, col, row, names) {
  if (is.na(value)) {
    hq_stop("%s has NA in %s (row %d)", arg, hq_column_label(col, names), row)
  }
  hq_stop("%s must hold only 0 and 1; %s holds %s (row %d)", arg,
          hq_column_label(col, names), format(value), row)
}

# Which column of newdata holds each feature of the fit: NULL when they are
# in the same order.  Columns are matched by name when both sides have names.
hq_match_columns <- function(names_new, n_new, fit, arg, ref) {
  if (n_new != fit$n_feature) {
    hq_stop("%s has %d columns but %s has %d; they must have the same features",
            arg, n_new, ref, fit$n_feature)
  }
  names_x <- fit$feature_names
  if (is.null(names_x) || is.null(names_new) || identical(names_x, names_new)) {
    return(NULL)
  }
  if (anyDuplicated(names_x) || !setequal(names_x, names_new) ||
      anyDuplicated(names_new)) {
    missing <- setdiff(names_x, names_new)
    hq_stop("%s columns do not match those of %s%s", arg, ref,
            if (length(missing) > 0L) {
              sprintf(" ('%s' of %s is not in %s)", missing[1L], ref, arg)
            } else "")
  }
  match(names_x, names_new)
}

# The columns of newdata that the engine scores, in the fit's feature order:
# NULL for all of them as they stand.
hq_score_columns <- function(cols, fit) {
  used <- if (is.null(cols)) fit$kept else cols[fit$kept]
  if (length(used) == fit$n_feature && identical(as.integer(used), seq_len(fit$n_feature))) {
    NULL
  } else {
    as.integer(used)
  }
}

# A data frame (after the formula's variables are taken from it) as a matrix
# of 0/1 columns, factor columns coded as in training.
hq_frame_matrix <- function(newdata, fit, arg) {
  if (!is.null(fit$terms)) {
    missing <- setdiff(all.vars(fit$terms), names(newdata))
    if (length(missing) > 0L) {
      hq_stop("%s lacks the variable '%s' of the formula", arg, missing[1L])
    }
    newdata <- stats::model.frame(fit$terms, newdata, na.action = stats::na.pass)
    attr(newdata, "terms") <- NULL
  }
  newdata <- hq_frame01(newdata, arg, fit$factor_ones)
  kinds <- vapply(newdata, function(col) {
    if (is.logical(col) || is.numeric(col)) "ok" else class(col)[1L]
  }, character(1L))
  bad <- which(kinds != "ok")
  if (length(bad) > 0L) {
    hq_stop("%s: %s is of class %s; columns must be logical, integer, numeric 0/1 or two-level factors",
            arg, hq_column_label(bad[1L], names(newdata)), kinds[bad[1L]])
  }
  # as.matrix keeps row names that are not the automatic 1..n.
  m <- if (ncol(newdata) > 0L) as.matrix(newdata) else matrix(0L, nrow(newdata), 0L)
  colnames(m) <- names(newdata)
  m
}

# Scores from a dense matrix (cases in rows), checked by the compiled check
# over its values without a copy; only a selection or a reordering of the
# columns makes one.
hq_score_dense <- function(fit, x, arg, ref, threads) {
  if (!(is.logical(x) || is.integer(x) || is.double(x))) {
    hq_stop("%s must hold logical, integer or numeric 0/1 values; it is of type %s",
            arg, typeof(x))
  }
  cols <- hq_match_columns(colnames(x), ncol(x), fit, arg, ref)
  bad <- hq_first_bad01(x)
  if (bad > 0) {
    n <- nrow(x)
    hq_stop_bad01(arg, x[bad], (bad - 1) %/% n + 1, (bad - 1) %% n + 1, colnames(x))
  }
  used <- hq_score_columns(cols, fit)
  if (!is.null(used)) x <- x[, used, drop = FALSE]
  .Call("hq_score_dense", fit$state, x, threads, PACKAGE = "halvorquinte")
}

# Scores from a sparse matrix of the Matrix package, read column by column
# (feature by feature) from its compressed columns.
hq_score_sparse <- function(fit, x, arg, ref, threads) {
  if (!requireNamespace("Matrix", quietly = TRUE)) {
    hq_stop("%s is a sparse matrix but the Matrix package is not available", arg)
  }
  if (!methods::is(x, "CsparseMatrix")) x <- methods::as(x, "CsparseMatrix")
  if (!methods::is(x, "generalMatrix")) x <- methods::as(x, "generalMatrix")
  cols <- hq_match_columns(colnames(x), ncol(x), fit, arg, ref)
  values <- NULL
  if (methods::.hasSlot(x, "x")) {
    values <- x@x
    bad <- hq_first_bad01(values)
    if (bad > 0) {
      col <- findInterval(bad - 1, x@p, left.open = FALSE, rightmost.closed = FALSE)
      hq_stop_bad01(arg, values[bad], col, x@i[bad] + 1L, colnames(x))
    }
  }
  used <- hq_score_columns(cols, fit)
  if (!is.null(used)) {
    x <- x[, used, drop = FALSE]
    if (!is.null(values)) values <- x@x
  }
  if (!is.null(values) && !is.double(values)) values <- as.double(values)
  .Call("hq_score_sparse", fit$state, nrow(x), x@p, x@i, values, threads,
        PACKAGE = "halvorquinte")
}

# The scores of newdata in whichever form it comes: a matrix, a data frame,
# a Matrix object (dense or sparse), or a vector holding one case.
# Returns the engine's list(prob1, prob0, link) and the cases' names.
hq_score <- function(fit, newdata, threads, arg = "newdata", ref = "the fit") {
  if (is.atomic(newdata) && is.null(dim(newdata))) {
    newdata <- matrix(newdata, nrow = 1L, dimnames = list(NULL, names(newdata)))
  }
  if (is.data.frame(newdata)) {
    newdata <- hq_frame_matrix(newdata, fit, arg)
  } else if (hq_is_matrix_pkg(newdata) && !methods::is(newdata, "sparseMatrix")) {
    newdata <- as.matrix(newdata)
  }
  n_test <- NROW(newdata)
  hq_check_memory(hq_score_bytes(length(fit$alpha), length(fit$kept), n_test,
                                 hq_is_matrix_pkg(newdata), threads),
                  "the number of cases scored at once")
  if (hq_is_matrix_pkg(newdata)) {
    res <- hq_score_sparse(fit, newdata, arg, ref, threads)
  } else if (is.matrix(newdata)) {
    res <- hq_score_dense(fit, newdata, arg, ref, threads)
  } else {
    hq_stop("%s must be a matrix, a data frame, a Matrix object or a vector of one case",
            arg)
  }
  hq_check_engine_result(fit$log_post, res$link, fit$alpha, fit$theta_range,
                         fit$n_half, fit$order)
  res$names <- rownames(newdata)
  res
}

predict.hq_fit <- function(object, newdata, type = c("prob", "class", "link"),
                           threads = hq_default_threads(), ...) {
  hq_check_fit(object)
  if (!is.character(type) || length(type) < 1L ||
      !(type[1L] %in% c("prob", "class", "link"))) {
    hq_stop("type must be \"prob\", \"class\" or \"link\"")
  }
  type <- type[1L]
  threads <- hq_check_threads(threads)
  if (missing(newdata) || is.null(newdata)) {
    hq_stop("newdata must hold the cases to score, with the features of the fit")
  }
  hq_no_dots(...)
  res <- hq_score(object, newdata, threads)
  switch(type,
         prob = matrix(c(res$prob0, res$prob1), ncol = 2L,
                       dimnames = list(res$names, object$levels)),
         class = stats::setNames(hq_predicted_class(res$prob1, object$levels), res$names),
         link = stats::setNames(res$link, res$names))
}

hq_predicted_class <- function(prob, labels) {
  factor(labels[1L + (prob > 0.5)], levels = labels)
}

# ---- The one-call prediction ----------------------------------------------

hq_predict <- function(x, y, newx = NULL, alpha = 10^seq(-1, 3, length.out = 40),
                       log_prior = rep(0, length(alpha)), theta_range = c(0, 1),
                       n_half = 20, order = 1, threads = hq_default_threads()) {
  run <- hq_with_warnings_after(
    hq_fit(x, y, alpha = alpha, log_prior = log_prior, theta_range = theta_range,
           n_half = n_half, order = order, threads = threads))
  fit <- run$value
  prob <- hq_one_call_prob(fit, newx)
  run$raise()
  structure(list(prob = prob,
                 class = hq_predicted_class(prob, fit$levels),
                 alpha = fit$alpha, log_prior = fit$log_prior,
                 log_post = fit$log_post, post = fit$post,
                 theta_range = fit$theta_range, n_half = fit$n_half,
                 order = fit$order, n0 = fit$n0, n1 = fit$n1,
                 n_feature = fit$n_feature, levels = fit$levels,
                 range_note = fit$range_note),
            class = "hq_prediction")
}

# The value of expr, with its warnings held back until raise() is called:
# the one-call functions check newx before they warn about the fit.
hq_with_warnings_after <- function(expr) {
  held <- list()
  value <- withCallingHandlers(expr, warning = function(w) {
    held[[length(held) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  list(value = value, raise = function() for (w in held) warning(w))
}

# The class-1 probabilities of newx for the one-call functions, named by
# newx's row names; none without newx.
hq_one_call_prob <- function(fit, newx) {
  if (is.null(newx)) return(double(0))
  res <- hq_score(fit, newx, fit$threads, arg = "newx", ref = "x")
  prob <- res$prob1
  names(prob) <- res$names
  prob
}
