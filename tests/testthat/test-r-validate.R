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

test_that("bad training data, test data and classes are named in the error", {
  cases <- list(
    list(quote(hq_predict(with_value(toy_x, 2, 2, 2), toy_y)),
         "x must hold only 0 and 1; column 2 \\('b'\\) holds 2 \\(row 2\\)"),
    list(quote(hq_predict(with_value(toy_x, 5, 1, 0.5), toy_y)),
         "x must hold only 0 and 1; column 1 \\('a'\\) holds 0.5"),
    list(quote(hq_predict(unname(with_value(toy_x, 1, 3, -1)), toy_y)),
         "x must hold only 0 and 1; column 3 holds -1"),
    list(quote(hq_predict(with_value(toy_x, 4, 3, NA), toy_y)),
         "x has NA in column 3 \\('c'\\) \\(row 4\\)"),
    list(quote(hq_predict(toy_x, toy_y, with_value(toy_x, 3, 2, NA))),
         "newx has NA in column 2 \\('b'\\)"),
    list(quote(hq_predict(toy_x, toy_y, with_value(toy_x, 1, 1, 3))),
         "newx must hold only 0 and 1; column 1 \\('a'\\) holds 3"),
    list(quote(hq_predict(toy_x, toy_y, unname(cbind(toy_x, d = 1)))),
         "newx has 4 columns but x has 3 features"),
    list(quote(hq_predict(toy_x, toy_y, toy_x[, 1:2])), "newx lacks c"),
    list(quote(hq_predict(toy_x, toy_y,
                          `colnames<-`(toy_x, c("a", "b", "z"))[1:2, ])),
         "newx lacks c"),
    list(quote(hq_predict(toy_x, toy_y, c(1, 0))),
         "newx has 2 columns but x has 3 features"),
    list(quote(hq_predict(c(1, 0, 1), toy_y)),
         "x must be a matrix or a data frame"),
    list(quote(hq_predict(NULL, toy_y)), "x must be a matrix or a data frame"),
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
         "y must have two classes; it is a factor with 1 levels \\(a\\)"),
    list(quote(hq_predict(toy_x, rep(0, 6))), "y: class '1' has no cases"),
    list(quote(hq_predict(toy_x, rep(TRUE, 6))), "y: class 'FALSE' has no cases"),
    list(quote(hq_predict(toy_x, factor(rep("u", 6), levels = c("u", "v")))),
         "y: class 'v' has no cases"),
    list(quote(hq_predict(toy_x, c(0, NA, 0, 1, 1, 1))), "y has NA at case 2"),
    list(quote(hq_predict(toy_x, c("u", "u", "v", "v", "w", "w"))),
         "y must have two classes; it has 3 distinct values \\(u, v, w\\)"),
    list(quote(hq_predict(toy_x, complex(6))),
         "y must be a factor, a logical or a 0/1 vector; it is of type complex"),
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

test_that("sums of cases that no int can hold are refused", {
  expect_error(hq_prob_lowcor(2^31 - 10, 20, 0.3), "n0 \\+ n1 must be at most 2147483647")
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
         "give either threshold or n_select, not both and not neither"),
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
    list(quote(hq_classify(with_value(toy_x, 1, 1, NA), toy_y, threshold = 0.3)),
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

test_that("bad values in a sparse matrix are found from its stored entries", {
  skip_if_not_installed("Matrix")
  sx <- Matrix::Matrix(with_value(toy_x, 5, 2, 3), sparse = TRUE)
  expect_error(hq_predict(sx, toy_y), "x must hold only 0 and 1; column 2 \\('b'\\) holds 3 \\(row 5\\)")
  sx <- Matrix::Matrix(with_value(toy_x, 6, 3, NA), sparse = TRUE)
  expect_error(hq_predict(sx, toy_y), "x has NA in column 3 \\('c'\\) \\(row 6\\)")
  sx <- Matrix::Matrix(toy_x, sparse = TRUE)
  expect_error(hq_predict(sx, toy_y[1:4]), "y has length 4 but x has 6 rows")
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
