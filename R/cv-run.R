# The settings of the cross-validation folds, each derived from a training
# shared by the folds of equal class sizes.
#
# Everything a fit uses from its training cases is the class sizes n0, n1
# and the counts of ones (c0, c1) of each feature.  A fold's counts are the
# counts of all cases less those of its held-out cases (exact in integers),
# and its correlations follow from them once.
#
# The engine's fitted state holds, per distinct count pair (c0, c1) of the
# features it was trained on, the training theta sum pair_sums[a, p] and the
# four test sums of each alpha point a.  A pair's sums depend on its two
# counts, n0, n1, theta_range, n_half and order only, never on the prior of
# alpha nor on the other features.  So one training on the distinct pairs
# of the features each fold keeps at its lowest threshold (all features
# when the grid holds no selection) serves every fold whose training cases
# have the same class sizes (with stratified folds, all of them when the
# classes divide evenly), and the state of a setting keeping the features K
# (in increasing order) with corrected prior log weights lp is
#
#   pair_of      the pairs of K numbered again in the engine's order
#                (by pooled count e = c0 + c1, then c0), which is the
#                training's order restricted to them;
#   test_sums,   the training's columns of those pairs;
#   pair_sums
#   joint_start  |K| alpha_const[a] + lp[a], alpha_const[a] =
#                2 lgamma(alpha) - lgamma(n0 + alpha) - lgamma(n1 + alpha);
#   log_post     joint_start[a] + pair_sums[a, pair of k] added for k in K
#                in increasing order, less its log-sum-exp log_norm;
#   log_step     the sum over K in increasing order of log(step_e / 3),
#                step_e the Simpson step in the transformed variable of the
#                grid centred on e / n (the engine's group_grids);
#
# every operation in the engine's order, so that the state is identical() to
# that of a training on K alone: per setting, the compiled derivation
# (hq_derive_path, src/path_score.cpp) over the kept features replaces a
# training.  The prior correction of each setting comes from
# hq_corrected_log_prior, whose probability of low correlation depends on
# (n0, n1, threshold, theta_range) only and is computed once for each; the
# conditional one of all the thresholds of a fold in one compiled run
# (hq_given_path).  One compiled call per fold and theta range scores
# the held-out cases against every setting (hq_score_path), giving their
# probabilities and log-odds.
#
# With missing values a fold's counts carry every feature's observed class
# sizes (n0_j, n1_j), its correlations are those over the observed cases,
# and its corrections sum over the left-out features' own sizes, each
# probability computed once per size, threshold and theta range for all
# folds.  A pair's sums then depend on its sizes as well: the shared
# training's pairs are (n0_j, n1_j, c0, c1), in the engine's order (by
# size, then pooled count, then c0), the grid of each centred on
# e / (n0_j + n1_j), and a setting's joint_start is the kept features'
# constants alpha_const(n0_j, n1_j) summed over their sizes as the engine
# sums them (hq_alpha_const_sum) plus lp.  Where such a key does not fit a
# double exactly, each setting of a fold is trained on its own kept
# features (hq_path_union, hq_path_states).

# ---- The data, once -----------------------------------------------------------

# The cases of hq_cv as the folds read them: a dense integer 0/1 matrix (NA
# where a value is missing), or a column-compressed sparse matrix with the
# rows and columns of its ones and of its stored NA, and the counts of ones
# of all cases in each class, with every feature's observed class sizes
# when values are missing (NULL otherwise).  The checks of the training
# data (hq_training) run here, once, before any fold.
hq_cv_data <- function(x, cls) {
  if (is.data.frame(x)) {
    x <- hq_frame01(x, "x")
    attr(x, "ones") <- NULL
  }
  hq_cv_layout(x, hq_training(x, cls))
}

# The data of hq_cv_data from the cases x and their counts train (the list
# of hq_training).
hq_cv_layout <- function(x, train) {
  n_missing <- if (is.null(train$n_missing)) 0 else train$n_missing
  data <- list(count0 = as.integer(train$count0), count1 = as.integer(train$count1),
               n0 = as.integer(train$n0), n1 = as.integer(train$n1),
               n_feature = as.integer(train$n_feature), names = train$names,
               n0_feature = train$n0_feature, n1_feature = train$n1_feature,
               n_missing = n_missing)
  # No fold's pooled count of a feature exceeds its pooled count of all cases.
  if (n_missing > 0) data$max_pooled <- max(0L, data$count0 + data$count1)
  if (hq_is_matrix_pkg(x) && methods::is(x, "sparseMatrix")) {
    xs <- methods::as(methods::as(x, "CsparseMatrix"), "generalMatrix")
    col_of <- rep.int(seq_len(ncol(xs)), diff(xs@p))
    stored <- if (methods::.hasSlot(xs, "x")) xs@x else NULL
    one <- if (is.null(stored)) rep.int(TRUE, length(xs@i)) else !is.na(stored) & stored == 1
    data <- c(data, list(x = xs, sparse = TRUE, one_col = col_of[one],
                         one_row = xs@i[one] + 1L))
    if (n_missing > 0) {
      na <- is.na(stored)
      data$na_col <- col_of[na]
      data$na_row <- xs@i[na] + 1L
    }
    return(data)
  }
  xd <- if (is.data.frame(x)) {
    if (ncol(x) > 0L) as.matrix(x) else matrix(0L, nrow(x), 0L)
  } else if (hq_is_matrix_pkg(x)) {
    as.matrix(x)
  } else x
  if (!is.integer(xd)) storage.mode(xd) <- "integer"
  c(data, list(x = xd, sparse = FALSE))
}

# Dense data: the counts of ones (and, with missing values, of observed
# values) of every column among the cases of each fold and class, row 2 (k -
# 1) + c + 1 for fold k and class c, formed in one pass over the data
# (rowsum, and the positions of the NA) for hq_cv_fold_counts, which would
# otherwise subset the rows of every fold each time it is asked.  Kept only
# while the rows take at most half the data's; the same integer counts as
# the fold's own sums.
hq_cv_held_counts <- function(data, cls, fold) {
  n_fold <- max(fold)
  n_case <- length(cls)
  if (data$sparse || data$n_feature == 0L || 4 * n_fold > n_case ||
      2 * n_fold * as.double(data$n_feature) > .Machine$integer.max) {
    return(data)
  }
  group <- 2L * (as.integer(fold) - 1L) + as.integer(cls) + 1L
  present <- sort(unique(group))
  tally <- function(x) {
    out <- matrix(0L, 2L * n_fold, ncol(x))
    out[present, ] <- rowsum(x, group, reorder = TRUE, na.rm = TRUE)
    out
  }
  data$held_ones <- tally(data$x)
  if (data$n_missing > 0) {
    # The missing values of each group and column, from their positions
    # (found a block of columns at a time, so that the indicator of NA
    # stays small), taken from the group's cases.
    n_row <- 2L * n_fold
    at <- vector("list", 0L)
    width <- max(1L, as.integer(2^22 %/% max(1L, n_case)))
    for (first in seq(1L, data$n_feature, by = width)) {
      cols <- first:min(data$n_feature, first + width - 1L)
      pos <- which(is.na(data$x[, cols, drop = FALSE])) - 1
      at[[length(at) + 1L]] <- group[pos %% n_case + 1] +
        n_row * (pos %/% n_case + (first - 1))
    }
    na <- tabulate(unlist(at), n_row * data$n_feature)
    data$held_observed <- tabulate(group, n_row) - matrix(na, n_row, data$n_feature)
  }
  data
}

# The counts of the training cases of fold k: all cases less the held-out.
# With missing values the observed class sizes of every feature too, less
# the held-out cases where it is observed; NULL (as hq_training gives them)
# when no training case of the fold has a missing value.
hq_cv_fold_counts <- function(data, cls, fold, k) {
  held <- fold == k
  missing <- data$n_missing > 0
  if (data$sparse) {
    in_train <- !held[data$one_row]
    one1 <- cls[data$one_row] == 1L
    total <- tabulate(data$one_col[in_train], nbins = data$n_feature)
    count1 <- tabulate(data$one_col[in_train & one1], nbins = data$n_feature)
    count0 <- total - count1
    if (missing) {
      na_train <- !held[data$na_row]
      na1 <- cls[data$na_row] == 1L
      na0 <- tabulate(data$na_col[na_train & !na1], nbins = data$n_feature)
      na1 <- tabulate(data$na_col[na_train & na1], nbins = data$n_feature)
    }
  } else if (!is.null(data$held_ones)) {
    count1 <- data$count1 - data$held_ones[2L * k, ]
    count0 <- data$count0 - data$held_ones[2L * k - 1L, ]
  } else {
    held1 <- held & cls == 1L
    held0 <- held & cls == 0L
    x1 <- data$x[held1, , drop = FALSE]
    x0 <- data$x[held0, , drop = FALSE]
    count1 <- data$count1 - as.integer(colSums(x1, na.rm = missing))
    count0 <- data$count0 - as.integer(colSums(x0, na.rm = missing))
  }
  counts <- list(count0 = as.integer(count0), count1 = as.integer(count1),
                 n0 = as.integer(sum(!held & cls == 0L)),
                 n1 = as.integer(sum(!held & cls == 1L)), n_feature = data$n_feature)
  if (!missing) return(counts)
  if (data$sparse) {
    n0_feature <- counts$n0 - na0
    n1_feature <- counts$n1 - na1
  } else if (!is.null(data$held_observed)) {
    n0_feature <- data$n0_feature - data$held_observed[2L * k - 1L, ]
    n1_feature <- data$n1_feature - data$held_observed[2L * k, ]
  } else {
    # The held-out cases where each feature is observed.
    n0_feature <- data$n0_feature - as.integer(colSums(!is.na(x0)))
    n1_feature <- data$n1_feature - as.integer(colSums(!is.na(x1)))
  }
  n_missing <- sum(counts$n0 - as.double(n0_feature)) + sum(counts$n1 - as.double(n1_feature))
  if (n_missing == 0) return(counts)
  c(counts, list(n0_feature = as.integer(n0_feature), n1_feature = as.integer(n1_feature),
                 n_missing = n_missing))
}

# ---- The default grid ----------------------------------------------------------

# Number of thresholds of the default path, besides no selection.
hq_cv_path_length <- 13L

# Thresholds that keep, on all cases, one to all the features of nonzero
# correlation, evenly spaced in the log of the number kept, and 0 for no
# selection: the absolute correlation of the feature at each of those ranks,
# none above top (the largest threshold every fold can fit; the higher ones
# become top).  On data whose features repeat each other the best held-out
# probabilities can come from one or two features, so the path reaches
# them.  Correlations of count pairs that are equal in exact arithmetic can
# differ in their last bits; thresholds within a relative 1e-12 of each
# other are one, the smallest, which keeps every feature of the tie.
hq_cv_default_thresholds <- function(abs_cor, top = Inf) {
  ranked <- sort(abs_cor[abs_cor > 0], decreasing = TRUE)
  m <- length(ranked)
  if (m == 0L) return(0)
  ranks <- unique(round(exp(seq(0, log(m), length.out = hq_cv_path_length))))
  values <- pmin(ranked[ranks], top)
  values <- sort(unique(values[values > 0]))
  if (length(values) == 0L) return(0)
  distinct <- c(TRUE, diff(values) > 1e-12 * values[-1L])
  c(0, values[distinct])
}

# Upper ends of the ladder of theta ranges (0, u).
hq_cv_ladder <- c(1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002, 0.001)

# Share of the features whose pooled frequency of ones a range of the ladder
# must exceed.  On text the frequencies of most words lie far below those of
# the few common ones, and the ranges that predict best lie just above the
# bulk: 0.9 takes the ladder down to them.
hq_cv_ladder_quantile <- 0.9

# The ranges (0, u) of the ladder whose upper end lies above the given
# quantile of the features' pooled frequencies of ones, (0, 1) always: on
# sparse data a uniform prior of theta on (0, 1) puts most of its weight far
# from every feature's frequency, and the narrower ranges bring it near.
hq_cv_default_ranges <- function(count0, count1, n) {
  freq <- (as.double(count0) + count1) / n
  # A feature missing in every case has no frequency.
  if (length(n) > 1L) freq <- freq[n > 0]
  top <- if (length(freq) > 0L) {
    stats::quantile(freq, hq_cv_ladder_quantile, names = FALSE)
  } else 1
  uppers <- hq_cv_ladder[hq_cv_ladder == 1 | hq_cv_ladder > top]
  lapply(uppers, function(u) c(0, u))
}

# theta_range of hq_cv: NULL for the default ladder, two numbers for one
# range, or a list of such ranges; each checked as hq_fit checks it.  n is
# the number of cases, or with missing values every feature's number of
# observed cases.
hq_cv_ranges <- function(theta_range, count0, count1, n) {
  if (is.null(theta_range)) return(hq_cv_default_ranges(count0, count1, n))
  ranges <- if (is.list(theta_range)) theta_range else list(theta_range)
  if (length(ranges) < 1L) hq_stop("theta_range must hold at least one range")
  ranges <- lapply(ranges, hq_check_theta_range)
  upper <- vapply(ranges, function(r) r[2L], double(1L))
  if (anyDuplicated(upper)) {
    hq_stop("theta_range: the ranges must have different upper ends, which name them")
  }
  ranges[order(upper, decreasing = TRUE)]
}

# ---- The corrected prior ---------------------------------------------------------

# The prior log weights of alpha of a fit that keeps the features `kept` of
# counts (list(count0, count1, n0, n1, n_feature), with n0_feature and
# n1_feature when values are missing) at threshold, corrected as
# settings$correction says for the features left out, with the functions
# and the order of sums of hq_fit's correction (R/select.R).  What depends
# on a class size, the threshold and the theta range alone comes from the
# cache (an environment, or NULL): the marginal probability of low
# correlation, and the conditional one of every pooled count.  given: the
# conditional correction where it is known already (hq_given_path), checked
# here as hq_cached_given checks it.
hq_corrected_log_prior <- function(counts, kept, threshold, settings, cache = NULL,
                                   given = NULL) {
  n_left_out <- counts$n_feature - length(kept)
  n_alpha <- length(settings$alpha)
  left_out <- function() {
    out <- rep(TRUE, counts$n_feature)
    out[kept] <- FALSE
    which(out)
  }
  log_correction <- switch(settings$correction,
    marginal = hq_marginal_correction(counts, left_out(), n_alpha, function(n0, n1, check) {
      hq_cached_prob_low(n0, n1, threshold, settings, cache, check)
    })$log_correction,
    conditional = if (is.null(given)) {
      hq_cached_given(counts, kept, left_out, threshold, settings, cache)
    } else {
      hq_check_given(given, settings$alpha, settings$theta_range, settings$n_half)
    },
    none = rep(0, n_alpha))
  log_prior <- settings$log_prior
  # With nothing left out the prior stays as it is (0 * log 0 would be NaN).
  if (n_left_out > 0L && settings$correction != "none") {
    log_prior <- log_prior + log_correction
  }
  if (!any(is.finite(log_prior))) {
    hq_stop("the selection correction leaves no alpha point with a finite prior weight")
  }
  log_prior
}

# The value of make() under key in the cache (computed once), or make()
# without one.
hq_cached <- function(cache, key, make) {
  if (is.null(cache)) return(make())
  value <- cache[[key]]
  if (is.null(value)) {
    value <- make()
    assign(key, value, envir = cache)
  }
  value
}

hq_cache_key <- function(what, n0, n1, threshold, settings) {
  paste(what, n0, n1, sprintf("%a", threshold), hq_range_key(settings$theta_range))
}

# A theta range as text, its ends exact, for the keys of the cache.
hq_range_key <- function(theta_range) {
  paste(sprintf("%a", theta_range[1L]), sprintf("%a", theta_range[2L]))
}

hq_cached_prob_low <- function(n0, n1, threshold, settings, cache, check) {
  hq_cached(cache, hq_cache_key("marginal", n0, n1, threshold, settings), function() {
    hq_prob_low_size(n0, n1, threshold, settings$alpha, settings$theta_range,
                     settings$n_half, settings$threads, check)
  })
}

# The conditional correction of the features left out (those not in kept;
# left_out() gives their positions), hq_given_sum of their groups.  The
# value of a pooled count does not depend on the others asked for with it,
# so the cache holds, per class size, threshold and theta range, the values
# of the pooled counts asked for so far, and each is computed once.
hq_cached_given <- function(counts, kept, left_out, threshold, settings, cache) {
  fast <- !is.null(counts$pooled) && is.null(counts$n0_feature)
  groups <- hq_given_groups(counts, if (!fast) left_out(), kept)
  values <- hq_cached_given_values(groups, threshold, settings, cache, counts$max_pooled,
                                   hq_memory_checker("n_half, alpha or threads"))
  log_correction <- hq_given_sum(groups, values, length(settings$alpha))
  hq_check_given(log_correction, settings$alpha, settings$theta_range, settings$n_half)
  log_correction
}

# log P(low | e, alpha) of the pooled counts of each group (one class size
# each) from the cache, the ones not yet there computed and added; the
# left-out splits of all of them found in one bisection.  A compiled run
# forms the beta-binomial terms of every count at each (alpha, theta) once
# for all the pooled counts it is asked, and the sums over the splits of a
# small pooled count are short; so when the sizes vary from feature to
# feature (missing values) and recur from fold to fold with other pooled
# counts, the first run of a size computes every pooled count up to
# max_pooled (the largest a fold can ask: counts$max_pooled) that has a
# split below the threshold.  NULL max_pooled: the pooled counts asked.
hq_cached_given_values <- function(groups, threshold, settings, cache, max_pooled, check) {
  n_alpha <- length(settings$alpha)
  keys <- vapply(groups, function(g) {
    hq_cache_key("conditional", g$n0, g$n1, threshold, settings)
  }, "")
  known <- lapply(keys, function(key) {
    k <- if (is.null(cache)) NULL else cache[[key]]
    if (is.null(k)) list(pooled = integer(0), table = matrix(0, n_alpha, 0L)) else k
  })
  every <- !is.null(max_pooled) && !is.null(cache)
  asked <- lapply(seq_along(groups), function(g) {
    missing <- setdiff(groups[[g]]$pooled, known[[g]]$pooled)
    if (length(missing) > 0L && every && length(known[[g]]$pooled) == 0L) {
      missing <- seq_len(min(groups[[g]]$n0 + groups[[g]]$n1 - 1L,
                             max(max_pooled, groups[[g]]$pooled)))
    }
    missing
  })
  n_asked <- lengths(asked)
  if (any(n_asked > 0L)) {
    size0 <- rep(vapply(groups, `[[`, 1L, "n0"), n_asked)
    size1 <- rep(vapply(groups, `[[`, 1L, "n1"), n_asked)
    pooled <- unlist(asked)
    runs <- hq_out_splits(pooled, size0, size1, threshold)
    # Pooled counts without a split below the threshold are never asked.
    some <- runs$first <= runs$last
    of <- rep(seq_along(groups), n_asked)[some]
    fresh <- lapply(which(n_asked > 0L), function(g) {
      list(n0 = groups[[g]]$n0, n1 = groups[[g]]$n1, pooled = pooled[some][of == g],
           group = g)
    })
    fresh <- fresh[lengths(lapply(fresh, `[[`, "pooled")) > 0L]
    values <- hq_given_values(fresh, threshold, settings$alpha, settings$theta_range,
                              settings$n_half, settings$threads, check,
                              list(first = runs$first[some], last = runs$last[some]))
    for (f in seq_along(fresh)) {
      g <- fresh[[f]]$group
      known[[g]]$table <- cbind(known[[g]]$table, values[[f]])
      known[[g]]$pooled <- c(known[[g]]$pooled, fresh[[f]]$pooled)
      if (!is.null(cache)) assign(keys[g], known[[g]], envir = cache)
    }
  }
  lapply(seq_along(groups), function(g) {
    known[[g]]$table[, match(groups[[g]]$pooled, known[[g]]$pooled), drop = FALSE]
  })
}

# A class size (s0, s1) and pooled count e as one number, (s0 (n1 + 1) +
# s1) (n0 + n1 + 1) + e, under the bounds n0, n1 of the sizes (a fold's
# class sizes): exact in a double when hq_size_pooled_keyed(n0, n1), and in
# the order of the sizes, then the pooled counts.  hq_size_pooled_parts
# gives the size (its number, and s0, s1) and pooled count of such keys.
hq_size_pooled_key <- function(s0, s1, e, n0, n1) {
  (as.double(s0) * (as.double(n1) + 1) + s1) * (as.double(n0) + n1 + 1) + e
}

hq_size_pooled_keyed <- function(n0, n1) {
  (as.double(n0) + 1) * (as.double(n1) + 1) * (as.double(n0) + n1 + 1) < 2^53
}

hq_size_pooled_parts <- function(key, n0, n1) {
  radix <- as.double(n0) + n1 + 1
  size <- key %/% radix
  s0 <- size %/% (as.double(n1) + 1)
  list(size = size, s0 = as.integer(s0), s1 = as.integer(size - s0 * (as.double(n1) + 1)),
       e = as.integer(key - size * radix))
}

# The left-out splits (hq_out_splits) of pooled counts e of class sizes
# (size0, size1) at threshold: they depend on these alone, not on the
# theta range, so the cache keeps per threshold those found so far, by the
# key of (size0, size1, e), and one bisection finds the new ones.  n0 and n1
# bound the sizes (those of the fold); the key's radices are theirs, so the
# keys of each pair of bounds are kept apart (folds of other sizes would
# give other triples the same key).
hq_cached_out_splits <- function(e, size0, size1, threshold, n0, n1, cache) {
  hq_cached_out_splits_at(e, size0, size1, threshold, n0, n1, cache)[[1L]]
}

# hq_cached_out_splits at each of several thresholds, a list of the runs of
# each: the splits new to the cache at every threshold found in one
# bisection (each element's bisection is its own, whatever runs beside it).
hq_cached_out_splits_at <- function(e, size0, size1, thresholds, n0, n1, cache) {
  n_t <- length(thresholds)
  n_e <- length(e)
  if (!hq_size_pooled_keyed(n0, n1)) {
    runs <- hq_out_splits(rep(e, n_t), rep(size0, length.out = n_e * n_t),
                          rep(size1, length.out = n_e * n_t), rep(thresholds, each = n_e))
    of <- rep(seq_len(n_t), each = n_e)
    return(lapply(seq_len(n_t), function(t) {
      list(first = runs$first[of == t], last = runs$last[of == t])
    }))
  }
  key <- hq_size_pooled_key(size0, size1, e, n0, n1)
  names <- paste("splits", sprintf("%a", thresholds), n0, n1)
  known <- lapply(names, function(name) {
    k <- cache[[name]]
    if (is.null(k)) list(key = double(0), first = integer(0), last = integer(0)) else k
  })
  at <- lapply(known, function(k) match(key, k$key))
  new <- lapply(at, function(a) {
    new <- which(is.na(a))
    new[!duplicated(key[new])]
  })
  n_new <- lengths(new)
  if (any(n_new > 0L)) {
    idx <- unlist(new, use.names = FALSE)
    runs <- hq_out_splits(e[idx], rep(size0, length.out = n_e)[idx],
                          rep(size1, length.out = n_e)[idx], rep(thresholds, n_new))
    of <- rep(seq_len(n_t), n_new)
    for (t in which(n_new > 0L)) {
      k <- known[[t]]
      known[[t]] <- list(key = c(k$key, key[new[[t]]]), first = c(k$first, runs$first[of == t]),
                         last = c(k$last, runs$last[of == t]))
      assign(names[t], known[[t]], envir = cache)
      at[[t]] <- match(key, known[[t]]$key)
    }
  }
  lapply(seq_len(n_t), function(t) {
    list(first = known[[t]]$first[at[[t]]], last = known[[t]]$last[at[[t]]])
  })
}

# The conditional corrections at several thresholds of one fold (selections:
# list(threshold, kept) each), as hq_cached_given gives them one by one,
# with one compiled run for all the thresholds: for every class size, the
# pooled counts that some threshold asks and the cache lacks (with
# max_pooled, every pooled count up to it on a size's first run, as there)
# are computed at every threshold.  The run forms each split's theta
# integral once for all the thresholds, and a value depends neither on the
# other thresholds nor on the other pooled counts asked with it, so the
# cache holds the bits that a run at each threshold alone gives, and so do
# the corrections.  A threshold at which a pooled count has no split below
# it takes no value for it.  Returns per selection its log correction, or
# NULL for all when the run fails (each setting then words its own error).
# The groups and the check that the runs cover the left-out features do
# not depend on the theta range: memo (an environment, or NULL) keeps them
# for the fold's other theta ranges.
hq_given_path <- function(counts, selections, settings, cache, memo = NULL) {
  if (is.null(cache) || length(selections) == 0L) return(NULL)
  if (hq_given_sized_keyed(counts)) {
    return(hq_given_path_sized(counts, selections, settings, cache, memo))
  }
  n_alpha <- length(settings$alpha)
  thresholds <- vapply(selections, function(s) s$threshold, double(1L))
  cache_key <- hq_given_cache_key(thresholds, settings)
  shared <- !is.null(memo) && identical(memo$thresholds, thresholds)
  groups <- if (shared) memo$groups else {
    hq_given_groups_path(counts, lapply(selections, `[[`, "kept"))
  }
  keys <- hq_given_keys(groups, cache_key)
  asked <- hq_given_asked(groups, cache_key, counts$max_pooled, cache, keys = keys)
  if (length(asked) > 0L) {
    ok <- hq_given_path_values(asked[order(names(asked))], thresholds, cache_key, counts,
                               settings, cache)
    if (!ok) return(NULL)
  }
  out <- lapply(seq_along(groups), function(t) {
    values <- lapply(seq_along(groups[[t]]), function(k) {
      known <- cache[[keys[[t]][k]]]
      known$table[, match(groups[[t]][[k]]$pooled, known$pooled), drop = FALSE]
    })
    if (!shared) hq_given_path_cover(groups[[t]], thresholds[t], counts, cache)
    hq_given_sum(groups[[t]], values, n_alpha)
  })
  if (!shared && !is.null(memo)) {
    # Every threshold's groups passed the cover check.
    assign("groups", groups, envir = memo)
    assign("thresholds", thresholds, envir = memo)
  }
  out
}

# ---- The conditional path with observed sizes ------------------------------------
#
# With missing values the features of a fold have hundreds of observed sizes
# (n0_j, n1_j), each with its pooled counts, at each of the fold's
# thresholds: hq_given_path_sized keeps the values of all of them at one
# threshold and theta range in one table, its columns keyed by the number
# hq_size_pooled_key of size (s0, s1) and pooled count e under the fold's
# class sizes (n0, n1), which bound s0, s1 and e (the table of each pair of
# bounds is kept apart).  The keys order the entries by size,
# then pooled count, the order of hq_given_groups_path, so that a
# threshold's values are read, checked and summed with one match.

# Whether the keys of the sizes and pooled counts of counts are exact
# doubles: features with observed sizes whose bounds keep them below 2^53.
hq_given_sized_keyed <- function(counts) {
  !is.null(counts$n0_feature) && hq_size_pooled_keyed(counts$n0, counts$n1)
}

# The key of every feature of counts, and the features that the conditional
# correction counts (hq_given_groups: no empty class, 0 < e < s0 + s1) in
# increasing order of their keys, which is that of their sizes, then pooled
# counts.
hq_given_sized_features <- function(counts) {
  s0 <- counts$n0_feature
  s1 <- counts$n1_feature
  e <- counts$count0 + counts$count1
  varying <- s0 > 0L & s1 > 0L & e > 0L & e < s0 + s1
  key <- hq_size_pooled_key(s0, s1, e, counts$n0, counts$n1)
  o <- order(key)
  list(key = key, order = o[varying[o]], n_feature = length(key))
}

# The entries of the features that a selection (kept) leaves out, in the
# order of hq_given_groups_path (by size, then pooled count): the key of
# each distinct size and pooled count, its number of features, and the
# left-out features (at).
hq_given_entries <- function(features, kept) {
  left <- rep(TRUE, features$n_feature)
  left[kept] <- FALSE
  at <- features$order[left[features$order]]
  key <- features$key[at]
  n <- length(key)
  if (n == 0L) return(list(key = double(0), n_features = double(0), at = at))
  start <- which(c(TRUE, key[-1L] != key[-n]))
  list(key = key[start], n_features = as.double(diff(c(start, n + 1L))), at = at)
}

# Every left-out feature of the entries of a selection (en, at one
# threshold) has its own split in the left-out run of its size and pooled
# count, as hq_given_path_cover checks: the run of each entry found once,
# the features of an entry consecutive in en$at.
hq_given_sized_cover <- function(en, threshold, counts, cache) {
  if (length(en$at) == 0L) return(invisible(TRUE))
  parts <- hq_size_pooled_parts(en$key, counts$n0, counts$n1)
  runs <- hq_cached_out_splits(parts$e, parts$s0, parts$s1, threshold, counts$n0,
                               counts$n1, cache)
  c1 <- counts$count1[en$at]
  if (any(c1 < rep(runs$first, en$n_features) | c1 > rep(runs$last, en$n_features))) {
    hq_stop("the left-out splits do not cover a feature left out by the selection")
  }
  invisible(TRUE)
}

# The cache names of the tables of the sized path at thresholds and the
# theta range of settings, for folds of class sizes counts$n0, counts$n1.
hq_given_sized_names <- function(counts, thresholds, settings) {
  paste("conditional sized", as.double(counts$n0), as.double(counts$n1),
        sprintf("%a", thresholds), hq_range_key(settings$theta_range))
}

hq_given_path_sized <- function(counts, selections, settings, cache, memo = NULL) {
  n_alpha <- length(settings$alpha)
  thresholds <- vapply(selections, function(s) s$threshold, double(1L))
  shared <- !is.null(memo) && identical(memo$thresholds, thresholds)
  entries <- if (shared) memo$entries else {
    features <- hq_given_sized_features(counts)
    lapply(selections, function(s) hq_given_entries(features, s$kept))
  }
  names <- hq_given_sized_names(counts, thresholds, settings)
  known <- lapply(names, function(nm) {
    k <- cache[[nm]]
    if (is.null(k)) list(key = double(0), table = matrix(0, n_alpha, 0L)) else k
  })
  # The entries no table holds yet: none after hq_given_prefill_sized, the
  # entries of this fold alone where it did not run.
  asked <- sort(unique(unlist(lapply(seq_along(entries), function(t) {
    entries[[t]]$key[!(entries[[t]]$key %in% known[[t]]$key)]
  }))))
  if (length(asked) > 0L) {
    known <- hq_given_sized_values(asked, thresholds, known, counts, settings, cache)
    if (is.null(known)) return(NULL)
    for (t in seq_along(names)) assign(names[t], known[[t]], envir = cache)
  }
  out <- lapply(seq_along(entries), function(t) {
    en <- entries[[t]]
    if (!shared) hq_given_sized_cover(en, thresholds[t], counts, cache)
    if (length(en$key) == 0L) return(hq_given_sum(list(), list(), n_alpha))
    .Call("hq_weighted_column_sum", known[[t]]$table, as.integer(n_alpha), en$n_features,
          match(en$key, known[[t]]$key), PACKAGE = "halvorquinte")
  })
  if (!shared && !is.null(memo)) {
    # Every threshold's entries passed the cover check.
    assign("entries", entries, envir = memo)
    assign("thresholds", thresholds, envir = memo)
  }
  out
}

# The compiled run of the sized path: the values of the keys asked
# (increasing: by size, then pooled count) at every threshold, added to the
# tables known (one per threshold) where the pooled count has a split below
# the threshold and the table lacks it; the tables, or NULL when the run
# fails.
hq_given_sized_values <- function(asked, thresholds, known, counts, settings, cache) {
  n_alpha <- length(settings$alpha)
  parts <- hq_size_pooled_parts(asked, counts$n0, counts$n1)
  run <- hq_given_run(parts$e, parts$s0, parts$s1, sum(!duplicated(parts$size)), thresholds,
                      counts, settings, cache)
  if (is.null(run)) return(NULL)
  values <- run$values
  some <- run$some
  lapply(seq_along(thresholds), function(t) {
    at <- which(some[, t] & !(asked %in% known[[t]]$key))
    if (length(at) == 0L) return(known[[t]])
    list(key = c(known[[t]]$key, asked[at]),
         table = cbind(known[[t]]$table, matrix(values[, at, t], nrow = n_alpha)))
  })
}

# The cache key of the conditional values of class sizes (n0, n1) at
# threshold t of thresholds and the theta range of settings.
hq_given_cache_key <- function(thresholds, settings) {
  range_key <- hq_range_key(settings$theta_range)
  threshold_key <- sprintf("%a", thresholds)
  function(n0, n1, t) paste("conditional", n0, n1, threshold_key[t], range_key)
}

# The cache keys (cache_key(n0, n1, t)) of the groups of every threshold t
# of a fold, a vector per threshold, formed in one call.
hq_given_keys <- function(groups, cache_key) {
  n_group <- lengths(groups)
  flat <- unlist(groups, recursive = FALSE, use.names = FALSE)
  if (length(flat) == 0L) return(rep(list(character(0)), length(groups)))
  of <- rep(seq_along(groups), n_group)
  keys <- cache_key(vapply(flat, function(g) as.integer(g$n0), 1L),
                    vapply(flat, function(g) as.integer(g$n1), 1L), of)
  split(keys, factor(of, levels = seq_along(groups)))
}

# The pooled counts per class size (named by the size) that the groups of
# each threshold t ask and the cache (under cache_key(n0, n1, t); keys, those
# of hq_given_keys) lacks, added to asked (with max_pooled, every pooled
# count up to it on a size's first run, as hq_cached_given_values does).
hq_given_asked <- function(groups, cache_key, max_pooled, cache, asked = list(),
                           keys = hq_given_keys(groups, cache_key)) {
  size_key <- function(n0, n1) sprintf("%010d %010d", as.integer(n0), as.integer(n1))
  for (t in seq_along(groups)) {
    for (k in seq_along(groups[[t]])) {
      g <- groups[[t]][[k]]
      known <- cache[[keys[[t]][k]]]$pooled
      missing <- if (length(known) == 0L) g$pooled else g$pooled[!(g$pooled %in% known)]
      if (length(missing) > 0L && !is.null(max_pooled) && length(known) == 0L) {
        missing <- seq_len(min(g$n0 + g$n1 - 1L, max(max_pooled, g$pooled)))
      }
      if (length(missing) == 0L) next
      size <- size_key(g$n0, g$n1)
      was <- asked[[size]]$pooled
      asked[[size]] <- list(n0 = g$n0, n1 = g$n1,
                            pooled = if (is.null(was)) missing else union(was, missing))
    }
  }
  asked
}

# The conditional corrections of every fold, one compiled run per theta
# range for all the folds: per class size the pooled counts that some
# fold's thresholds ask, at the thresholds of all the folds.  A value
# depends neither on the other pooled counts, sizes or thresholds of its
# run, so the cache then holds the bits that each fold's own run
# (hq_given_path) gives, and the folds' tasks read them there; the
# log-gamma terms of each (alpha, theta) are formed once for all the folds
# rather than once per fold.  A run that fails leaves the cache without its
# values, and each fold then runs its own, which words the error.  Data
# with missing values take hq_given_prefill_sized.
# needs: hq_given_fold_needs of every fold, as the folds' plans gave them
# when their trainings' pairs were gathered (NULL: from the plans again).
hq_given_prefill <- function(job, n_fold, n_range, needs = NULL) {
  values <- hq_given_values_of(job$grid)
  if (length(values) == 0L || is.null(job$cache) || n_fold < 2L) return(invisible(NULL))
  settings_of <- function(r) {
    settings <- job$settings
    settings$theta_range <- job$ranges[[r]]
    settings
  }
  if (is.null(needs)) {
    needs <- lapply(seq_len(n_fold), function(k) {
      hq_given_fold_needs(hq_cv_fold_plan(job, k), values)
    })
  }
  if (job$data$n_missing > 0) return(hq_given_prefill_sized(job, needs, n_range))
  asked <- rep(list(list()), n_range)
  thresholds <- double(0)
  n0 <- n1 <- 0L
  for (need in needs) {
    if (is.null(need$groups)) next
    thresholds <- union(thresholds, need$thresholds)
    n0 <- max(n0, need$n0)
    n1 <- max(n1, need$n1)
    for (r in seq_len(n_range)) {
      asked[[r]] <- hq_given_asked(need$groups,
                                   hq_given_cache_key(need$thresholds, settings_of(r)),
                                   need$max_pooled, job$cache, asked[[r]])
    }
  }
  thresholds <- sort(thresholds)
  for (r in seq_len(n_range)) {
    if (length(asked[[r]]) == 0L) next
    settings <- settings_of(r)
    hq_given_path_values(asked[[r]][order(names(asked[[r]]))], thresholds,
                         hq_given_cache_key(thresholds, settings), list(n0 = n0, n1 = n1),
                         settings, job$cache)
  }
  invisible(NULL)
}

# The conditional corrections of every fold with missing values, as
# hq_given_prefill forms those without: per pair of the folds' class sizes
# and theta range, one compiled run of every size and pooled count that
# some fold's selections leave out (the keys of its needs), at the
# thresholds of all those folds, into the tables of hq_given_path_sized,
# where the folds' tasks find them. A fold whose training cases have no
# missing value, or whose keys are not exact, runs its own; so does every
# fold when a run fails.
hq_given_prefill_sized <- function(job, needs, n_range) {
  by_sizes <- list()
  for (need in needs) {
    if (is.null(need$keys)) next
    name <- paste(need$n0, need$n1)
    was <- by_sizes[[name]]
    by_sizes[[name]] <- list(counts = list(n0 = need$n0, n1 = need$n1),
                             keys = c(was$keys, need$keys),
                             thresholds = c(was$thresholds, need$thresholds))
  }
  for (group in by_sizes) {
    asked <- sort(unique(group$keys))
    if (length(asked) == 0L) next
    thresholds <- sort(unique(group$thresholds))
    for (r in seq_len(n_range)) {
      settings <- job$settings
      settings$theta_range <- job$ranges[[r]]
      names <- hq_given_sized_names(group$counts, thresholds, settings)
      empty <- list(key = double(0), table = matrix(0, length(settings$alpha), 0L))
      known <- hq_given_sized_values(asked, thresholds, rep(list(empty), length(thresholds)),
                                     group$counts, settings, job$cache)
      if (is.null(known)) next
      for (t in seq_along(names)) assign(names[t], known[[t]], envir = job$cache)
    }
  }
  invisible(NULL)
}

# The values of the grid (grid$rows) that take the conditional correction.
hq_given_values_of <- function(grid) {
  unique(grid$rows$value[grid$rows$correction == "conditional"])
}

# What hq_given_prefill reads of a fold's plan at the values of the grid
# that take the conditional correction: the thresholds above 0 that it
# fits, its class sizes and, of the features each threshold leaves out,
# the groups with max_pooled (a fold without missing values) or the keys
# of the sized path (hq_given_entries; a fold with them, whose keys are
# exact); neither when there is no such threshold, and no keys for a
# fold with missing values whose keys are not exact (it runs its own).
hq_given_fold_needs <- function(plan, values) {
  counts <- plan$counts
  selections <- plan$selections[values]
  selections <- selections[vapply(selections, function(s) {
    is.null(s$error) && s$threshold > 0
  }, logical(1L))]
  if (length(selections) == 0L) return(list())
  need <- list(thresholds = vapply(selections, function(s) s$threshold, double(1L)),
               n0 = counts$n0, n1 = counts$n1)
  kept <- lapply(selections, `[[`, "kept")
  if (is.null(counts$n0_feature)) {
    need$max_pooled <- counts$max_pooled
    need$groups <- hq_given_groups_path(counts, kept)
  } else if (hq_given_sized_keyed(counts)) {
    features <- hq_given_sized_features(counts)
    need$keys <- unlist(lapply(kept, function(k) hq_given_entries(features, k)$key))
  }
  need
}

# hq_given_groups of the features left out by each selection of a fold
# (kept: the kept features of each), the same lists; with missing values
# the features are put in order of their sizes and pooled counts once, and
# each selection's groups read from that order (order() breaks ties by
# position, so the order of a subset is the subset of the order).
hq_given_groups_path <- function(counts, kept) {
  if (is.null(counts$n0_feature)) {
    fast <- !is.null(counts$pooled)
    return(lapply(kept, function(k) {
      out <- if (!fast) {
        left <- rep(TRUE, counts$n_feature)
        left[k] <- FALSE
        which(left)
      }
      hq_given_groups(counts, out, k)
    }))
  }
  s0 <- counts$n0_feature
  s1 <- counts$n1_feature
  e <- counts$count0 + counts$count1
  c1 <- counts$count1
  varying <- s0 > 0L & s1 > 0L & e > 0L & e < s0 + s1
  o <- order(s0, s1, e)
  o <- o[varying[o]]
  lapply(kept, function(k) {
    left <- rep(TRUE, counts$n_feature)
    left[k] <- FALSE
    at <- o[left[o]]
    n <- length(at)
    if (n == 0L) return(list())
    g0 <- s0[at]
    g1 <- s1[at]
    ge <- e[at]
    # Where a size starts, and where a run of one pooled count of a size
    # does, found once over all the sizes (at is in order of both).
    new_size <- c(TRUE, g0[-1L] != g0[-n] | g1[-1L] != g1[-n])
    start <- which(new_size | c(TRUE, ge[-1L] != ge[-n]))
    n_features <- diff(c(start, n + 1L))
    first <- which(new_size)
    # Each feature's size, and each run's, as a factor for split().
    size_of <- structure(cumsum(new_size), levels = as.character(seq_along(first)),
                         class = "factor")
    run_size <- size_of[start]
    .mapply(function(n0, n1, pooled, n_features, e, c1) {
      list(n0 = n0, n1 = n1, pooled = pooled, n_features = n_features, e = e, c1 = c1)
    }, list(g0[first], g1[first], split(ge[start], run_size), split(n_features, run_size),
            split(ge, size_of), split(c1[at], size_of)), NULL)
  })
}

# Every left-out feature's own split lies in the left-out run of its pooled
# count (hq_given_values checks the same): the runs and the selection
# part the splits alike.
hq_given_path_cover <- function(groups, threshold, counts, cache) {
  with_c1 <- Filter(function(g) !is.null(g$c1), groups)
  if (length(with_c1) == 0L) return(invisible(TRUE))
  e <- unlist(lapply(with_c1, `[[`, "e"))
  c1 <- unlist(lapply(with_c1, `[[`, "c1"))
  s0 <- rep(vapply(with_c1, function(g) as.integer(g$n0), 1L), lengths(lapply(with_c1, `[[`, "e")))
  s1 <- rep(vapply(with_c1, function(g) as.integer(g$n1), 1L), lengths(lapply(with_c1, `[[`, "e")))
  runs <- hq_cached_out_splits(e, s0, s1, threshold, counts$n0, counts$n1, cache)
  if (any(c1 < runs$first | c1 > runs$last)) {
    hq_stop("the left-out splits do not cover a feature left out by the selection")
  }
  invisible(TRUE)
}

# The compiled run of the conditional correction of pooled counts of class
# sizes (size0, size1; the pooled counts of a size consecutive, sizes in
# increasing order, n_size of them) at every threshold, bounded by the
# fold's class sizes counts$n0, counts$n1: list(values: an array n_alpha x
# pooled count x threshold, some: whether the pooled count has a split
# below the threshold, a matrix pooled count x threshold), or NULL when the
# run fails.  Where there is no split below a threshold the run takes a
# placeholder run (every split), whose value is not kept.
hq_given_run <- function(pooled, size0, size1, n_size, thresholds, counts, settings, cache) {
  n_alpha <- length(settings$alpha)
  runs <- hq_cached_out_splits_at(pooled, size0, size1, thresholds, counts$n0, counts$n1,
                                  cache)
  some <- vapply(runs, function(r) r$first <= r$last, logical(length(pooled)))
  dim(some) <- c(length(pooled), length(thresholds))
  first <- vapply(seq_along(runs), function(t) {
    ifelse(some[, t], runs[[t]]$first, as.integer(pmax(0L, pooled - size0)))
  }, integer(length(pooled)))
  last <- vapply(seq_along(runs), function(t) {
    ifelse(some[, t], runs[[t]]$last, as.integer(pmin(pooled, size1)))
  }, integer(length(pooled)))
  if (is.null(cache$given_check)) {
    assign("given_check", hq_memory_checker("n_half, alpha or threads"), envir = cache)
  }
  start <- c(TRUE, size0[-1L] != size0[-length(size0)] | size1[-1L] != size1[-length(size1)])
  tables <- 8 * (sum(as.double(size0[start]) + size1[start] + 2) -
                   (max(size0) + max(size1) + 2))
  values <- tryCatch({
    cache$given_check(hq_given_bytes(max(size0), max(size1), length(pooled), n_alpha,
                                     settings$n_half, settings$threads,
                                     length(thresholds)) + max(tables, 0))
    one <- n_size == 1L
    .Call("hq_prob_lowcor_given", if (one) size0[1L] else size0,
          if (one) size1[1L] else size1, as.integer(pooled), as.integer(first),
          as.integer(last), as.double(settings$alpha),
          as.double(settings$theta_range), as.integer(settings$n_half),
          as.integer(settings$threads), PACKAGE = "halvorquinte")
  }, error = function(e) NULL)
  if (is.null(values)) return(NULL)
  dim(values) <- c(n_alpha, length(pooled), length(thresholds))
  list(values = values, some = some)
}

# The compiled run of hq_given_path over the pooled counts asked (per class
# size, sizes in increasing order) at every threshold, its values added to
# the cache under cache_key(n0, n1, t); FALSE when it fails.
hq_given_path_values <- function(asked, thresholds, cache_key, counts, settings, cache) {
  n_alpha <- length(settings$alpha)
  pooled <- unlist(lapply(asked, function(a) sort(as.integer(a$pooled))), use.names = FALSE)
  n_pooled <- vapply(asked, function(a) length(a$pooled), 1L)
  size0 <- rep(vapply(asked, function(a) as.integer(a$n0), 1L), n_pooled)
  size1 <- rep(vapply(asked, function(a) as.integer(a$n1), 1L), n_pooled)
  run <- hq_given_run(pooled, size0, size1, length(asked), thresholds, counts, settings,
                      cache)
  if (is.null(run)) return(FALSE)
  some <- run$some
  # A column per pooled count, the thresholds one after the other.
  values <- run$values
  dim(values) <- c(n_alpha, length(pooled) * length(thresholds))
  # The positions of each size's pooled counts, in increasing order.
  of <- split(seq_along(pooled), factor(rep(seq_along(asked), n_pooled), seq_along(asked)))
  for (t in seq_along(thresholds)) {
    for (a in seq_along(asked)) {
      key <- cache_key(asked[[a]]$n0, asked[[a]]$n1, t)
      known <- cache[[key]]
      if (is.null(known)) known <- list(pooled = integer(0), table = matrix(0, n_alpha, 0L))
      at <- of[[a]]
      at <- at[some[at, t] & !(pooled[at] %in% known$pooled)]
      if (length(at) == 0L) next
      columns <- values[, at + (t - 1L) * length(pooled), drop = FALSE]
      known$table <- if (ncol(known$table) == 0L) columns else cbind(known$table, columns)
      known$pooled <- c(known$pooled, pooled[at])
      assign(key, known, envir = cache)
    }
  }
  TRUE
}

# ---- The derived state ---------------------------------------------------------

# The trained superset and what every derivation reads from it: its state,
# and per pair its pooled count and number of training cases (the grid of
# each pair is centred on their ratio).
hq_path_base <- function(state, count0, count1, n_train, settings) {
  n_alpha <- length(settings$alpha)
  n_pair <- length(state$pair_sums) %/% n_alpha
  e <- integer(n_pair)
  e[state$pair_of + 1L] <- count0 + count1
  n <- rep(as.integer(n_train), length.out = n_pair)
  if (length(n_train) > 1L) {
    n <- integer(n_pair)
    n[state$pair_of + 1L] <- n_train
    # A feature observed in no case: the engine's grid centred at 1/2.
    e[n == 0L] <- 1L
    n[n == 0L] <- 2L
  }
  list(state = state, n_alpha = n_alpha, pair_e = as.integer(e), pair_n = as.integer(n),
       settings = settings)
}

# The states of the features at positions pos (increasing) of the training
# with each of the prior log weights in log_priors (a list), each that of a
# training on those features alone, derived by the compiled path.
hq_derive_states <- function(base, pos, log_priors, const_sum) {
  super <- base$state
  settings <- base$settings
  .Call("hq_derive_path", super$pair_sums, super$test_sums, base$pair_e, base$pair_n,
        as.integer(super$pair_of[pos]), lapply(log_priors, as.double), as.double(const_sum),
        as.double(settings$theta_range), as.integer(settings$n_half),
        as.integer(settings$order), as.integer(super$n0), as.integer(super$n1),
        PACKAGE = "halvorquinte")
}

# ---- One fold ---------------------------------------------------------------------

# The selection of every setting of the grid from the fold's correlations:
# per setting its threshold (0: no selection), its kept features, or the
# error of a fit at it, as hq_fit words it.
hq_path_selections <- function(abs_cor, grid) {
  lapply(grid$values, function(value) {
    tryCatch({
      if (grid$what == "threshold" && value == 0) {
        list(threshold = 0, kept = seq_along(abs_cor))
      } else {
        threshold <- if (grid$what == "threshold") value else hq_threshold_for(abs_cor, value)
        kept <- which(abs_cor >= threshold)
        if (length(kept) == 0L) hq_stop_no_feature(threshold, abs_cor)
        list(threshold = threshold, kept = kept)
      }
    }, error = function(e) list(error = conditionMessage(e)))
  })
}

# The value of expr, or its error message, and its first warning (NA when
# none), muffled.
hq_capture <- function(expr) {
  first <- NA_character_
  value <- tryCatch(withCallingHandlers(expr, warning = function(w) {
    if (is.na(first)) first <<- conditionMessage(w)
    invokeRestart("muffleWarning")
  }), error = function(e) structure(conditionMessage(e), class = "hq_failed"))
  list(value = value, warning = first,
       error = if (inherits(value, "hq_failed")) unclass(value) else NA_character_)
}

# A fold's counts (with the number of features of each pooled count), its
# selections at every setting of the grid and its superset: the features
# kept at the lowest threshold that can be fitted.
hq_path_plan <- function(counts, grid) {
  cor <- hq_feature_correlation(counts)
  if (is.null(counts$n0_feature)) {
    # The features of each pooled count 1 .. n - 1, for the conditional
    # correction (of the class sizes that all features share).
    e <- counts$count0 + counts$count1
    n <- counts$n0 + counts$n1
    counts$pooled <- tabulate(e[e > 0L & e < n], nbins = n - 1L)
  }
  sel <- hq_path_selections(abs(cor), grid)
  ok <- vapply(sel, function(s) is.null(s$error), logical(1L))
  super <- if (any(ok)) {
    lowest <- which(ok)[which.min(vapply(sel[ok], function(s) s$threshold, double(1L)))]
    sel[[lowest]]$kept
  } else integer(0)
  # memo keeps what the fold's tasks at each theta range share (hq_given_path).
  list(counts = counts, selections = sel, ok = ok, super = super,
       memo = new.env(parent = emptyenv()))
}

# A count pair as one number, exact in a double.
hq_pair_key <- function(count0, count1, n1) as.double(count0) * (n1 + 1) + count1

# A feature's count pair and observed class sizes as one number, exact in a
# double when (n0 + 1)^2 (n1 + 1)^2 is below 2^53 (hq_sized_keys_fit); a
# fold without missing values has the class sizes for every feature.
hq_sized_key <- function(counts, idx) {
  n0 <- counts$n0
  n1 <- counts$n1
  s0 <- if (is.null(counts$n0_feature)) rep(n0, length(idx)) else counts$n0_feature[idx]
  s1 <- if (is.null(counts$n1_feature)) rep(n1, length(idx)) else counts$n1_feature[idx]
  ((as.double(s0) * (n1 + 1) + s1) * (n0 + 1) + counts$count0[idx]) * (n1 + 1) +
    counts$count1[idx]
}

hq_sized_keys_fit <- function(n0, n1) (as.double(n0) + 1)^2 * (as.double(n1) + 1)^2 < 2^53

# The distinct count pairs of the supersets of folds whose training cases
# have the same class sizes, as the features of one training: a pair's sums
# depend on its counts and the class sizes only, so this training serves
# all of these folds.  plan_of(k) gives the plan of fold k of folds; each is
# read for its superset and let go.
#
# With missing values a pair's sums depend on its observed class sizes as
# well: the union is then of (n0_j, n1_j, c0, c1), features of folds without
# a missing value having n0, n1 (sized = TRUE); when those keys do not fit a
# double exactly no union is formed (each = TRUE), and every setting of a
# fold is trained on its own kept features (hq_path_states), its selection
# and correction still shared through the fold's plan and the cache.
hq_path_union <- function(folds, plan_of) {
  n0 <- n1 <- NULL
  sized <- FALSE
  plain <- list()
  with_sizes <- list()
  for (k in folds) {
    pl <- plan_of(k)
    n0 <- pl$counts$n0
    n1 <- pl$counts$n1
    if (!is.null(pl$counts$n0_feature)) sized <- TRUE
    plain[[length(plain) + 1L]] <- hq_pair_key(pl$counts$count0[pl$super],
                                               pl$counts$count1[pl$super], n1)
    if (hq_sized_keys_fit(n0, n1)) {
      with_sizes[[length(with_sizes) + 1L]] <- hq_sized_key(pl$counts, pl$super)
    }
  }
  if (!sized) {
    keys <- sort(unique(unlist(plain)))
    return(list(n0 = n0, n1 = n1, keys = keys, count0 = as.integer(keys %/% (n1 + 1)),
                count1 = as.integer(keys %% (n1 + 1))))
  }
  if (!hq_sized_keys_fit(n0, n1)) return(list(n0 = n0, n1 = n1, each = TRUE))
  keys <- sort(unique(unlist(with_sizes)))
  rest <- keys %/% (n1 + 1)
  count1 <- keys - rest * (n1 + 1)
  sizes <- rest %/% (n0 + 1)
  count0 <- rest - sizes * (n0 + 1)
  s0 <- sizes %/% (n1 + 1)
  list(n0 = n0, n1 = n1, keys = keys, sized = TRUE, count0 = as.integer(count0),
       count1 = as.integer(count1), n0_feature = as.integer(s0),
       n1_feature = as.integer(sizes - s0 * (n1 + 1)))
}

# The plan of fold k of a job, kept in the job's cache while the tasks of
# that fold (one per theta range, in a row) use it.
hq_cv_fold_plan <- function(job, k) {
  memo <- job$cache
  if (identical(memo$plan_fold, k)) return(memo$plan)
  counts <- hq_cv_fold_counts(job$data, job$cls, job$fold, k)
  # The bound of the pooled counts that the conditional correction's cache
  # computes at once (hq_cached_given_values).
  if (!is.null(counts$n0_feature)) counts$max_pooled <- job$data$max_pooled
  plan <- hq_path_plan(counts, job$grid)
  assign("plan", plan, envir = memo)
  assign("plan_fold", k, envir = memo)
  plan
}

# The training of a union of count pairs at the theta range of settings, and
# what every derivation reads from it; or the error of the training.
hq_path_train <- function(union, settings) {
  if (isTRUE(union$each)) return(list(each = TRUE, error = NA_character_))
  res <- hq_capture(hq_run_train(union$n0, union$n1, union$count0, union$count1,
                                 settings$log_prior, settings, n0_feature = union$n0_feature,
                                 n1_feature = union$n1_feature))
  if (!is.na(res$error)) return(list(error = res$error))
  n_train <- if (isTRUE(union$sized)) union$n0_feature + union$n1_feature else {
    union$n0 + union$n1
  }
  base <- hq_path_base(res$value, union$count0, union$count1, n_train, settings)
  base$keys <- union$keys
  base$sized <- isTRUE(union$sized)
  base$n0 <- union$n0
  base$n1 <- union$n1
  base$error <- NA_character_
  base
}

# The rows of a grid within one theta range: per value of the grid and
# correction (of corrections), the value's index and the correction; no
# selection (a threshold of 0) once, with the correction "none", first.
hq_grid_rows <- function(grid, corrections) {
  none <- grid$what == "threshold" & grid$values == 0
  selecting <- which(!none)
  data.frame(value = c(which(none), rep(selecting, times = length(corrections))),
             correction = c(rep("none", sum(none)),
                            rep(corrections, each = length(selecting))),
             stringsAsFactors = FALSE)
}

# hq_alpha_const_sum of the kept features of a fold's plan.  With observed
# sizes the fold's sizes and their constants are formed once, in the plan's
# memo, and each selection tabulates its features' sizes among them: the
# same sizes in the same order, the same constants, the same sum.
hq_kept_const_sum <- function(plan, alpha, kept) {
  counts <- plan$counts
  memo <- plan$memo
  if (is.null(counts$n0_feature) || is.null(memo) || length(kept) == 0L) {
    return(hq_alpha_const_sum(alpha, counts$n0, counts$n1, length(kept),
                              counts$n0_feature[kept], counts$n1_feature[kept]))
  }
  if (!identical(memo$const_alpha, alpha)) {
    sizes <- hq_distinct_sizes(counts$n0_feature, counts$n1_feature)
    assign("size_of", sizes$of, envir = memo)
    assign("size_const", hq_size_consts(alpha, sizes), envir = memo)
    assign("const_alpha", alpha, envir = memo)
  }
  hq_size_const_sum(memo$size_const, memo$size_of[kept], length(alpha))
}

# The fitted states of every row of the grid (grid$rows) for a fold's plan,
# derived from the training base of its class sizes and theta range (in
# settings).  Returns per row list(state, kept, threshold, log_post, error,
# warning); each state identical() to that of hq_fit on the fold's training
# cases at the row's setting and correction.  The derived posteriors of all
# the rows are checked, and their ends of the alpha grid read, at once
# (hq_path_checks).
hq_path_states <- function(plan, base, settings, rows, cache = NULL) {
  counts <- plan$counts
  key <- if (isTRUE(base$sized)) {
    hq_sized_key(counts, seq_len(counts$n_feature))
  } else if (!isTRUE(base$each)) {
    hq_pair_key(counts$count0, counts$count1, counts$n1)
  }
  # Each feature's pair in the training.
  pos <- match(key, base$keys)
  n_row <- nrow(rows)
  error <- character(n_row)
  for (r in seq_len(n_row)) {
    s <- plan$selections[[rows$value[r]]]
    error[r] <- if (!is.null(s$error)) s$error else base$error
  }
  warned <- rep(NA_character_, n_row)
  states <- vector("list", n_row)
  # The conditional corrections of all the fold's thresholds at once.
  conditional <- unique(rows$value[rows$correction == "conditional"])
  conditional <- conditional[vapply(plan$selections[conditional], function(s) {
    is.null(s$error) && s$threshold > 0
  }, logical(1L))]
  given <- tryCatch(hq_given_path(counts, plan$selections[conditional], settings, cache,
                                  plan$memo),
                    error = function(e) NULL)
  # Rows whose states are derived, to be checked together.
  derived <- integer(0)
  # The rows of one value of the grid keep the same features and differ in
  # their priors only: one derivation gives them all.
  for (g in unique(rows$value)) {
    at <- which(rows$value == g & is.na(error))
    if (length(at) == 0L) next
    s <- plan$selections[[g]]
    priors <- lapply(at, function(r) {
      hq_path_prior(counts, s, rows$correction[r], settings, cache,
                    given[[match(g, conditional)]])
    })
    for (i in seq_along(at)) {
      error[at[i]] <- priors[[i]]$error
      warned[at[i]] <- priors[[i]]$warning
    }
    ok <- which(is.na(error[at]))
    if (length(ok) == 0L) next
    if (isTRUE(base$each)) {
      # A training of the kept features at the row's prior, as hq_fit's.
      for (i in ok) {
        r <- at[i]
        corrected <- s$threshold > 0 && rows$correction[r] != "none"
        checked <- hq_capture({
          state <- hq_run_train(counts$n0, counts$n1, counts$count0[s$kept],
                                counts$count1[s$kept], priors[[i]]$value, settings,
                                n0_feature = counts$n0_feature[s$kept],
                                n1_feature = counts$n1_feature[s$kept])
          hq_check_engine_result(state$log_post, NULL, settings$alpha, settings$theta_range,
                                 settings$n_half, settings$order)
          hq_warn_edges(settings$alpha, exp(state$log_post), settings$log_prior,
                        if (corrected) "corrected posterior" else "posterior")
          state
        })
        error[r] <- checked$error
        if (is.na(warned[r])) warned[r] <- checked$warning
        if (is.na(checked$error)) states[r] <- list(checked$value)
      }
      next
    }
    # The constant parts of the kept features' marginals, as the engine
    # adds them over their observed sizes.
    const_sum <- hq_kept_const_sum(plan, settings$alpha, s$kept)
    states[at[ok]] <- hq_derive_states(base, pos[s$kept],
                                       lapply(priors[ok], `[[`, "value"), const_sum)
    derived <- c(derived, at[ok])
  }
  if (length(derived) > 0L) {
    selecting <- vapply(plan$selections[rows$value[derived]], `[[`, 1, "threshold") > 0
    corrected <- selecting & rows$correction[derived] != "none"
    log_post <- vapply(states[derived], `[[`, double(length(settings$alpha)), "log_post")
    dim(log_post) <- c(length(settings$alpha), length(derived))
    checked <- hq_path_checks(log_post, settings,
                              ifelse(corrected, "corrected posterior", "posterior"))
    error[derived] <- checked$error
    warned[derived] <- ifelse(is.na(warned[derived]), checked$warning, warned[derived])
    states[derived[!is.na(checked$error)]] <- list(NULL)
  }
  lapply(seq_len(n_row), function(r) {
    s <- plan$selections[[rows$value[r]]]
    list(state = states[[r]], kept = s$kept, threshold = s$threshold,
         log_post = states[[r]]$log_post, error = error[r], warning = warned[r])
  })
}

# The prior log weights of alpha of a row of the grid that keeps the features
# of selection s, as hq_corrected_log_prior gives them (no selection: the
# prior itself), list(value, warning, error) as hq_capture gives them.  With
# no correction, or the conditional one known already (given, from
# hq_given_path), the sum and its checks need no capture; a check that
# fails is left to hq_corrected_log_prior, which words the error.
hq_path_prior <- function(counts, s, correction, settings, cache, given) {
  if (s$threshold <= 0) {
    return(list(value = settings$log_prior, warning = NA_character_, error = NA_character_))
  }
  conditional <- correction == "conditional"
  if (correction == "none" || (conditional && !is.null(given) && isTRUE(all(given <= 0)))) {
    log_prior <- settings$log_prior
    if (conditional && counts$n_feature > length(s$kept)) log_prior <- log_prior + given
    if (any(is.finite(log_prior))) {
      return(list(value = log_prior, warning = NA_character_, error = NA_character_))
    }
  }
  settings$correction <- correction
  hq_capture(hq_corrected_log_prior(counts, s$kept, s$threshold, settings, cache,
                                    given = if (conditional) given))
}

# ---- A fold's posteriors, checked at once -----------------------------------

# hq_check_engine_result (without scores, log_norm 0) and then hq_warn_edges
# (at the prior of settings, its posterior named what[j]) of every column j
# of log_post, a matrix with a row per alpha point: per column the error
# (NA when it passes) and the first warning (NA when none), as hq_capture
# of the two gives them, the decisions taken for all the columns at once.
# A column that fails, or whose test of an end is not a number, is passed
# to those functions again, which word its error.
hq_path_checks <- function(log_post, settings, what) {
  alpha <- settings$alpha
  error <- rep(NA_character_, ncol(log_post))
  warned <- rep(NA_character_, ncol(log_post))
  again <- !hq_posteriors_pass(log_post)
  ends <- hq_edge_warnings(alpha, exp(log_post), settings$log_prior, what)
  again <- again | ends$unsure
  passed <- !again
  warned[passed] <- ends$first[passed]
  for (j in which(again)) {
    checked <- hq_capture({
      hq_check_engine_result(log_post[, j], NULL, alpha, settings$theta_range,
                             settings$n_half, settings$order)
      hq_warn_edges(alpha, exp(log_post[, j]), settings$log_prior, what[j])
    })
    error[j] <- checked$error
    warned[j] <- checked$warning
  }
  list(error = error, warning = warned)
}

# Whether each column of log_post passes hq_check_engine_result without
# scores and with log_norm 0: no point NaN or +Inf, and the log-sum-exp of
# the column within 1e-8 of 0, found with the same operations (the largest
# value factored out, max.col's first maximum being the exact one; colSums
# adds in the order of sum, in the same precision).
hq_posteriors_pass <- function(log_post) {
  n <- nrow(log_post)
  pass <- colSums(is.na(log_post) | log_post == Inf) == 0
  at <- which(pass)
  if (length(at) == 0L) return(pass)
  lp <- log_post[, at, drop = FALSE]
  top <- lp[cbind(max.col(t(lp), "first"), seq_along(at))]
  total <- top
  finite <- which(is.finite(top))
  total[finite] <- top[finite] +
    log(colSums(exp(lp[, finite, drop = FALSE] - rep(top[finite], each = n))))
  pass[at] <- abs(total) <= 1e-8
  pass
}

# The warnings of hq_warn_edges(alpha, post[, j], log_prior, what[j]) for
# every column j at once: first, its first warning (NA when none); unsure,
# where a test of an end is not a number (hq_warn_edges then stops).
hq_edge_warnings <- function(alpha, post, log_prior, what) {
  m <- ncol(post)
  first <- rep(NA_character_, m)
  unsure <- rep(FALSE, m)
  if (length(unique(alpha)) < 2L || m == 0L) return(list(first = first, unsure = unsure))
  what <- rep_len(what, m)
  prior <- exp(log_prior - hq_log_sum_exp(log_prior))
  # The upper end first: where both ends warn, the lower one's comes first.
  for (side in c("upper", "lower")) {
    end <- if (side == "lower") min(alpha) else max(alpha)
    at <- alpha == end
    mass <- colSums(post[at, , drop = FALSE])
    cut <- mass > hq_edge_mass & mass > sum(prior[at]) * (1 + hq_edge_moved)
    unsure <- unsure | is.na(cut)
    cut <- which(cut)
    if (length(cut) == 0L) next
    advice <- if (side == "lower") {
      "; widen the alpha grid downwards"
    } else {
      ifelse(hq_upper_plateaus(alpha, post[, cut, drop = FALSE], log_prior),
             paste0(": the data show no class difference up to the largest alpha, and ",
                    "a wider grid only moves this mass further up"),
             "; widen the alpha grid upwards")
    }
    first[cut] <- sprintf(
      "%.1f%% of the %s mass of alpha sits on the %s end of the grid (alpha = %s)%s",
      100 * mass[cut], what[cut], side, hq_num(end), advice)
  }
  list(first = first, unsure = unsure)
}

# hq_upper_plateau of every column of post.
hq_upper_plateaus <- function(alpha, post, log_prior) {
  top <- sort(unique(alpha), decreasing = TRUE)[1:2]
  i <- match(top, alpha)
  loglik1 <- log(post[i[1L], ]) - log_prior[i[1L]]
  loglik2 <- log(post[i[2L], ]) - log_prior[i[2L]]
  is.finite(loglik1) & is.finite(loglik2) &
    (loglik1 - loglik2) / log(top[1L] / top[2L]) < hq_plateau_slope
}

# Every value of the grid for one fold, at the correction of settings (that
# of hq_fit when it has none), from a training of its own superset.
hq_cv_path <- function(counts, grid, settings, cache = NULL) {
  plan <- hq_path_plan(counts, grid)
  base <- if (any(plan$ok)) {
    hq_path_train(hq_path_union(1L, function(k) plan), settings)
  } else {
    list(error = NA_character_)
  }
  correction <- if (is.null(settings$correction)) hq_corrections[1L] else settings$correction
  rows <- data.frame(value = seq_along(grid$values), correction = correction,
                     stringsAsFactors = FALSE)
  hq_path_states(plan, base, settings, rows, cache)
}

# The held-out scores of one setting's state: one scoring call gives the
# class-1 probabilities and the log-odds.  hq_score's steps for a matrix of
# the fold's held-out cases, whose memory the fold's task checks once for
# all its settings (the setting of most features the largest).
hq_path_scores <- function(path_fit, x_test, n_feature, settings) {
  fit <- list(state = path_fit$state, kept = path_fit$kept, n_feature = n_feature,
              feature_names = NULL, alpha = settings$alpha,
              log_post = path_fit$log_post, theta_range = settings$theta_range,
              n_half = settings$n_half, order = settings$order)
  res <- if (hq_is_matrix_pkg(x_test)) {
    hq_run_score_sparse(fit, x_test, "newdata", "the fit", settings$threads, "integrate")
  } else {
    hq_run_score_dense(fit, x_test, "newdata", "the fit", settings$threads, "integrate")
  }
  hq_check_engine_result(fit$log_post, res$link, fit$alpha, fit$theta_range,
                         fit$n_half, fit$order, fit$state$log_norm)
  res
}

# The held-out scores of every setting of a fold's path (path fits with a
# state each) in one compiled call: list(prob1, link), a column per setting,
# each column what hq_path_scores gives for its setting, to the bit.  The
# held-out cases are checked once, and every column of x_test is a feature
# of the fold, those a setting does not keep adding nothing to its sums.
# any_missing, when given, says whether x_test has a missing value: rows of
# data that hq_cv_data read and checked need no second read (the compiled
# entry keeps its own check of the layout); NULL reads and checks x_test.
hq_path_score_all <- function(path, x_test, settings, any_missing = NULL) {
  threads <- as.integer(settings$threads)
  states <- lapply(path, `[[`, "state")
  columns <- lapply(path, function(pf) as.integer(pf$kept))
  if (is.null(any_missing)) {
    any_missing <- hq_check_binary(x_test, "newdata", threads, "integrate") > 0
  }
  if (hq_is_matrix_pkg(x_test)) {
    x <- x_test
    if (!methods::is(x, "CsparseMatrix")) x <- methods::as(x, "CsparseMatrix")
    if (!methods::is(x, "generalMatrix")) x <- methods::as(x, "generalMatrix")
    values <- if (methods::.hasSlot(x, "x")) x@x
    if (!is.null(values) && !is.double(values)) values <- as.double(values)
    return(.Call("hq_score_path", states, columns, NULL, nrow(x), x@p, x@i, values,
                 any_missing, threads, PACKAGE = "halvorquinte"))
  }
  .Call("hq_score_path", states, columns, x_test, NULL, NULL, NULL, NULL, any_missing,
        threads, PACKAGE = "halvorquinte")
}

# Whether the held-out cases x_test (the rows held of the data of
# hq_cv_data) have a missing value, from the data's own read: none when the
# data have none, else the stored NA of the held-out rows.
hq_cv_test_missing <- function(data, held, x_test) {
  if (data$n_missing == 0) return(FALSE)
  if (data$sparse) any(held[data$na_row]) else anyNA(x_test)
}

# The class sizes of the training cases of every fold, and the folds of
# each distinct pair of sizes.
hq_cv_size_groups <- function(cls, fold, n_fold) {
  sizes <- vapply(seq_len(n_fold), function(k) {
    c(sum(fold != k & cls == 0L), sum(fold != k & cls == 1L))
  }, double(2L))
  key <- paste(sizes[1L, ], sizes[2L, ])
  split(seq_len(n_fold), factor(key, levels = unique(key)))
}

# A training task: the union of the supersets of the folds of one group of
# class sizes, trained at theta range r.
hq_cv_train_task <- function(task, job) {
  settings <- job$settings
  settings$theta_range <- job$ranges[[task$range]]
  base <- hq_path_train(job$unions[[task$group]], settings)
  job$progress()
  base
}

# A fold task: fold k at theta range r, every setting of the grid derived
# from its group's training and scored.  Returns per setting the held-out
# probabilities and log-odds, the number of kept features, an error and the
# first warning (NA if none).
hq_cv_task <- function(task, job) {
  k <- task$fold
  # A worker that receives a sparse matrix needs its class methods to subset it.
  if (job$data$sparse) requireNamespace("Matrix", quietly = TRUE)
  settings <- job$settings
  settings$theta_range <- job$ranges[[task$range]]
  plan <- hq_cv_fold_plan(job, k)
  path <- hq_path_states(plan, task$base, settings, job$grid$rows, job$cache)
  test <- which(job$fold == k)
  x_test <- job$data$x[test, , drop = FALSE]
  widest <- list(alpha = settings$alpha, kept = seq_len(plan$counts$n_feature),
                 n_feature = plan$counts$n_feature, feature_names = NULL)
  memory <- hq_capture(hq_check_memory(hq_predict_bytes(widest, x_test, settings$threads),
                                       "the number of cases scored at once",
                                       settings$threads))
  ok <- which(vapply(path, function(pf) is.na(pf$error), logical(1L)))
  scored <- if (is.na(memory$error) && length(ok) > 0L) {
    hq_capture(hq_path_score_all(path[ok], x_test, settings,
                                 hq_cv_test_missing(job$data, job$fold == k, x_test)))
  } else list(error = memory$error, warning = NA_character_)
  results <- lapply(seq_along(path), function(r) {
    pf <- path[[r]]
    if (!is.na(memory$error)) pf$error <- memory$error
    out <- list(prob = rep(NA_real_, length(test)), link = rep(NA_real_, length(test)),
                n_kept = NA_integer_, error = pf$error, warning = pf$warning)
    if (is.na(pf$error)) {
      if (is.na(scored$error)) {
        k <- match(r, ok)
        # The posterior passed its check with the state; what is left to
        # check is the scores (the check words the error).
        checked <- if (anyNA(scored$value$link[, k])) {
          hq_capture(hq_check_engine_result(
            pf$log_post, scored$value$link[, k], settings$alpha, settings$theta_range,
            settings$n_half, settings$order, pf$state$log_norm))
        } else list(error = NA_character_)
        if (is.na(checked$error)) {
          out$prob <- scored$value$prob1[, k]
          out$link <- scored$value$link[, k]
          out$n_kept <- length(pf$kept)
        } else {
          out$error <- checked$error
        }
      } else {
        out$error <- scored$error
      }
      if (is.na(out$warning)) out$warning <- scored$warning
    }
    out
  })
  job$progress()
  results
}
