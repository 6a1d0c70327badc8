# print() and plot() methods of the results.  The plots use base graphics
# only; the alpha posterior is drawn on a logarithmic alpha axis, on which
# the default grid is evenly spaced.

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

hq_format_post <- function(label, alpha, post) {
  s <- hq_post_summary(alpha, post)
  sprintf("  %s: mode %s, median %s; mass on the ends %s / %s\n", label,
          format(signif(s[["mode"]], 4)), format(signif(s[["median"]], 4)),
          hq_format_mass(s[["lower_end"]]), hq_format_mass(s[["upper_end"]]))
}

hq_format_settings <- function(x) {
  sprintf(paste0("  training: %d cases of class '%s', %d of class '%s'; %d features\n",
                 "  alpha grid: %d points from %s to %s; theta_range (%s, %s); ",
                 "n_half %d; order %d\n"),
          x$n0, x$levels[1L], x$n1, x$levels[2L], x$n_feature, length(x$alpha),
          format(signif(min(x$alpha), 4)), format(signif(max(x$alpha), 4)),
          format(x$theta_range[1L]), format(x$theta_range[2L]), x$n_half, x$order)
}

hq_format_prob <- function(prob) {
  if (length(prob) == 0L) return("  no test cases\n")
  q <- stats::quantile(prob, c(0, 0.5, 1), names = FALSE)
  sprintf("  %d test cases: class-1 probability min %s, median %s, max %s\n",
          length(prob), format(signif(q[1L], 3)), format(signif(q[2L], 3)),
          format(signif(q[3L], 3)))
}

print.hq_prediction <- function(x, ...) {
  cat("Two-class prediction from binary features\n")
  cat(hq_format_settings(x))
  cat(hq_format_post("posterior of alpha", x$alpha, x$post))
  cat(hq_format_prob(x$prob))
  if (!is.null(x$range_note)) cat("  ", x$range_note, "\n", sep = "")
  invisible(x)
}

print.hq_classification <- function(x, ...) {
  cat("Two-class prediction from selected binary features, corrected for the selection\n")
  cat(hq_format_settings(x))
  cat(sprintf("  selection: %d of %d features reach |correlation| >= %s; %d left out\n",
              length(x$kept), x$n_feature, format(signif(x$threshold, 4)),
              x$n_left_out))
  cat(hq_format_post("corrected posterior of alpha", x$alpha, x$post))
  cat(hq_format_post("uncorrected posterior", x$alpha, x$post_uncorrected))
  cat(hq_format_prob(x$prob))
  invisible(x)
}

print.hq_selection <- function(x, ...) {
  cat("Selection of binary features by their correlation with the class\n")
  cat(sprintf("  %d cases of class '%s', %d of class '%s'; %d features\n",
              x$n0, x$levels[1L], x$n1, x$levels[2L], x$n_feature))
  cat(sprintf("  %d features reach |correlation| >= %s\n", length(x$kept),
              format(signif(x$threshold, 4))))
  top <- x$kept[order(-abs(x$correlation[x$kept]))]
  shown <- top[seq_len(min(10L, length(top)))]
  labels <- if (is.null(names(shown))) paste0("[", shown, "]") else names(shown)
  cat(sprintf("  strongest: %s%s\n",
              paste(sprintf("%s %.3f", labels, x$correlation[shown]), collapse = ", "),
              if (length(top) > length(shown)) ", ..." else ""))
  invisible(x)
}

print.hq_prob_lowcor <- function(x, ...) {
  cat(sprintf(paste0("Probability of |correlation| < %s under the model, ",
                     "n0 = %d, n1 = %d, theta_range (%s, %s)\n"),
              format(signif(x$threshold, 4)), x$n0, x$n1,
              format(x$theta_range[1L]), format(x$theta_range[2L])))
  print(data.frame(alpha = signif(x$alpha, 4), prob_low = signif(x$prob_low, 4)),
        row.names = FALSE)
  invisible(x)
}

hq_alpha_axis_label <- function() expression(alpha ~ "(log scale)")

# An empty frame with a logarithmic alpha axis labelled at the powers of ten
# (1, 2 and 5 times them when the grid spans less than two decades).
hq_alpha_frame <- function(alpha, ylim, ylab, main, ...) {
  graphics::plot(range(alpha), ylim, type = "n", log = "x", xaxt = "n",
                 xlab = hq_alpha_axis_label(), ylab = ylab, main = main, ...)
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
  hq_alpha_frame(alpha, c(0, max(post)), "posterior probability", main, ...)
  graphics::lines(alpha[o], post[o], type = "o", pch = 20, cex = 0.8, lwd = 2)
}

# The corrected posterior of alpha beside the uncorrected one.
hq_plot_corrected <- function(alpha, post, post_uncorrected, n_left_out, n_kept,
                              main, ...) {
  o <- order(alpha)
  top <- max(post, post_uncorrected)
  # Head room for the legend above the curves.
  hq_alpha_frame(alpha, c(0, 1.3 * top), "posterior probability", main, ...)
  graphics::lines(alpha[o], post_uncorrected[o], type = "o", pch = 1,
                  cex = 0.8, lty = 2, col = "firebrick")
  graphics::lines(alpha[o], post[o], type = "o", pch = 20, cex = 0.8, lwd = 2)
  graphics::legend(hq_legend_corner(alpha, post + post_uncorrected),
                   bty = "n", lty = c(1, 2), lwd = c(2, 1), pch = c(20, 1),
                   col = c("black", "firebrick"),
                   legend = c(sprintf("corrected for the %d features left out",
                                      n_left_out),
                              sprintf("uncorrected (%d kept features only)",
                                      n_kept)))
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
  hq_alpha_frame(x$alpha, range(x$prob_low),
                 sprintf("P(|correlation| < %s)", format(signif(x$threshold, 3))),
                 main, ...)
  graphics::lines(x$alpha[o], x$prob_low[o], type = "o", pch = 20, cex = 0.8, lwd = 2)
  invisible(x)
}

plot.hq_selection <- function(x, main = "Correlations with the class", ...) {
  graphics::hist(x$correlation, breaks = 40, xlab = "correlation", main = main, ...)
  graphics::abline(v = c(-1, 1) * x$threshold, lty = 2, col = "firebrick")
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

print.hq_fit <- function(x, ...) {
  cat("Two-class model of binary features, fitted\n")
  cat(hq_format_settings(x))
  sel <- x$selection
  if (is.null(sel)) {
    cat(hq_format_post("posterior of alpha", x$alpha, x$post))
  } else {
    cat(sprintf("  selection: %d of %d features reach |correlation| >= %s; %d left out\n",
                length(x$kept), x$n_feature, format(signif(sel$threshold, 4)),
                sel$n_left_out))
    cat(sprintf("  correction for the selection: %s\n", sel$correction))
    cat(hq_format_post("corrected posterior of alpha", x$alpha, x$post))
    cat(hq_format_post("uncorrected posterior", x$alpha, sel$post_uncorrected))
  }
  if (!is.null(x$range_note)) cat("  ", x$range_note, "\n", sep = "")
  invisible(x)
}

summary.hq_fit <- function(object, ...) {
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
                 order = object$order,
                 threshold = if (is.null(sel)) NULL else sel$threshold,
                 n_left_out = if (is.null(sel)) 0L else sel$n_left_out,
                 correction = sel$correction,
                 posterior = post, shift = shift, logLik = logLik(object),
                 note = object$range_note),
            class = "summary.hq_fit")
}

print.summary.hq_fit <- function(x, digits = 4, ...) {
  cat("Two-class model of binary features\n")
  if (!is.null(x$call)) cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat(hq_format_settings(x))
  if (is.null(x$threshold)) {
    cat(sprintf("  all %d features used\n", x$n_used))
  } else {
    cat(sprintf("  selection: %d of %d features reach |correlation| >= %s; %d left out\n",
                x$n_used, x$n_feature, format(signif(x$threshold, digits)),
                x$n_left_out))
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
    cat(sprintf(paste0("The correction for the %d features left out moved the median of ",
                       "alpha by a factor %s (mean log10 alpha %+.3g)\n"),
                x$n_left_out, format(signif(x$shift[["median_ratio"]], 3)),
                x$shift[["mean_log10_shift"]]))
  }
  cat(sprintf("Log marginal likelihood of the training data: %s\n",
              format(signif(as.numeric(x$logLik), 8))))
  if (!is.null(x$note)) cat(x$note, "\n", sep = "")
  invisible(x)
}

plot.hq_fit <- function(x, main = "Posterior of alpha", ...) {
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
coef.hq_fit <- function(object, ...) {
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
                    prob0 = prob0, prob1 = prob1)
  if (!is.null(object$selection)) {
    out$correlation <- unname(object$selection$correlation)
    out$kept <- seq_len(object$n_feature) %in% object$kept
  }
  if (!is.null(object$feature_names)) rownames(out) <- make.unique(object$feature_names)
  out
}

# The log marginal likelihood of the training data given the labels: the
# alpha prior normalised, every used feature's theta integrated against the
# uniform density 1 / (hi - lo) on theta_range, with the Simpson factor
# step / 3 of each feature's grid that the engine leaves out; with a
# selection the prior also carries prob_low(alpha) for each feature left out.
logLik.hq_fit <- function(object, ...) {
  state <- object$state
  n_used <- length(object$kept)
  width <- object$theta_range[2L] - object$theta_range[1L]
  value <- state$log_norm - hq_log_sum_exp(object$log_prior) + state$log_step -
    n_used * log(width)
  structure(value, df = 0L, nobs = object$n0 + object$n1, class = "logLik")
}

nobs.hq_fit <- function(object, ...) object$n0 + object$n1
