# Scoring new cases with a fitted model, and the one-call prediction.
#
# The compiled scoring entries form every case's two class scores (class 0
# and class 1) at each alpha point as the fit's all-zeros baseline plus the
# difference a one makes for each of the case's ones, and the difference a
# missing value makes for each of its NAs, in increasing feature order.
# They read a dense matrix as R stores it (cases in rows) and a
# sparse dgCMatrix through its column pointers and row indices, so new data
# are neither transposed nor made dense; a dense and a sparse form of the
# same cases give the same bits, on any number of threads.

# ---- The fitted object ------------------------------------------------------

# The parts of a fit that its digest covers: the fitted state and what it
# was fitted from and is scored by (the kept features, their counts and
# observed sizes, the feature names that match new columns, the settings).
hq_digest_parts <- function(object) {
  list(object$state, object$kept, object$count0, object$count1, object$n0_feature,
       object$n1_feature, object$feature_names, object$alpha, object$log_prior,
       object$theta_range, object$n_half, object$order)
}

# The digest of a fit (src/digest.cpp): 16 hex digits that any change of a
# value of those parts changes, and a save and a read, on this machine or
# another, or a name re-encoded, do not.
hq_fit_digest <- function(object, parts = hq_digest_parts(object)) {
  .Call("hq_digest", parts, PACKAGE = "halvorquinte")
}

# The fit with its digest, written when it is fitted; the parts it was
# written from are remembered as found intact.
hq_seal_fit <- function(object) {
  parts <- hq_digest_parts(object)
  object$digest <- hq_fit_digest(object, parts)
  hq_remember_intact(parts, object$digest)
  object
}

# The parts and digest of the fit last found intact (or sealed), so that a
# fit scored again and again is digested once, not at every call (a digest
# is a pass over every feature's values and name: some 30 ms at a million
# features, against a few microseconds for the comparison below).
#
# Holding the parts keeps them referenced from here as well as from the
# fit, so R copies any of them that an assignment changes (fit$kept[1] <- 2
# makes a new vector, fit$state$base[1] <- 0 a new state list and a new
# base) instead of writing into the vector remembered here; the parts of a
# fit changed since they were remembered are therefore other vectors, with
# other values, and identical() tells them from the remembered ones by
# their values.  The same vectors compare in constant time.  One fit is
# remembered, like R's .Last.value: its parts stay in memory until another
# fit is fitted or checked.
hq_intact_memo <- new.env(parent = emptyenv())

hq_remember_intact <- function(parts, digest) {
  hq_intact_memo$parts <- parts
  hq_intact_memo$digest <- digest
  invisible(NULL)
}

# Whether a fit's parts still have the values its digest was written from:
# the remembered parts held to the fit's, bit for bit (num.eq and single.NA
# FALSE tell 0 from -0 and one NaN from another, as the digest does), else
# a digest of its parts, remembered when it matches.
hq_fit_intact <- function(object, digest) {
  parts <- hq_digest_parts(object)
  if (identical(hq_intact_memo$digest, digest) &&
      identical(hq_intact_memo$parts, parts, num.eq = FALSE, single.NA = FALSE)) {
    return(TRUE)
  }
  if (!identical(hq_fit_digest(object, parts), digest)) return(FALSE)
  hq_remember_intact(parts, digest)
  TRUE
}

# A fitted object is read by the compiled entries and by the methods only
# after its state has been found to have the form they take and to agree
# with the rest of the object; an object edited by hand or saved by another
# version stops here with a message, not in the engine and not with a
# number that looks sound.  The checks are linear in the number of features:
# vectorised passes, then the digest written at fit time held to the
# object's (an edit of a value, not only of a shape, is refused).  A fit
# saved before fits carried a digest has instead the engine's own numbering
# of its kept features' count pairs (counting sorts) held to the state's.
hq_check_fit <- function(object) {
  broken <- function(what) {
    hq_stop("object does not hold a model fitted by this version of halvorquinte (%s); fit it again with hq_fit",
            what)
  }
  if (!is.list(object)) broken("it is not a list")
  state <- object$state
  if (!is.list(state)) broken("no fitted state")
  # A fit whose digest matches holds the values it was fitted with: the
  # scans of its vectors of one value per feature (ranges, order, the
  # pair numbers) are then left out, and only their lengths checked.  An
  # object whose digest does not match is scanned, so that a damaged part
  # is named, and is refused in the end in any case.
  digest <- object$digest
  if (!is.null(digest) && (!is.character(digest) || length(digest) != 1L || is.na(digest))) {
    broken("digest")
  }
  intact <- !is.null(digest) && hq_fit_intact(object, digest)
  # Format 3 holds the terms of scoring by the ones and the missing values
  # of a case, as hq_fit writes it.  Format 1 holds the theta sums alone,
  # as the cross-validation's derivation of a fold's settings writes them
  # (hq_derive_states), and format 2 the terms of the ones without those of
  # the missing values; a fit saved with either has its terms derived when
  # it scores.
  format <- state$engine
  if (!(identical(format, 1L) || identical(format, 2L) || identical(format, 3L))) {
    broken("the state's format is not 1, 2 or 3")
  }
  n_alpha <- length(object$alpha)
  if (n_alpha < 1L || !is.double(object$alpha) || !all(is.finite(object$alpha))) {
    broken("no alpha grid")
  }
  is_double <- function(v, n) is.double(v) && length(v) == n
  is_finite1 <- function(v) is_double(v, 1L) && is.finite(v)
  if (!is_double(state$joint_start, n_alpha)) broken("state$joint_start")
  if (!is_double(state$log_post, n_alpha) || anyNA(state$log_post)) broken("state$log_post")
  if (!is_finite1(state$log_norm)) broken("state$log_norm")
  if (!is_finite1(state$log_step)) broken("state$log_step")
  sums <- state$test_sums
  if (!is.double(sums) || length(sums) %% (4 * n_alpha) != 0) broken("state$test_sums")
  n_pair <- length(sums) / (4 * n_alpha)
  if (!is_double(state$pair_sums, n_alpha * n_pair)) broken("state$pair_sums")
  for (n in c("n0", "n1")) {
    v <- state[[n]]
    if (!is.integer(v) || length(v) != 1L || is.na(v) || v < 1L ||
        !identical(object[[n]], v)) {
      broken(paste0("state$", n))
    }
  }
  if (format >= 2L) {
    if (!is_double(state$base, 2 * n_alpha)) broken("state$base")
    if (!is_double(state$one_diff, 2 * n_alpha * n_pair)) broken("state$one_diff")
  }
  if (format >= 3L) {
    if (!is_double(state$na_diff, 2 * n_alpha * n_pair)) broken("state$na_diff")
    if (!is_double(state$const_sum, n_alpha)) broken("state$const_sum")
  }
  n_feature <- object$n_feature
  if (!is.numeric(n_feature) || length(n_feature) != 1L || !is.finite(n_feature) ||
      n_feature < 0 || n_feature != round(n_feature)) {
    broken("n_feature")
  }
  for (n in c("count0", "count1")) {
    v <- object[[n]]
    size <- state[[if (n == "count0") "n0" else "n1"]]
    if (!is.integer(v) || length(v) != n_feature || (!intact && !hq_is_counts(v, size))) {
      broken(n)
    }
  }
  # The observed class sizes of the features, when values were missing:
  # from the feature's count of ones up to the class size.
  if (is.null(object$n0_feature) != is.null(object$n1_feature)) broken("n0_feature and n1_feature")
  for (n in c("n0_feature", "n1_feature")) {
    v <- object[[n]]
    if (is.null(v)) next
    counts <- object[[if (n == "n0_feature") "count0" else "count1"]]
    size <- state[[if (n == "n0_feature") "n0" else "n1"]]
    if (!is.integer(v) || length(v) != n_feature ||
        (!intact && (anyNA(v) || (length(v) > 0L && (any(v < counts) || max(v) > size))))) {
      broken(n)
    }
  }
  kept <- object$kept
  # The kept features: whole numbers, increasing, within 1..n_feature.
  if (!is.numeric(kept) || length(kept) > n_feature ||
      (!intact && (anyNA(kept) || any(kept != round(kept)) ||
                     any(kept < 1 | kept > n_feature) || is.unsorted(kept, strictly = TRUE)))) {
    broken("kept")
  }
  pair_of <- state$pair_of
  if (!is.integer(pair_of) || length(pair_of) != length(kept) ||
      (!intact && (anyNA(pair_of) || (length(pair_of) > 0L &&
                                        (min(pair_of) < 0L || max(pair_of) >= n_pair))))) {
    broken("state$pair_of")
  }
  if (!intact && length(kept) > 0L && max(pair_of) + 1 != n_pair) {
    broken("kept and state$pair_of do not hold the same count pairs")
  }
  if (is.null(digest)) {
    sizes <- function(n) if (is.null(object[[n]])) NULL else object[[n]][kept]
    if (!identical(hq_pair_numbers(object$count0[kept], object$count1[kept],
                                   sizes("n0_feature"), sizes("n1_feature")), pair_of)) {
      broken("kept and state$pair_of do not hold the same count pairs")
    }
  }
  if (!is.character(object$levels) || length(object$levels) != 2L) broken("levels")
  names_x <- object$feature_names
  if (!is.null(names_x) && (!is.character(names_x) || length(names_x) != n_feature)) {
    broken("feature_names")
  }
  if (!is.null(digest) && !intact) {
    broken(paste0("it was changed after fitting: its state, features or settings ",
                  "differ from those its digest was written from"))
  }
  if (!identical(object$log_post, state$log_post) ||
      !is_double(object$post, n_alpha) || anyNA(object$post)) {
    broken("log_post and post")
  }
  if (!is_double(object$log_prior, n_alpha) || anyNA(object$log_prior) ||
      any(object$log_prior == Inf) || !any(is.finite(object$log_prior))) {
    broken("log_prior")
  }
  range <- object$theta_range
  if (!is_double(range, 2L) || !hq_is_theta_range(range)) {
    broken("theta_range")
  }
  for (n in c("n_half", "order")) {
    v <- object[[n]]
    if (!is.numeric(v) || length(v) != 1L || !is.finite(v)) broken(n)
  }
  sel <- object$selection
  if (!is.null(sel)) {
    if (!is.list(sel) || !is_double(sel$post_uncorrected, n_alpha) ||
        anyNA(sel$post_uncorrected) || !is.numeric(sel$n_left_out) ||
        length(sel$n_left_out) != 1L || !identical(as.double(sel$n_left_out),
                                                   as.double(n_feature - length(kept)))) {
      broken("selection")
    }
  }
  invisible(object)
}

# The number the engine gives each feature's count pair: the distinct pairs
# ranked by observed size (n0_feature, then n1_feature, when given), pooled
# count, then count0, from 0, by the engine's own grouping.
hq_pair_numbers <- function(count0, count1, n0_feature = NULL, n1_feature = NULL) {
  hq_run_group_counts(count0, count1, n0_feature, n1_feature)$pair_of
}

# ---- New data ---------------------------------------------------------------

# identical(x, y) for column names: vectors of the same string cells are
# told equal by their pointers (src/digest.cpp), at a fraction of the cost
# of comparing them name by name; others are compared by identical().
hq_same_names <- function(x, y) {
  same <- .Call("hq_same_strings", x, y, PACKAGE = "halvorquinte")
  if (is.na(same)) identical(x, y) else same
}

# "newdata lacks f3", naming the first of the columns that are not there.
hq_stop_lacking <- function(arg, lacking, what, ref, names_ref = NULL) {
  hq_stop_unnamed(arg, lacking[1L], ref, names_ref)
  hq_stop("%s lacks %s%s", arg, lacking[1L],
          if (length(lacking) > 1L) {
            sprintf(" (and %d more of the %s that %s uses)", length(lacking) - 1L, what, ref)
          } else "")
}

# Which column of newdata holds each feature of the fit: NULL when they are
# in the same order.  Columns are matched by name when both sides have
# names: only the features that the fit scores need be there (NA for the
# others), and other columns are left alone.  Without names the columns are
# taken in the fit's order and must be as many as its features.  The number
# of columns of newdata travels in the attribute "n_new".
hq_match_columns <- function(names_new, n_new, fit, arg, ref) {
  names_x <- fit$feature_names
  if (!is.null(names_x) && hq_same_names(names_x, names_new)) return(NULL)
  needed <- names_x[fit$kept]
  by_name <- !is.null(names_x) && !is.null(names_new) && !anyDuplicated(needed)
  if (!by_name) {
    if (n_new != fit$n_feature) {
      hq_stop("%s has %s but %s has %s; %s", arg, hq_count(n_new, "column"), ref,
              hq_count(fit$n_feature, "feature"),
              if (is.null(names_x) || is.null(names_new)) {
                "without column names on both sides they are matched by position"
              } else {
                "with repeated feature names they are matched by position"
              })
    }
    return(NULL)
  }
  cols <- match(names_x, names_new)
  lacking <- needed[is.na(cols[fit$kept])]
  if (length(lacking) > 0L) {
    hq_stop_lacking(arg, lacking, "features", ref, names_x)
  }
  twice <- needed[needed %in% names_new[duplicated(names_new)]]
  if (length(twice) > 0L) {
    hq_stop("%s has the column %s more than once", arg, twice[1L])
  }
  structure(cols, n_new = n_new)
}

# The columns of newdata that the engine scores, in the fit's feature order:
# NULL for all of them as they stand.
hq_score_columns <- function(cols, fit) {
  # kept is increasing within 1..n_feature (hq_check_fit): as many as the
  # features, it is all of them in order.
  if (is.null(cols) && length(fit$kept) == fit$n_feature) return(NULL)
  used <- if (is.null(cols)) fit$kept else cols[fit$kept]
  n_new <- if (is.null(cols)) fit$n_feature else attr(cols, "n_new")
  if (length(used) == n_new && identical(as.integer(used), seq_len(n_new))) {
    NULL
  } else {
    as.integer(used)
  }
}

# Newdata reduced to the columns that the fit scores, when it names them:
# other columns (an identifier, a column of other values) are then never
# read.  A vector of one case becomes a matrix of one row.  A Matrix object
# whose column names equal the fit's takes the fit's vector of them (a
# slot of its own, no copy of its values), so that the later comparisons
# of the names find the same vector at once instead of comparing every
# name again.
hq_newdata_columns <- function(newdata, fit, arg) {
  if (is.atomic(newdata) && is.null(dim(newdata))) {
    newdata <- matrix(newdata, nrow = 1L, dimnames = list(NULL, names(newdata)))
  }
  hq_check_shape(newdata, arg)
  if (is.data.frame(newdata) || is.null(fit$feature_names)) return(newdata)
  if (!(is.matrix(newdata) || hq_is_matrix_pkg(newdata))) return(newdata)
  names_new <- colnames(newdata)
  if (is.null(names_new)) return(newdata)
  if (hq_same_names(names_new, fit$feature_names)) {
    if (isS4(newdata) && methods::.hasSlot(newdata, "Dimnames")) {
      newdata@Dimnames[[2L]] <- fit$feature_names
    }
    return(newdata)
  }
  needed <- fit$feature_names[fit$kept]
  if (anyDuplicated(needed) || !all(needed %in% names_new) ||
      anyDuplicated(names_new[names_new %in% needed])) {
    return(newdata)
  }
  newdata[, match(needed, names_new), drop = FALSE]
}

# A data frame as a matrix of 0/1 columns, factor columns coded as in
# training.  For a fit from a formula the features are the formula's terms
# that the fit scores, evaluated in newdata; otherwise the columns of the
# fit's features that the fit scores, by name.
hq_frame_matrix <- function(newdata, fit, arg) {
  if (!is.null(fit$terms)) {
    if (length(fit$kept) == 0L) {
      return(matrix(0L, nrow(newdata), 0L, dimnames = list(rownames(newdata), NULL)))
    }
    # The terms of the scored features alone, so that only their variables
    # are looked for in newdata.
    labels <- attr(fit$terms, "term.labels")[fit$kept]
    tt <- stats::terms(stats::reformulate(labels, env = environment(fit$terms)))
    lacking <- setdiff(all.vars(tt), names(newdata))
    if (length(lacking) > 0L) {
      hq_stop_lacking(arg, lacking, "variables", "the fit")
    }
    frame <- stats::model.frame(tt, newdata, na.action = stats::na.pass)
    newdata <- hq_term_columns(frame, tt)
    names(newdata) <- fit$feature_names[fit$kept]
  } else if (!is.null(fit$feature_names) && !is.null(names(newdata))) {
    needed <- fit$feature_names[fit$kept]
    if (!anyDuplicated(needed)) {
      lacking <- setdiff(needed, names(newdata))
      if (length(lacking) > 0L) {
        hq_stop_lacking(arg, lacking, "features", "the fit", fit$feature_names)
      }
      newdata <- newdata[needed]
    }
  }
  newdata <- hq_frame01(newdata, arg, fit$factor_ones, new = TRUE)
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
# columns makes one.  With missing "integrate" an NA is a missing value.
hq_run_score_dense <- function(fit, x, arg, ref, threads, missing = "integrate") {
  if (!(is.logical(x) || is.integer(x) || is.double(x))) {
    hq_stop("%s must hold logical, integer or numeric 0/1 values; it is of type %s",
            arg, typeof(x))
  }
  cols <- hq_match_columns(colnames(x), ncol(x), fit, arg, ref)
  any_missing <- hq_check_binary(x, arg, threads, missing) > 0
  used <- hq_score_columns(cols, fit)
  if (!is.null(used)) x <- x[, used, drop = FALSE]
  .Call("hq_score_dense", fit$state, x, any_missing, threads, PACKAGE = "halvorquinte")
}

# Scores from a sparse matrix of the Matrix package, read column by column
# (feature by feature) from its compressed columns; a stored NA is a missing
# value with missing "integrate".  The compiled entry reads the whole matrix
# once, its structure and its values (the columns that the fit does not use
# too), before it scores the used columns; what it finds wrong comes back
# as the finding of the training data's read and is worded the same way.
hq_run_score_sparse <- function(fit, x, arg, ref, threads, missing = "integrate") {
  if (!requireNamespace("Matrix", quietly = TRUE)) {
    hq_stop("%s is a sparse matrix but the Matrix package is not available", arg)
  }
  if (!methods::is(x, "CsparseMatrix")) x <- methods::as(x, "CsparseMatrix")
  if (!methods::is(x, "generalMatrix")) x <- methods::as(x, "generalMatrix")
  cols <- hq_match_columns(colnames(x), ncol(x), fit, arg, ref)
  data <- hq_binary_data(x, arg)
  values <- if (methods::.hasSlot(x, "x")) x@x
  if (!is.null(values) && !is.double(values)) values <- as.double(values)
  res <- .Call("hq_score_sparse", fit$state, nrow(x), x@p, x@i, values,
               hq_score_columns(cols, fit), identical(missing, "integrate"), threads,
               PACKAGE = "halvorquinte")
  if (!is.null(res$fault)) hq_stop_read(data, res, arg)
  res
}

# The scores of newdata in whichever form it comes: a matrix, a data frame,
# a Matrix object (dense or sparse), or a vector holding one case.
# Returns the engine's list(prob1, prob0, link) and the cases' names.  With
# missing "integrate" an NA drops its feature from the case's likelihood;
# with "fail" it is an error.
hq_score <- function(fit, newdata, threads, arg = "newdata", ref = "the fit",
                     missing = "integrate") {
  if (is.atomic(newdata) && is.null(dim(newdata))) {
    newdata <- matrix(newdata, nrow = 1L, dimnames = list(NULL, names(newdata)))
  }
  hq_check_memory(hq_predict_bytes(fit, newdata, threads),
                  "the number of cases scored at once", threads)
  if (is.data.frame(newdata)) {
    newdata <- hq_frame_matrix(newdata, fit, arg)
  } else if (hq_is_matrix_pkg(newdata) && !methods::is(newdata, "sparseMatrix")) {
    newdata <- as.matrix(newdata)
  }
  if (hq_is_matrix_pkg(newdata)) {
    res <- hq_run_score_sparse(fit, newdata, arg, ref, threads, missing)
  } else if (is.matrix(newdata)) {
    res <- hq_run_score_dense(fit, newdata, arg, ref, threads, missing)
  } else {
    hq_stop("%s must be a matrix, a data frame, a Matrix object or a vector of one case",
            arg)
  }
  hq_check_engine_result(fit$log_post, res$link, fit$alpha, fit$theta_range,
                         fit$n_half, fit$order, fit$state$log_norm)
  res$names <- rownames(newdata)
  res
}

predict.hq_fit <- function(object, newdata, type = c("prob", "class", "link"),
                           threads = hq_default_threads(), prior = NULL,
                           calibrated = TRUE, missing = c("integrate", "fail"), ...) {
  hq_check_fit(object)
  type <- hq_predict_type(type)
  threads <- hq_check_threads(threads)
  missing <- hq_check_missing(missing)
  if (missing(newdata) || is.null(newdata)) {
    hq_stop(paste0("newdata must hold the cases to score: the fit keeps the counts of ",
                   "the training data, not the data, so it has no cases of its own"))
  }
  hq_no_dots(...)
  if (!(isTRUE(calibrated) || isFALSE(calibrated))) {
    hq_stop("calibrated must be TRUE or FALSE")
  }
  shift <- hq_prior_shift(prior, object)
  res <- hq_score(object, hq_newdata_columns(newdata, object, "newdata"), threads,
                  missing = missing)
  # The calibration maps the model's log-odds; a prior of the classes then
  # moves the calibrated ones.
  if (calibrated) res <- hq_apply_calibration(res, object$calibration)
  if (!is.null(shift)) {
    res$link <- res$link + shift
    res$prob1 <- 1 / (exp(-res$link) + 1)
    res$prob0 <- 1 / (exp(res$link) + 1)
  }
  switch(type,
         prob = matrix(c(res$prob0, res$prob1), ncol = 2L,
                       dimnames = list(res$names, object$levels)),
         class = stats::setNames(hq_predicted_class(res$prob1, object$levels), res$names),
         link = stats::setNames(res$link, res$names))
}

# type, partially matched; "response" is "prob" under its glm name.
hq_predict_type <- function(type) {
  type <- hq_match_choice(type, c("prob", "class", "link", "response"), "type",
                          default = c("prob", "class", "link"))
  if (type == "response") "prob" else type
}

# The class probabilities of the new cases, when they are not those of the
# training data (a case-control sample): the constant added to every case's
# log-odds.  The engine weighs class c by n_c + 1 before the features, so
# the log-odds of a case is log((n1 + 1) / (n0 + 1)) + log(L1 / L0), L_c
# the predictive probability of the case's features given class c.  Prior
# class probabilities (p0, p1) in place of those weights give
# log(p1 / p0) + log(L1 / L0): the link moves by
#
#   (log(p1) - log(p0)) - (log(n1 + 1) - log(n0 + 1))
#
# for every case.  NULL when no prior is given.
hq_prior_shift <- function(prior, fit) {
  if (is.null(prior)) return(NULL)
  if (!is.numeric(prior) || !(length(prior) %in% 1:2) || anyNA(prior) ||
      any(!is.finite(prior)) || any(prior <= 0)) {
    hq_stop("prior must be the probability of class '%s' or the probabilities of the two classes, positive",
            fit$levels[2L])
  }
  if (length(prior) == 1L) {
    if (prior >= 1) {
      hq_stop("prior, the probability of class '%s', must lie strictly between 0 and 1; it is %s",
              fit$levels[2L], format(prior))
    }
    prior <- c(1 - prior, prior)
  } else if (!is.null(names(prior))) {
    if (!setequal(names(prior), fit$levels)) {
      hq_stop("prior: the names must be the classes %s and %s", fit$levels[1L], fit$levels[2L])
    }
    prior <- prior[fit$levels]
  }
  prior <- as.double(prior) / sum(prior)
  (log(prior[2L]) - log(prior[1L])) -
    (log(as.double(fit$n1) + 1) - log(as.double(fit$n0) + 1))
}

hq_predicted_class <- function(prob, labels) {
  factor(labels[1L + (prob > 0.5)], levels = labels)
}

# ---- The one-call prediction ----------------------------------------------

hq_predict <- function(x, y, newx = NULL, alpha = NULL, log_prior = NULL,
                       theta_range = NULL, n_half = NULL, order = NULL,
                       threads = hq_default_threads(), control = hq_control(),
                       missing = c("integrate", "fail")) {
  missing <- hq_check_missing(missing)
  control <- hq_call_control(environment())
  run <- hq_with_warnings_after(hq_fit(x, y, control = control, threads = threads,
                                       missing = missing))
  fit <- run$value
  probabilities <- hq_one_call_probabilities(fit, newx, missing)
  prob <- hq_prob1(probabilities)
  run$raise()
  structure(list(prob = prob, probabilities = probabilities,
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

# The probabilities of newx for the one-call functions as predict gives
# them: a matrix of the two classes' columns, named by the classes, one row
# per case named by newx's row names; no rows without newx.
hq_one_call_probabilities <- function(fit, newx, missing = "integrate") {
  if (is.null(newx)) {
    return(matrix(double(0), ncol = 2L, dimnames = list(NULL, fit$levels)))
  }
  res <- hq_score(fit, hq_newdata_columns(newx, fit, "newx"), fit$threads,
                  arg = "newx", ref = "x", missing = missing)
  matrix(c(res$prob0, res$prob1), ncol = 2L, dimnames = list(res$names, fit$levels))
}

# The class-1 column of those, as a vector named by the cases.
hq_prob1 <- function(probabilities) {
  prob <- as.vector(probabilities[, 2L])
  names(prob) <- rownames(probabilities)
  prob
}
