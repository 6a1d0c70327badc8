# Selection and its corrections with missing values: a feature's correlation
# over its observed cases; the marginal and conditional corrections with
# per-feature observed class sizes against brute-force sums over the counts;
# the observed sizes of hq_fit_counts against hq_fit of data with those
# missing values; the counts, corrections and trainings of the
# cross-validation folds against hq_fit's, and hq_cv with missing values
# against separate fits of its folds and predict.

ns <- asNamespace("halvorquinte")
miss_alpha <- c(0.3, 3, 30, 300)

# Counts of 16 features over n0 = 9 and n1 = 8 cases, with observed class
# sizes of several kinds: complete, short in one class or in both, observed
# in one class only, and missing everywhere.
miss_counts <- function(seed = 5) {
  set.seed(seed)
  n0_feature <- c(9L, 9L, 7L, 7L, 5L, 9L, 7L, 0L, 0L, 9L, 5L, 7L, 9L, 9L, 4L, 7L)
  n1_feature <- c(8L, 6L, 8L, 6L, 8L, 8L, 6L, 8L, 0L, 3L, 8L, 6L, 8L, 8L, 2L, 6L)
  p <- length(n0_feature)
  list(n0 = 9L, n1 = 8L, count0 = stats::rbinom(p, n0_feature, 0.3),
       count1 = stats::rbinom(p, n1_feature, 0.55), n0_feature = n0_feature,
       n1_feature = n1_feature)
}

# A fit of the counts with their sizes; the warnings of a posterior at an
# end of the short alpha grid are not what these tests are about.
fit_miss <- function(k, ...) {
  suppressWarnings(hq_fit_counts(k$count0, k$count1, n0 = k$n0, n1 = k$n1,
                                 n0_feature = k$n0_feature, n1_feature = k$n1_feature,
                                 alpha = miss_alpha, n_half = 6L, threads = 1L, ...))
}

test_that("a feature's correlation is the one over its observed cases alone", {
  set.seed(11)
  y <- rep(0:1, c(12, 10))
  x <- matrix(stats::rbinom(22 * 9, 1, 0.4), 22, 9)
  x[cbind(sample(22, 40, replace = TRUE), sample(9, 40, replace = TRUE))] <- NA
  x[y == 0, 8] <- NA                       # observed in class 1 only
  x[, 9] <- NA                             # never observed
  obs <- !is.na(x)
  counts <- list(n0 = 12L, n1 = 10L,
                 count0 = as.integer(colSums(x[y == 0, ] == 1, na.rm = TRUE)),
                 count1 = as.integer(colSums(x[y == 1, ] == 1, na.rm = TRUE)),
                 n0_feature = as.integer(colSums(obs[y == 0, ])),
                 n1_feature = as.integer(colSums(obs[y == 1, ])))
  got <- ns$hq_feature_correlation(counts)
  for (j in seq_len(ncol(x))) {
    keep <- obs[, j]
    want <- if (length(unique(y[keep])) < 2L || length(unique(x[keep, j])) < 2L) 0 else {
      stats::cor(x[keep, j], y[keep])
    }
    expect_equal(got[j], want, tolerance = 1e-13, label = sprintf("feature %d", j))
    # The correlation of the observed counts and sizes, with the library's bits.
    expect_identical(got[j], ns$hq_correlation(counts$count0[j], counts$count1[j],
                                               counts$n0_feature[j], counts$n1_feature[j]))
  }
  expect_identical(got[8:9], c(0, 0))
})

test_that("the corrections sum each left-out feature's own probability, by brute force", {
  k <- miss_counts()
  thr <- 0.3
  for (range in list(c(0, 1), c(0.05, 0.7))) {
    cor <- abs(ns$hq_correlation(k$count0, k$count1, k$n0_feature, k$n1_feature))
    out <- which(cor < thr)
    expect_gt(length(unique(paste(k$n0_feature[out], k$n1_feature[out]))), 3)
    expect_gt(length(out), 0)
    expect_lt(length(out), length(k$count0))
    empty <- k$n0_feature == 0L | k$n1_feature == 0L
    label <- sprintf("theta_range (%s, %s)", range[1], range[2])

    marginal <- fit_miss(k, threshold = thr, correction = "marginal", theta_range = range)
    want <- rowSums(vapply(out, function(j) {
      if (empty[j]) return(rep(0, length(miss_alpha)))
      log(marginal_simpson(k$n0_feature[j], k$n1_feature[j], thr, miss_alpha, range, 6L))
    }, double(length(miss_alpha))))
    expect_equal(marginal$selection$log_prior_corrected, want, tolerance = 1e-12,
                 label = paste("marginal,", label))
    # One probability per distinct size, sizes in increasing order; 1 for an empty class.
    sizes <- marginal$selection$sizes
    expect_identical(order(sizes$n0, sizes$n1), seq_along(sizes$n0))
    expect_identical(sum(sizes$n_features), length(out))
    for (s in seq_along(sizes$n0)) {
      want_s <- if (sizes$n0[s] == 0L || sizes$n1[s] == 0L) rep(1, length(miss_alpha)) else {
        marginal_simpson(sizes$n0[s], sizes$n1[s], thr, miss_alpha, range, 6L)
      }
      expect_equal(marginal$selection$prob_low[, s], want_s, tolerance = 1e-12, label = label)
    }

    conditional <- fit_miss(k, threshold = thr, correction = "conditional",
                            theta_range = range)
    want <- rowSums(vapply(out, function(j) {
      e <- k$count0[j] + k$count1[j]
      if (empty[j] || e == 0L || e == k$n0_feature[j] + k$n1_feature[j]) {
        return(rep(0, length(miss_alpha)))
      }
      given_simpson(e, k$n0_feature[j], k$n1_feature[j], thr, miss_alpha, range, 6L)
    }, double(length(miss_alpha))))
    expect_equal(conditional$selection$log_prior_corrected, want, tolerance = 1e-12,
                 label = paste("conditional,", label))
    g <- conditional$selection$given
    expect_identical(order(g$n0, g$n1, g$pooled), seq_along(g$pooled))
  }
})

test_that("the conditional correction of each size is its integral over theta", {
  k <- miss_counts()
  thr <- 0.3
  cor <- abs(ns$hq_correlation(k$count0, k$count1, k$n0_feature, k$n1_feature))
  out <- which(cor < thr)
  got <- ns$hq_prob_low_given(k$n0, k$n1, thr, k$count0[out], k$count1[out], miss_alpha,
                              c(0.05, 0.7), 300L, 1L, k$n0_feature[out], k$n1_feature[out])
  expect_gt(length(unique(paste(got$n0, got$n1))), 2)
  # One run over all sizes gives each size's values of a run of its own.
  for (j in out[k$n0_feature[out] > 0L & k$n1_feature[out] > 0L]) {
    e <- k$count0[j] + k$count1[j]
    if (e == 0L || e == k$n0_feature[j] + k$n1_feature[j]) next
    alone <- ns$hq_prob_low_given(k$n0_feature[j], k$n1_feature[j], thr, k$count0[j],
                                  k$count1[j], miss_alpha, c(0.05, 0.7), 300L, 1L)
    q <- which(got$pooled == e & got$n0 == k$n0_feature[j] & got$n1 == k$n1_feature[j])
    expect_identical(got$log_prob_low[, q], alone$log_prob_low[, 1L])
  }
  for (q in seq_along(got$pooled)) {
    want <- given_integrate(got$pooled[q], got$n0[q], got$n1[q], thr, miss_alpha,
                            c(0.05, 0.7))
    expect_equal(got$log_prob_low[, q], want, tolerance = 1e-7,
                 label = sprintf("e = %d of size (%d, %d)", got$pooled[q], got$n0[q], got$n1[q]))
  }
})

test_that("the sums run over the sizes and pooled counts in increasing order, from 0", {
  k <- miss_counts(8)
  fit <- fit_miss(k, threshold = 0.25, correction = "marginal")
  sizes <- fit$selection$sizes
  want <- rep(0, length(miss_alpha))
  for (s in seq_along(sizes$n0)) {
    if (sizes$n0[s] > 0L && sizes$n1[s] > 0L) {
      want <- want + sizes$n_features[s] * log(fit$selection$prob_low[, s])
    }
  }
  expect_identical(fit$selection$log_prior_corrected, want)
  fit <- fit_miss(k, threshold = 0.25, correction = "conditional")
  g <- fit$selection$given
  want <- rep(0, length(miss_alpha))
  for (q in seq_along(g$pooled)) want <- want + g$n_features[q] * g$log_prob_low[, q]
  expect_identical(fit$selection$log_prior_corrected, want)
})

test_that("sizes equal to the class sizes give the fit without missing values", {
  p <- 16L
  set.seed(4)
  full <- list(count0 = stats::rbinom(p, 9, 0.3), count1 = stats::rbinom(p, 8, 0.6))
  strip <- function(f) f[setdiff(names(f), "call")]
  for (setting in list(list(threshold = 0.3, correction = "conditional"),
                       list(threshold = 0.3, correction = "marginal"),
                       list(n_select = 5, correction = "conditional"), list())) {
    plain <- suppressWarnings(do.call(hq_fit_counts, c(list(full$count0, full$count1, n0 = 9, n1 = 8,
                                           alpha = miss_alpha, n_half = 6L), setting)))
    sized <- suppressWarnings(do.call(hq_fit_counts, c(list(full$count0, full$count1, n0 = 9, n1 = 8,
                                           n0_feature = rep(9, p), n1_feature = rep(8, p),
                                           alpha = miss_alpha, n_half = 6L), setting)))
    expect_identical(strip(sized), strip(plain))
    expect_null(plain$n0_feature)
    expect_identical(plain$n_missing, 0)
  }
  # Missing values only among kept features: the left-out ones have the
  # class sizes, and the marginal correction is n_left_out log prob_low.
  k <- list(count0 = c(0L, 4L, 5L, 4L, 3L), count1 = c(6L, 4L, 3L, 5L, 4L))
  fit <- suppressWarnings(hq_fit_counts(k$count0, k$count1, n0 = 9, n1 = 8,
                                        n0_feature = c(7, 9, 9, 9, 9), threshold = 0.5,
                                        correction = "marginal", alpha = miss_alpha,
                                        n_half = 6L))
  expect_identical(unname(fit$kept), 1L)
  expect_identical(fit$n_missing, 2)
  prob <- ns$hq_prob_low(9L, 8L, 0.5, miss_alpha, c(0, 1), 6L)
  expect_identical(fit$selection$log_prior_corrected, 4L * log(prob))
})

test_that("n_select keeps the features of largest correlation over their observed cases", {
  k <- miss_counts(3)
  cor <- abs(ns$hq_correlation(k$count0, k$count1, k$n0_feature, k$n1_feature))
  for (n in c(1, 4, 9)) {
    fit <- fit_miss(k, n_select = n, correction = "none")
    expect_identical(unname(fit$kept), which(cor >= sort(cor, decreasing = TRUE)[n]))
    expect_identical(unname(fit$selection$correlation),
                     ns$hq_correlation(k$count0, k$count1, k$n0_feature, k$n1_feature))
  }
})

test_that("hq_fit_counts checks the observed class sizes", {
  k <- list(count0 = c(2L, 3L, 1L), count1 = c(4L, 0L, 2L))
  fit_sizes <- function(n0_feature = NULL, n1_feature = NULL) {
    suppressWarnings(hq_fit_counts(k$count0, k$count1, n0 = 5, n1 = 6,
                                   n0_feature = n0_feature, n1_feature = n1_feature,
                                   alpha = miss_alpha, n_half = 4L))
  }
  cases <- list(
    list(quote(fit_sizes(c(5, 5))), "n0_feature must have one size per feature \\(3\\); it has 2"),
    list(quote(fit_sizes(c(5, 4.5, 5))), "n0_feature must hold whole numbers; n0_feature\\[2\\] is 4.5"),
    list(quote(fit_sizes(c(5, NA, 5))), "n0_feature must hold whole numbers; n0_feature\\[2\\] is NA"),
    list(quote(fit_sizes(c(5, 6, 5))), "n0_feature must lie between 0 and n0 = 5; n0_feature\\[2\\] is 6"),
    list(quote(fit_sizes(n1_feature = c(6, 6, -1))), "n1_feature must lie between 0 and n1 = 6; n1_feature\\[3\\] is -1"),
    list(quote(fit_sizes(c(5, 2, 5))), "count0\\[2\\] is 3, more than the 2 observed cases that n0_feature\\[2\\] gives"),
    list(quote(fit_sizes(n1_feature = c(3, 6, 6))), "count1\\[1\\] is 4, more than the 3 observed cases that n1_feature\\[1\\] gives"),
    list(quote(fit_sizes("5")), "n0_feature must be a numeric vector of observed class sizes"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  # One class's sizes alone: the other class observed in every case.
  fit <- fit_sizes(n1_feature = c(6, 5, 4))
  expect_identical(fit$n0_feature, c(5L, 5L, 5L))
  expect_identical(fit$n1_feature, c(6L, 5L, 4L))
  expect_identical(fit$n_missing, 3)
  # From a data frame of counts with columns of sizes.
  frame <- data.frame(count0 = k$count0, count1 = k$count1, n1_feature = c(6, 5, 4))
  expect_identical(suppressWarnings(hq_fit_counts(frame, n0 = 5, n1 = 6, alpha = miss_alpha,
                                                  n_half = 4L))$n1_feature, c(6L, 5L, 4L))
})

test_that("a fold's corrected prior and training are hq_fit's, with missing values", {
  k <- miss_counts(9)
  k$n_feature <- length(k$count0)
  k$n_missing <- sum(9 - k$n0_feature) + sum(8 - k$n1_feature)
  grid <- list(what = "threshold", values = c(0, 0.2, 0.3, 0.45))
  rows <- ns$hq_grid_rows(grid, c("conditional", "marginal"))
  cache <- new.env(parent = emptyenv())
  for (range in list(c(0, 1), c(0.05, 0.7))) {
    settings <- ns$hq_cv_settings(list(alpha = miss_alpha, n_half = 6L, threads = 1L), range)
    plan <- ns$hq_path_plan(k, grid)
    shared <- ns$hq_path_train(ns$hq_path_union(1L, function(f) plan), settings)
    expect_true(shared$sized)
    # The shared training with sizes in its pair keys, and a training per
    # setting (where those keys would not fit a double).
    for (base in list(shared, list(each = TRUE, error = NA_character_))) {
      path <- ns$hq_path_states(plan, base, settings, rows, cache)
      for (r in seq_len(nrow(rows))) {
        value <- grid$values[rows$value[r]]
        setting <- if (value == 0) list() else list(threshold = value,
                                                    correction = rows$correction[r])
        fit <- suppressWarnings(do.call(fit_miss, c(list(k, theta_range = range), setting)))
        label <- sprintf("threshold %s, %s, range (%s, %s)", value, rows$correction[r],
                         range[1], range[2])
        # The fields of a derived state; a training may add others.
        fields <- setdiff(names(path[[r]]$state), "engine")
        expect_identical(path[[r]]$state[fields], fit$state[fields], label = label)
        expect_identical(unname(path[[r]]$kept), unname(fit$kept), label = label)
        if (value > 0) {
          settings$correction <- rows$correction[r]
          expect_identical(ns$hq_corrected_log_prior(k, fit$kept, value, settings, cache),
                           fit$selection$log_prior_corrected, label = label)
        }
      }
    }
  }
})

test_that("a fold's counts and observed sizes are those of its training cases", {
  set.seed(17)
  cls <- rep(0:1, c(13, 11))
  x <- matrix(stats::rbinom(24 * 12, 1, 0.35), 24, 12)
  x[matrix(stats::runif(length(x)) < 0.15, nrow(x))] <- NA
  x[cls == 0, 4] <- NA
  fold <- rep_len(1:4, length(cls))
  # Fold 4's training cases without a missing value.
  x[fold != 4, 7:12] <- ifelse(is.na(x[fold != 4, 7:12]), 1L, x[fold != 4, 7:12])
  x[fold != 4, 1:6] <- ifelse(is.na(x[fold != 4, 1:6]), 0L, x[fold != 4, 1:6])
  x[fold == 4, 2] <- NA
  counts_of <- function(rows) {
    c0 <- rows & cls == 0L
    c1 <- rows & cls == 1L
    obs <- !is.na(x)
    n0_feature <- as.integer(colSums(obs[c0, , drop = FALSE]))
    n1_feature <- as.integer(colSums(obs[c1, , drop = FALSE]))
    n_missing <- sum(!obs[rows, ]) + 0
    c(list(count0 = as.integer(colSums(x[c0, , drop = FALSE] == 1L, na.rm = TRUE)),
           count1 = as.integer(colSums(x[c1, , drop = FALSE] == 1L, na.rm = TRUE)),
           n0 = sum(c0), n1 = sum(c1), n_feature = ncol(x)),
      if (n_missing > 0) list(n0_feature = n0_feature, n1_feature = n1_feature,
                              n_missing = n_missing))
  }
  all <- counts_of(rep(TRUE, length(cls)))
  for (form in c("dense", "sparse")) {
    xf <- if (form == "dense") x else Matrix::Matrix(x, sparse = TRUE)
    data <- ns$hq_cv_layout(xf, all)
    for (k in 1:4) {
      expect_identical(ns$hq_cv_fold_counts(data, cls, fold, k), counts_of(fold != k),
                       label = sprintf("%s, fold %d", form, k))
    }
  }
  expect_null(counts_of(fold != 4)$n0_feature)
})

# A 0/1 matrix with missing values scattered over the cases of both classes,
# a feature observed in one class only among them.
miss_matrix <- function(seed = 31, n0 = 14, n1 = 11, p = 30, share = 0.12) {
  set.seed(seed)
  sim <- hq_simulate(n0 = n0, n1 = n1, p = p, alpha = 4)
  x <- sim$x
  x[matrix(stats::runif(length(x)) < share, nrow(x))] <- NA
  x[sim$y == 0L, 3] <- NA
  list(x = x, y = sim$y)
}

test_that("hq_fit_counts with observed sizes is hq_fit of the data with those missing values", {
  d <- miss_matrix()
  in1 <- d$y == 1L
  obs <- !is.na(d$x)
  for (setting in list(list(threshold = 0.25, correction = "conditional"),
                       list(n_select = 8, correction = "marginal"), list())) {
    from_x <- suppressWarnings(do.call(hq_fit, c(list(d$x, d$y, alpha = miss_alpha,
                                                      n_half = 6L), setting)))
    from_counts <- suppressWarnings(do.call(hq_fit_counts, c(list(
      colSums(d$x[!in1, ] == 1, na.rm = TRUE), colSums(d$x[in1, ] == 1, na.rm = TRUE),
      n0 = sum(!in1), n1 = sum(in1), n0_feature = colSums(obs[!in1, ]),
      n1_feature = colSums(obs[in1, ]), names = colnames(d$x),
      alpha = miss_alpha, n_half = 6L), setting)))
    for (field in c("state", "log_post", "kept", "selection", "n0_feature", "n1_feature",
                    "n_missing", "count0", "count1")) {
      expect_identical(from_counts[[field]], from_x[[field]], label = field)
    }
  }
})

test_that("a fold's counts and sizes are those of its training cases", {
  d <- miss_matrix(32)
  cls <- d$y
  fold <- rep_len(1:4, length(cls))
  for (form in c("dense", "sparse")) {
    x <- if (form == "dense") d$x else Matrix::Matrix(d$x, sparse = TRUE)
    data <- ns$hq_cv_data(x, cls)
    for (k in 1:4) {
      got <- ns$hq_cv_fold_counts(data, cls, fold, k)
      want <- ns$hq_training(d$x[fold != k, ], cls[fold != k], 1L)
      for (field in c("count0", "count1", "n0", "n1", "n0_feature", "n1_feature",
                      "n_missing")) {
        expect_identical(got[[field]], want[[field]], label = paste(form, k, field))
      }
    }
  }
})

test_that("hq_cv with missing values equals separate fits of the folds and predict", {
  d <- miss_matrix(33)
  folds <- rep_len(1:4, length(d$y))
  ranges <- list(c(0, 1), c(0.05, 0.6))
  for (form in c("dense", "sparse")) {
    x <- if (form == "dense") d$x else Matrix::Matrix(d$x, sparse = TRUE)
    for (what in c("threshold", "n_select")) {
      grid <- if (what == "threshold") c(0, 0.2, 0.35) else c(4, 15)
      args <- list(x, d$y, theta_range = ranges, folds = folds, alpha = miss_alpha,
                   n_half = 6, threads = 2, correction = c("conditional", "marginal", "none"))
      args[[what]] <- grid
      cv <- suppressWarnings(do.call(hq_cv, args))
      expect_false(anyNA(cv$table$log_loss))
      for (j in seq_len(nrow(cv$table))) {
        upper <- cv$table$theta_upper[j]
        range <- ranges[[which(vapply(ranges, `[`, 1, 2L) == upper)]]
        value <- cv$table[[what]][j]
        prob <- link <- double(length(d$y))
        for (k in 1:4) {
          test <- which(folds == k)
          fit_args <- list(d$x[-test, , drop = FALSE], d$y[-test], theta_range = range,
                           alpha = miss_alpha, n_half = 6, threads = 1)
          if (!(what == "threshold" && value == 0)) {
            fit_args[[what]] <- value
            fit_args$correction <- cv$table$correction[j]
          }
          fit <- suppressWarnings(do.call(hq_fit, fit_args))
          prob[test] <- predict(fit, d$x[test, , drop = FALSE], type = "prob")[, 2]
          link[test] <- predict(fit, d$x[test, , drop = FALSE], type = "link")
        }
        label <- sprintf("%s %s = %s, %s, range %s", form, what, value,
                         cv$table$correction[j], upper)
        expect_identical(unname(cv$prob[, j]), prob, label = label)
        expect_identical(unname(cv$link[, j]), link, label = label)
      }
    }
  }
})
