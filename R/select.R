# Selection of features by their correlation with the class, and the
# probability under the model that a feature is left out by that selection.
#
# The correlation of a binary feature with the class is the phi coefficient
# over the n = n0 + n1 training cases, from the feature's counts of ones c0
# (class 0) and c1 (class 1), e = c0 + c1, f = n1 / n:
#
#   cor = ((1 - f) c1 - f c0) / (sqrt(e - e^2 / n) sqrt((1 - f) n1)),
#
# and 0 for a feature constant over the cases (e = 0 or e = n).  It is
# computed here with the operations of the library's own correlation, in the
# same order (R's ^ calls the same R_pow, and e^2 is e * e as R_pow_di(e, 2)
# forms it), so that a threshold compared in R selects exactly the counts
# that the library's selection boundaries cover.

hq_correlation <- function(count0, count1, n0, n1) {
  n_train <- n0 + n1
  frac1 <- n1 / n_train
  class_norm <- ((1 - frac1) * n1)^0.5
  e <- count0 + count1
  v <- e - e^2 / n_train
  den <- v^0.5 * class_norm
  num <- (1 - frac1) * count1 - count0 * frac1
  cor <- num / den
  cor[e == 0L | e == n_train] <- 0
  cor
}

# The smallest class-1 count at which a class-0 count of 0 reaches the
# threshold; NA when none does (then no feature can reach it at all).  From
# there on the correlation at a class-0 count of 0 only rises, so the
# library's boundaries, which take a class-0 count of 0 as reaching the
# threshold for every class-1 count they cover, describe the upper tail
# exactly.
hq_first_count1 <- function(n0, n1, threshold) {
  reach <- which(hq_correlation(0L, 0:n1, n0, n1) >= threshold)
  if (length(reach) == 0L) NA_integer_ else as.integer(reach[1L] - 1L)
}

# The selection boundaries: for every class-1 count from first_count1 to n1
# the largest class-0 count whose correlation reaches the threshold.
hq_bounds <- function(n0, n1, threshold, first_count1) {
  if (is.na(first_count1)) return(integer(0))
  # select_bd's walk in an entry that stops at Ctrl-C (it takes seconds at
  # 1e8 cases per class), with select_bd's results.
  .Call("hq_select_bounds", as.integer(n0), as.integer(n1), as.double(threshold),
        as.integer(first_count1), PACKAGE = "halvorquinte")
}

# The boundaries of the lower tail, cor <= -threshold, in the form of the
# upper tail's for the classes exchanged (n1 cases in the first class, n0 in
# the second): for every class-0 count k from first_count1 to n0 the largest
# class-1 count whose correlation is at or below -threshold (0 also when only
# the count 0 is).  They are found here from the same correlation as the
# selection itself, so that a threshold equal to a correlation (as n_select
# sets it) sorts every pair of counts exactly as the selection does; the
# correlation of the exchanged classes can differ from its negative in the
# last bit.  Each is a bisection over the class-1 counts, on which the
# correlation falls strictly, for all k at once.
hq_lower_bounds <- function(n0, n1, threshold) {
  low0 <- -hq_correlation(0:n0, 0L, n0, n1) >= threshold
  if (!any(low0)) return(list(first_count1 = NA_integer_, bounds = integer(0)))
  first <- which(low0)[1L] - 1L
  k <- first:n0
  lo <- integer(length(k))          # reaches: -cor(k, 0) >= threshold
  hi <- rep.int(as.integer(n1), length(k))  # never reaches: -cor(k, n1) <= 0
  while (any(open <- hi - lo > 1L)) {
    mid <- (lo + hi) %/% 2L
    reach <- -hq_correlation(k, mid, n0, n1) >= threshold
    lo <- ifelse(open & reach, mid, lo)
    hi <- ifelse(open & !reach, mid, hi)
  }
  list(first_count1 = as.integer(first), bounds = as.integer(lo))
}

# One tail through the library: the Simpson mean over theta of 1 - 2 P(tail),
# P(tail) the probability that the class-1 count is first_count1 + i and the
# class-0 count at most bounds[i] for some i.  Without a count that reaches
# the threshold the tail is empty and the value exactly 1.  The alpha points
# run on the threads, each the value of the .C entry prob_lowcor to the bit.
hq_prob_tail <- function(n0, n1, first_count1, bounds, alpha, theta_range, n_half,
                         threads = 1L) {
  n_alpha <- length(alpha)
  if (is.na(first_count1)) return(rep(1, n_alpha))
  .Call("hq_prob_lowcor_grid", as.integer(n_half), as.integer(n0), as.integer(n1),
        as.integer(bounds), as.integer(first_count1), as.integer(n0),
        as.double(alpha), as.double(theta_range), as.integer(threads),
        PACKAGE = "halvorquinte")
}

# Bytes that the boundaries of both tails take at their peak: the
# correlations of every count of each class and the vectors of the
# bisection, about 80 bytes per case (measured: 66 at 2e6 and 8e6 cases).
hq_tail_bytes <- function(n0, n1) 80 * (as.double(n0) + n1 + 2)

# The boundaries of both tails for the classes of sizes n0 and n1: the upper
# tail's from the library, the lower tail's for the classes exchanged.
hq_tail_bounds <- function(n0, n1, threshold) {
  first <- hq_first_count1(n0, n1, threshold)
  list(upper = list(first_count1 = first,
                    bounds = hq_bounds(n0, n1, threshold, first)),
       lower = hq_lower_bounds(n0, n1, threshold))
}

# The same, after the estimate of their memory.
hq_tail_bounds_checked <- function(n0, n1, threshold) {
  hq_check_memory(hq_tail_bytes(n0, n1), "n0 and n1 (the numbers of cases)")
  hq_tail_bounds(n0, n1, threshold)
}

# Probability of a correlation below the threshold in absolute value, per
# alpha point, averaged over theta uniform on theta_range:
#
#   P(|cor| < t) = 1 - P(cor >= t) - P(cor <= -t).
#
# Exchanging the classes negates the correlation and leaves the distribution
# of the two counts as it is (both beta-binomial with the same alpha and
# theta), so the lower tail for sizes (n0, n1) is the upper tail for sizes
# (n1, n0).  With T(n0, n1) the library's mean of 1 - 2 P(upper tail),
#
#   P(|cor| < t) = (T(n0, n1) + T(n1, n0)) / 2,
#
# exact for any theta_range, both means on the same theta grid.  On a range
# symmetric about 1/2 the two tails are equal (ones and zeros exchanged), and
# the value is the one-tail form 1 - 2 P(upper tail) to rounding; with n0 = n1 the
# two terms are the same numbers and it is that value to the bit.
hq_prob_low <- function(n0, n1, threshold, alpha, theta_range, n_half, threads = 1L,
                        tails = hq_tail_bounds_checked(n0, n1, threshold)) {
  upper <- hq_prob_tail(n0, n1, tails$upper$first_count1, tails$upper$bounds,
                        alpha, theta_range, n_half, threads)
  lower <- hq_prob_tail(n1, n0, tails$lower$first_count1, tails$lower$bounds,
                        alpha, theta_range, n_half, threads)
  prob_low <- (upper + lower) / 2
  # A probability of 0 can come out a few units of rounding below it.
  prob_low[prob_low < 0 & prob_low > -1e-12] <- 0
  bad <- which(!is.finite(prob_low) | prob_low < 0 | prob_low > 1 + 1e-12)
  if (length(bad) > 0L) {
    hq_stop(paste0("the probability of low correlation is %s at alpha = %s ",
                   "(n_half = %d, theta_range (%s, %s)); a different n_half ",
                   "or theta_range may avoid it"),
            format(prob_low[bad[1L]]), format(alpha[bad[1L]]), n_half,
            format(theta_range[1L]), format(theta_range[2L]))
  }
  prob_low
}

# The threshold that keeps the n_select features of largest absolute
# correlation (ties at the last one are kept with it): the n_select-th
# largest value, which a partial sort puts in its place without ordering
# the others, in time linear in the number of features.
hq_threshold_for <- function(abs_cor, n_select) {
  values <- if (anyNA(abs_cor)) abs_cor[!is.na(abs_cor)] else abs_cor
  rank <- length(values) - n_select + 1L
  threshold <- if (rank >= 1L) sort.int(values, partial = rank)[[rank]] else NA_real_
  if (is.na(threshold) || !(threshold > 0)) {
    hq_stop("n_select: only %d features have a nonzero correlation with the class",
            sum(abs_cor > 0))
  }
  threshold
}

# Threshold from either argument, and the features that reach it.
hq_selection_core <- function(train, threshold, n_select) {
  if (is.null(threshold) == is.null(n_select)) {
    hq_stop("give either threshold or n_select, not both and not neither")
  }
  cor <- hq_correlation(train$count0, train$count1, train$n0, train$n1)
  abs_cor <- abs(cor)
  names(cor) <- train$names
  if (is.null(threshold)) {
    n_select <- hq_whole(n_select, "n_select", 1, train$n_feature)
    threshold <- hq_threshold_for(abs_cor, n_select)
  } else {
    threshold <- hq_check_threshold(threshold)
  }
  kept <- which(abs_cor >= threshold)
  if (length(kept) == 0L) {
    hq_stop("threshold: no feature reaches the absolute correlation %s (the largest is %s)",
            hq_format_apart(threshold, if (length(abs_cor) > 0L) max(abs_cor) else threshold),
            if (length(abs_cor) > 0L) hq_format_apart(max(abs_cor), threshold) else "none")
  }
  names(kept) <- train$names[kept]
  first_count1 <- hq_first_count1(train$n0, train$n1, threshold)
  list(correlation = cor, kept = kept, threshold = threshold,
       first_count1 = first_count1,
       bounds = hq_bounds(train$n0, train$n1, threshold, first_count1))
}

hq_select <- function(x, y, threshold = NULL, n_select = NULL) {
  train <- hq_training(x, y)
  sel <- hq_selection_core(train, threshold, n_select)
  structure(c(sel, list(n0 = train$n0, n1 = train$n1, count0 = train$count0,
                        count1 = train$count1, n_feature = train$n_feature,
                        levels = train$labels)),
            class = "hq_selection")
}

hq_prob_lowcor <- function(n0, n1, threshold,
                           alpha = 10^seq(-1, 3, length.out = 40),
                           theta_range = c(0, 1), n_half = 20,
                           threads = hq_default_threads()) {
  n0 <- hq_whole(n0, "n0", 1)
  n1 <- hq_whole(n1, "n1", 1)
  if (as.double(n0) + n1 > hq_int_max) {
    hq_stop("n0 + n1 must be at most %d", hq_int_max)
  }
  threshold <- hq_check_threshold(threshold)
  alpha <- hq_check_alpha(alpha)
  theta_range <- hq_check_theta_range(theta_range)
  n_half <- hq_check_n_half(n_half)
  threads <- hq_check_threads(threads)
  tails <- hq_tail_bounds_checked(n0, n1, threshold)
  structure(list(alpha = alpha,
                 prob_low = hq_prob_low(n0, n1, threshold, alpha, theta_range, n_half,
                                        threads, tails),
                 threshold = threshold, n0 = n0, n1 = n1,
                 first_count1 = tails$upper$first_count1, bounds = tails$upper$bounds,
                 first_count0 = tails$lower$first_count1, bounds0 = tails$lower$bounds,
                 theta_range = theta_range, n_half = n_half),
            class = "hq_prob_lowcor")
}

# ---- The correction given the pooled count -----------------------------------
#
# A feature left out by the selection has a pooled count e = c0 + c1 and a
# split (e - c1, c1) whose absolute correlation is below the threshold.  Given
# e and alpha the split has the probability
#
#   P(low | e, alpha) = sum_{c1 low} M(e - c1, c1 | alpha) / sum_{c1} M(e - c1, c1 | alpha),
#
# M the two-class marginal of the counts (both beta-binomial given theta,
# binomial coefficients included) integrated over theta uniform on
# theta_range with the Simpson grid of the marginal correction, the lower sum
# over every split of e (max(0, e - n0) <= c1 <= min(e, n1)).  The
# conditional correction multiplies the likelihood of alpha by it for every
# feature left out: the likelihood of the left-out features given their
# pooled counts, which leaves out P(e | alpha), the part that rests on how
# the features' frequencies of ones are spread (the uniform prior of theta),
# and keeps the part that carries the selection.  e = 0 and e = n0 + n1 have
# one split, of correlation 0, and contribute exactly 0 to the log.

hq_corrections <- c("conditional", "marginal", "none")

# The correction argument: the default vector gives "conditional"; one value,
# matched in part, gives itself.
hq_check_correction <- function(correction) {
  if (identical(correction, hq_corrections)) return(hq_corrections[1L])
  k <- if (is.character(correction) && length(correction) == 1L && !is.na(correction)) {
    pmatch(correction, hq_corrections)
  } else NA_integer_
  if (is.na(k)) {
    hq_stop('correction must be one of "conditional", "marginal" or "none"; it is %s',
            if (is.character(correction) && length(correction) == 1L) {
              sprintf('"%s"', correction)
            } else {
              paste(deparse(correction), collapse = " ")
            })
  }
  hq_corrections[k]
}

# For each pooled count, the run of class-1 counts whose splits the selection
# leaves out: |cor(e - c1, c1)| < threshold, with the correlation of the
# selection itself, so that kept and left-out splits part exactly as the
# features do.  At a fixed e the correlation's denominator is fixed and its
# numerator (1 - f) c1 - (e - c1) f does not fall as c1 grows, in floating
# point as in exact arithmetic; so cor < t holds on a first run of the
# splits and -cor < t on a last one, each found by bisection (for all pooled
# counts at once), and the left-out splits are where both hold.
hq_out_splits <- function(pooled, n0, n1, threshold) {
  first <- pmax(0L, pooled - n0)
  last <- pmin(pooled, n1)
  cor_at <- function(c1) hq_correlation(pooled - c1, c1, n0, n1)
  # Largest c1 with cor < t: cor < t at lo (or lo = first - 1), not at hi.
  lo <- first - 1L
  hi <- last + 1L
  while (any(open <- hi - lo > 1L)) {
    mid <- (lo + hi) %/% 2L
    below <- cor_at(pmax(mid, first)) < threshold
    lo <- ifelse(open & below, mid, lo)
    hi <- ifelse(open & !below, mid, hi)
  }
  out_last <- lo
  # Smallest c1 with -cor < t: not at lo, -cor < t at hi (or hi = last + 1).
  lo <- first - 1L
  hi <- last + 1L
  while (any(open <- hi - lo > 1L)) {
    mid <- (lo + hi) %/% 2L
    below <- -cor_at(pmax(mid, first)) < threshold
    hi <- ifelse(open & below, mid, hi)
    lo <- ifelse(open & !below, mid, lo)
  }
  list(first = as.integer(hi), last = as.integer(out_last))
}

# Bytes of a run of the conditional correction beyond its inputs: the result
# (one value per alpha point and pooled count), the bisection (about 100
# bytes a pooled count), the lchoose tables, and per thread the log sums of
# every pooled count at every grid point, the log-gamma and beta-binomial
# terms of every count (in log and scaled), and one result row.
hq_given_bytes <- function(n0, n1, n_pooled, n_alpha, n_half, threads) {
  n0 <- as.double(n0)
  n1 <- as.double(n1)
  n_pooled <- as.double(n_pooled)
  n_theta <- 2 * as.double(n_half) + 1
  threads <- min(as.double(threads), as.double(n_alpha))
  8 * (as.double(n_alpha) * (n_pooled + 1) + n0 + n1 + 2) + 100 * n_pooled +
    threads * 8 * (2 * n_pooled * n_theta + 2 * (max(n0, n1) + 1) + 2 * (n0 + n1 + 2) +
                     n_pooled)
}

# log P(low | e, alpha) for the pooled counts of the features left out
# (count0, count1), and the correction of the prior of alpha: the sum over
# the pooled counts, in increasing order, of the number of left-out features
# with that count times it.
hq_prob_low_given <- function(n0, n1, threshold, count0, count1, alpha, theta_range,
                              n_half, threads = 1L) {
  n_alpha <- length(alpha)
  e <- as.integer(count0) + as.integer(count1)
  varying <- e > 0L & e < n0 + n1
  e <- e[varying]
  pooled <- sort(unique(e))
  at <- match(e, pooled)
  n_features <- tabulate(at, nbins = length(pooled))
  if (length(pooled) == 0L) {
    return(list(pooled = integer(0), n_features = integer(0),
                log_prob_low = matrix(0, n_alpha, 0L), log_correction = rep(0, n_alpha)))
  }
  hq_check_memory(hq_given_bytes(n0, n1, length(pooled), n_alpha, n_half, threads),
                  "threads, n_half or alpha, or take correction = \"marginal\"")
  runs <- hq_out_splits(pooled, n0, n1, threshold)
  # Every left-out feature's own split lies in the run of its pooled count.
  own <- as.integer(count1)[varying]
  if (any(own < runs$first[at] | own > runs$last[at])) {
    hq_stop("the left-out splits do not cover a feature left out by the selection")
  }
  res <- .Call("hq_prob_lowcor_given", as.integer(n0), as.integer(n1), pooled,
               runs$first, runs$last, as.double(n_features), as.double(alpha),
               as.double(theta_range), as.integer(n_half), as.integer(threads),
               PACKAGE = "halvorquinte")
  list(pooled = pooled, n_features = n_features, log_prob_low = res$log_prob_low,
       log_correction = res$log_correction)
}
