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
#
# A feature with missing values has its correlation over the cases where it
# is observed: n0 and n1 are then its own observed class sizes n0_j, n1_j
# (vectors, one per feature), c0 and c1 its ones among them.  A feature
# observed in one class only (n0_j = 0 or n1_j = 0) says nothing about the
# class and has correlation 0, as a constant one has.

hq_correlation <- function(count0, count1, n0, n1) {
  n_train <- n0 + n1
  frac1 <- n1 / n_train
  class_norm <- ((1 - frac1) * n1)^0.5
  e <- count0 + count1
  v <- e - e^2 / n_train
  den <- v^0.5 * class_norm
  num <- (1 - frac1) * count1 - count0 * frac1
  cor <- num / den
  cor[e == 0L | e == n_train | n0 == 0L | n1 == 0L] <- 0
  cor
}

# ---- Observed class sizes of the features -------------------------------------
#
# counts (the list that hq_training, hq_fit_counts and the folds of hq_cv
# build) holds n0_feature and n1_feature, the observed class sizes of every
# feature, or NULL for both when no value is missing: then every feature has
# the class sizes n0 and n1 themselves, and these functions give them as the
# scalars n0 and n1, so that every computation is the one without missing
# values.

hq_size0 <- function(counts) if (is.null(counts$n0_feature)) counts$n0 else counts$n0_feature
hq_size1 <- function(counts) if (is.null(counts$n1_feature)) counts$n1 else counts$n1_feature

# The correlation of every feature over its observed cases.
hq_feature_correlation <- function(counts) {
  hq_correlation(counts$count0, counts$count1, hq_size0(counts), hq_size1(counts))
}

# The distinct observed class sizes of the features at positions idx, in
# increasing order of (n0_j, n1_j): list(n0, n1, n_features), one element
# each.  Without missing values the one size (n0, n1) with all of them.
hq_feature_sizes <- function(counts, idx) {
  if (is.null(counts$n0_feature)) {
    return(list(n0 = as.integer(counts$n0), n1 = as.integer(counts$n1),
                n_features = length(idx)))
  }
  s0 <- counts$n0_feature[idx]
  s1 <- counts$n1_feature[idx]
  o <- order(s0, s1)
  s0 <- s0[o]
  s1 <- s1[o]
  first <- which(c(TRUE, diff(s0) != 0L | diff(s1) != 0L))
  list(n0 = as.integer(s0[first]), n1 = as.integer(s1[first]),
       n_features = diff(c(first, length(o) + 1L)))
}

# The smallest count k in 0..n at which reaches(k) holds, for a condition
# that holds from some count on and never before; NA when it holds nowhere.
# A bisection: some thirty evaluations at a time, and no vector of the n + 1
# counts (4 GB of correlations at 1e9 cases, before any estimate of memory).
hq_first_reaching <- function(n, reaches) {
  n <- as.integer(n)
  if (!isTRUE(reaches(n))) return(NA_integer_)
  if (isTRUE(reaches(0L))) return(0L)
  lo <- 0L   # does not reach
  hi <- n    # reaches
  while (hi - lo > 1L) {
    mid <- lo + (hi - lo) %/% 2L
    if (isTRUE(reaches(mid))) hi <- mid else lo <- mid
  }
  hi
}

# The smallest class-1 count at which a class-0 count of 0 reaches the
# threshold; NA when none does (then no feature can reach it at all).  From
# there on the correlation at a class-0 count of 0 only rises, so the
# library's boundaries, which take a class-0 count of 0 as reaching the
# threshold for every class-1 count they cover, describe the upper tail
# exactly.
#
# cor(0, c1) = sqrt(n0 c1 / (n1 (n - c1))) rises strictly with c1 in 0..n1,
# and its floating-point values too: its relative step from one count to the
# next, at least 1 / (2 (n - c1)), exceeds the relative rounding of v = e -
# e^2 / n (about 2^-52 n / (n - c1)) by a factor of 2^51 / n, over 10^6 for
# any n an int holds.  So the first count at or above the threshold that a
# bisection finds is the first one in the order of the counts.
hq_first_count1 <- function(n0, n1, threshold) {
  hq_first_reaching(n1, function(c1) hq_correlation(0L, c1, n0, n1) >= threshold)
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
  # -cor(k, 0) rises strictly with k, in floating point as cor(0, c1) does
  # (hq_first_count1).
  first <- hq_first_reaching(n0, function(k) -hq_correlation(k, 0L, n0, n1) >= threshold)
  if (is.na(first)) return(list(first_count1 = NA_integer_, bounds = integer(0)))
  k <- first:n0
  lo <- integer(length(k))          # reaches: -cor(k, 0) >= threshold
  hi <- rep.int(as.integer(n1), length(k))  # never reaches: -cor(k, n1) <= 0
  while (any(open <- hi - lo > 1L)) {
    # The midpoint without lo + hi, which passes the int range above 2^30.
    mid <- lo + (hi - lo) %/% 2L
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

# Bytes that the boundaries of both tails take at their peak: the vectors
# of the lower tail's bisection, an element per class-0 count, and the
# upper tail's boundaries, about 80 bytes per case (measured: 66 at 2e6 and
# 8e6 cases).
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
    hq_stop_grid_value("the probability of low correlation", prob_low[bad[1L]],
                       alpha[bad[1L]], n_half, theta_range)
  }
  prob_low
}

# Refuses a value (what) of a selection correction that is no probability,
# with the settings that may avoid it.
hq_stop_grid_value <- function(what, value, alpha, n_half, theta_range) {
  hq_stop(paste0("%s is %s at alpha = %s (n_half = %d, theta_range (%s, %s)); ",
                 "a different n_half or theta_range may avoid it"),
          what, format(value), format(alpha), n_half, format(theta_range[1L]),
          format(theta_range[2L]))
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

# The error of a threshold that no feature's absolute correlation abs_cor
# reaches, the two numbers shown with the digits that tell them apart.
hq_stop_no_feature <- function(threshold, abs_cor) {
  top <- if (length(abs_cor) > 0L) max(abs_cor) else NA_real_
  hq_stop("threshold: no feature reaches the absolute correlation %s (the largest is %s)",
          hq_format_apart(threshold, if (is.na(top)) threshold else top),
          if (is.na(top)) "none" else hq_format_apart(top, threshold))
}

# Threshold from either argument, and the features that reach it.
hq_selection_core <- function(train, threshold, n_select) {
  hq_check_selection_args(threshold, n_select)
  cor <- hq_feature_correlation(train)
  abs_cor <- abs(cor)
  names(cor) <- train$names
  if (is.null(threshold)) {
    n_select <- hq_whole(n_select, "n_select", 1, train$n_feature)
    threshold <- hq_threshold_for(abs_cor, n_select)
  } else {
    threshold <- hq_check_threshold(threshold)
  }
  kept <- which(abs_cor >= threshold)
  if (length(kept) == 0L) hq_stop_no_feature(threshold, abs_cor)
  names(kept) <- train$names[kept]
  list(correlation = cor, kept = kept, threshold = threshold)
}

# The selection boundaries of the class sizes n0 and n1 (those of the
# features without missing values) at the threshold of sel, an integer per
# class-1 count from first_count1 to n1, after the estimate of their memory.
hq_selection_bounds <- function(sel, n0, n1) {
  first_count1 <- hq_first_count1(n0, n1, sel$threshold)
  n_bound <- if (is.na(first_count1)) 0 else as.double(n1) - first_count1 + 1
  hq_check_memory(4 * n_bound, "the number of cases")
  list(first_count1 = first_count1,
       bounds = hq_bounds(n0, n1, sel$threshold, first_count1))
}

hq_select <- function(x, y, threshold = NULL, n_select = NULL) {
  train <- hq_intake(x, y)$train
  sel <- hq_selection_core(train, threshold, n_select)
  sel <- c(sel, hq_selection_bounds(sel, train$n0, train$n1))
  sizes <- if (!is.null(train$n0_feature)) {
    list(n0_feature = train$n0_feature, n1_feature = train$n1_feature)
  }
  structure(c(sel, list(n0 = train$n0, n1 = train$n1, count0 = train$count0,
                        count1 = train$count1, n_feature = train$n_feature,
                        levels = train$labels), sizes),
            class = "hq_selection")
}

hq_prob_lowcor <- function(n0, n1, threshold, alpha = NULL, theta_range = NULL,
                           n_half = NULL, threads = hq_default_threads()) {
  sizes <- hq_check_class_sizes(n0, n1)
  n0 <- sizes[[1L]]
  n1 <- sizes[[2L]]
  threshold <- hq_check_threshold(threshold)
  # The defaults of hq_control; n_half is checked without the power
  # transform, which the selection's evenly spaced theta grid does not use.
  defaults <- hq_control()
  alpha <- if (is.null(alpha)) defaults$alpha else hq_check_alpha(alpha)
  theta_range <- if (is.null(theta_range)) defaults$theta_range else {
    hq_check_theta_range(theta_range)
  }
  n_half <- if (is.null(n_half)) defaults$n_half else hq_check_n_half(n_half)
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
  hq_match_choice(correction, hq_corrections, "correction")
}

# For each pooled count, the run of class-1 counts whose splits the selection
# leaves out (n0 and n1 one class size, or one per pooled count):
# |cor(e - c1, c1)| < threshold, with the correlation of the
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
    mid <- lo + (hi - lo) %/% 2L
    below <- cor_at(pmax(mid, first)) < threshold
    lo <- ifelse(open & below, mid, lo)
    hi <- ifelse(open & !below, mid, hi)
  }
  out_last <- lo
  # Smallest c1 with -cor < t: not at lo, -cor < t at hi (or hi = last + 1).
  lo <- first - 1L
  hi <- last + 1L
  while (any(open <- hi - lo > 1L)) {
    mid <- lo + (hi - lo) %/% 2L
    below <- -cor_at(pmax(mid, first)) < threshold
    hi <- ifelse(open & below, mid, hi)
    lo <- ifelse(open & !below, mid, lo)
  }
  list(first = as.integer(hi), last = as.integer(out_last))
}

# Bytes of a run of the conditional correction beyond its inputs, at
# n_threshold thresholds: the result (one value per alpha point, pooled
# count and threshold), the bisection (about 100 bytes a pooled count), the
# lchoose tables, and per thread the theta integral of every split of the
# pooled counts (at most min(n0, n1) + 1 a pooled count), the log-gamma and
# beta-binomial terms of every count (in log and scaled), and the scales and
# results of its pooled counts.
hq_given_bytes <- function(n0, n1, n_pooled, n_alpha, n_half, threads, n_threshold = 1) {
  n0 <- as.double(n0)
  n1 <- as.double(n1)
  n_pooled <- as.double(n_pooled)
  n_threshold <- as.double(n_threshold)
  threads <- min(as.double(threads), as.double(n_alpha))
  cells <- min(n_pooled * (min(n0, n1) + 1), (n0 + 1) * (n1 + 1))
  8 * (as.double(n_alpha) * (n_pooled + 1) * n_threshold + n0 + n1 + 2) + 100 * n_pooled +
    threads * 8 * (cells + 2 * (max(n0, n1) + 1) + 2 * (n0 + n1 + 2) +
                     n_pooled * (n_threshold + 3))
}

# ---- The corrections with per-feature class sizes -------------------------------
#
# A feature with missing values is left out or kept by its correlation over
# its observed cases, and under the model (values missing at random given
# the class) its observed counts are beta-binomial over its observed class
# sizes n0_j, n1_j.  Its factor in the likelihood of alpha is therefore the
# probability of low correlation for classes of those sizes: each left-out
# feature contributes its own, and the probabilities are computed once per
# distinct size (and, for the conditional correction, per distinct pooled
# count within it).  A size with an empty class (n0_j = 0 or n1_j = 0) has
# one split of every pooled count, of correlation 0: its features are left
# out with probability 1 and add nothing.  Without missing values every
# feature has the size (n0, n1), and the sums below are those of one size.

# The marginal correction for the features at positions out of counts: the
# sum, over their distinct sizes s in increasing order of (n0_j, n1_j) and
# starting from 0, of n_s log prob_low_s, n_s the number of those features
# of size s and prob_low_s = prob_low_at(n0_j, n1_j, check) the probability
# of low correlation (one value per alpha point), check the memory check of
# its boundaries (hq_memory_checker).  With one size it is n_s log
# prob_low_s to the bit.  Returns list(log_correction, prob_low: the one
# size's vector without missing values, else a matrix with a column per
# size (1 for the sizes that add nothing), sizes).
hq_marginal_correction <- function(counts, out, n_alpha, prob_low_at) {
  sizes <- hq_feature_sizes(counts, out)
  prob_low <- matrix(1, n_alpha, length(sizes$n0))
  log_correction <- rep(0, n_alpha)
  check <- hq_memory_checker("n0 and n1 (the numbers of cases)")
  for (s in seq_along(sizes$n0)) {
    if (sizes$n0[s] == 0L || sizes$n1[s] == 0L) next
    prob_low[, s] <- prob_low_at(sizes$n0[s], sizes$n1[s], check)
    log_correction <- log_correction + sizes$n_features[s] * log(prob_low[, s])
  }
  if (is.null(counts$n0_feature)) {
    return(list(log_correction = log_correction, prob_low = prob_low[, 1L]))
  }
  list(log_correction = log_correction, prob_low = prob_low, sizes = sizes)
}

# The features at positions out of counts that the conditional correction
# counts, grouped: per distinct size (n0_j, n1_j) in increasing order, with
# no empty class, list(n0, n1, pooled: the distinct pooled counts e, 0 < e <
# n0_j + n1_j, increasing; n_features: the number of features of each; e,
# c1: the pooled and class-1 counts of those features).  Without missing
# values, counts$pooled (when present) tabulates the pooled counts 1 .. n0 +
# n1 - 1 of all features, and those of the features not in out (kept) are
# taken from it.
hq_given_groups <- function(counts, out, kept = NULL) {
  if (is.null(counts$n0_feature)) {
    n0 <- as.integer(counts$n0)
    n1 <- as.integer(counts$n1)
    if (!is.null(counts$pooled) && !is.null(kept)) {
      ek <- counts$count0[kept] + counts$count1[kept]
      tab <- counts$pooled - tabulate(ek[ek > 0L & ek < n0 + n1], nbins = n0 + n1 - 1L)
      pooled <- which(tab > 0L)
      if (length(pooled) == 0L) return(list())
      return(list(list(n0 = n0, n1 = n1, pooled = pooled, n_features = tab[pooled])))
    }
    e <- counts$count0[out] + counts$count1[out]
    varying <- e > 0L & e < n0 + n1
    e <- e[varying]
    pooled <- sort(unique(e))
    if (length(pooled) == 0L) return(list())
    return(list(list(n0 = n0, n1 = n1, pooled = pooled,
                     n_features = tabulate(match(e, pooled), nbins = length(pooled)),
                     e = e, c1 = counts$count1[out][varying])))
  }
  s0 <- counts$n0_feature[out]
  s1 <- counts$n1_feature[out]
  e <- counts$count0[out] + counts$count1[out]
  c1 <- counts$count1[out]
  varying <- s0 > 0L & s1 > 0L & e > 0L & e < s0 + s1
  s0 <- s0[varying]
  s1 <- s1[varying]
  e <- e[varying]
  c1 <- c1[varying]
  if (length(e) == 0L) return(list())
  o <- order(s0, s1, e)
  s0 <- s0[o]
  s1 <- s1[o]
  e <- e[o]
  c1 <- c1[o]
  first <- which(c(TRUE, diff(s0) != 0L | diff(s1) != 0L))
  last <- c(first[-1L] - 1L, length(o))
  lapply(seq_along(first), function(g) {
    at <- first[g]:last[g]
    eg <- e[at]
    start <- which(c(TRUE, diff(eg) != 0L))
    list(n0 = s0[first[g]], n1 = s1[first[g]], pooled = eg[start],
         n_features = diff(c(start, length(eg) + 1L)), e = eg, c1 = c1[at])
  })
}

# A check of memory for runs one after the other: it checks again only for
# more bytes than it has passed (hq_check_memory reads the free memory of
# the system, some milliseconds a time, and a correction over many class
# sizes runs once per size).
hq_memory_checker <- function(what) {
  passed <- -Inf
  function(bytes) {
    if (bytes > passed) {
      hq_check_memory(bytes, what)
      passed <<- bytes
    }
    invisible(TRUE)
  }
}

# The probability of low correlation of the classes of sizes n0 and n1 at
# threshold (hq_prob_low), its boundaries' memory checked by check.
hq_prob_low_size <- function(n0, n1, threshold, alpha, theta_range, n_half, threads, check) {
  check(hq_tail_bytes(n0, n1))
  hq_prob_low(n0, n1, threshold, alpha, theta_range, n_half, threads,
              tails = hq_tail_bounds(n0, n1, threshold))
}

# log P(low | e, alpha) of the pooled counts of groups (each one class size,
# in increasing order of the sizes) at threshold, in one compiled run: per
# group a matrix with a row per alpha point and a column per pooled count,
# after the estimate of the run's memory by check (hq_memory_checker).  A
# left-out pooled count has a split below the threshold, a run of class-1
# counts: runs (hq_out_splits of all the pooled counts, group after group).
hq_given_values <- function(groups, threshold, alpha, theta_range, n_half, threads, check,
                            runs = NULL) {
  if (length(groups) == 0L) return(list())
  n_pooled <- vapply(groups, function(g) length(g$pooled), 1L)
  pooled <- unlist(lapply(groups, `[[`, "pooled"), use.names = FALSE)
  size0 <- vapply(groups, `[[`, 1L, "n0")
  size1 <- vapply(groups, `[[`, 1L, "n1")
  # The lchoose tables of the sizes beyond the largest one's.
  tables <- 8 * (sum(as.double(size0) + size1 + 2) - (max(size0) + max(size1) + 2))
  check(hq_given_bytes(max(size0), max(size1), length(pooled), length(alpha), n_half,
                       threads) + max(tables, 0))
  # One size: its two numbers; several: the sizes of every pooled count.
  if (length(groups) > 1L) {
    size0 <- rep(size0, n_pooled)
    size1 <- rep(size1, n_pooled)
  }
  if (is.null(runs)) runs <- hq_out_splits(pooled, size0, size1, threshold)
  at <- 0L
  for (g in groups) {
    if (!is.null(g$c1)) {
      # Every left-out feature's own split lies in the run of its pooled count.
      own <- at + match(g$e, g$pooled)
      if (any(g$c1 < runs$first[own] | g$c1 > runs$last[own])) {
        hq_stop("the left-out splits do not cover a feature left out by the selection")
      }
    }
    at <- at + length(g$pooled)
  }
  values <- .Call("hq_prob_lowcor_given", as.integer(size0), as.integer(size1),
                  as.integer(pooled), runs$first, runs$last, as.double(alpha),
                  as.double(theta_range), as.integer(n_half), as.integer(threads),
                  PACKAGE = "halvorquinte")
  if (length(groups) == 1L) return(list(values))
  of <- rep(seq_along(groups), n_pooled)
  lapply(seq_along(groups), function(g) values[, of == g, drop = FALSE])
}

# The conditional correction of the groups of hq_given_groups, values[[g]]
# the log P(low | e, alpha) of group g: the sum over the groups (sizes in
# increasing order of (n0_j, n1_j)) and within each over its pooled counts
# in increasing order of n_features log P(low | e, alpha), added to 0 one
# term at a time.
hq_given_sum <- function(groups, values, n_alpha) {
  n_features <- as.double(unlist(lapply(groups, `[[`, "n_features"), use.names = FALSE))
  v <- unlist(values, use.names = FALSE)
  if (!is.double(v)) v <- as.double(v)
  .Call("hq_weighted_column_sum", v, as.integer(n_alpha), n_features, NULL,
        PACKAGE = "halvorquinte")
}

# A conditional correction that is not a log probability (above 0, or not a
# number) is refused with the settings that may avoid it.
hq_check_given <- function(log_correction, alpha, theta_range, n_half) {
  bad <- which(!(log_correction <= 0))
  if (length(bad) > 0L) {
    hq_stop_grid_value("the correction given the pooled counts", log_correction[bad[1L]],
                       alpha[bad[1L]], n_half, theta_range)
  }
  invisible(log_correction)
}

# What to lower when the conditional correction of groups needs more
# memory than there is: its settings, or, when the lchoose tables and the
# terms of every count of its largest class sizes alone (one thread, one
# alpha point, one pooled count, a grid of 3 points) are more than the
# memory available, the numbers of cases, which the marginal correction
# needs more of still.
hq_given_lower <- function(groups) {
  settings <- "threads, n_half or alpha, or take correction = \"marginal\""
  if (length(groups) == 0L) return(settings)
  least <- hq_given_bytes(max(vapply(groups, `[[`, 1L, "n0")),
                          max(vapply(groups, `[[`, 1L, "n1")), 1, 1, 1, 1)
  if (least <= hq_memory_available()) return(settings)
  "n0 and n1 (the numbers of cases), or take correction = \"none\""
}

# log P(low | e, alpha) for the pooled counts of the features left out
# (count0, count1, of observed class sizes n0_feature, n1_feature, or n0 and
# n1 for all when NULL), and the correction of the prior of alpha
# (hq_given_sum).  Returns list(pooled, n_features, log_prob_low: a column
# per pooled count and size, log_correction), with n0 and n1, the size of
# each column, when the sizes are given.
hq_prob_low_given <- function(n0, n1, threshold, count0, count1, alpha, theta_range,
                              n_half, threads = 1L, n0_feature = NULL,
                              n1_feature = NULL) {
  n_alpha <- length(alpha)
  counts <- list(n0 = n0, n1 = n1, count0 = as.integer(count0), count1 = as.integer(count1))
  if (!is.null(n0_feature) || !is.null(n1_feature)) {
    counts$n0_feature <- if (is.null(n0_feature)) rep(as.integer(n0), length(count0)) else {
      as.integer(n0_feature)
    }
    counts$n1_feature <- if (is.null(n1_feature)) rep(as.integer(n1), length(count0)) else {
      as.integer(n1_feature)
    }
  }
  groups <- hq_given_groups(counts, seq_along(count0))
  check <- hq_memory_checker(hq_given_lower(groups))
  values <- hq_given_values(groups, threshold, alpha, theta_range, n_half, threads, check)
  column <- function(field) unlist(lapply(groups, `[[`, field), use.names = FALSE)
  given <- list(pooled = if (length(groups) > 0L) column("pooled") else integer(0),
                n_features = if (length(groups) > 0L) column("n_features") else integer(0),
                log_prob_low = if (length(groups) > 0L) do.call(cbind, values) else {
                  matrix(0, n_alpha, 0L)
                },
                log_correction = hq_given_sum(groups, values, n_alpha))
  if (!is.null(counts$n0_feature)) {
    reps <- vapply(groups, function(g) length(g$pooled), 1L)
    given$n0 <- rep(vapply(groups, `[[`, 1L, "n0"), reps)
    given$n1 <- rep(vapply(groups, `[[`, 1L, "n1"), reps)
  }
  given
}
