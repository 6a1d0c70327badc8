# Fitting: the model's training phase once, kept as an object of class
# "hq_fit" that scores new cases later (predict.hq_fit, R/predict.R).
#
# The model sees the training data only through the class sizes n0, n1 and
# the counts of ones of every feature in each class.  hq_fit (data, or a
# formula and a data frame) and hq_fit_counts (counts computed elsewhere)
# both reduce their input to those counts and end in hq_fit_core, which
# selects features when asked, corrects the prior of alpha for the features
# left out, and runs the compiled training entry.
#
# The selection correction.  Of p features the k whose absolute correlation
# with the class reaches the threshold are kept; each of the p - k left out
# is known to have an absolute correlation below it.  The likelihood of
# alpha carries a factor for each of them (independent across features given
# alpha), added to the prior log weight of every alpha point before training
# on the k kept features:
#   "conditional": log P(|cor| < t | e, alpha) for a feature of pooled count
#                  e = c0 + c1 (hq_prob_low_given, R/select.R);
#   "marginal":    log prob_low(alpha), the probability that a feature whose
#                  theta is uniform on theta_range is left out (hq_prob_low);
#   "none":        nothing; the kept features are fitted with the prior as
#                  given.

# Threads: the option halvorquinte.threads, else half the cores the machine
# reports (at least 1); never more than OMP_THREAD_LIMIT allows, and at most
# 2 when R CMD check limits the cores.
hq_default_threads <- function() {
  opt <- getOption("halvorquinte.threads")
  threads <- if (!is.null(opt)) {
    hq_whole(opt, "the option halvorquinte.threads", 1)
  } else {
    cores <- parallel::detectCores()
    if (is.na(cores)) 1L else max(1L, as.integer(cores) %/% 2L)
  }
  limit <- suppressWarnings(as.integer(Sys.getenv("OMP_THREAD_LIMIT", "")))
  if (!is.na(limit) && limit >= 1L) threads <- min(threads, limit)
  if (toupper(Sys.getenv("_R_CHECK_LIMIT_CORES_", "")) %in% c("TRUE", "WARN")) {
    threads <- min(threads, 2L)
  }
  as.integer(threads)
}

hq_check_threads <- function(threads) {
  hq_whole(threads, "threads", 1, 1024)
}

# ---- Inputs as users bring them -------------------------------------------

# The classes: a character vector of two values or a factor whose unused
# levels are dropped become a factor of two levels; everything else goes to
# hq_classes as it is.  Class 1 is the second level (for a character vector,
# the second in sorted order).
hq_fit_classes <- function(y) {
  if (is.character(y) && is.null(dim(y))) {
    values <- sort(unique(y[!is.na(y)]))
    if (length(values) != 2L) {
      hq_stop("y must have two classes; it has %d distinct values%s", length(values),
              if (length(values) > 0L) {
                sprintf(" (%s)", paste(utils::head(values, 5L), collapse = ", "))
              } else "")
    }
    y <- factor(y, levels = values)
  } else if (is.factor(y) && nlevels(y) > 2L) {
    used <- levels(droplevels(y))
    if (length(used) == nlevels(y)) return(y)
    if (length(used) != 2L) {
      hq_stop("y must have two classes; %d of the factor's %d levels occur (%s)",
              length(used), nlevels(y),
              paste(utils::head(used, 5L), collapse = ", "))
    }
    y <- factor(y, levels = used)
  }
  y
}

# The label of the level that stands for a one in a two-level factor column:
# "1" beside "0", "TRUE" beside "FALSE", else the second level.  A factor of
# one level is a constant column: all ones for the level "1" or "TRUE", all
# zeros for "0" or "FALSE".
hq_factor_one <- function(lev, arg, j, names) {
  if (length(lev) == 2L) {
    if (setequal(lev, c("0", "1"))) return("1")
    if (setequal(lev, c("FALSE", "TRUE"))) return("TRUE")
    return(lev[2L])
  }
  if (length(lev) == 1L && lev %in% c("0", "1", "FALSE", "TRUE")) {
    return(if (lev %in% c("1", "TRUE")) lev else NA_character_)
  }
  hq_stop("%s: %s is a factor with %d levels; factor columns need two levels (the second is taken as 1)",
          arg, hq_column_label(j, names), length(lev))
}

# Factor columns of a data frame as integer 0/1 columns (NA stays NA for the
# checks that follow).  `ones` gives, per column name, the label that was a
# one in training, so that new data are coded the same way; the labels used
# are returned in the attribute "ones".
hq_frame01 <- function(x, arg, ones = NULL) {
  is_factor <- vapply(x, is.factor, logical(1L))
  used <- list()
  for (j in which(is_factor)) {
    col <- x[[j]]
    name <- names(x)[j]
    one <- if (!is.null(name) && !is.null(ones[[name]])) {
      if (!all(levels(col) %in% ones[[name]]$levels)) {
        other <- setdiff(levels(col), ones[[name]]$levels)[1L]
        hq_stop("%s: %s has the level '%s', which the training data did not have",
                arg, hq_column_label(j, names(x)), other)
      }
      ones[[name]]$one
    } else {
      hq_factor_one(levels(col), arg, j, names(x))
    }
    value <- as.integer(as.character(col) == one)
    value[is.na(value) & !is.na(col)] <- 0L
    x[[j]] <- value
    if (!is.null(name)) used[[name]] <- list(levels = levels(col), one = one)
  }
  attr(x, "ones") <- if (length(used) > 0L) used else NULL
  x
}

# ---- The fit ----------------------------------------------------------------

hq_fit <- function(x, ...) UseMethod("hq_fit")

hq_fit.default <- function(x, y, threshold = NULL, n_select = NULL,
                           correction = c("conditional", "marginal", "none"),
                           alpha = 10^seq(-1, 3, length.out = 40),
                           log_prior = rep(0, length(alpha)), theta_range = c(0, 1),
                           n_half = 20, order = 1, threads = hq_default_threads(),
                           ...) {
  hq_no_dots(...)
  settings <- hq_fit_settings(threshold, n_select, alpha, log_prior, theta_range,
                              n_half, order, threads)
  settings$correction <- hq_check_correction(correction)
  ones <- NULL
  if (is.data.frame(x)) {
    x <- hq_frame01(x, "x")
    ones <- attr(x, "ones")
    attr(x, "ones") <- NULL
  }
  train <- hq_training(x, hq_fit_classes(y))
  counts <- list(count0 = train$count0, count1 = train$count1, n0 = train$n0,
                 n1 = train$n1, names = train$names, levels = train$labels,
                 n_feature = train$n_feature)
  call <- match.call()
  call[[1L]] <- as.name("hq_fit")
  fit <- hq_fit_core(counts, settings, call)
  fit$factor_ones <- ones
  fit
}

hq_fit.formula <- function(formula, data, ...) {
  call <- match.call()
  call[[1L]] <- as.name("hq_fit")
  if (missing(data) || !is.data.frame(data)) {
    hq_stop("data must be a data frame holding the variables of the formula")
  }
  tt <- stats::terms(formula, data = data)
  if (attr(tt, "response") == 0L) {
    hq_stop("formula must name the class on its left-hand side, as in Class ~ .")
  }
  if (any(attr(tt, "order") > 1L)) {
    hq_stop("formula: interactions are not features; give the features one by one")
  }
  mf <- stats::model.frame(tt, data = data, na.action = stats::na.pass)
  y <- stats::model.response(mf)
  x <- mf[-1L]
  attr(x, "terms") <- NULL
  fit <- hq_fit.default(x, y, ...)
  fit$call <- call
  fit$terms <- stats::delete.response(tt)
  fit
}

# Arguments that no method takes are refused by name rather than ignored.
hq_no_dots <- function(...) {
  extra <- names(list(...))
  if (length(list(...)) > 0L) {
    hq_stop("unknown argument%s: %s", if (length(extra) > 1L) "s" else "",
            if (is.null(extra) || !all(nzchar(extra))) "unnamed values" else
              paste(extra, collapse = ", "))
  }
}

# The model settings, checked and converted once for every way in.
hq_fit_settings <- function(threshold, n_select, alpha, log_prior, theta_range,
                            n_half, order, threads) {
  alpha <- hq_check_alpha(alpha)
  order <- hq_check_order(order)
  list(threshold = threshold, n_select = n_select, alpha = alpha,
       log_prior = hq_check_log_prior(log_prior, length(alpha)),
       theta_range = hq_check_theta_range(theta_range),
       n_half = hq_check_n_half(n_half, order), order = order,
       threads = hq_check_threads(threads))
}

# One engine call of the training entry.
hq_train <- function(n0, n1, count0, count1, log_prior, settings) {
  sizes <- hq_count_pairs(count0, count1)
  hq_check_memory(hq_engine_bytes(length(settings$alpha), length(count0),
                                  sizes[["n_pair"]], sizes[["max_group_pairs"]],
                                  settings$n_half, 0, settings$threads))
  state <- .Call("hq_train", n0, n1, count0, count1, settings$alpha, log_prior,
                 settings$theta_range, settings$n_half, settings$order,
                 settings$threads, PACKAGE = "halvorquinte")
  hq_check_engine_result(state$log_post, NULL, settings$alpha, settings$theta_range,
                         settings$n_half, settings$order)
  state
}

# The constant part of each feature's log marginal, per alpha point, with
# the engine's operations in the engine's order.
hq_alpha_const <- function(alpha, n0, n1) {
  2 * lgamma(alpha) - lgamma(n0 + alpha) - lgamma(n1 + alpha)
}

# log(exp(v[1]) + ... + exp(v[n])) with the largest element factored out, the
# terms added in increasing order: the engine's log-sum-exp.
hq_log_sum_exp_ordered <- function(v) {
  m <- v[1L]
  for (value in v[-1L]) if (!is.na(value) && !is.na(m) && value > m) m <- value
  s <- 0
  for (value in v) s <- s + exp(value - m)
  log(s) + m
}

# The posterior of alpha from the kept features with the prior as given,
# derived from the fitted state: the engine's training sum repeated with the
# uncorrected prior, feature after feature in increasing order, from the
# per-pair theta sums the state holds.
hq_uncorrected_log_post <- function(state, alpha, log_prior, n_used) {
  n_alpha <- length(alpha)
  pair_sums <- matrix(state$pair_sums, nrow = n_alpha)
  lp <- n_used * hq_alpha_const(alpha, state$n0, state$n1) + log_prior
  for (p in state$pair_of) lp <- lp + pair_sums[, p + 1L]
  lp - hq_log_sum_exp_ordered(lp)
}

# The correction of the prior of alpha for the features that the selection
# sel leaves out: list(log_correction, prob_low (marginal), given
# (conditional: the pooled counts, their numbers of features and
# log P(low | e, alpha), alpha points in rows)).
hq_correct_selection <- function(counts, sel, n_left_out, settings) {
  n0 <- counts$n0
  n1 <- counts$n1
  switch(settings$correction,
    marginal = {
      prob_low <- hq_prob_low(n0, n1, sel$threshold, settings$alpha,
                              settings$theta_range, settings$n_half, settings$threads)
      list(log_correction = n_left_out * log(prob_low), prob_low = prob_low)
    },
    conditional = {
      out <- rep(TRUE, counts$n_feature)
      out[sel$kept] <- FALSE
      given <- hq_prob_low_given(n0, n1, sel$threshold, counts$count0[out],
                                 counts$count1[out], settings$alpha,
                                 settings$theta_range, settings$n_half, settings$threads)
      bad <- which(!(given$log_correction <= 0))
      if (length(bad) > 0L) {
        hq_stop(paste0("the correction given the pooled counts is %s at alpha = %s ",
                       "(n_half = %d, theta_range (%s, %s)); a different n_half ",
                       "or theta_range may avoid it"),
                format(given$log_correction[bad[1L]]), format(settings$alpha[bad[1L]]),
                settings$n_half, format(settings$theta_range[1L]),
                format(settings$theta_range[2L]))
      }
      list(log_correction = given$log_correction,
           given = given[c("pooled", "n_features", "log_prob_low")])
    },
    none = list(log_correction = rep(0, length(settings$alpha))))
}

# Everything that follows from the counts and the settings.  counts is
# list(count0, count1, n0, n1, names, levels, n_feature); settings the
# checked list of hq_fit_settings with the checked correction (the
# conditional one when it has none).
hq_fit_core <- function(counts, settings, call) {
  n0 <- counts$n0
  n1 <- counts$n1
  n_feature <- counts$n_feature
  log_prior <- settings$log_prior
  if (is.null(settings$correction)) settings$correction <- hq_corrections[1L]
  selecting <- !is.null(settings$threshold) || !is.null(settings$n_select)
  selection <- NULL
  if (selecting) {
    sel <- hq_selection_core(counts, settings$threshold, settings$n_select)
    kept <- sel$kept
    n_left_out <- n_feature - length(kept)
    correction <- hq_correct_selection(counts, sel, n_left_out, settings)
    # With nothing left out the prior stays as it is (0 * log 0 would be NaN).
    log_prior_used <- if (n_left_out > 0L && settings$correction != "none") {
      log_prior + correction$log_correction
    } else {
      log_prior
    }
    if (!any(is.finite(log_prior_used))) {
      hq_stop("the selection correction leaves no alpha point with a finite prior weight")
    }
    state <- hq_train(n0, n1, counts$count0[kept], counts$count1[kept],
                      log_prior_used, settings)
    log_post_plain <- hq_uncorrected_log_post(state, settings$alpha, log_prior,
                                              length(kept))
    selection <- list(threshold = sel$threshold, correlation = sel$correlation,
                      correction = settings$correction,
                      prob_low = correction$prob_low, given = correction$given,
                      n_left_out = n_left_out,
                      log_prior_corrected = log_prior_used,
                      log_post_uncorrected = log_post_plain,
                      post_uncorrected = exp(log_post_plain))
  } else {
    kept <- seq_len(n_feature)
    state <- hq_train(n0, n1, counts$count0, counts$count1, log_prior, settings)
  }
  post <- exp(state$log_post)
  # The correction is part of the likelihood: the posterior is compared with
  # the prior as given.
  hq_warn_edges(settings$alpha, post, log_prior,
                if (selecting && settings$correction != "none") "corrected posterior"
                else "posterior")
  structure(list(call = call, alpha = settings$alpha, log_prior = log_prior,
                 theta_range = settings$theta_range, n_half = settings$n_half,
                 order = settings$order, threads = settings$threads,
                 levels = counts$levels, n0 = n0, n1 = n1, n_feature = n_feature,
                 feature_names = counts$names, count0 = counts$count0,
                 count1 = counts$count1, kept = kept, state = state,
                 log_post = state$log_post, post = post, selection = selection,
                 range_note = hq_range_note(counts$count0, counts$count1, n0, n1,
                                            settings$theta_range)),
            class = "hq_fit")
}
