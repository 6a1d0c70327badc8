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
# the threshold the tail is empty and the value exactly 1.
hq_prob_tail <- function(n0, n1, first_count1, bounds, alpha, theta_range, n_half) {
  n_alpha <- length(alpha)
  if (is.na(first_count1)) return(rep(1, n_alpha))
  .C("prob_lowcor", as.integer(n_half), as.integer(n0), as.integer(n1),
     as.integer(n_alpha), as.integer(length(bounds)), as.integer(bounds),
     as.integer(first_count1), as.integer(n0), as.double(alpha),
     as.double(theta_range), prob_low = double(n_alpha),
     NAOK = TRUE, PACKAGE = "halvorquinte")$prob_low
}

# The boundaries of both tails for the classes of sizes n0 and n1: the upper
# tail's from the library, the lower tail's for the classes exchanged.
hq_tail_bounds <- function(n0, n1, threshold) {
  first <- hq_first_count1(n0, n1, threshold)
  list(upper = list(first_count1 = first,
                    bounds = hq_bounds(n0, n1, threshold, first)),
       lower = hq_lower_bounds(n0, n1, threshold))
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
# the value is the former 1 - 2 P(upper tail) to rounding; with n0 = n1 the
# two terms are the same numbers and it is that value to the bit.
hq_prob_low <- function(n0, n1, threshold, alpha, theta_range, n_half) {
  tails <- hq_tail_bounds(n0, n1, threshold)
  upper <- hq_prob_tail(n0, n1, tails$upper$first_count1, tails$upper$bounds,
                        alpha, theta_range, n_half)
  lower <- hq_prob_tail(n1, n0, tails$lower$first_count1, tails$lower$bounds,
                        alpha, theta_range, n_half)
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
                           theta_range = c(0, 1), n_half = 20) {
  n0 <- hq_whole(n0, "n0", 1)
  n1 <- hq_whole(n1, "n1", 1)
  if (as.double(n0) + n1 > hq_int_max) {
    hq_stop("n0 + n1 must be at most %d", hq_int_max)
  }
  threshold <- hq_check_threshold(threshold)
  alpha <- hq_check_alpha(alpha)
  theta_range <- hq_check_theta_range(theta_range)
  n_half <- hq_check_n_half(n_half)
  tails <- hq_tail_bounds(n0, n1, threshold)
  structure(list(alpha = alpha,
                 prob_low = hq_prob_low(n0, n1, threshold, alpha, theta_range, n_half),
                 threshold = threshold, n0 = n0, n1 = n1,
                 first_count1 = tails$upper$first_count1, bounds = tails$upper$bounds,
                 first_count0 = tails$lower$first_count1, bounds0 = tails$lower$bounds,
                 theta_range = theta_range, n_half = n_half),
            class = "hq_prob_lowcor")
}
