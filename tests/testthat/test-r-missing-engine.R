# Missing values in the engine, through the R layer: the counting pass,
# training with each feature's observed class sizes, and scoring a new
# case's NA, held to brute force (integrate() over theta of each feature's
# two-class marginal on its observed cases) and to the fits they must equal.

library(Matrix)

# Data of the model with NA placed at random: n cases, p features.
missing_data <- function(n0, n1, p, share, seed) {
  set.seed(seed)
  sim <- hq_simulate(n0 = n0, n1 = n1, p = p, alpha = 2)
  x <- sim$x
  x[sample(length(x), round(share * length(x)))] <- NA
  list(x = x, y = sim$y, complete = sim$x)
}

# hq_fit of x (NA allowed), quietly.
fit_missing <- function(x, y, control = hq_control(), threads = 1) {
  suppressWarnings(hq_fit(x, y, control = control, threads = threads))
}

# The log of the probability of one feature's observed values: ones c_k and
# zeros z_k of class k, each class's probability of a one from Beta(alpha
# theta, alpha (1 - theta)), theta with constant weight on theta_range.
brute_log_marginal <- function(c0, z0, c1, z1, alpha, theta_range) {
  f <- function(th) {
    a <- alpha * th
    b <- alpha * (1 - th)
    exp(lbeta(c0 + a, z0 + b) - lbeta(a, b) + lbeta(c1 + a, z1 + b) - lbeta(a, b))
  }
  log(integrate(f, theta_range[1], theta_range[2], rel.tol = 1e-12,
                subdivisions = 1000L)$value)
}

# Per alpha point, the log joint weight of the training data of x (NA
# dropped feature by feature) and, when given, a new case taken as class
# cls; its NA features add their training marginal alone.
brute_log_joint <- function(x, y, alpha, log_prior, theta_range, new = NULL, cls = NULL) {
  vapply(seq_along(alpha), function(a) {
    total <- log_prior[a]
    for (j in seq_len(ncol(x))) {
      v <- x[, j]
      k <- y
      if (!is.null(new) && !is.na(new[j])) {
        v <- c(v, new[j])
        k <- c(k, cls)
      }
      obs <- !is.na(v)
      c0 <- sum(v[obs & k == 0])
      c1 <- sum(v[obs & k == 1])
      total <- total + brute_log_marginal(c0, sum(obs & k == 0) - c0, c1,
                                          sum(obs & k == 1) - c1, alpha[a], theta_range)
    }
    total
  }, numeric(1))
}

log_sum_exp <- function(v) max(v) + log(sum(exp(v - max(v))))

test_that("the count pass gives each feature's observed class sizes and ones", {
  d <- missing_data(9, 8, 40, 0.15, 1)
  y <- d$y
  want_size0 <- colSums(!is.na(d$x[y == 0, ]))
  want_size1 <- colSums(!is.na(d$x[y == 1, ]))
  forms <- list(integer = d$x, double = d$x * 1, logical = d$x == 1,
                frame = as.data.frame(d$x), dgC = Matrix(d$x * 1, sparse = TRUE),
                lgC = Matrix(d$x == 1, sparse = TRUE))
  for (form in names(forms)) {
    for (threads in c(1, 4)) {
      tr <- halvorquinte:::hq_training(forms[[form]], y, threads = threads)
      label <- paste(form, threads)
      expect_identical(tr$n0_feature, unname(as.integer(want_size0)), label = label)
      expect_identical(tr$n1_feature, unname(as.integer(want_size1)), label = label)
      expect_identical(tr$count0, unname(as.integer(colSums(d$x[y == 0, ], na.rm = TRUE))),
                       label = label)
      expect_identical(tr$count1, unname(as.integer(colSums(d$x[y == 1, ], na.rm = TRUE))),
                       label = label)
      expect_identical(tr$n_missing, as.double(sum(is.na(d$x))), label = label)
      expect_identical(c(tr$n0, tr$n1), c(9L, 8L), label = label)
    }
  }
  # NaN is missing too; without NA the sizes are NULL and the counts those
  # of the refusing read.
  nan <- replace(d$complete * 1, 5, NaN)
  expect_identical(halvorquinte:::hq_training(nan, y)$n_missing, 1)
  plain <- halvorquinte:::hq_training(d$complete, y)
  expect_null(plain$n0_feature)
  expect_null(plain$n1_feature)
  expect_identical(plain$n_missing, 0)
  expect_identical(plain, halvorquinte:::hq_training(d$complete, y, missing = "fail"))
})

test_that("NA in training gives the posterior of each feature's observed cases", {
  d <- missing_data(6, 5, 4, 0.2, 2)
  control <- hq_control(alpha = c(0.5, 3, 20), theta_range = c(0, 1), n_half = 300)
  fit <- fit_missing(d$x, d$y, control)
  lj <- brute_log_joint(d$x, d$y, control$alpha, control$log_prior, control$theta_range)
  # Simpson's rule on 601 points against integrate(): 1e-7 of the weights.
  expect_equal(fit$post, exp(lj - log_sum_exp(lj)), tolerance = 1e-7)
  # The uncorrected posterior the selection reports is the same sum, and
  # the constants of the marginals are summed as the state says.
  expect_identical(halvorquinte:::hq_uncorrected_log_post(fit$state, control$alpha,
                                                          control$log_prior, ncol(d$x)),
                   fit$state$log_post)
  expect_identical(halvorquinte:::hq_alpha_const_sum(control$alpha, fit$n0, fit$n1,
                                                     ncol(d$x), fit$n0_feature,
                                                     fit$n1_feature),
                   fit$state$const_sum)
})

test_that("the pairs of features with sizes are numbered as the engine numbers them", {
  d <- missing_data(20, 15, 300, 0.05, 7)
  fit <- fit_missing(d$x, d$y)
  n_alpha <- length(fit$alpha)
  sizes <- halvorquinte:::hq_count_pairs(fit$count0, fit$count1, fit$n0_feature,
                                         fit$n1_feature)
  expect_identical(sizes[["n_pair"]], length(fit$state$pair_sums) / n_alpha)
  expect_identical(sizes[["n_size"]],
                   as.double(nrow(unique(cbind(fit$n0_feature, fit$n1_feature)))))
  expect_identical(halvorquinte:::hq_pair_numbers(fit$count0, fit$count1, fit$n0_feature,
                                                  fit$n1_feature),
                   fit$state$pair_of)
  # Pairs rank by size (n0_j, then n1_j), pooled count, then count0.
  key <- order(order(fit$n0_feature, fit$n1_feature, fit$count0 + fit$count1, fit$count0))
  o <- order(key)
  expect_false(is.unsorted(fit$state$pair_of[o]))
  # A fit whose sizes do not hold its state's pairs is refused.
  bad <- fit
  bad$n0_feature <- rev(bad$n0_feature)
  bad$n0_feature <- pmax(bad$n0_feature, bad$count0)
  expect_error(predict(bad, d$complete), "does not hold a model fitted")
  bad <- fit
  bad$n1_feature[1] <- bad$n1 + 1L
  expect_error(predict(bad, d$complete), "n1_feature")
})

test_that("predictions with NA in training and in new cases are those of brute force", {
  d <- missing_data(6, 5, 4, 0.2, 3)
  control <- hq_control(alpha = c(0.5, 3, 20), theta_range = c(0.02, 0.98), n_half = 300)
  fit <- fit_missing(d$x, d$y, control)
  new <- rbind(c(1, 0, NA, 1), c(NA, NA, 0, 1), c(0, 1, 1, 0), rep(NA, 4))
  link <- predict(fit, new, type = "link")
  # The class prior stays that of all training cases of a known class.
  prior <- log(fit$n1 + 1) - log(fit$n0 + 1)
  for (t in seq_len(nrow(new))) {
    j0 <- brute_log_joint(d$x, d$y, control$alpha, control$log_prior,
                          control$theta_range, new[t, ], 0)
    j1 <- brute_log_joint(d$x, d$y, control$alpha, control$log_prior,
                          control$theta_range, new[t, ], 1)
    expect_equal(unname(link[t]), prior + log_sum_exp(j1) - log_sum_exp(j0),
                 tolerance = 1e-7, label = paste("case", t))
  }
  # A case of NA only has the class prior alone.
  expect_equal(unname(link[4]), prior, tolerance = 1e-12)
})

test_that("with one alpha point an NA of a new case is the fit without its feature", {
  d <- missing_data(12, 10, 30, 0.1, 4)
  control <- hq_control(alpha = 4)
  fit <- fit_missing(d$x, d$y, control)
  new <- d$complete[1:8, ]
  gaps <- cbind(1:8, c(3, 7, 7, 12, 20, 30, 1, 15))
  with_na <- replace(new * 1, gaps, NA)
  link <- predict(fit, with_na, type = "link")
  for (t in 1:8) {
    j <- gaps[t, 2]
    without <- fit_missing(d$x[, -j], d$y, control)
    # The same theta sums in another order of addition: 1e-10 of the link.
    expect_equal(unname(link[t]), unname(predict(without, new[t, -j, drop = FALSE],
                                                 type = "link")),
                 tolerance = 1e-10, label = paste("case", t))
  }
})

test_that("NA scores the same from dense, sparse and data-frame newdata, on any threads", {
  d <- missing_data(15, 12, 60, 0.1, 5)
  fit <- fit_missing(d$x, d$y)
  new <- d$complete[sample(nrow(d$complete), 40, replace = TRUE), ]
  new[sample(length(new), 200)] <- NA
  want <- predict(fit, new, type = "link", threads = 1)
  forms <- list(double = new * 1, logical = new == 1, frame = as.data.frame(new),
                dgC = Matrix(new * 1, sparse = TRUE), lgC = Matrix(new == 1, sparse = TRUE))
  for (form in names(forms)) {
    for (threads in c(1, 4)) {
      expect_identical(predict(fit, forms[[form]], type = "link", threads = threads), want,
                       label = paste(form, threads))
    }
  }
  expect_identical(predict(fit, new, threads = 4), predict(fit, new, threads = 1))
  # Training on 4 threads gives the same state.
  expect_identical(fit_missing(d$x, d$y, threads = 4)$state, fit$state)
  expect_identical(fit_missing(Matrix(d$x * 1, sparse = TRUE), d$y)$state, fit$state)
  expect_error(predict(fit, new, missing = "fail"), "newdata has NA in column")
})

test_that("without NA everything is the fit and the scoring of no sizes", {
  d <- missing_data(11, 9, 50, 0, 6)
  fit <- suppressWarnings(hq_fit(d$x, d$y, threads = 2))
  control <- hq_control()
  # The training entry given every feature's observed sizes, all complete.
  full <- .Call("hq_train", fit$n0, fit$n1, fit$count0, fit$count1, control$alpha,
                control$log_prior, control$theta_range, as.integer(control$n_half),
                as.integer(control$order), 2L, rep(fit$n0, 50L), rep(fit$n1, 50L),
                PACKAGE = "halvorquinte")
  expect_identical(full, fit$state)
  expect_identical(predict(fit, d$x, missing = "fail"), predict(fit, d$x))
  expect_identical(predict(fit, Matrix(d$x * 1, sparse = TRUE), type = "link"),
                   predict(fit, d$x, type = "link"))
})

test_that("without NA the fit and scores are those of the fixture written at fb1d9ad", {
  fx <- readRDS(test_path("fixtures", "engine-before-missing.rds"))
  control <- hq_control(alpha = 10^seq(-1, 3, length.out = 8), n_half = 6)
  keep <- names(fx$state)
  for (threads in c(1, 4)) {
    fit <- hq_fit(fx$x, fx$y, control = control, threads = threads)
    sel <- hq_fit(fx$x, fx$y, threshold = 0.25, control = control, threads = threads)
    expect_identical(fit$state[keep], fx$state)
    expect_identical(predict(fit, fx$new, type = "link", threads = threads), fx$link)
    expect_identical(sel$state[keep], fx$sel_state)
    expect_identical(sel$selection$log_post_uncorrected, fx$sel_uncorrected)
    expect_identical(predict(sel, Matrix(fx$new * 1, sparse = TRUE), type = "link",
                             threads = threads), fx$sel_link)
  }
})
