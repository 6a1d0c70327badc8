# Data simulated from the model: shapes, classes, the no-difference case, and
# the frequencies of ones against the classes' probabilities.

test_that("hq_simulate gives class-0 cases first and named 0/1 features", {
  set.seed(11)
  sim <- hq_simulate(n0 = 7, n1 = 5, p = 30, alpha = 2, theta_range = c(0.2, 0.6))
  expect_identical(dim(sim$x), c(12L, 30L))
  expect_type(sim$x, "integer")
  expect_true(all(sim$x == 0L | sim$x == 1L))
  expect_identical(colnames(sim$x)[c(1, 30)], c("f1", "f30"))
  expect_identical(sim$y, rep(0:1, c(7, 5)))
  expect_true(all(sim$theta >= 0.2 & sim$theta <= 0.6))
  expect_true(all(sim$prob0 >= 0 & sim$prob0 <= 1 & sim$prob1 >= 0 & sim$prob1 <= 1))
  set.seed(11)
  expect_identical(hq_simulate(7, 5, 30, 2, c(0.2, 0.6)), sim)
  expect_identical(dim(hq_simulate(3, 4, 0, 1)$x), c(7L, 0L))
})

test_that("alpha = Inf gives both classes the probability theta", {
  set.seed(12)
  sim <- hq_simulate(4, 4, 50, Inf)
  expect_identical(sim$prob0, sim$theta)
  expect_identical(sim$prob1, sim$theta)
})

test_that("frequencies of ones follow the classes' probabilities, and alpha their spread", {
  set.seed(13)
  sim <- hq_simulate(n0 = 4000, n1 = 4000, p = 40, alpha = 3)
  freq0 <- colMeans(sim$x[sim$y == 0, ])
  freq1 <- colMeans(sim$x[sim$y == 1, ])
  # Binomial standard error at most 0.5 / sqrt(4000) = 0.008.
  expect_lt(max(abs(freq0 - sim$prob0)), 0.04)
  expect_lt(max(abs(freq1 - sim$prob1)), 0.04)
  # Under Beta(alpha theta, alpha (1 - theta)) with theta uniform on (0, 1),
  # prob has variance theta (1 - theta) / (alpha + 1) about theta; averaged
  # over theta, 1/6 / (alpha + 1).
  set.seed(14)
  spread <- function(alpha) {
    s <- hq_simulate(1, 1, 20000, alpha)
    mean((s$prob0 - s$theta)^2)
  }
  expect_equal(spread(1), 1 / 12, tolerance = 0.05)
  expect_equal(spread(20), 1 / 126, tolerance = 0.05)
})

test_that("bad simulation arguments are named in the error", {
  cases <- list(
    list(quote(hq_simulate(0, 5, 3, 1)), "n0 must be at least 1"),
    list(quote(hq_simulate(5, 1.5, 3, 1)), "n1 must be a single whole number"),
    list(quote(hq_simulate(5, 5, -1, 1)), "p must be at least 0"),
    list(quote(hq_simulate(5, 5, 3, 0)), "alpha must be a single positive number"),
    list(quote(hq_simulate(5, 5, 3, c(1, 2))), "alpha must be a single positive number"),
    list(quote(hq_simulate(5, 5, 3, NA)), "alpha must be a single positive number"),
    list(quote(hq_simulate(5, 5, 3, 1, c(0.5, 0.2))), "theta_range must be increasing"),
    list(quote(hq_simulate(5, 5, 3, 1, c(0, 2))), "theta_range must lie within \\[0, 1\\]"),
    list(quote(hq_simulate(2^30, 2^30, 2, 1)), "\\(n0 \\+ n1\\) x p must be at most")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("draws in blocks of features are those of one call per generator", {
  # One call per generator, in the order the simulation takes them.
  one_call <- function(n0, n1, p, alpha, range) {
    theta <- runif(p, range[1], range[2])
    prob0 <- rbeta(p, alpha * theta, alpha * (1 - theta))
    prob1 <- rbeta(p, alpha * theta, alpha * (1 - theta))
    x0 <- matrix(runif(n0 * p) < rep(prob0, each = n0), n0, p)
    x1 <- matrix(runif(n1 * p) < rep(prob1, each = n1), n1, p)
    x <- rbind(x0, x1)
    storage.mode(x) <- "integer"
    list(x = x, theta = theta, prob0 = prob0, prob1 = prob1)
  }
  ns <- asNamespace("halvorquinte")
  block <- get("hq_simulate_block", ns)
  on.exit(assignInNamespace("hq_simulate_block", block, ns))
  for (size in c(block, 7L, 1L)) {
    assignInNamespace("hq_simulate_block", size, ns)
    for (k in list(c(5, 3, 40, 2), c(9, 1, 13, 0.5), c(2, 2, 1, 5))) {
      set.seed(14)
      sim <- hq_simulate(k[1], k[2], k[3], k[4], c(0.1, 0.7))
      set.seed(14)
      want <- one_call(k[1], k[2], k[3], k[4], c(0.1, 0.7))
      label <- sprintf("block %d, n0 %g n1 %g p %g", size, k[1], k[2], k[3])
      expect_identical(unname(sim$x), want$x, label = label)
      expect_identical(sim[c("theta", "prob0", "prob1")], want[-1], label = label)
    }
  }
})
