# What the compiled engine returns, read before anyone else reads it: the
# soundness of the posterior of alpha and of the scores, warnings about the
# ends of the alpha grid, and a note when theta_range lies mostly where no
# feature is.

# ---- The posterior and the scores -------------------------------------------

# log(sum(exp(x))) with the largest value factored out; -Inf when every value is.
hq_log_sum_exp <- function(x) {
  top <- max(x)
  if (!is.finite(top)) return(top)
  top + log(sum(exp(x - top)))
}

# The posterior of alpha must be finite (or -Inf at points of prior weight
# zero) and normalised, and the probabilities (or log-odds) not NaN.  A point
# where the posterior is not a number or +Inf while others are finite points
# at alpha itself (its log-gamma terms out of range); a posterior that is
# wrong at every point, or does not sum to one, points at the theta grid:
# every feature's theta sum came out zero, as when every grid point is
# impossible for the feature's counts.
#
# The engine normalises by subtracting log_norm, the log-sum-exp of the
# unnormalised log posterior, from each point; both are of the size of the
# log marginal likelihood, about -2.3 n per feature for n cases, and each
# difference carries a rounding of a few units in the last place of
# log_norm.  Its weights then sum to one within hq_norm_ulps units of
# rounding of |log_norm| (2.6e-7 at 5e8 cases per class), besides 1e-8.
hq_norm_ulps <- 8

hq_check_engine_result <- function(log_post, values = NULL, alpha, theta_range,
                                   n_half, order, log_norm = 0) {
  # The grid in words, built only for a message.
  grid <- function() {
    sprintf("theta_range (%s, %s), n_half %d and order %d",
            format(theta_range[1L]), format(theta_range[2L]),
            as.integer(n_half), as.integer(order))
  }
  bad <- which(is.na(log_post) | log_post == Inf)
  if (length(bad) > 0L) {
    if (length(bad) < length(log_post)) {
      hq_stop(paste0("alpha: the posterior of alpha is not finite at alpha = %s; ",
                     "its log-gamma terms are out of range there (alpha within ",
                     "[%s, %s] keeps them finite)"),
              format(alpha[bad[1L]]), format(hq_alpha_range[1L]),
              format(hq_alpha_range[2L]))
    }
    hq_stop("the posterior of alpha is not finite at any point; check %s", grid())
  }
  total <- hq_log_sum_exp(log_post)
  rounding <- if (is.finite(log_norm)) {
    hq_norm_ulps * .Machine$double.eps * abs(log_norm)
  } else 0
  if (!(abs(total) <= 1e-8 + rounding)) {
    hq_stop(paste0("the posterior of alpha is not normalised (its weights sum to %s): ",
                   "the theta sums of the features vanish on this grid; check %s"),
            hq_num(exp(total)), grid())
  }
  if (!is.null(values) && anyNA(values)) {
    hq_stop("the prediction gave numbers that are not finite; check %s", grid())
  }
  invisible(TRUE)
}

# ---- Ends of the alpha grid -------------------------------------------------

# Posterior mass on an end of the alpha grid above which the grid is taken to
# cut the posterior off.
hq_edge_mass <- 0.01

# An end is cut off only where the data moved the posterior there away from
# the prior: with no feature, or one case per class, the likelihood does not
# depend on alpha and the posterior is the prior (to rounding).
hq_edge_moved <- 1e-6

# Upper end.  As alpha grows both classes' probabilities of a one approach
# the feature's theta, and the log-likelihood approaches a finite limit like
# -c / alpha.  Its slope in log alpha at the top of the grid, c / alpha, is
# then the rise still to come: below one the likelihood at the largest alpha
# is within a factor e of that of no class difference at all, and a wider
# grid only moves the mass further up.
hq_plateau_slope <- 1

hq_warn_edges <- function(alpha, post, log_prior = rep(0, length(alpha)),
                          what = "posterior") {
  if (length(unique(alpha)) < 2L) return(invisible(FALSE))
  prior <- exp(log_prior - hq_log_sum_exp(log_prior))
  cut <- c(lower = FALSE, upper = FALSE)
  for (side in c("lower", "upper")) {
    end <- if (side == "lower") min(alpha) else max(alpha)
    at <- alpha == end
    mass <- sum(post[at])
    if (!(mass > hq_edge_mass && mass > sum(prior[at]) * (1 + hq_edge_moved))) next
    cut[[side]] <- TRUE
    advice <- if (side == "lower") {
      "; widen the alpha grid downwards"
    } else if (hq_upper_plateau(alpha, post, log_prior)) {
      paste0(": the data show no class difference up to the largest alpha, and ",
             "a wider grid only moves this mass further up")
    } else {
      "; widen the alpha grid upwards"
    }
    warning(sprintf("%.1f%% of the %s mass of alpha sits on the %s end of the grid (alpha = %s)%s",
                    100 * mass, what, side, hq_num(end), advice),
            call. = FALSE)
  }
  invisible(any(cut))
}

# TRUE when the log-likelihood of alpha (log posterior less log prior) rises
# by less than hq_plateau_slope per unit of log alpha between the two largest
# grid points.
hq_upper_plateau <- function(alpha, post, log_prior) {
  top <- sort(unique(alpha), decreasing = TRUE)[1:2]
  i <- match(top, alpha)
  loglik <- log(post[i]) - log_prior[i]
  if (!all(is.finite(loglik))) return(FALSE)
  (loglik[1L] - loglik[2L]) / log(top[1L] / top[2L]) < hq_plateau_slope
}

# ---- theta_range against the data -------------------------------------------

# The note is given when the pooled frequencies of ones of all features lie
# within this fraction of theta_range, and there are at least hq_note_features
# features (with fewer, the range has little weight in the posterior).
hq_note_share <- 0.1
hq_note_features <- 10L

# Round x up (down) to two significant digits.
hq_ceiling2 <- function(x) {
  if (x <= 0) return(0)
  p <- 10^(floor(log10(x)) - 1)
  ceiling(x / p - 1e-9) * p
}

hq_floor2 <- function(x) 1 - hq_ceiling2(1 - x)

# NULL, or a one-line note: theta has a uniform prior on theta_range, so a
# range mostly away from every feature's frequency of ones pulls the
# posterior of alpha low (the features look more different between the
# classes than they are) and makes the probabilities overconfident.
hq_range_note <- function(count0, count1, n0, n1, theta_range) {
  if (length(count0) < hq_note_features) return(NULL)
  freq <- (as.double(count0) + count1) / (as.double(n0) + n1)
  lo <- theta_range[1L]
  hi <- theta_range[2L]
  f_lo <- min(freq)
  f_hi <- max(freq)
  if (!(f_hi - f_lo <= hq_note_share * (hi - lo))) return(NULL)
  pad <- max(f_hi - f_lo, 0.01 * (hi - lo))
  new_lo <- max(lo, hq_floor2(max(0, f_lo - pad)))
  new_hi <- min(hi, hq_ceiling2(min(1, f_hi + pad)))
  if (new_lo <= lo && new_hi >= hi) return(NULL)
  sprintf(paste0("note: the features' frequencies of ones all lie in [%s, %s], ",
                 "%.0f%% of theta_range (%s, %s); a range such as c(%s, %s) may ",
                 "fit better (compare the fits with logLik)"),
          format(signif(f_lo, 3)), format(signif(f_hi, 3)),
          100 * (f_hi - f_lo) / (hi - lo), format(lo), format(hi),
          format(new_lo), format(new_hi))
}
