# A model definition for caret's train(): the list of functions and the
# tuning parameters that caret reads for a method of its own, so that
# train(x, y, method = hq_caret()) resamples and tunes the model as any
# built-in one.
#
# The tuning parameters are the correlation threshold of the selection (0:
# every feature, no selection) and theta_margin, which narrows theta's
# range to [theta_margin, 1 - theta_margin] (0: the whole unit interval).
# Every fit is a plain hq_fit, so that the final model is the fit that
# hq_fit gives for the chosen setting.

# The hq_fit arguments of one tuning setting.
hq_tuning_args <- function(threshold, theta_margin) {
  threshold <- as.double(threshold)
  theta_margin <- as.double(theta_margin)
  if (length(threshold) != 1L || is.na(threshold) || threshold < 0 || threshold >= 1) {
    hq_stop("threshold must be a single number in [0, 1) (0 for no selection); it is %s",
            hq_describe_value(threshold))
  }
  if (length(theta_margin) != 1L || is.na(theta_margin) || theta_margin < 0 ||
      theta_margin >= 0.5) {
    hq_stop("theta_margin must be a single number in [0, 0.5); it is %s",
            hq_describe_value(theta_margin))
  }
  list(threshold = if (threshold > 0) threshold, theta_range = c(theta_margin, 1 - theta_margin))
}

# The default grid of `len` settings: thresholds from none up to 0.4 at
# the whole theta range, and for random search thresholds and margins drawn
# uniformly.
hq_tuning_grid <- function(len, search = "grid") {
  if (identical(search, "random")) {
    return(data.frame(threshold = stats::runif(len, 0, 0.4),
                      theta_margin = stats::runif(len, 0, 0.05)))
  }
  data.frame(threshold = if (len > 1L) c(0, seq(0.1, 0.4, length.out = len - 1L)) else 0,
             theta_margin = 0)
}

hq_caret <- function(correction = c("conditional", "marginal", "none"), control = NULL,
                     threads = hq_default_threads()) {
  correction <- hq_check_correction(correction)
  threads <- hq_check_threads(threads)
  if (!is.null(control)) control <- hq_merge_control(control, list())
  fit <- function(x, y, wts, param, lev, last, classProbs, ...) {
    if (!is.null(wts)) hq_stop("hq_caret: the model takes no case weights")
    args <- hq_tuning_args(param$threshold, param$theta_margin)
    if (!is.null(control)) args$control <- control
    do.call(hq_fit, c(list(x, y, correction = correction, threads = threads), args))
  }
  list(label = "halvorquinte: Bayesian classes from binary features",
       library = "halvorquinte",
       type = "Classification",
       parameters = data.frame(parameter = c("threshold", "theta_margin"),
                               class = c("numeric", "numeric"),
                               label = c("Correlation threshold (0: no selection)",
                                         "Margin of theta's range"),
                               stringsAsFactors = FALSE),
       grid = function(x, y, len = NULL, search = "grid") hq_tuning_grid(len, search),
       fit = fit,
       predict = function(modelFit, newdata, preProc = NULL, submodels = NULL) {
         as.character(stats::predict(modelFit, newdata, type = "class"))
       },
       prob = function(modelFit, newdata, preProc = NULL, submodels = NULL) {
         as.data.frame(stats::predict(modelFit, newdata, type = "prob"))
       },
       levels = function(x) x$levels,
       # The simplest first: fewer features kept (a higher threshold), then
       # the whole theta range.
       sort = function(x) x[order(-x$threshold, x$theta_margin), , drop = FALSE],
       loop = NULL)
}
