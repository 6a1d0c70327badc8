# Ctrl-C stops long calls outside the engine within about a second, and R
# goes on (the interrupt is an R condition the caller can catch).

test_that("a simulation of many features stops at Ctrl-C", {
  skip_child_r()
  # About 10 s of work without the signal.
  res <- expect_interrupted("hq_simulate(n0 = 20, n1 = 20, p = 5e6, alpha = 5)",
                            setup = "set.seed(1)")
  expect_lt(res$seconds, 3)
})

test_that("the helper tells a finished call from an interrupted one", {
  skip_child_r()
  expect_identical(interrupt_child("1 + 1", after = 0.5)$outcome, "finished")
  expect_identical(interrupt_child("stop('no')", after = 0.5)$outcome, "error: no")
  # A sleep is interrupted at once.
  res <- interrupt_child("Sys.sleep(30)", after = 0.5)
  expect_identical(res$outcome, "interrupted")
  expect_lt(res$seconds, 2)
})

test_that("the boundaries that stop at Ctrl-C are select_bd's", {
  bounds <- function(n0, n1, thr, first) {
    .Call("hq_select_bounds", as.integer(n0), as.integer(n1), as.double(thr),
          as.integer(first), PACKAGE = "halvorquinte")
  }
  select_bd <- function(n0, n1, thr, first) {
    .C("select_bd", as.integer(n0), as.integer(n1), as.double(thr), as.integer(first),
       bounds = integer(max(0, n1 - first + 1)), NAOK = TRUE, PACKAGE = "halvorquinte")$bounds
  }
  cases <- list(c(10, 12, 0.3, 0), c(10, 12, 0.3, 5), c(7, 3, 0.5, 2), c(1, 1, 0.1, 0),
                c(50, 50, 0.99, 40), c(5, 9, 0, 0), c(5, 9, -0.2, 3), c(6, 6, NaN, 1),
                c(6, 6, 0.2, 7), c(3e5, 2e5, 0.01, 1234), c(2e6, 1e6, 0.002, 0))
  for (k in cases) {
    expect_identical(bounds(k[1], k[2], k[3], k[4]), select_bd(k[1], k[2], k[3], k[4]),
                     label = paste(k, collapse = " "))
  }
  # Through the selection: the correction's boundaries are unchanged.
  first <- halvorquinte:::hq_first_count1(400, 300, 0.1)
  expect_identical(halvorquinte:::hq_bounds(400, 300, 0.1, first),
                   select_bd(400, 300, 0.1, first))
  expect_error(bounds(0, 5, 0.1, 0), "n0")
  expect_error(.Call("hq_select_bounds", 5L, 5L, 1L, 0L, PACKAGE = "halvorquinte"),
               "cor_threshold")
})

test_that("the selection boundaries at 1e8 cases per class stop at Ctrl-C", {
  skip_child_r()
  # 2e8 correlations, about 6 s; select_bd itself runs on to its end.
  res <- expect_interrupted(paste0(".Call('hq_select_bounds', 100000000L, 100000000L, 0.01, ",
                                   "50000000L, PACKAGE = 'halvorquinte')"))
  expect_lt(res$seconds, 2)
})

test_that("long scoring calls stop at Ctrl-C within about a second", {
  skip_child_r()
  skip_if_not_installed("Matrix")
  # Each call runs some seconds on two threads; the fit is from counts, so
  # that the child's setup stays short.
  setup <- c(
    "set.seed(1)",
    "p <- 20000L; n <- 500000L",
    "x <- Matrix::sparseMatrix(i = sample.int(n, 1e7, TRUE), j = sample.int(p, 1e7, TRUE), x = 1, dims = c(n, p))",
    "x@x[] <- 1",
    paste0("fit <- suppressWarnings(hq_fit_counts(rbinom(p, 200, 0.02), rbinom(p, 200, 0.03), ",
           "200, 200, alpha = 10^seq(-1, 3, length.out = 400), threads = 2))"))
  calls <- c(
    # Sparse newdata of 2e4 features and 20 ones a case on 400 alpha points.
    "predict(fit, x, threads = 2)")
  for (code in calls) {
    res <- expect_interrupted(code, setup = setup, after = 1, within = 5)
    expect_lt(res$seconds, 1.5, label = sprintf("seconds from SIGINT to the end of `%s`", code))
  }
})
