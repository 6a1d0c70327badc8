# print() and plot() methods of the results.  The plots use base graphics
# only; the alpha posterior is drawn on a logarithmic alpha axis, on which
# the default grid is evenly spaced.  The graphical arguments of a plot
# call reach what they describe: col, lty, lwd, pch, cex, bg and type the
# drawn lines and points, the others (xlab, ylim, ...) the frame.

# The arguments of a plot call split between the frame and the lines.
hq_line_args <- c("col", "lty", "lwd", "pch", "cex", "bg", "type")

hq_split_dots <- function(...) {
  dots <- list(...)
  is_line <- names(dots) %in% hq_line_args
  list(frame = dots[!is_line], line = dots[is_line])
}

# A frame of graphics::plot (or another function) from defaults the user's
# arguments override.
hq_draw <- function(fun, defaults, user) do.call(fun, utils::modifyList(defaults, user))

# Element k of every line argument, recycled: the k-th of several drawn
# curves gets the k-th value.
hq_line_k <- function(line, k) lapply(line, function(v) v[(k - 1L) %% length(v) + 1L])

# Mode and median of a posterior over grid points.
hq_post_summary <- function(alpha, post) {
  o <- order(alpha)
  cum <- cumsum(post[o])
  c(mode = alpha[which.max(post)],
    median = alpha[o][which(cum >= 0.5 * cum[length(cum)])[1L]],
    lower_end = sum(post[alpha == min(alpha)]),
    upper_end = sum(post[alpha == max(alpha)]))
}

hq_format_mass <- function(mass) {
  if (mass < 0.001) "< 0.001" else format(signif(mass, 3))
}

hq_format_post <- function(label, alpha, post, digits = 4L) {
  s <- hq_post_summary(alpha, post)
  sprintf("  %s: mode %s, median %s; mass on the ends %s / %s\n", label,
          format(signif(s[["mode"]], digits)), format(signif(s[["median"]], digits)),
          hq_format_mass(s[["lower_end"]]), hq_format_mass(s[["upper_end"]]))
}

hq_format_settings <- function(x, digits = 4L) {
  sprintf(paste0("  training: %s of class '%s', %d of class '%s'; %s\n",
                 "  alpha grid: %s from %s to %s; theta_range (%s, %s); ",
                 "n_half %d; order %d\n"),
          hq_count(x$n0, "case"), x$levels[1L], x$n1, x$levels[2L],
          hq_count(x$n_feature, "feature"), hq_count(length(x$alpha), "point"),
          format(signif(min(x$alpha), digits)), format(signif(max(x$alpha), digits)),
          format(x$theta_range[1L]), format(x$theta_range[2L]), x$n_half, x$order)
}

# The number of missing feature values among the training cases of a fit
# (0 for a fit of a version that kept none).
hq_fit_n_missing <- function(fit) {
  if (is.null(fit$n_missing)) 0 else as.double(fit$n_missing)
}

# "392 of 6960 feature values missing (5.6%), integrated out ...", or
# nothing when no value is missing.
hq_format_missing <- function(n_missing, n0, n1, n_feature, indent = "  ") {
  if (!(n_missing > 0)) return("")
  n_values <- (as.double(n0) + n1) * n_feature
  sprintf("%s%s of %s feature values missing (%s%%), integrated out (missing at random given the class)\n",
          indent, format(n_missing, scientific = FALSE),
          format(n_values, scientific = FALSE),
          format(signif(100 * n_missing / n_values, 2), scientific = FALSE))
}

hq_format_selection <- function(n_kept, n_feature, threshold, n_left_out, digits = 4L) {
  sprintf("  selection: %d of %s %s |correlation| >= %s; %d left out\n", n_kept,
          hq_count(n_feature, "feature"), if (n_kept == 1L) "reaches" else "reach",
          format(signif(threshold, digits)), n_left_out)
}

hq_format_prob <- function(prob, digits = 3L) {
  if (length(prob) == 0L) return("  no test cases\n")
  q <- stats::quantile(prob, c(0, 0.5, 1), names = FALSE)
  sprintf("  %s: class-1 probability min %s, median %s, max %s\n",
          hq_count(length(prob), "test case"), format(signif(q[1L], digits)),
          format(signif(q[2L], digits)), format(signif(q[3L], digits)))
}

print.hq_prediction <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Two-class prediction from binary features\n")
  cat(hq_format_settings(x, digits))
  cat(hq_format_post("posterior of alpha", x$alpha, x$post, digits))
  cat(hq_format_prob(x$prob, digits))
  if (!is.null(x$range_note)) cat("  ", x$range_note, "\n", sep = "")
  invisible(x)
}

print.hq_classification <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Two-class prediction from selected binary features, corrected for the selection\n")
  cat(hq_format_settings(x, digits))
  cat(hq_format_selection(length(x$kept), x$n_feature, x$threshold, x$n_left_out, digits))
  cat(hq_format_post("corrected posterior of alpha", x$alpha, x$post, digits))
  cat(hq_format_post("uncorrected posterior", x$alpha, x$post_uncorrected, digits))
  cat(hq_format_prob(x$prob, digits))
  invisible(x)
}

print.hq_selection <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Selection of binary features by their correlation with the class\n")
  cat(sprintf("  %s of class '%s', %d of class '%s'; %s\n",
              hq_count(x$n0, "case"), x$levels[1L], x$n1, x$levels[2L],
              hq_count(x$n_feature, "feature")))
  cat(sprintf("  %s %s |correlation| >= %s\n", hq_count(length(x$kept), "feature"),
              if (length(x$kept) == 1L) "reaches" else "reach",
              format(signif(x$threshold, digits))))
  top <- x$kept[order(-abs(x$correlation[x$kept]))]
  shown <- top[seq_len(min(10L, length(top)))]
  labels <- if (is.null(names(shown))) paste0("[", shown, "]") else names(shown)
  cat(sprintf("  strongest: %s%s\n",
              paste(sprintf("%s %.3f", labels, x$correlation[shown]), collapse = ", "),
              if (length(top) > length(shown)) ", ..." else ""))
  invisible(x)
}

print.hq_prob_lowcor <- function(x, digits = 4L, ...) {
  cat(sprintf(paste0("Probability of |correlation| < %s under the model, ",
                     "n0 = %d, n1 = %d, theta_range (%s, %s)\n"),
              format(signif(x$threshold, digits)), x$n0, x$n1,
              format(x$theta_range[1L]), format(x$theta_range[2L])))
  print(data.frame(alpha = signif(x$alpha, digits), prob_low = signif(x$prob_low, digits)),
        row.names = FALSE)
  invisible(x)
}

hq_alpha_axis_label <- function() expression(alpha ~ "(log scale)")

# An empty frame with a logarithmic alpha axis labelled at the powers of ten
# (1, 2 and 5 times them when the grid spans less than two decades).
hq_alpha_frame <- function(alpha, ylim, ylab, main, frame = list()) {
  hq_draw(graphics::plot,
          list(x = range(alpha), y = ylim, type = "n", log = "x", xaxt = "n",
               xlab = hq_alpha_axis_label(), ylab = ylab, main = main), frame)
  lo <- floor(log10(min(alpha)))
  hi <- ceiling(log10(max(alpha)))
  steps <- if (hi - lo < 2) c(1, 2, 5) else 1
  ticks <- as.vector(outer(steps, 10^(lo:hi)))
  ticks <- ticks[ticks >= min(alpha) / 1.0001 & ticks <= max(alpha) * 1.0001]
  if (length(ticks) < 2L) ticks <- signif(range(alpha), 2)
  graphics::axis(1, at = ticks, labels = format(ticks, scientific = FALSE,
                                                drop0trailing = TRUE, trim = TRUE))
}

# The corner of the plot away from most of the posterior mass, for the legend.
hq_legend_corner <- function(alpha, post) {
  centre <- sum(post * log(alpha)) / sum(post)
  if (centre > mean(range(log(alpha)))) "topleft" else "topright"
}

# The posterior of alpha over the grid.
hq_plot_posterior <- function(alpha, post, main, ...) {
  o <- order(alpha)
  dots <- hq_split_dots(...)
  hq_alpha_frame(alpha, c(0, max(post)), "posterior probability", main, dots$frame)
  hq_draw(graphics::lines, list(x = alpha[o], y = post[o], type = "o", pch = 20,
                                cex = 0.8, lwd = 2), dots$line)
}

# The corrected posterior of alpha beside the uncorrected one.
hq_plot_corrected <- function(alpha, post, post_uncorrected, n_left_out, n_kept,
                              main, ...) {
  o <- order(alpha)
  top <- max(post, post_uncorrected)
  dots <- hq_split_dots(...)
  # Head room for the legend above the curves.
  hq_alpha_frame(alpha, c(0, 1.3 * top), "posterior probability", main, dots$frame)
  # A line argument of two values gives the corrected curve the first and
  # the uncorrected one the second.
  style <- utils::modifyList(list(type = c("o", "o"), pch = c(20, 1), cex = c(0.8, 0.8),
                                  lty = c(1, 2), lwd = c(2, 1),
                                  col = c("black", "firebrick")), dots$line)
  hq_draw(graphics::lines, list(x = alpha[o], y = post_uncorrected[o]), hq_line_k(style, 2L))
  hq_draw(graphics::lines, list(x = alpha[o], y = post[o]), hq_line_k(style, 1L))
  key <- lapply(style[c("lty", "lwd", "pch", "col", "type")], function(v) rep_len(v, 2L))
  key$pch[key$type %in% c("l", "s", "S", "h")] <- NA
  graphics::legend(hq_legend_corner(alpha, post + post_uncorrected),
                   bty = "n", lty = key$lty, lwd = key$lwd, pch = key$pch, col = key$col,
                   legend = c(sprintf("corrected for the %s left out",
                                      hq_count(n_left_out, "feature")),
                              sprintf("uncorrected (%s only)",
                                      hq_count(n_kept, "kept feature"))))
}

plot.hq_prediction <- function(x, main = "Posterior of alpha", ...) {
  hq_plot_posterior(x$alpha, x$post, main, ...)
  invisible(x)
}

plot.hq_classification <- function(x, main = "Posterior of alpha", ...) {
  hq_plot_corrected(x$alpha, x$post, x$post_uncorrected, x$n_left_out,
                    length(x$kept), main, ...)
  invisible(x)
}

plot.hq_prob_lowcor <- function(x, main = "Probability of low correlation", ...) {
  o <- order(x$alpha)
  dots <- hq_split_dots(...)
  hq_alpha_frame(x$alpha, range(x$prob_low),
                 sprintf("P(|correlation| < %s)", format(signif(x$threshold, 3))),
                 main, dots$frame)
  hq_draw(graphics::lines, list(x = x$alpha[o], y = x$prob_low[o], type = "o", pch = 20,
                                cex = 0.8, lwd = 2), dots$line)
  invisible(x)
}

# The histogram of the correlations; col and the other arguments of hist
# reach the bars, and the threshold lines carry their value on top.
plot.hq_selection <- function(x, main = "Correlations with the class", ...) {
  hq_draw(graphics::hist, list(x = x$correlation, breaks = 40, xlab = "correlation",
                               main = main), list(...))
  t <- x$threshold
  graphics::abline(v = c(-1, 1) * t, lty = 2, col = "firebrick")
  graphics::mtext(sprintf(c("-%s", "+%s"), format(signif(t, 3))), side = 3,
                  at = c(-1, 1) * t, line = 0.1, col = "firebrick", cex = 0.8)
  graphics::mtext("threshold", side = 3, at = t, adj = -0.4, line = 0.1,
                  col = "firebrick", cex = 0.8)
  invisible(x)
}

# ---- Methods of the fitted model ------------------------------------------

# Grid point at which the cumulative posterior (over increasing alpha) first
# reaches each probability in p.
hq_post_quantile <- function(alpha, post, p) {
  o <- order(alpha)
  cum <- cumsum(post[o]) / sum(post)
  vapply(p, function(q) alpha[o][which(cum >= q - 1e-12)[1L]], double(1L))
}

# Mode, median, central 90% interval and the mass on the grid's ends.
hq_post_table <- function(alpha, post) {
  s <- hq_post_summary(alpha, post)
  q <- hq_post_quantile(alpha, post, c(0.05, 0.95))
  c(mode = s[["mode"]], median = s[["median"]], lower_90 = q[1L], upper_90 = q[2L],
    mass_lower_end = s[["lower_end"]], mass_upper_end = s[["upper_end"]])
}

print.hq_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  hq_check_fit(x)
  cat("Two-class model of binary features, fitted\n")
  if (!is.null(x$formula)) cat("  formula: ", paste(deparse(x$formula), collapse = " "), "\n", sep = "")
  cat(hq_format_settings(x, digits))
  cat(hq_format_missing(hq_fit_n_missing(x), x$n0, x$n1, x$n_feature))
  if (length(x$na.action) > 0L) {
    cat(sprintf("  (%s with missing values left out)\n", hq_count(length(x$na.action), "case")))
  }
  sel <- x$selection
  if (is.null(sel)) {
    cat(hq_format_post("posterior of alpha", x$alpha, x$post, digits))
  } else {
    cat(hq_format_selection(length(x$kept), x$n_feature, sel$threshold, sel$n_left_out, digits))
    cat(sprintf("  correction for the selection: %s\n", sel$correction))
    cat(hq_format_post("corrected posterior of alpha", x$alpha, x$post, digits))
    cat(hq_format_post("uncorrected posterior", x$alpha, sel$post_uncorrected, digits))
  }
  if (!is.null(x$range_note)) cat("  ", x$range_note, "\n", sep = "")
  if (!is.null(x$calibration)) cat("  ", hq_format_calibration(x$calibration), "\n", sep = "")
  invisible(x)
}

summary.hq_fit <- function(object, ...) {
  hq_check_fit(object)
  sel <- object$selection
  post <- rbind(posterior = hq_post_table(object$alpha, object$post))
  shift <- NULL
  if (!is.null(sel)) {
    rownames(post) <- "corrected"
    post <- rbind(post, uncorrected = hq_post_table(object$alpha, sel$post_uncorrected))
    mean_log10 <- function(p) sum(p * log10(object$alpha)) / sum(p)
    shift <- c(median_ratio = post[["corrected", "median"]] / post[["uncorrected", "median"]],
               mean_log10_shift = mean_log10(object$post) - mean_log10(sel$post_uncorrected))
  }
  structure(list(call = object$call, levels = object$levels, n0 = object$n0,
                 n1 = object$n1, n_feature = object$n_feature,
                 n_used = length(object$kept), alpha = object$alpha,
                 theta_range = object$theta_range, n_half = object$n_half,
                 order = object$order, n_missing = hq_fit_n_missing(object),
                 threshold = if (is.null(sel)) NULL else sel$threshold,
                 n_left_out = if (is.null(sel)) 0L else sel$n_left_out,
                 correction = sel$correction,
                 posterior = post, shift = shift, logLik = logLik(object),
                 note = object$range_note, calibration = object$calibration),
            class = "summary.hq_fit")
}

print.summary.hq_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Two-class model of binary features\n")
  if (!is.null(x$call)) cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat(hq_format_settings(x, digits))
  cat(hq_format_missing(x$n_missing, x$n0, x$n1, x$n_feature))
  if (is.null(x$threshold)) {
    cat(if (x$n_used == 1L) "  the one feature used\n" else sprintf("  all %d features used\n", x$n_used))
  } else {
    cat(hq_format_selection(x$n_used, x$n_feature, x$threshold, x$n_left_out, digits))
    cat(sprintf("  correction for the selection: %s\n", x$correction))
  }
  cat("Posterior of alpha (grid points; 90% central interval; mass on the grid's ends):\n")
  tab <- x$posterior
  shown <- data.frame(mode = signif(tab[, "mode"], digits),
                      median = signif(tab[, "median"], digits),
                      "5%" = signif(tab[, "lower_90"], digits),
                      "95%" = signif(tab[, "upper_90"], digits),
                      "lower end" = vapply(tab[, "mass_lower_end"], hq_format_mass, ""),
                      "upper end" = vapply(tab[, "mass_upper_end"], hq_format_mass, ""),
                      check.names = FALSE, row.names = rownames(tab))
  print(shown)
  if (!is.null(x$shift)) {
    cat(sprintf(paste0("The correction for the %s left out moved the median of ",
                       "alpha by a factor %s (mean log10 alpha %+.3g)\n"),
                hq_count(x$n_left_out, "feature"), format(signif(x$shift[["median_ratio"]], 3)),
                x$shift[["mean_log10_shift"]]))
  }
  cat(sprintf("Log marginal likelihood of the training data: %s\n",
              format(signif(as.numeric(x$logLik), 8))))
  if (!is.null(x$note)) cat(x$note, "\n", sep = "")
  if (!is.null(x$calibration)) cat(hq_format_calibration(x$calibration), "\n", sep = "")
  invisible(x)
}

plot.hq_fit <- function(x, main = "Posterior of alpha", ...) {
  hq_check_fit(x)
  sel <- x$selection
  if (is.null(sel)) {
    hq_plot_posterior(x$alpha, x$post, main, ...)
  } else {
    hq_plot_corrected(x$alpha, x$post, sel$post_uncorrected, sel$n_left_out,
                      length(x$kept), main, ...)
  }
  invisible(x)
}

# Per feature the counts of ones and the posterior predictive probability of
# a one in each class given the training data:
#   sum_a post[a] * exp(test_sums[x = 1, c, a, pair] - pair_sums[a, pair]),
# the ratio being the mean over theta's posterior (given alpha and the
# feature's counts) of the class's predictive probability of a one.  Features
# that a selection left out have no such probability in the fit: NA.
#
# Beside them each feature's weight of evidence, the log-odds that a one
# (log_odds_one) and a zero (log_odds_zero) add for class 1:
#   log(prob1 / prob0),  log((1 - prob1) / (1 - prob0)),
# the predictive probabilities averaged over the posterior of alpha.  With
# one feature a case's log-odds is exactly log((n1 + 1) / (n0 + 1)) plus
# the term of its value; with several it is that plus their sum up to the
# alpha the features share (the posterior of alpha given the case differs
# a little from that given the training data alone).  sort = TRUE orders
# the features by the spread log_odds_one - log_odds_zero, the largest in
# absolute value first, features without it (left out by the selection)
# last.
coef.hq_fit <- function(object, sort = FALSE, ...) {
  if (!(isTRUE(sort) || isFALSE(sort))) hq_stop("sort must be TRUE or FALSE")
  hq_check_fit(object)
  state <- object$state
  n_alpha <- length(object$alpha)
  n_pair <- length(state$pair_sums) / n_alpha
  sums <- array(state$test_sums, c(n_alpha, 2L, 2L, n_pair))
  pair_sums <- matrix(state$pair_sums, n_alpha, n_pair)
  live <- object$post > 0
  prob_one <- function(cls) {
    ratio <- exp(matrix(sums[, cls + 1L, 2L, ], n_alpha, n_pair) - pair_sums)
    colSums(object$post[live] * ratio[live, , drop = FALSE])
  }
  prob0 <- prob1 <- rep(NA_real_, object$n_feature)
  prob0[object$kept] <- prob_one(0L)[state$pair_of + 1L]
  prob1[object$kept] <- prob_one(1L)[state$pair_of + 1L]
  out <- data.frame(count0 = object$count0, count1 = object$count1,
                    prob0 = prob0, prob1 = prob1,
                    log_odds_one = log(prob1) - log(prob0),
                    log_odds_zero = log1p(-prob1) - log1p(-prob0))
  if (!is.null(object$selection)) {
    out$correlation <- unname(object$selection$correlation)
    out$kept <- seq_len(object$n_feature) %in% object$kept
  }
  if (!is.null(object$feature_names)) rownames(out) <- make.unique(object$feature_names)
  if (sort) {
    spread <- out$log_odds_one - out$log_odds_zero
    out <- out[order(-abs(spread), na.last = TRUE), , drop = FALSE]
  }
  out
}

# The features by their weight of evidence, the strongest first: coef's
# sorted view.
hq_importance <- function(fit) {
  if (!inherits(fit, "hq_fit")) hq_stop("fit must be a fit of hq_fit or hq_fit_counts")
  coef.hq_fit(fit, sort = TRUE)
}

# The log marginal likelihood of the training data given the labels: the
# alpha prior normalised, every used feature's theta integrated against the
# uniform density 1 / (hi - lo) on theta_range, with the Simpson factor
# step / 3 of each feature's grid that the engine leaves out; with a
# selection the prior also carries prob_low(alpha) for each feature left out.
logLik.hq_fit <- function(object, ...) {
  hq_check_fit(object)
  state <- object$state
  n_used <- length(object$kept)
  width <- object$theta_range[2L] - object$theta_range[1L]
  value <- state$log_norm - hq_log_sum_exp(object$log_prior) + state$log_step -
    n_used * log(width)
  if (!is.finite(value)) {
    hq_stop("the log marginal likelihood of this fit is not finite (%s); fit it again with hq_fit",
            format(value))
  }
  structure(value, df = 0L, nobs = object$n0 + object$n1, class = "logLik")
}

nobs.hq_fit <- function(object, ...) {
  hq_check_fit(object)
  object$n0 + object$n1
}

# ---- The fit as a model of R's modelling functions -------------------------

# The formula of the features fitted, as glm gives it: the terms written
# out (Class ~ f2 + f3 for a fit of Class ~ . - f1), in the environment of
# the formula given, so that update(fit, . ~ . - f2) needs no data to expand
# the dot.
formula.hq_fit <- function(x, ...) {
  if (is.null(x$formula)) {
    hq_stop("the fit was made from %s, not from a formula",
            if (identical(x$call[[1L]], as.name("hq_fit_counts"))) "counts" else "x and y")
  }
  if (is.null(x$terms)) return(x$formula)
  labels <- attr(x$terms, "term.labels")
  rhs <- if (length(labels) == 0L) 1 else {
    Reduce(function(a, b) call("+", a, b), lapply(labels, str2lang))
  }
  out <- stats::as.formula(call("~", x$formula[[2L]], rhs), env = environment(x$formula))
  out
}

# The model's training cases again, for fitted and residuals: the fit keeps
# counts, not cases, so that they are rebuilt from a formula fit's call
# (model.frame) and refused otherwise.
hq_training_frame <- function(object, what) {
  if (is.null(object$terms)) {
    hq_stop(paste0("%s: the fit keeps the counts of its training data, not the data; ",
                   "for a fit from x and y, predict(fit, x) gives the class ",
                   "probabilities of the training cases"), what)
  }
  stats::model.frame(object)
}

# The class-1 probabilities of the training cases, as glm's fitted values
# are its probabilities of the second class (calibrated when the fit is).
fitted.hq_fit <- function(object, ...) {
  hq_check_fit(object)
  frame <- hq_training_frame(object, "fitted")
  stats::predict(object, frame)[, 2L]
}

# Residuals of the training cases as glm's: "deviance" (the signed root of
# each case's -2 log P(its class)), "pearson" ((y - p) / sqrt(p (1 - p)))
# or "response" (y - p), with y = 1 for class 1.
residuals.hq_fit <- function(object, type = c("deviance", "pearson", "response"), ...) {
  hq_check_fit(object)
  type <- hq_match_choice(type, c("deviance", "pearson", "response"), "type")
  frame <- hq_training_frame(object, "residuals")
  p <- stats::predict(object, frame)[, 2L]
  y <- as.double(as.character(stats::model.response(frame)) == object$levels[2L])
  switch(type,
         response = y - p,
         pearson = (y - p) / sqrt(p * (1 - p)),
         deviance = sign(y - p) * sqrt(-2 * ifelse(y == 1, log(p), log1p(-p))))
}

# The deviance of the model: -2 times the log marginal likelihood of the
# training features given their classes (logLik.hq_fit), the quantity the
# posterior of alpha is formed from; smaller is a better account of the
# data.  It is not glm's deviance of the classes: the model is one of the
# features given the class.
deviance.hq_fit <- function(object, ...) -2 * as.numeric(logLik.hq_fit(object))

# The prior weights of the training cases: the model weighs every case
# alike, so they are all 1 (one per case, as glm gives its prior weights).
weights.hq_fit <- function(object, ...) {
  hq_check_fit(object)
  rep(1, object$n0 + object$n1)
}

terms.hq_fit <- function(x, ...) {
  if (is.null(x$terms)) {
    hq_stop("the fit was made from %s, not from a formula: it has no terms",
            if (identical(x$call[[1L]], as.name("hq_fit_counts"))) "counts" else "x and y")
  }
  x$terms
}

# The model frame, rebuilt from the call as model.frame.lm rebuilds it: the
# fit keeps counts, not data.  As in the fit, the na.action sees the class
# alone unless the call asked for missing = "fail".
model.frame.hq_fit <- function(formula, ...) {
  tt <- terms.hq_fit(formula)
  fcall <- formula$call
  m <- match(c("formula", "data", "subset", "na.action"), names(fcall), 0L)
  env <- environment(tt)
  if (is.null(env)) env <- parent.frame()
  integrate <- is.null(fcall$missing) ||
    identical(hq_check_missing(eval(fcall$missing, env)), "integrate")
  na_expr <- fcall$na.action
  fcall <- fcall[c(1L, m)]
  fcall$formula <- tt
  fcall[[1L]] <- quote(stats::model.frame)
  if (!integrate) return(eval(fcall, env))
  fcall$na.action <- stats::na.pass
  frame <- eval(fcall, env)
  kept <- hq_class_cases(frame, hq_na_action(na_expr, env))
  if (length(kept) == nrow(frame)) return(frame)
  out <- frame[kept, , drop = FALSE]
  attr(out, "terms") <- attr(frame, "terms")
  attr(out, "na.action") <- attr(kept, "na.action")
  out
}

# update() as for glm, evaluated where it is called.  When only settings
# change, the refit is compared with the fit on what both hold (the class
# sizes and the counts of the features they share), so that data changed
# since the fit, or other data of the same name where update is called,
# stop with a message instead of giving a fit of other data.
update.hq_fit <- function(object, formula., ..., evaluate = TRUE) {
  call <- object$call
  if (is.null(call)) hq_stop("object has no call to update")
  extras <- match.call(expand.dots = FALSE)$...
  if (!missing(formula.)) {
    if (is.null(object$formula)) {
      hq_stop("formula.: the fit was made from x and y, not from a formula")
    }
    call$formula <- stats::update(formula.hq_fit(object), formula.)
  }
  for (a in names(extras)) call[[a]] <- extras[[a]]
  if (!evaluate) return(call)
  env <- parent.frame()
  new <- tryCatch(eval(call, env), error = function(e) {
    hq_stop(paste0("update could not refit %s: %s\n(the fit keeps the counts of its ",
                   "training data, not the data: the call must find them where update is called)"),
            paste(deparse(call, width.cutoff = 500L), collapse = " "), conditionMessage(e))
  })
  data_args <- c("x", "y", "formula", "data", "subset", "na.action", "missing",
                 "count0", "count1", "n0", "n1", "n0_feature", "n1_feature", "names",
                 "levels")
  if (missing(formula.) && !any(names(extras) %in% data_args)) {
    hq_check_same_data(object, new)
  }
  new
}

hq_check_same_data <- function(old, new) {
  what <- NULL
  if (!identical(old$n0, new$n0) || !identical(old$n1, new$n1)) {
    what <- sprintf("class sizes %d and %d, not %d and %d", new$n0, new$n1, old$n0, old$n1)
  } else if (!identical(old$levels, new$levels)) {
    what <- "other class labels"
  } else {
    a <- old$feature_names
    b <- new$feature_names
    if (!is.null(a) && !is.null(b)) {
      ia <- match(intersect(a, b), a)
      ib <- match(a[ia], b)
    } else if (old$n_feature == new$n_feature) {
      ia <- ib <- seq_len(old$n_feature)
    } else {
      ia <- ib <- integer(0)
    }
    if (!identical(old$count0[ia], new$count0[ib]) ||
        !identical(old$count1[ia], new$count1[ib])) {
      what <- "other counts of ones"
    }
  }
  if (!is.null(what)) {
    hq_stop(paste0("update refitted %s on data with %s than the fit's: the data that the ",
                   "call names have changed since the fit, or other data of the same name ",
                   "are found where update is called"),
            paste(deparse(new$call, width.cutoff = 500L), collapse = " "), what)
  }
  invisible(TRUE)
}
