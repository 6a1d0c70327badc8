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

plot.hq_prediction <- function(x, main = "Posterior of alpha", ...) {
  o <- order(x$alpha)
  hq_alpha_frame(x$alpha, c(0, max(x$post)), "posterior probability", main, ...)
  graphics::lines(x$alpha[o], x$post[o], type = "o", pch = 20, cex = 0.8, lwd = 2)
  invisible(x)
}

plot.hq_classification <- function(x, main = "Posterior of alpha", ...) {
  o <- order(x$alpha)
  top <- max(x$post, x$post_uncorrected)
  # Head room for the legend above the curves.
  hq_alpha_frame(x$alpha, c(0, 1.3 * top), "posterior probability", main, ...)
  graphics::lines(x$alpha[o], x$post_uncorrected[o], type = "o", pch = 1,
                  cex = 0.8, lty = 2, col = "firebrick")
  graphics::lines(x$alpha[o], x$post[o], type = "o", pch = 20, cex = 0.8, lwd = 2)
  graphics::legend(hq_legend_corner(x$alpha, x$post + x$post_uncorrected),
                   bty = "n", lty = c(1, 2), lwd = c(2, 1), pch = c(20, 1),
                   col = c("black", "firebrick"),
                   legend = c(sprintf("corrected for the %d features left out",
                                      x$n_left_out),
                              sprintf("uncorrected (%d kept features only)",
                                      length(x$kept))))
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
