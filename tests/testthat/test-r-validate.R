# Bad input to the R functions: each gives an R error that names the argument,
# raised before anything reaches the compiled code.

toy_x <- matrix(c(1, 0, 1, 1, 0, 0,
                  0, 0, 1, 1, 1, 0,
                  1, 1, 0, 1, 0, 1), nrow = 6,
                dimnames = list(NULL, c("a", "b", "c")))
toy_y <- c(0, 0, 0, 1, 1, 1)

with_value <- function(m, i, j, value) {
  m[i, j] <- value
  m
}

# Missing values refused, as missing = "fail" asks, in training and in new
# cases.
training_fail <- function(x, y, ...) {
  halvorquinte:::hq_training(x, y, ..., missing = "fail")
}
toy_fit <- suppressWarnings(hq_fit(toy_x, toy_y, threads = 1))

test_that("bad training data, test data and classes are named in the error", {
  cases <- list(
    list(quote(hq_predict(with_value(toy_x, 2, 2, 2), toy_y)),
         "x must hold only 0 and 1; column 2 \\('b'\\) holds 2 \\(row 2\\)"),
    list(quote(hq_predict(with_value(toy_x, 5, 1, 0.5), toy_y)),
         "x must hold only 0 and 1; column 1 \\('a'\\) holds 0.5"),
    list(quote(hq_predict(unname(with_value(toy_x, 1, 3, -1)), toy_y)),
         "x must hold only 0 and 1; column 3 holds -1"),
    list(quote(training_fail(with_value(toy_x, 4, 3, NA), toy_y)),
         "x has NA in column 3 \\('c'\\) \\(row 4\\)"),
    list(quote(predict(toy_fit, with_value(toy_x, 3, 2, NA), missing = "fail")),
         "newdata has NA in column 2 \\('b'\\)"),
    list(quote(predict(toy_fit, toy_x, missing = "omit")),
         "missing must be \"integrate\" or \"fail\"; it is \"omit\""),
    list(quote(halvorquinte:::hq_training(toy_x, toy_y, missing = NA)),
         "missing must be \"integrate\" or \"fail\""),
    list(quote(hq_predict(toy_x, toy_y, with_value(toy_x, 1, 1, 3))),
         "newx must hold only 0 and 1; column 1 \\('a'\\) holds 3"),
    list(quote(hq_predict(toy_x, toy_y, unname(cbind(toy_x, d = 1)))),
         "newx has 4 columns but x has 3 features"),
    list(quote(hq_predict(toy_x, toy_y, toy_x[, 1:2])), "newx lacks c"),
    list(quote(hq_predict(toy_x, toy_y,
                          `colnames<-`(toy_x, c("a", "b", "z"))[1:2, ])),
         "newx lacks c"),
    list(quote(hq_predict(`colnames<-`(toy_x, c("a", "", "c")), toy_y, toy_x)),
         "newx lacks feature 2 of x, whose name is empty \\(\"\"\\): columns are matched to features by name"),
    list(quote(hq_predict(`colnames<-`(toy_x, c("a", "b", NA)), toy_y, toy_x[, 3:1])),
         "newx lacks feature 3 of x, whose name is NA: .*, or newx none \\(to be matched by position\\)"),
    list(quote(predict(suppressWarnings(hq_fit(`colnames<-`(toy_x, c("", "b", "c")), toy_y)),
                       as.data.frame(toy_x))),
         "newdata lacks feature 1 of the fit, whose name is empty"),
    list(quote(hq_predict(toy_x, toy_y, c(1, 0))),
         "newx has 2 columns but x has 3 features"),
    list(quote(hq_predict(c(1, 0, 1), toy_y)),
         "x must be a matrix, a data frame or a Matrix object \\(cases in rows\\)"),
    list(quote(hq_predict(NULL, toy_y)), "x must be a matrix, a data frame or a Matrix object"),
    list(quote(hq_predict(matrix("1", 6, 3), toy_y)),
         "x must hold logical, integer or numeric 0/1 values; it is of type character"),
    list(quote(hq_predict(data.frame(a = toy_x[, 1], b = factor(c(1, 2, 3, 1, 2, 3))), toy_y)),
         "x: column 2 \\('b'\\) is a factor with 3 levels"),
    list(quote(hq_predict(data.frame(a = toy_x[, 1], b = c(0, 1, 7, 0, 0, 1)), toy_y)),
         "x must hold only 0 and 1; column 2 \\('b'\\) holds 7"),
    list(quote(hq_predict(toy_x, toy_y[-1])), "y has length 5 but x has 6 rows"),
    list(quote(hq_predict(toy_x, c(0, 0, 1, 1, 2, 2))),
         "y must have two classes coded 0 and 1; y\\[5\\] is 2"),
    list(quote(hq_predict(toy_x, factor(c("a", "a", "b", "b", "c", "c")))),
         "y must have two classes; it is a factor with 3 levels \\(a, b, c\\)"),
    list(quote(hq_predict(toy_x, factor(rep("a", 6)))),
         "y must have two classes; it is a factor with 1 level \\(a\\)"),
    list(quote(hq_predict(toy_x, rep(0, 6))), "y: class '1' has no cases"),
    list(quote(hq_predict(toy_x, rep(TRUE, 6))), "y: class 'FALSE' has no cases"),
    list(quote(hq_predict(toy_x, factor(rep("u", 6), levels = c("u", "v")))),
         "y: class 'v' has no cases"),
    list(quote(hq_predict(toy_x, c(0, NA, 0, 1, 1, 1))), "y has NA at case 2"),
    list(quote(hq_predict(toy_x, c("u", "u", "v", "v", "w", "w"))),
         "y must have two classes; it has 3 distinct values \\(u, v, w\\)"),
    list(quote(hq_predict(toy_x, complex(6))),
         "y must be a factor, a character, a logical or a 0/1 vector; it is of type complex"),
    list(quote(hq_predict(toy_x, matrix(toy_y))), "y must be a vector")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("bad model settings are named in the error", {
  cases <- list(
    list(quote(hq_predict(toy_x, toy_y, alpha = c(1, 0, 2))),
         "alpha must be positive and finite; alpha\\[2\\] is 0"),
    list(quote(hq_predict(toy_x, toy_y, alpha = c(1, -3))),
         "alpha must be positive and finite; alpha\\[2\\] is -3"),
    list(quote(hq_predict(toy_x, toy_y, alpha = c(Inf, 1))),
         "alpha must be positive and finite; alpha\\[1\\] is Inf"),
    list(quote(hq_predict(toy_x, toy_y, alpha = c(1, NaN))),
         "alpha must be positive and finite; alpha\\[2\\] is NaN"),
    list(quote(hq_predict(toy_x, toy_y, alpha = numeric(0))),
         "alpha must be a numeric vector with at least one point"),
    list(quote(hq_predict(toy_x, toy_y, alpha = c(1, 2, 3), log_prior = c(0, 0))),
         "log_prior must have one value per alpha point \\(3\\); it has 2"),
    list(quote(hq_predict(toy_x, toy_y, alpha = c(1, 2), log_prior = c(0, NA))),
         "log_prior must be finite or -Inf; log_prior\\[2\\] is NA"),
    list(quote(hq_predict(toy_x, toy_y, alpha = c(1, 2), log_prior = c(Inf, 0))),
         "log_prior must be finite or -Inf; log_prior\\[1\\] is Inf"),
    list(quote(hq_predict(toy_x, toy_y, alpha = c(1, 2), log_prior = c(-Inf, -Inf))),
         "log_prior gives every alpha point prior weight zero"),
    list(quote(hq_predict(toy_x, toy_y, theta_range = c(-0.1, 1))),
         "theta_range must lie within \\[0, 1\\]; it is \\(-0.1, 1\\)"),
    list(quote(hq_predict(toy_x, toy_y, theta_range = c(0, 1.5))),
         "theta_range must lie within \\[0, 1\\]"),
    list(quote(hq_predict(toy_x, toy_y, theta_range = c(0.7, 0.2))),
         "theta_range must be increasing; it is \\(0.7, 0.2\\)"),
    list(quote(hq_predict(toy_x, toy_y, theta_range = c(0.5, 0.5))),
         "theta_range must be increasing"),
    list(quote(hq_predict(toy_x, toy_y, theta_range = c(0, NA))),
         "theta_range must be two numbers"),
    list(quote(hq_predict(toy_x, toy_y, theta_range = 0.5)),
         "theta_range must be two numbers"),
    list(quote(hq_predict(toy_x, toy_y, n_half = 0)), "n_half must be at least 1; it is 0"),
    list(quote(hq_predict(toy_x, toy_y, n_half = -2)), "n_half must be at least 1"),
    list(quote(hq_predict(toy_x, toy_y, n_half = 2.5)), "n_half must be a single whole number"),
    list(quote(hq_predict(toy_x, toy_y, n_half = c(10, 20))),
         "n_half must be a single whole number"),
    list(quote(hq_predict(toy_x, toy_y, n_half = NA)), "n_half must be a single whole number"),
    list(quote(hq_predict(toy_x, toy_y, n_half = 2^31)), "n_half must be at most"),
    list(quote(hq_predict(toy_x, toy_y, order = -1)),
         "order must be a non-negative whole number; it is -1"),
    list(quote(hq_predict(toy_x, toy_y, order = 1.5)), "order must be a single whole number"),
    list(quote(hq_predict(toy_x, toy_y, order = "1")), "order must be a single whole number"),
    list(quote(hq_predict(toy_x, toy_y, order = 2^31)), "order must be at most")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("bad selection arguments are named in the error", {
  constant <- cbind(a = rep(1, 6), b = rep(0, 6))
  cases <- list(
    list(quote(hq_classify(toy_x, toy_y, toy_x, threshold = 0.99)),
         "threshold: no feature reaches the absolute correlation 0.99 \\(the largest is 0.333"),
    list(quote(hq_select(toy_x, toy_y, threshold = 0.99)),
         "threshold: no feature reaches the absolute correlation 0.99"),
    list(quote(hq_classify(toy_x, toy_y, threshold = 0)),
         "threshold must be positive; it is 0"),
    list(quote(hq_classify(toy_x, toy_y, threshold = -0.2)),
         "threshold must be positive"),
    list(quote(hq_classify(toy_x, toy_y, threshold = NA)),
         "threshold must be a single finite number"),
    list(quote(hq_classify(toy_x, toy_y, threshold = c(0.1, 0.2))),
         "threshold must be a single finite number"),
    list(quote(hq_classify(toy_x, toy_y)),
         "give either threshold or n_select to select features; neither is given"),
    list(quote(hq_select(toy_x, toy_y, threshold = 0.3, n_select = 2)),
         "give either threshold or n_select"),
    list(quote(hq_classify(toy_x, toy_y, n_select = 4)), "n_select must be at most 3; it is 4"),
    list(quote(hq_classify(toy_x, toy_y, n_select = 0)), "n_select must be at least 1"),
    list(quote(hq_classify(toy_x, toy_y, n_select = 1.5)),
         "n_select must be a single whole number"),
    list(quote(hq_select(constant, toy_y, n_select = 1)),
         "n_select: only 0 features have a nonzero correlation with the class"),
    list(quote(hq_classify(toy_x, toy_y, threshold = 0.3, theta_range = c(0.6, 0.4))),
         "theta_range must be increasing"),
    list(quote(training_fail(as.data.frame(with_value(toy_x, 1, 1, NA)), toy_y)),
         "x has NA in column 1 \\('a'\\)"),
    list(quote(hq_classify(toy_x, toy_y, unname(toy_x[, 3:1][, 1:2]), threshold = 0.3)),
         "newx has 2 columns but x has 3 features"),
    list(quote(hq_classify(toy_x, toy_y, threshold = 0.3, alpha = c(1, -1))),
         "alpha must be positive and finite; alpha\\[2\\] is -1"),
    list(quote(hq_classify(toy_x, toy_y, threshold = 0.3, log_prior = 0)),
         "log_prior must have one value per alpha point \\(40\\); it has 1"),
    list(quote(hq_classify(toy_x, toy_y, threshold = 0.3, n_half = 0)),
         "n_half must be at least 1"),
    list(quote(hq_classify(toy_x, toy_y, threshold = 0.3, order = -2)),
         "order must be a non-negative whole number"),
    list(quote(hq_prob_lowcor(0, 5, 0.3)), "n0 must be at least 1; it is 0"),
    list(quote(hq_prob_lowcor(5, 2.5, 0.3)), "n1 must be a single whole number"),
    list(quote(hq_prob_lowcor(5, 5, 0)), "threshold must be positive"),
    list(quote(hq_prob_lowcor(5, 5, 0.3, alpha = 0)),
         "alpha must be positive and finite; alpha\\[1\\] is 0"),
    list(quote(hq_prob_lowcor(5, 5, 0.3, theta_range = c(0.9, 0.1))),
         "theta_range must be increasing"),
    list(quote(hq_prob_lowcor(5, 5, 0.3, n_half = 0)), "n_half must be at least 1")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
})

# Each rule a user can break has one message, whichever function it is
# broken through.
test_that("each rule gives its one message through every function that reaches it", {
  counts <- list(count0 = c(2, 1, 2), count1 = c(1, 2, 2), n0 = 3, n1 = 3)
  fit_counts <- function(...) do.call(hq_fit_counts, c(counts, list(...)))
  cv <- function(...) hq_cv(toy_x, toy_y, folds = 2, calibrate = "none", ...)
  rules <- list(
    list(message = '^missing must be "integrate" or "fail"; it is "omit"$',
         calls = list(quote(hq_fit(toy_x, toy_y, missing = "omit")),
                      quote(hq_fit(Class ~ ., data = data.frame(toy_x, Class = toy_y),
                                   missing = "omit")),
                      quote(cv(missing = "omit")),
                      quote(predict(toy_fit, toy_x, missing = "omit")),
                      quote(hq_predict(toy_x, toy_y, missing = "omit")),
                      quote(hq_classify(toy_x, toy_y, n_select = 1, missing = "omit")))),
    list(message = '^correction must be one of "conditional", "marginal" or "none"; it is "all"$',
         calls = list(quote(hq_fit(toy_x, toy_y, n_select = 1, correction = "all")),
                      quote(fit_counts(n_select = 1, correction = "all")),
                      quote(hq_classify(toy_x, toy_y, n_select = 1, correction = "all")),
                      quote(cv(n_select = 1, correction = "all")),
                      quote(hq_caret(correction = "all")))),
    list(message = '^calibrate must be one of "temperature", "platt" or "none"; it is "iso"$',
         calls = list(quote(hq_fit(toy_x, toy_y, calibrate = "iso")))),
    list(message = '^type must be one of "prob", "class", "link" or "response"; it is "odds"$',
         calls = list(quote(predict(toy_fit, toy_x, type = "odds")))),
    list(message = '^type must be one of "deviance", "pearson" or "response"; it is "odds"$',
         calls = list(quote(residuals(hq_fit(Class ~ ., data = data.frame(toy_x, Class = toy_y)),
                                      type = "odds")))),
    list(message = "^give either threshold or n_select, not both$",
         calls = list(quote(hq_fit(toy_x, toy_y, threshold = 0.3, n_select = 1)),
                      quote(fit_counts(threshold = 0.3, n_select = 1)),
                      quote(hq_select(toy_x, toy_y, threshold = 0.3, n_select = 1)),
                      quote(hq_classify(toy_x, toy_y, threshold = 0.3, n_select = 1)),
                      quote(cv(threshold = 0.3, n_select = 1)))),
    list(message = "^give either threshold or n_select to select features; neither is given$",
         calls = list(quote(hq_select(toy_x, toy_y)), quote(hq_classify(toy_x, toy_y)))),
    # The largest absolute correlation with the digits that tell it from the
    # threshold, in a fit and in a fold of the cross-validation alike (no
    # fold of toy_x taken four times reaches the threshold either).
    list(message = "threshold: no feature reaches the absolute correlation 0.99 \\(the largest is 0\\.[0-9]{1,4}\\)$",
         calls = list(quote(hq_fit(toy_x, toy_y, threshold = 0.99)),
                      quote(fit_counts(threshold = 0.99)),
                      quote(hq_select(toy_x, toy_y, threshold = 0.99)),
                      quote(hq_classify(toy_x, toy_y, threshold = 0.99)),
                      quote(hq_cv(toy_x[rep(1:6, 4), ], rep(toy_y, 4), threshold = 0.99,
                                  folds = rep(1:2, each = 12), calibrate = "none")))),
    list(message = "^alpha must be positive and finite; alpha\\[2\\] is -1$",
         calls = list(quote(hq_control(alpha = c(1, -1))),
                      quote(hq_fit(toy_x, toy_y, alpha = c(1, -1))),
                      quote(fit_counts(alpha = c(1, -1))),
                      quote(hq_predict(toy_x, toy_y, alpha = c(1, -1))),
                      quote(hq_classify(toy_x, toy_y, n_select = 1, alpha = c(1, -1))),
                      quote(cv(alpha = c(1, -1))),
                      quote(hq_prob_lowcor(3, 3, 0.3, alpha = c(1, -1))))),
    list(message = "^theta_range must be increasing; it is \\(0.6, 0.4\\)$",
         calls = list(quote(hq_control(theta_range = c(0.6, 0.4))),
                      quote(hq_fit(toy_x, toy_y, theta_range = c(0.6, 0.4))),
                      quote(fit_counts(theta_range = c(0.6, 0.4))),
                      quote(hq_predict(toy_x, toy_y, theta_range = c(0.6, 0.4))),
                      quote(cv(theta_range = c(0.6, 0.4))),
                      quote(cv(theta_range = list(c(0, 1), c(0.6, 0.4)))),
                      quote(hq_prob_lowcor(3, 3, 0.3, theta_range = c(0.6, 0.4))))),
    list(message = "^n_half must be at most 1e\\+05; it is 100001$",
         calls = list(quote(hq_control(n_half = 1e5 + 1)),
                      quote(hq_fit(toy_x, toy_y, n_half = 1e5 + 1)),
                      quote(fit_counts(n_half = 1e5 + 1)),
                      quote(hq_predict(toy_x, toy_y, n_half = 1e5 + 1)),
                      quote(hq_classify(toy_x, toy_y, n_select = 1, n_half = 1e5 + 1)),
                      quote(cv(n_half = 1e5 + 1)),
                      quote(hq_prob_lowcor(3, 3, 0.3, n_half = 1e5 + 1)))),
    list(message = "^count0 must lie between 0 and n0 = 3; count0\\[2\\] is 4$",
         calls = list(quote(hq_fit_counts(c(1, 4), c(1, 1), n0 = 3, n1 = 3)),
                      quote(hq_fit_counts(cbind(c(1, 4), c(1, 1)), n0 = 3, n1 = 3)),
                      quote(hq_fit_counts(list(count0 = c(1, 4), count1 = c(1, 1), n0 = 3,
                                               n1 = 3))))),
    list(message = "^x must be a matrix, a data frame or a Matrix object \\(cases in rows\\)$",
         calls = list(quote(hq_fit(1:6, toy_y)), quote(hq_select(1:6, toy_y, n_select = 1)),
                      quote(hq_predict(list(1:6), toy_y)),
                      quote(hq_classify(NULL, toy_y, n_select = 1)),
                      quote(hq_cv(1:6, toy_y)))),
    list(message = "^n0 \\+ n1 must be at most 2147483647$",
         calls = list(quote(hq_fit_counts(1, 1, n0 = 2^31 - 10, n1 = 20)),
                      quote(hq_prob_lowcor(2^31 - 10, 20, 0.3)))),
    list(message = "^alpha is given both as an argument and in control; give it in one place$",
         calls = list(quote(hq_fit(toy_x, toy_y, alpha = 1:2, control = hq_control(alpha = 3:4))),
                      quote(fit_counts(alpha = 1:2, control = hq_control(alpha = 3:4))),
                      quote(hq_predict(toy_x, toy_y, alpha = 1:2,
                                       control = hq_control(alpha = 3:4))),
                      quote(hq_classify(toy_x, toy_y, n_select = 1, alpha = 1:2,
                                        control = hq_control(alpha = 3:4))),
                      quote(cv(alpha = 1:2, control = hq_control(alpha = 3:4)))))
  )
  for (rule in rules) {
    for (call in rule$calls) {
      expect_error(suppressWarnings(eval(call)), rule$message, label = deparse(call))
    }
  }
})

# A choice is matched as match.arg matches it: an unambiguous beginning is
# the choice it begins.
test_that("a choice given by its beginning is the choice itself", {
  same <- function(a, b) expect_identical(a[names(a) != "call"], b[names(b) != "call"])
  same(suppressWarnings(hq_fit(toy_x, toy_y, n_select = 1, correction = "marg", missing = "f")),
       suppressWarnings(hq_fit(toy_x, toy_y, n_select = 1, correction = "marginal",
                               missing = "fail")))
  # The calibration folds are drawn at random: both fits draw them alike.
  same(withr::with_seed(1, suppressWarnings(hq_fit(toy_x, toy_y, calibrate = "temp",
                                                   calibrate_folds = 3))),
       withr::with_seed(1, suppressWarnings(hq_fit(toy_x, toy_y, calibrate = "temperature",
                                                   calibrate_folds = 3))))
  expect_identical(predict(toy_fit, toy_x, type = "cl"), predict(toy_fit, toy_x, type = "class"))
  expect_identical(predict(toy_fit, toy_x, type = "resp"), predict(toy_fit, toy_x))
})

# The settings' defaults are those of hq_control, however a function is
# called: left out, given as control, or spelt out as documented.
test_that("every fitting function takes its default settings from hq_control", {
  defaults <- list(alpha = 10^seq(-1, 3, length.out = 40), log_prior = rep(0, 40),
                   theta_range = c(0, 1), n_half = 20, order = 1)
  plain <- function(v) if (is.list(v)) v[setdiff(names(v), "call")] else v
  calls <- list(
    function(...) hq_fit(toy_x, toy_y, n_select = 2, threads = 1, ...),
    function(...) hq_fit_counts(c(2, 1, 2), c(1, 2, 2), 3, 3, threads = 1, ...),
    function(...) hq_predict(toy_x, toy_y, toy_x, threads = 1, ...)$prob,
    function(...) hq_classify(toy_x, toy_y, toy_x, n_select = 2, threads = 1, ...)$prob)
  for (f in calls) {
    left_out <- plain(suppressWarnings(f()))
    expect_identical(plain(suppressWarnings(f(control = hq_control()))), left_out)
    expect_identical(plain(suppressWarnings(f(control = NULL))), left_out)
    expect_identical(plain(suppressWarnings(do.call(f, defaults))), left_out)
    expect_identical(plain(suppressWarnings(f(control = do.call(hq_control, defaults)))),
                     left_out)
  }
  expect_identical(hq_prob_lowcor(5, 4, 0.3, threads = 1),
                   do.call(hq_prob_lowcor, c(list(5, 4, 0.3, threads = 1),
                                             defaults[c("alpha", "theta_range", "n_half")])))
})

test_that("bad values in a sparse matrix are found from its stored entries", {
  skip_if_not_installed("Matrix")
  sx <- Matrix::Matrix(with_value(toy_x, 5, 2, 3), sparse = TRUE)
  expect_error(hq_predict(sx, toy_y), "x must hold only 0 and 1; column 2 \\('b'\\) holds 3 \\(row 5\\)")
  sx <- Matrix::Matrix(with_value(toy_x, 6, 3, NA), sparse = TRUE)
  expect_error(training_fail(sx, toy_y), "x has NA in column 3 \\('c'\\) \\(row 6\\)")
  sx <- Matrix::Matrix(toy_x, sparse = TRUE)
  expect_error(hq_predict(sx, toy_y[1:4]), "y has length 4 but x has 6 rows")
})

# A sparse form of toy_x whose slots are edited after it was made, as
# Matrix's own functions never leave them.
tampered <- function(edit) {
  m <- Matrix::Matrix(toy_x, sparse = TRUE)
  edit(m)
}

test_that("a damaged sparse matrix is refused for training and for new cases", {
  skip_if_not_installed("Matrix")
  fit <- suppressWarnings(hq_fit(toy_x, toy_y, threads = 1))
  # toy_x stores rows 1 3 4 | 3 4 5 | 1 2 4 6 (@i is 0-based, @p 0 3 6 10).
  cases <- list(
    list(function(m) { m@i[2] <- 6L; m }, "column 1 \\('a'\\) stores an entry at row 7, outside rows 1 to 6"),
    list(function(m) { m@i[5] <- -1L; m }, "column 2 \\('b'\\) stores an entry at row 0, outside rows 1 to 6"),
    list(function(m) { m@i[8] <- 0L; m }, "column 3 \\('c'\\) stores row 1 twice"),
    list(function(m) { m@i[4:5] <- c(3L, 2L); m },
         "the rows stored in column 2 \\('b'\\) are not in increasing order \\(row 3 after row 4\\)"),
    list(function(m) { m@p[1] <- 1L; m }, "column pointers \\(@p\\) must start at 0; the first is 1"),
    list(function(m) { m@p[2] <- 7L; m }, "column pointers \\(@p\\) decrease at column 2 \\('b'\\)"),
    list(function(m) { m@p[4] <- 9L; m },
         "last column pointer \\(@p\\) is 9, but it stores 10 row indices \\(@i\\)"),
    list(function(m) { m@p <- m@p[-4]; m }, "it has 3 column pointers \\(@p\\) for 3 columns"),
    list(function(m) { m@x <- m@x[-1]; m }, "it has 9 values \\(@x\\) for 10 row indices \\(@i\\)"),
    list(function(m) { m@x[7] <- 2; m }, "must hold only 0 and 1; column 3 \\('c'\\) holds 2 \\(row 1\\)"),
    list(function(m) { m@Dim[1] <- NA_integer_; m }, "its dimensions \\(@Dim\\) are NA, 3"),
    list(function(m) { m@Dim[2] <- NA_integer_; m }, "its dimensions \\(@Dim\\) are 6, NA"),
    list(function(m) { m@Dim[1] <- -1L; m }, "its dimensions \\(@Dim\\) are -1, 3"),
    list(function(m) { m@Dimnames[[2]] <- c("a", "b"); m },
         "it has 2 column names \\(@Dimnames\\) for 3 columns"),
    list(function(m) { m@Dimnames[[1]] <- letters[1:7]; m },
         "it has 7 row names \\(@Dimnames\\) for 6 rows")
  )
  for (case in cases) {
    m <- tampered(case[[1]])
    expect_error(hq_fit(m, toy_y), paste0("^x (is not a valid sparse matrix: .*)?", case[[2]]),
                 label = deparse(body(case[[1]])))
    expect_error(predict(fit, m), paste0("^newdata (is not a valid sparse matrix: .*)?", case[[2]]),
                 label = deparse(body(case[[1]])))
  }
  # The damaged pattern and logical forms are read by the same checks.
  ngc <- methods::as(Matrix::Matrix(toy_x, sparse = TRUE), "nMatrix")
  ngc@i[10] <- 6L
  expect_error(hq_fit(ngc, toy_y), "x is not a valid sparse matrix: column 3 \\('c'\\) stores an entry at row 7")
  lgc <- methods::as(Matrix::Matrix(toy_x, sparse = TRUE), "lMatrix")
  lgc@x[4] <- NA
  expect_error(training_fail(lgc, toy_y), "x has NA in column 2 \\('b'\\) \\(row 3\\)")
})

test_that("a sparse matrix of a damaged shape is refused by every function that reads one", {
  skip_if_not_installed("Matrix")
  fit <- suppressWarnings(hq_fit(toy_x, toy_y, threads = 1))
  cv <- suppressWarnings(hq_cv(toy_x, toy_y, n_select = 2, folds = 2, calibrate = "none"))
  # Each function with the damaged matrix as its x, newx or newdata.
  callers <- list(
    x = list(function(m) hq_fit(m, toy_y), function(m) hq_select(m, toy_y, n_select = 1),
             function(m) hq_predict(m, toy_y), function(m) hq_classify(m, toy_y, n_select = 1),
             function(m) hq_cv(m, toy_y, folds = 2)),
    newx = list(function(m) hq_predict(toy_x, toy_y, m),
                function(m) hq_classify(toy_x, toy_y, m, n_select = 1)),
    newdata = list(function(m) predict(fit, m), function(m) predict(cv, m)))
  shapes <- list(
    list(function(m) { m@Dim[1] <- NA_integer_; m }, "its dimensions \\(@Dim\\) are NA, 3"),
    list(function(m) { m@Dim[2] <- NA_integer_; m }, "its dimensions \\(@Dim\\) are 6, NA"),
    list(function(m) { m@Dim[2] <- -1L; m }, "its dimensions \\(@Dim\\) are 6, -1"),
    list(function(m) { m@Dimnames[[2]] <- c("a", "b"); m },
         "it has 2 column names \\(@Dimnames\\) for 3 columns"))
  for (shape in shapes) {
    m <- tampered(shape[[1]])
    for (arg in names(callers)) {
      for (call in callers[[arg]]) {
        expect_error(suppressWarnings(call(m)),
                     paste0("^", arg, " is not a valid sparse matrix: ", shape[[2]]),
                     label = paste(deparse(body(call)), deparse(body(shape[[1]]))))
      }
    }
  }
})

test_that("the first bad value in the order of the columns is reported, on any threads", {
  wide <- matrix(rbinom(50 * 300, 1, 0.3), 50, 300)
  wide[7, 250] <- 5L
  wide[40, 120] <- NA
  wide[45, 120] <- 3L
  wide[3, 280] <- NA
  y <- rep(0:1, 25)
  for (threads in c(1, 4)) {
    expect_error(training_fail(wide, y, threads = threads),
                 "x has NA in column 120 \\(row 40\\)")
    expect_error(training_fail(as.data.frame(wide), y, threads = threads),
                 "x has NA in column 120 \\('V120'\\) \\(row 40\\)")
    # A missing value integrated out is no fault: the first is the 3 after it.
    expect_error(halvorquinte:::hq_training(wide, y, threads = threads),
                 "x must hold only 0 and 1; column 120 holds 3 \\(row 45\\)")
  }
  skip_if_not_installed("Matrix")
  sx <- Matrix::Matrix(wide, sparse = TRUE)
  expect_error(training_fail(sx, y, threads = 4), "x has NA in column 120 \\(row 40\\)")
  fit <- suppressWarnings(hq_fit(wide[, 1:100], y, threads = 1))
  expect_error(predict(fit, wide[, 201:300], threads = 4),
               "newdata must hold only 0 and 1; column 50 holds 5 \\(row 7\\)")
})

# Counts of ones per class from a plain R computation over the class subsets.
plain_counts <- function(m, cls) {
  m <- as.matrix(m) * 1
  list(count0 = as.integer(colSums(m[cls == 0L, , drop = FALSE])),
       count1 = as.integer(colSums(m[cls == 1L, , drop = FALSE])))
}

test_that("the counts of every form of the data are those of colSums over the classes", {
  set.seed(17)
  n <- 41L
  p <- 23L
  m <- matrix(rbinom(n * p, 1, 0.2), n, p, dimnames = list(NULL, paste0("f", 1:p)))
  m[, 5] <- 0L
  m[, 6] <- 1L
  y <- rbinom(n, 1, 0.4)
  want <- plain_counts(m, y)
  frame <- as.data.frame(m)
  frame$f2 <- as.logical(frame$f2)
  frame$f3 <- as.double(frame$f3)
  forms <- list(integer = m, double = m * 1, logical = m == 1, frame = frame)
  if (requireNamespace("Matrix", quietly = TRUE)) {
    dgc <- Matrix::Matrix(m * 1, sparse = TRUE)
    with_zeros <- dgc
    with_zeros@x[c(2, 9)] <- 0     # stored zeros count as zeros
    want_zeros <- plain_counts(with_zeros, y)
    forms <- c(forms, list(
      dgC = dgc, lgC = methods::as(dgc, "lMatrix"), ngC = methods::as(dgc, "nMatrix"),
      dgT = methods::as(dgc, "TsparseMatrix"), dgR = methods::as(dgc, "RsparseMatrix"),
      dge = Matrix::Matrix(m * 1, sparse = FALSE),
      lge = Matrix::Matrix(m == 1, sparse = FALSE)))
  }
  for (form in names(forms)) {
    for (threads in c(1, 4)) {
      tr <- halvorquinte:::hq_training(forms[[form]], y, threads = threads)
      expect_identical(tr[c("count0", "count1")], want, label = paste(form, threads))
      expect_identical(tr$names, colnames(m), label = form)
      expect_identical(tr$n_feature, p)
    }
  }
  if (requireNamespace("Matrix", quietly = TRUE)) {
    tr <- halvorquinte:::hq_training(with_zeros, y, threads = 4)
    expect_identical(tr[c("count0", "count1")], want_zeros)
    expect_false(identical(want_zeros, want))
  }
  # No cases of data beyond the classes, and no features at all.
  tr <- halvorquinte:::hq_training(m[, 0], y)
  expect_identical(tr[c("count0", "count1", "n_feature")],
                   list(count0 = integer(0), count1 = integer(0), n_feature = 0L))
})

test_that("fits on 1 and 4 threads are identical, dense and sparse", {
  set.seed(5)
  m <- matrix(rbinom(60 * 500, 1, 0.1), 60, 500)
  y <- rep(0:1, 30)
  m[y == 1, 1:20] <- rbinom(30 * 20, 1, 0.4)
  one <- hq_fit(m, y, threads = 1)
  four <- hq_fit(m, y, threads = 4)
  same <- setdiff(names(one), c("call", "threads"))
  expect_identical(one[same], four[same])
  skip_if_not_installed("Matrix")
  sparse <- hq_fit(Matrix::Matrix(m, sparse = TRUE), y, threads = 4)
  expect_identical(one[same], sparse[same])
})

test_that("the classes are coded once, the same way for the fit and cross-validation", {
  cases <- list(
    list(y = factor(c("b", "a", "b", "c"), levels = c("c", "a", "b", "z"))[c(2, 1, 3, 1)],
         labels = c("a", "b"), cls = c(0L, 1L, 1L, 1L)),
    list(y = c("u", "v", "v", "u"), labels = c("u", "v"), cls = c(0L, 1L, 1L, 0L)),
    list(y = c(TRUE, FALSE, TRUE, TRUE), labels = c("FALSE", "TRUE"), cls = c(1L, 0L, 1L, 1L)),
    list(y = c(1, 0, 0, 0), labels = c("0", "1"), cls = c(1L, 0L, 0L, 0L)),
    list(y = factor(c("no", "yes", "no", "no")), labels = c("no", "yes"),
         cls = c(0L, 1L, 0L, 0L))
  )
  for (case in cases) {
    classes <- halvorquinte:::hq_classes(case$y, 4L)
    expect_identical(classes[c("labels", "cls")], case[c("labels", "cls")],
                     label = deparse(case$y))
    expect_identical(c(classes$n0, classes$n1), c(sum(case$cls == 0L), sum(case$cls == 1L)))
    f <- halvorquinte:::hq_class_factor(classes)
    expect_identical(levels(f), case$labels)
    expect_identical(halvorquinte:::hq_classes(f, 4L)[c("labels", "cls")],
                     case[c("labels", "cls")])
  }
  y <- rep(c("ok", "sick"), 20)
  x <- cbind(matrix(rbinom(40 * 5, 1, 0.5), 40, 5), rep(0:1, 20), rep(c(0, 1, 1, 0), 10))
  fit <- hq_fit(x, y, threads = 1)
  cv <- suppressWarnings(hq_cv(x, y, threshold = 0.1, folds = 2))
  expect_identical(fit$levels, c("ok", "sick"))
  expect_identical(cv$levels, fit$levels)
  expect_identical(cv$fit$levels, fit$levels)
  expect_error(hq_cv(x, rep(c("ok", "sick", "ill", "ok"), 10), threshold = 0.1),
               "y must have two classes; it has 3 distinct values \\(ill, ok, sick\\)")
  expect_error(hq_cv(x, rep(c(0, 0, 1, 0), 10) * 0, threshold = 0.1),
               "y: class '1' has no cases")
})

test_that("integer conversions are explicit: whole numbers only, in range", {
  whole <- halvorquinte:::hq_whole
  expect_identical(whole(3, "k", 0), 3L)
  expect_identical(whole(3L, "k", 0), 3L)
  expect_identical(whole(2^31 - 1, "k", 0), .Machine$integer.max)
  expect_error(whole(2^31, "k", 0), "k must be at most 2147483647")
  expect_error(whole(3 + 1e-9, "k", 0), "k must be a single whole number")
  expect_error(whole(TRUE, "k", 0), "k must be a single whole number")
})

test_that("the compiled read refuses what would take it outside its vectors", {
  call <- function(name, ...) .Call(name, ..., PACKAGE = "halvorquinte")
  m <- matrix(0L, 4, 3)
  cases <- list(
    list(quote(call("hq_count_dense", m, c(4, 3), c(0L, 1L, 1L), FALSE, 1L)), "'cls'"),
    list(quote(call("hq_count_dense", m, c(4, 3), c(0L, 1L, 2L, 1L), FALSE, 1L)), "'cls' must hold only 0 and 1"),
    list(quote(call("hq_count_dense", m, c(4, 3), c(0, 1, 1, 0), FALSE, 1L)), "'cls'"),
    list(quote(call("hq_count_dense", m, c(4, 4), NULL, FALSE, 1L)), "'x' must have 16 values"),
    list(quote(call("hq_count_dense", m, c(-4, 3), NULL, FALSE, 1L)), "'dim'"),
    list(quote(call("hq_count_dense", m, 4, NULL, FALSE, 1L)), "'dim'"),
    list(quote(call("hq_count_dense", "1", c(1, 1), NULL, FALSE, 1L)), "'x' must be an integer, logical or double"),
    list(quote(call("hq_count_dense", list(1:4, 1:3), c(4, 2), NULL, FALSE, 1L)),
         "a column of 'x' must have 4 values"),
    list(quote(call("hq_count_dense", list(1:4), c(4, 2), NULL, FALSE, 1L)), "one column per feature"),
    list(quote(call("hq_count_dense", m, c(4, 3), NULL, FALSE, 0L)), "'threads'"),
    list(quote(call("hq_count_sparse", c(4, 3), c(0L, 0L, 0L), integer(0), NULL, NULL, FALSE, 1L)),
         "'col_ptr'"),
    list(quote(call("hq_count_sparse", c(4, 3), c(0, 0, 0, 0), integer(0), NULL, NULL, FALSE, 1L)),
         "'col_ptr'"),
    list(quote(call("hq_count_sparse", c(4, 1), c(0L, 1L), 0L, c(1, 1), NULL, FALSE, 1L)),
         "'values' must have one value per stored entry"),
    list(quote(call("hq_count_sparse", c(4, 1), c(0L, 1L), 0, 1, NULL, FALSE, 1L)), "'row_idx'")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
  # A column pointer past the stored entries is reported, not followed.
  res <- call("hq_count_sparse", c(4, 2), c(0L, 5L, 1L), 0L, 1, NULL, FALSE, 1L)
  expect_identical(res$fault, "col_ptr_decrease")
})
