# Calibration of the log-odds by cross-validation.
#
# The model takes the features as independent given the class.  Where they
# repeat each other its log-odds add the same evidence several times: they
# rank the cases well but their probabilities are too sure.  The log-odds
# of a case is the sum of two parts, l = p + d: the prior part
# p = log((n1 + 1) / (n0 + 1)), the weights of the classes from the sizes
# n0 and n1 of the training cases, and the likelihood part
# d = log(L1 / L0), L_c the predictive probability of the case's features
# given class c.  The repeated evidence sits in d alone, so a calibration
# maps the log-odds to
#
#   temperature  P(class 1) = plogis(p + tau d) = plogis(tau l + (1 - tau) p),
#                0 <= tau <= 1,
#   platt        P(class 1) = plogis(a l + b),        a >= 0,
#
# fitted by maximum likelihood on held-out log-odds (each case's from the
# fit of the folds it was not in, with the prior part of that fit's
# training cases).  The temperature is one power of the likelihood at
# prediction time: the product over the features raised to tau, so that
# tau = 1/m undoes evidence counted m times, while the class weights stay
# whole; it leaves the ranking of the cases and their classes' base rate
# alone, and tau = 0 gives every case the prior (n1 + 1) / (n0 + n1 + 2).
# It is capped at 1, since on small separable training sets the held-out
# log-odds can all have the right sign and the likelihood would grow without
# bound in tau.  Platt's map takes smoothed targets, (n1 + 1) / (n1 + 2) for
# a case of class 1 and 1 / (n0 + 2) for one of class 0, so that on
# separable data its maximum stays finite.  Either map is stored as a scale
# and a shift of the log-odds of the fit that carries it: for the
# temperature the scale tau and the shift (1 - tau) p of that fit.
#
# hq_cv judges every setting by its log-loss after calibration, and so that
# fitting the map does not flatter the setting it is fitted on, each fold's
# held-out cases are mapped by the calibration of the other folds' held-out
# log-odds (a nested fit, from log-odds that exist already); the refit
# carries the map of all held-out log-odds of its setting.
#
# Both maxima are of concave functions and are found by the compiled code
# (src/calibration.cpp) in a fixed order of sums, each setting by one
# thread, so the calibration has the same bits whatever ran the folds and
# on any number of threads.

hq_calibrate_methods <- c("temperature", "platt", "none")

hq_check_calibrate <- function(calibrate) hq_match_choice(calibrate, hq_calibrate_methods, "calibrate")

# The prior part of the log-odds of a fit on n0 and n1 training cases.
hq_prior_part <- function(n0, n1) log(as.double(n1) + 1) - log(as.double(n0) + 1)

# The prior part of every case's held-out log-odds: that of the training
# cases of the folds it was not in.
hq_fold_prior_parts <- function(cls, fold, n_fold) {
  n1 <- sum(cls == 1L)
  n0 <- length(cls) - n1
  held1 <- tabulate(fold[cls == 1L], nbins = n_fold)
  held0 <- tabulate(fold[cls != 1L], nbins = n_fold)
  hq_prior_part(n0 - held0, n1 - held1)[fold]
}

# The maps of method fitted by the compiled code (src/calibration.cpp, which
# states the iterations and the order of their sums) on the finite held-out
# log-odds of each column of link, cases of 0/1 classes cls whose log-odds
# have prior parts prior; the temperature's shift keeps prior_fit.  With
# fold (each case's fold, 1..n_fold) also loss, each case's log-loss after
# the map fitted on the other folds' cases (a column per setting).
# list(scale, shift, loss), a value of scale and shift per column.
hq_calibration_fits <- function(method, link, cls, prior, prior_fit = 0, fold = NULL,
                                n_fold = NULL, threads = 1L) {
  if (!is.double(link)) storage.mode(link) <- "double"
  .Call("hq_calibration_fits", link, as.integer(cls), as.double(prior),
        as.double(prior_fit), match(method, c("temperature", "platt")),
        if (!is.null(fold)) as.integer(fold), if (!is.null(n_fold)) as.integer(n_fold),
        as.integer(threads), PACKAGE = "halvorquinte")
}

# The temperature of largest likelihood in [0, 1] for log-odds link whose
# prior parts are prior: 1 where the likelihood still rises there, 0 where
# it falls from the start (likelihood parts that rank the cases the wrong
# way round), else the root of its derivative.
hq_fit_temperature <- function(link, cls, prior) {
  hq_calibration_fits("temperature", link, cls, prior)$scale
}

# Platt's slope and intercept for the smoothed targets, by Newton's method
# with step halving on the log-odds scaled to unit spread; the objective is
# the cross-entropy of the targets, convex, with a finite minimum, taken
# over slopes of at least 0 so that the map never reverses the ranking.
hq_fit_platt <- function(link, cls) {
  fit <- hq_calibration_fits("platt", link, cls, double(length(cls)))
  c(scale = fit$scale, shift = fit$shift)
}

# calibrate and calibrate_folds of hq_fit: the method (the first of the
# default's choices unless given) and the folds: a number of folds (n_fold),
# or the fold of every case (fold_ids, checked against the classes when the
# cases are known).
hq_check_fit_calibrate <- function(calibrate, calibrate_folds) {
  if (is.character(calibrate) && length(calibrate) == 3L &&
      identical(sort(calibrate), sort(hq_calibrate_methods))) {
    calibrate <- calibrate[1L]
  } else if (!(is.character(calibrate) && length(calibrate) == 1L)) {
    hq_stop("calibrate must be one of %s",
            paste0("\"", hq_calibrate_methods, "\"", collapse = ", "))
  }
  method <- hq_check_calibrate(calibrate)
  if (is.numeric(calibrate_folds) && length(calibrate_folds) > 1L) {
    return(list(method = method, n_fold = NA_integer_, fold_ids = calibrate_folds))
  }
  list(method = method, n_fold = hq_whole(calibrate_folds, "calibrate_folds", 2, 1e6))
}

# The fold of every training case of the calibration: dealt at random to
# n_fold folds stratified by class, or the folds the caller gave, checked
# as hq_cv checks its folds.
hq_calibration_folds <- function(calibrate, cls) {
  if (is.null(calibrate$fold_ids)) {
    if (calibrate$n_fold > length(cls)) {
      hq_stop("calibrate_folds must be at most the number of cases (%d)", length(cls))
    }
    return(hq_cv_folds(cls, calibrate$n_fold))
  }
  tryCatch(hq_cv_fold_ids(calibrate$fold_ids, cls), error = function(e) {
    hq_stop("calibrate_%s", conditionMessage(e))
  })
}

# The calibration a fit of hq_fit carries: its own setting (threshold or
# n_select, correction, prior, theta_range) fitted on the training cases of
# each of n_fold folds, stratified as in hq_cv and drawn from the caller's
# random state (or the folds the caller gave), one training per fold from the counts of all cases less the
# held-out ones; each held-out case scored by the fit of the folds it was
# not in, and the map fitted on those log-odds.  x is the checked data of
# the fit, train its hq_training.
hq_fit_own_calibration <- function(x, train, settings, calibrate) {
  cls <- train$cls
  if (min(train$n0, train$n1) < 2L) {
    hq_stop("calibrate needs at least two cases of each class; the data have %d and %d",
            train$n0, train$n1)
  }
  fold <- hq_calibration_folds(calibrate, cls)
  n_fold <- max(fold)
  data <- hq_cv_data(x, cls)
  warned <- character(0)
  # One step of the progress bar per fold (R/cv-report.R).
  link <- hq_with_progress(n_fold, function(progress) {
    link <- rep(NA_real_, length(cls))
    for (k in seq_len(n_fold)) {
      counts <- hq_cv_fold_counts(data, cls, fold, k)
      counts$levels <- train$labels
      fit <- withCallingHandlers(hq_fit_core(counts, settings, NULL), warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
      test <- which(fold == k)
      x_test <- data$x[test, , drop = FALSE]
      hq_check_memory(hq_predict_bytes(fit, x_test, settings$threads),
                      "the number of cases scored at once", settings$threads)
      link[test] <- hq_path_scores(fit, x_test, data$n_feature, settings)$link
      progress()
    }
    link
  })
  if (length(warned) > 0L) {
    warning(sprintf("%d warnings in the %d fold fits of the calibration, the first: %s",
                    length(warned), n_fold, warned[1L]), call. = FALSE)
  }
  hq_fit_calibration(calibrate$method, link, cls, n_fold,
                     hq_fold_prior_parts(cls, fold, n_fold),
                     hq_prior_part(train$n0, train$n1))
}

# The calibration of held-out log-odds link of cases of 0/1 classes cls by
# method, fitted over n_fold folds, for a fit whose log-odds have the prior
# part prior_fit; prior holds the prior part of every case's held-out
# log-odds.  NULL for "none".
hq_fit_calibration <- function(method, link, cls, n_fold, prior, prior_fit) {
  if (method == "none") return(NULL)
  fit <- hq_calibration_fits(method, link, cls, prior, prior_fit)
  hq_calibration_map(method, fit$scale, fit$shift, n_fold)
}

# The calibration a refit carries, from its fitted scale and shift.
hq_calibration_map <- function(method, scale, shift, n_fold) {
  list(method = method, scale = scale, shift = shift, n_fold = as.integer(n_fold))
}

# The held-out log-loss of one setting of hq_cv after its calibration,
# with the standard error of its fold means: the cases of fold k mapped by
# the calibration fitted on the held-out log-odds of the other folds' cases
# alone, so that no map is judged on the cases it was fitted to; the
# temperature keeps each case's own prior part.  Returns c(mean, se).  The
# held-out log-odds exist for every setting, so the K fits of the map are
# all this costs.
hq_cv_calibrated_loss <- function(method, link, cls, fold, n_fold,
                                  prior = hq_fold_prior_parts(cls, fold, n_fold)) {
  fit <- hq_calibration_fits(method, link, cls, prior, 0, fold, n_fold)
  hq_cv_mean_se(fit$loss[, 1L], fold, n_fold)
}

# Calibrated scores from the engine's list(prob1, prob0, link).
hq_apply_calibration <- function(res, calibration) {
  if (is.null(calibration)) return(res)
  link <- calibration$scale * res$link + calibration$shift
  res$link <- link
  res$prob1 <- stats::plogis(link)
  res$prob0 <- stats::plogis(-link)
  res
}

# The calibration in words a user can act on.
hq_format_calibration <- function(calibration) {
  if (is.null(calibration)) return(NULL)
  how <- sprintf("fitted by %d-fold cross-validation", calibration$n_fold)
  if (calibration$method == "temperature") {
    tau <- calibration$scale
    why <- if (tau < 0.8) {
      ": the features carry overlapping evidence"
    } else if (tau < 1) {
      ""
    } else {
      ": the held-out probabilities needed no tempering"
    }
    sprintf("calibration: log-odds' likelihood part scaled by %s, class weights kept, %s%s",
            format(signif(tau, 3)), how, why)
  } else {
    why <- if (calibration$scale < 0.8) ": the features carry overlapping evidence" else ""
    sprintf("calibration: log-odds mapped to %s x log-odds %s %s (Platt), %s%s",
            format(signif(calibration$scale, 3)),
            if (calibration$shift < 0) "-" else "+",
            format(signif(abs(calibration$shift), 3)), how, why)
  }
}
