# Calls that have no sound answer are refused before any work, with an
# error naming the argument; results the engine gives are checked; the ends
# of the alpha grid are warned about only when the data moved the posterior
# there; the selection correction holds for any theta_range.

y6 <- c(0, 0, 0, 1, 1, 1)
# Feature a separates the classes perfectly; b and c do not.
x6 <- cbind(a = y6, b = c(1, 0, 1, 0, 1, 0), c = c(1, 1, 0, 1, 0, 0))
# Three cases of class 0, six of class 1: the correlation of a feature that
# separates them is 0.99999999999999978 in floating point.
y9 <- c(0, 0, 0, 1, 1, 1, 1, 1, 1)
x9 <- cbind(a = y9, b = c(1, 0, 1, 0, 1, 0, 1, 0, 0))

set.seed(51)
same <- hq_simulate(n0 = 20, n1 = 20, p = 400, alpha = Inf)
differ <- hq_simulate(n0 = 30, n1 = 30, p = 300, alpha = 3)

# Each row: a call, what it must give ("error", "warning" or "silent") and the
# message it must match.
sound_cases <- list(
  # A 3-point grid with the power transform.
  list(quote(hq_predict(x6[, "a", drop = FALSE], y6, x6[, "a", drop = FALSE], n_half = 1,
                        alpha = c(1, 10, 100))),
       "error", "n_half must be at least 2 when order is 1 or more"),
  list(quote(hq_classify(x6, y6, threshold = 0.5, n_half = 1)),
       "error", "n_half must be at least 2 when order is 1 or more"),
  list(quote(hq_predict(x6, y6, n_half = 1e6)), "error", "n_half must be at most 1e\\+05; it is 1e\\+06"),
  # Duplicated alpha points would count twice.
  list(quote(hq_predict(x6, y6, alpha = c(1, 1, 10, 100))),
       "error", "alpha must not repeat a point \\(it would count twice\\); alpha\\[1\\] = alpha\\[2\\] = 1$"),
  list(quote(hq_classify(x6, y6, threshold = 0.5, alpha = c(2, 5, 2))),
       "error", "alpha\\[1\\] = alpha\\[3\\] = 2"),
  list(quote(hq_prob_lowcor(5, 6, 0.3, alpha = c(0.5, 0.5))), "error", "alpha must not repeat a point"),
  # Alpha outside the range where the log-gamma terms are finite and accurate.
  list(quote(hq_predict(x6, y6, alpha = c(1e-300, 1e300))),
       # (Under valgrind R's parser reads 1e-300 as 9.9999999999999936e-301.)
       "error", "alpha must lie within \\[1e-08, 1e\\+08\\].*; alpha\\[1\\] is (1e-300|9\\.9+[0-9]*e-301)$"),
  list(quote(hq_predict(x6, y6, alpha = c(1, 1e8, 1.0000001e8))), "error", "alpha\\[3\\] is 100000010"),
  list(quote(hq_prob_lowcor(5, 6, 0.3, alpha = c(1, 9e-9))), "error", "alpha\\[2\\] is 9e-09"),
  # Orders beyond the finite transform.
  list(quote(hq_predict(x6, y6, order = 512)),
       "error", "order must be at most 511, where the transform stays finite"),
  list(quote(hq_classify(x6, y6, threshold = 0.5, order = 600)), "error", "order must be at most 511"),
  # At order 511 the transform is finite, but on this grid every inner point
  # of a feature has a derivative that underflows and its ends are
  # impossible: the check after the engine names the grid.
  list(quote(hq_predict(x6, y6, order = 511)),
       "error", "not finite at any point; check theta_range \\(0, 1\\), n_half 20 and order 511"),
  # More memory than the machine gives (here held to 1 MB).
  list(quote(withr_memory(1e6, hq_predict(x6, y6, n_half = 1e5, threads = 1))),
       "error", "this call needs about [0-9.]+ MB of memory but 977 kB is available; lower n_half, alpha or the number of features$"),
  # The stacks of the threads count, and the message says so.
  list(quote(withr_memory(2e7, hq_predict(x6, y6, n_half = 1e5, threads = 2))),
       "error", paste0("this call needs about [0-9.]+ MB of memory \\([0-9.]+ MB of it the stacks of 2 threads\\) ",
                       "but 19.1 MB is available; lower n_half, alpha or the number of features, or threads$")),
  # No feature, or one case per class: the posterior is the prior.
  list(quote(hq_predict(matrix(0L, 6, 0), y6)), "silent", ""),
  list(quote(hq_predict(x6[c(1, 4), ], c(0, 1), x6)), "silent", ""),
  list(quote(hq_classify(x6[c(1, 4), ], c(0, 1), threshold = 0.5)), "silent", ""),
  # No class difference: the upper end says so.
  list(quote(hq_predict(same$x, same$y)),
       "warning", paste0("of the posterior mass of alpha sits on the upper end of the grid ",
                         "\\(alpha = 1000\\): the data show no class difference up to the largest alpha")),
  list(quote(hq_predict(same$x, same$y, alpha = 10^seq(-1, 8, length.out = 40))),
       "warning", "\\(alpha = 1e\\+08\\): the data show no class difference"),
  # A grid that stops short of the data's alpha says to widen it.
  list(quote(hq_predict(differ$x, differ$y, alpha = c(0.01, 0.02, 0.05))),
       "warning", "upper end of the grid \\(alpha = 0.05\\); widen the alpha grid upwards"),
  list(quote(hq_predict(differ$x, differ$y, alpha = c(500, 1000, 2000))),
       "warning", "lower end of the grid \\(alpha = 500\\); widen the alpha grid downwards"),
  list(quote(hq_predict(differ$x, differ$y)), "silent", ""),
  # The largest correlation shown with the digits that tell it from 1.
  list(quote(hq_select(x9, y9, threshold = 1)),
       "error", "no feature reaches the absolute correlation 1 \\(the largest is 0.9999999999999998\\)"),
  # Ranges not symmetric about 1/2 in the selection correction.
  list(quote(hq_prob_lowcor(10, 12, 0.3, theta_range = c(0, 0.05))), "silent", ""),
  list(quote(hq_classify(differ$x, differ$y, threshold = 0.3, theta_range = c(0.1, 0.6))),
       "silent", "")
)

withr_memory <- function(bytes, expr) {
  old <- options(halvorquinte.memory = bytes)
  on.exit(options(old))
  expr
}

test_that("every case gives its error, its warning or a silent sound result", {
  for (case in sound_cases) {
    label <- paste(deparse(case[[1]], width.cutoff = 500L), collapse = " ")
    switch(case[[2]],
           error = expect_error(eval(case[[1]]), case[[3]], label = label),
           warning = expect_warning(eval(case[[1]]), case[[3]], label = label),
           silent = {
             res <- expect_silent(eval(case[[1]]))
             if (!is.null(res$log_post)) {
               expect_equal(sum(exp(res$log_post)), 1, tolerance = 1e-12, label = label)
               expect_true(all(is.finite(res$prob)), label = label)
             }
             if (!is.null(res$prob_low)) {
               expect_true(all(res$prob_low >= 0 & res$prob_low <= 1), label = label)
             }
           })
  }
})

test_that("refusals come before any work", {
  # A call that would take 58 GB is refused on its n_half alone.
  sizes <- matrix(rbinom(20 * 30, 1, 0.5), 20, 30)
  expect_error(hq_predict(sizes, rep(0:1, 10), n_half = 1e6), "n_half must be at most")
  # The memory estimate is made before the engine runs: with 1 kB nothing fits.
  expect_error(withr_memory(1024, hq_predict(x6, y6)), "needs about .* lower n_half, alpha")
  expect_error(withr_memory(1024, hq_classify(x6, y6, threshold = 0.5)), "needs about")
})

test_that("with the posterior at the prior the probabilities are the class weights", {
  # One case per class: every feature's likelihood is theta for a one and
  # 1 - theta for a zero in either class, whatever alpha is.
  fit <- hq_predict(x6[c(1, 4), ], c(0, 1), x6, alpha = c(0.5, 5, 50), log_prior = c(0, 1, 2))
  prior <- exp(c(0, 1, 2)) / sum(exp(c(0, 1, 2)))
  expect_equal(fit$post, prior, tolerance = 1e-12)
  fit <- hq_predict(matrix(0L, 6, 0), y6, matrix(0L, 2, 0))
  expect_equal(fit$post, rep(1 / 40, 40), tolerance = 1e-14)
  expect_equal(unname(fit$prob), c(0.5, 0.5), tolerance = 1e-14)
})

test_that("a separating feature with n_half 2 moves the probabilities, unlike a 3-point grid", {
  # (The posterior runs into the lower end of this short grid.)
  fit <- suppressWarnings(hq_predict(x6[, "a", drop = FALSE], y6, x6[, "a", drop = FALSE],
                                     n_half = 2, alpha = c(1, 10, 100)))
  expect_true(all(fit$prob[y6 == 1] > 0.6) && all(fit$prob[y6 == 0] < 0.4))
  expect_equal(sum(fit$post), 1, tolerance = 1e-12)
  # The same grid without the transform (order 0) is sound with 3 points.
  fit0 <- suppressWarnings(hq_predict(x6[, "a", drop = FALSE], y6, x6[, "a", drop = FALSE],
                                      n_half = 1, order = 0, alpha = c(1, 10, 100)))
  expect_true(all(fit0$prob[y6 == 1] > 0.5) && all(fit0$prob[y6 == 0] < 0.5))
})

test_that("the result of the engine is checked and the likely cause named", {
  check <- halvorquinte:::hq_check_engine_result
  alpha <- c(1, 10, 100)
  expect_error(check(c(-0.5, NaN, -1), 0.5, alpha, c(0, 1), 20, 1),
               "^alpha: the posterior of alpha is not finite at alpha = 10; its log-gamma terms")
  expect_error(check(c(NaN, NaN, NaN), 0.5, alpha, c(0, 1), 20, 1),
               "not finite at any point; check theta_range \\(0, 1\\), n_half 20 and order 1")
  expect_error(check(c(0, 0, 0), 0.5, alpha, c(0.1, 0.9), 5, 2),
               "not normalised \\(its weights sum to 3\\).*theta_range \\(0.1, 0.9\\), n_half 5 and order 2")
  expect_error(check(log(c(0.2, 0.3, 0.5)), c(0.5, NaN), alpha, c(0, 1), 20, 1),
               "the prediction gave numbers that are not finite")
  expect_true(check(log(c(0.2, 0.3, 0.5)), c(0.5, 1), alpha, c(0, 1), 20, 1))
  expect_true(check(c(log(0.4), -Inf, log(0.6)), numeric(0), alpha, c(0, 1), 20, 1))
})

test_that("the memory available comes from the system or the documented cap", {
  available <- halvorquinte:::hq_memory_available
  bytes <- available()
  expect_true(is.finite(bytes) && bytes > 0)
  if (!any(grepl("^MemAvailable:", tryCatch(readLines("/proc/meminfo"), error = function(e) "")))) {
    expect_identical(bytes, halvorquinte:::hq_memory_cap)
  }
  expect_identical(withr_memory(5e9, available()), 5e9)
  expect_error(withr_memory(-1, available()), "option halvorquinte.memory must be a positive number")
  expect_silent(withr_memory(1e6, halvorquinte:::hq_check_memory(1e6)))
  expect_error(withr_memory(1e6, halvorquinte:::hq_check_memory(3 * 2^30, "n_half")),
               "needs about 3.0 GB of memory but 977 kB is available; lower n_half$")
})

test_that("the limit is the smaller of the free memory and the address space left", {
  limits <- halvorquinte:::hq_memory_limits()
  expect_named(limits, c("address_space", "mapped", "thread_stack"))
  room <- halvorquinte:::hq_address_room
  expect_identical(room(c(address_space = Inf, mapped = 1e8, thread_stack = 8e6)), Inf)
  expect_identical(room(c(address_space = 3e9, mapped = 1e9, thread_stack = 8e6)), 2e9)
  expect_identical(room(c(address_space = 3e9, mapped = NA, thread_stack = NA)), 3e9)
  expect_identical(room(c(address_space = 1e9, mapped = 2e9, thread_stack = NA)), 0)
  expect_identical(withr_memory(5e9, halvorquinte:::hq_memory_available(
    c(address_space = 3e9, mapped = 1e9, thread_stack = 8e6))), 2e9)
  expect_identical(withr_memory(1e9, halvorquinte:::hq_memory_available(
    c(address_space = 3e9, mapped = 1e9, thread_stack = 8e6))), 1e9)
  skip_child_r()
  # AddressSanitizer reserves terabytes of address space for its shadow.
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")), "AddressSanitizer needs the address space")
  # A child R under `ulimit -v` (2 GB) sees that limit less what it maps,
  # and a call that would need more is refused, naming the figures.
  out <- run_under_ulimit(c("library(halvorquinte)",
                          "l <- halvorquinte:::hq_memory_limits()",
                          "cat(sprintf('%.0f', c(l[['address_space']], l[['mapped']], halvorquinte:::hq_memory_available())), '\\n')",
                          # 1e5 distinct count pairs on 2000 alpha points: a state of 8 GB.
                          "k <- 0:99999",
                          "r <- tryCatch(hq_fit_counts(k %% 1000, k %/% 1000, 1000, 1000, threads = 1,",
                          "                            alpha = 10^seq(-1, 3, length.out = 2000)),",
                          "              error = conditionMessage)",
                          "cat(r, '\\n')",
                          # 1024 threads: their stacks must not end the process under the
                          # limit; the call runs on the threads that fit, or is refused.
                          "r <- tryCatch({suppressWarnings(hq_fit(matrix(rbinom(40, 1, 0.5), 8, 5), rep(0:1, 4), threads = 1024)); 'fitted'},",
                          "              error = conditionMessage)",
                          "cat(r, '\\n')",
                          "cat('ended\\n')"), limit_kb = 2097152)
  figures <- as.double(strsplit(trimws(out[1]), " ")[[1]])
  expect_identical(figures[1], 2^31)
  # (R maps a little more between the two queries.)
  expect_lte(figures[3], 2^31 - figures[2])
  expect_gt(figures[3], 2^31 - figures[2] - 2^24)
  expect_match(out[2], "this call needs about [0-9.]+ GB of memory but 1.[0-9] GB is available; lower n_half")
  expect_match(out[3], "^fitted|stacks of 1024 threads\\) but 1.[0-9] GB is available; lower .*, or threads")
  expect_identical(out[4], "ended")
})

test_that("a small training call's bound covers the estimate from the grouping", {
  # The bound (every feature a pair of its own) stands in for the exact
  # figures only below the size where free memory is read; it must never
  # be less than they are.
  train_bytes <- halvorquinte:::hq_train_bytes
  settings <- list(alpha = c(0.5, 2, 8), n_half = 10, threads = 2)
  set.seed(64)
  for (case in list(list(n0 = 10, n1 = 12, p = 300, missing = FALSE),
                    list(n0 = 10, n1 = 12, p = 300, missing = TRUE),
                    list(n0 = 400, n1 = 300, p = 50, missing = TRUE),
                    list(n0 = 3, n1 = 2, p = 1, missing = FALSE))) {
    count0 <- sample(0:case$n0, case$p, TRUE)
    count1 <- sample(0:case$n1, case$p, TRUE)
    s0 <- s1 <- NULL
    if (case$missing) {
      s0 <- pmax(count0, case$n0 - sample(0:3, case$p, TRUE))
      s1 <- pmax(count1, case$n1 - sample(0:3, case$p, TRUE))
    }
    bound <- train_bytes(case$n0, case$n1, count0, count1, settings, s0, s1)
    exact <- withr_memory(1e12, train_bytes(case$n0, case$n1, count0, count1, settings, s0, s1))
    expect_lt(bound, halvorquinte:::hq_memory_floor)
    expect_gte(bound, exact, label = paste(unlist(case), collapse = " "))
  }
})

test_that("a thread's stack is OMP_STACKSIZE, else the system's default", {
  stack <- halvorquinte:::hq_thread_stack
  limits <- c(address_space = Inf, mapped = 0, thread_stack = 2^23)
  old <- Sys.getenv("OMP_STACKSIZE", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("OMP_STACKSIZE") else Sys.setenv(OMP_STACKSIZE = old))
  for (case in list(c("", 2^23), c("512", 2^19), c("3M", 3 * 2^20), c("1 g", 2^30),
                    c("4096B", 4096), c("16k", 2^14), c("lots", 2^23))) {
    Sys.setenv(OMP_STACKSIZE = case[1])
    expect_identical(stack(limits), as.double(case[2]), label = case[1])
  }
  Sys.setenv(OMP_STACKSIZE = "1G")
  # The threads that run, at most the cores, count.
  running <- halvorquinte:::hq_engine_threads(1024)
  expect_identical(halvorquinte:::hq_stack_bytes(1024, limits), (running - 1) * 2^30)
  expect_identical(halvorquinte:::hq_stack_bytes(1, limits), 0)
  skip_if(running < 2, "one core")
  expect_error(withr_memory(2^29, halvorquinte:::hq_check_memory(1e6, "n_half", threads = 2)),
               "needs about 1.0 GB of memory \\(1.0 GB of it the stacks of 2 threads\\) but 512.0 MB is available; lower n_half, or threads$")
})

test_that("scoring is budgeted from the engine's scratch and the copies R makes", {
  skip_if_not_installed("Matrix")
  set.seed(63)
  sim <- hq_simulate(n0 = 10, n1 = 10, p = 50, alpha = 3)
  fit <- hq_fit(sim$x, sim$y)
  bytes <- halvorquinte:::hq_predict_bytes
  score <- halvorquinte:::hq_score_bytes
  scratch <- function(n, sparse = FALSE) score(40, 50, n, sparse, 2)
  # 5e7 empty sparse rows: the engine's three results and predict's two
  # columns, 56 bytes a case (2.6 GB; the call peaks at 2.8 GB of resident
  # memory), not 8 (2 n_alpha + 4) = 672.
  empty <- Matrix::sparseMatrix(i = integer(0), j = integer(0), x = double(0),
                                dims = c(5e7, 50), dimnames = list(NULL, colnames(sim$x)))
  expect_identical(bytes(fit, empty, 2), scratch(5e7, TRUE) + 32 * 5e7)
  expect_lt(bytes(fit, empty, 2), 56.1 * 5e7)
  # A dense matrix in the fit's order is read where it is; its columns in
  # another order are copied, as is a data frame (twice) and a dense Matrix.
  expect_identical(bytes(fit, sim$x, 2), scratch(20) + 32 * 20)
  expect_identical(bytes(fit, sim$x[, 50:1], 2), scratch(20) + 32 * 20 + 4 * 20 * 50)
  expect_identical(bytes(fit, as.data.frame(sim$x), 2), scratch(20) + 32 * 20 + 16 * 20 * 50)
  # A selection scores a copy of the kept columns.
  sel <- hq_fit(sim$x, sim$y, n_select = 5)
  n_kept <- length(sel$kept)
  expect_identical(bytes(sel, sim$x * 1, 2),
                   score(40, n_kept, 20, FALSE, 2) + 32 * 20 + 8 * 20 * n_kept)
  expect_error(withr_memory(1e4, predict(fit, sim$x, threads = 1)),
               "lower the number of cases scored at once$")
})

test_that("distinct count pairs and the largest group sharing a pooled count", {
  pairs <- halvorquinte:::hq_count_pairs
  # Pairs (0,1), (1,0), (0,1), (2,2), (3,1), (1,3), (0,4): pooled counts 1, 1, 4, 4, 4, 4.
  expect_identical(pairs(c(0L, 1L, 0L, 2L, 3L, 1L, 0L), c(1L, 0L, 1L, 2L, 1L, 3L, 4L)),
                   c(n_pair = 6, max_group_pairs = 4))
  expect_identical(pairs(integer(0), integer(0)), c(n_pair = 0, max_group_pairs = 0))
  # Counts near 2^30, whose pair numbers e (max count0 + 1) + count0 would
  # not be exact in a double.
  big <- 2^30
  expect_identical(pairs(c(big, 5L, big, big - 1L), c(big, 1L, big, big + 1L)),
                   c(n_pair = 3, max_group_pairs = 2))
})

test_that("the probability of low correlation is that of the classes exchanged on average", {
  tail <- halvorquinte:::hq_prob_tail
  alpha <- c(0.3, 2, 30)
  for (k in list(c(10L, 12L), c(9L, 4L), c(7L, 7L))) {
    for (range in list(c(0, 0.05), c(0.1, 0.6), c(0, 1))) {
      pl <- hq_prob_lowcor(k[1], k[2], 0.3, alpha = alpha, theta_range = range, n_half = 10)
      upper <- tail(k[1], k[2], pl$first_count1, pl$bounds, alpha, range, 10L)
      lower <- tail(k[2], k[1], pl$first_count0, pl$bounds0, alpha, range, 10L)
      expect_identical(pl$prob_low, (upper + lower) / 2)
      if (k[1] == k[2]) {
        # Equal classes: exchanging them changes nothing, to the bit.
        expect_identical(pl$bounds0, pl$bounds)
        expect_identical(pl$prob_low, upper)
      }
    }
  }
})

test_that("on symmetric ranges the value is the one-tail value to rounding", {
  # The one-tail value is 1 - 2 P(upper tail) from the classes as given; the
  # exchanged classes form their tail from other tables of beta-binomial
  # probabilities, so the two agree to rounding only (a few 1e-14 here), and
  # to the bit when the classes have the same size.
  tail <- halvorquinte:::hq_prob_tail
  alpha <- 10^seq(-1, 3, length.out = 40)
  for (k in list(c(10L, 12L, 0.3), c(9L, 4L, 0.45), c(100L, 37L, 0.1), c(15L, 15L, 0.2))) {
    for (range in list(c(0, 1), c(0.1, 0.9), c(0.05, 0.95))) {
      pl <- hq_prob_lowcor(k[1], k[2], k[3], alpha = alpha, theta_range = range)
      one_tail <- tail(k[1], k[2], pl$first_count1, pl$bounds, alpha, range, 20L)
      if (k[1] == k[2]) {
        expect_identical(pl$prob_low, one_tail)
      } else {
        expect_lt(max(abs(pl$prob_low - one_tail)), 1e-13)
      }
    }
  }
})

# P(|cor| < threshold) by brute force: every pair of counts, its phi
# correlation compared with the threshold in exact integer arithmetic,
#   cor^2 = (n c1 - n1 e)^2 / (e (n - e) n0 n1),  e = c0 + c1,
# and the beta-binomial probabilities of both counts; averaged over theta
# uniform on the range, by integrate() or by Simpson's rule on the grid
# j h + lo of the library.
brute_low_theta <- function(n0, n1, threshold, al, th) {
  if (th == 0 || th == 1) return(1)
  n <- n0 + n1
  c0 <- rep(0:n0, times = n1 + 1)
  c1 <- rep(0:n1, each = n0 + 1)
  e <- c0 + c1
  num2 <- (n * c1 - n1 * e)^2
  den2 <- e * (n - e) * n0 * n1
  low <- den2 == 0 | num2 < threshold^2 * den2
  a <- al * th
  b <- al - a
  betabin <- function(k, size) exp(lchoose(size, k) + lbeta(k + a, size - k + b) - lbeta(a, b))
  sum((betabin(c0, n0) * betabin(c1, n1))[low])
}

brute_simpson <- function(n0, n1, threshold, al, range, n_half) {
  m <- 2 * n_half
  h <- (range[2] - range[1]) / m
  w <- c(1, rep(c(4, 2), n_half - 1), 4, 1)
  f <- vapply((0:m) * h + range[1], function(th) brute_low_theta(n0, n1, threshold, al, th),
              double(1))
  sum(w * f) * h / 3 / (range[2] - range[1])
}

brute_integral <- function(n0, n1, threshold, al, range) {
  f <- function(th) vapply(th, function(t) brute_low_theta(n0, n1, threshold, al, t), double(1))
  stats::integrate(f, range[1], range[2], rel.tol = 1e-10)$value / (range[2] - range[1])
}

test_that("the probability of low correlation matches a brute-force sum on any range", {
  alpha <- c(0.2, 1, 5, 40)
  cases <- list(list(n0 = 7L, n1 = 4L, thr = 0.35, range = c(0, 0.05)),
                list(n0 = 5L, n1 = 9L, thr = 0.3, range = c(0.1, 0.6)),
                list(n0 = 10L, n1 = 12L, thr = 0.3, range = c(0.3, 1)),
                list(n0 = 6L, n1 = 6L, thr = 0.5, range = c(0, 0.2)),
                list(n0 = 12L, n1 = 3L, thr = 0.4, range = c(0, 1)))
  for (k in cases) {
    label <- sprintf("n0 %d n1 %d threshold %g range (%g, %g)", k$n0, k$n1, k$thr,
                     k$range[1], k$range[2])
    # The same Simpson grid: equal to rounding.
    pl <- hq_prob_lowcor(k$n0, k$n1, k$thr, alpha = alpha, theta_range = k$range, n_half = 8)
    want <- vapply(alpha, function(al) brute_simpson(k$n0, k$n1, k$thr, al, k$range, 8),
                   double(1))
    expect_equal(pl$prob_low, want, tolerance = 1e-12, label = label)
    # The integral itself, with a fine grid.
    pl <- hq_prob_lowcor(k$n0, k$n1, k$thr, alpha = alpha, theta_range = k$range, n_half = 400)
    want <- vapply(alpha, function(al) brute_integral(k$n0, k$n1, k$thr, al, k$range),
                   double(1))
    expect_equal(pl$prob_low, want, tolerance = 1e-8, label = label)
  }
})

test_that("a threshold equal to a negative correlation sorts its counts as the selection does", {
  # n_select sets the threshold to a feature's absolute correlation; a
  # feature with that correlation, negative, is kept, and its pair of counts
  # must count as reaching the threshold in the lower tail.
  correlation <- halvorquinte:::hq_correlation
  for (n in list(c(7L, 9L), c(12L, 5L), c(4L, 11L))) {
    n0 <- n[1]
    n1 <- n[2]
    cors <- outer(0:n0, 0:n1, function(c0, c1) correlation(c0, c1, n0, n1))
    for (thr in unique(-cors[cors < 0])) {
      lb <- halvorquinte:::hq_lower_bounds(n0, n1, thr)
      reach <- -cors >= thr
      first <- which(reach[, 1])[1] - 1L
      expect_identical(lb$first_count1, first)
      want <- vapply(first:n0, function(c0) max(which(reach[c0 + 1L, ])) - 1L, integer(1))
      expect_identical(lb$bounds, want, label = sprintf("n0 %d n1 %d threshold %.17g", n0, n1, thr))
    }
  }
})

test_that("the marginal correction on an asymmetric range is that of hq_prob_lowcor", {
  fit <- hq_classify(differ$x, differ$y, threshold = 0.3, correction = "marginal",
                     theta_range = c(0.1, 0.6))
  pl <- hq_prob_lowcor(30, 30, fit$threshold, theta_range = c(0.1, 0.6))
  expect_identical(fit$prob_low, pl$prob_low)
  expect_identical(fit$log_prior_corrected, fit$n_left_out * log(pl$prob_low))
})

test_that("a note is given when the data's frequencies of ones fill little of theta_range", {
  note <- halvorquinte:::hq_range_note
  set.seed(52)
  sparse <- matrix(rbinom(200 * 300, 1, 0.01), 200, 300)
  y <- rep(0:1, 100)
  fit <- hq_predict(sparse, y)
  expect_match(fit$range_note,
               "^note: the features' frequencies of ones all lie in \\[0, 0.0[0-9]+\\], [0-9]+% of theta_range \\(0, 1\\); a range such as c\\(0, 0.0[0-9]+\\) may fit better \\(compare the fits with logLik\\)$")
  expect_output(print(fit), "a range such as c\\(0, ")
  # A range that covers them gives no note.
  suggested <- as.numeric(sub(".*c\\(0, ([0-9.]+)\\).*", "\\1", fit$range_note))
  expect_gte(suggested, max(colSums(sparse)) / 200)
  expect_null(hq_predict(sparse, y, theta_range = c(0, suggested))$range_note)
  # Frequencies near 1 suggest the top of the range.
  expect_match(note(100L - colSums(sparse[y == 0, ]), 100L - colSums(sparse[y == 1, ]),
                    100L, 100L, c(0, 1)), "a range such as c\\(0.9[0-9]*, 1\\)")
  # Data spread over the range, or too few features, give none.
  expect_null(note(c(1L, 5L, 9L, 3L, 0L, 7L, 2L, 8L, 4L, 6L), rep(5L, 10), 10L, 10L, c(0, 1)))
  expect_null(note(c(0L, 1L), c(0L, 0L), 100L, 100L, c(0, 1)))
  expect_null(differ_note <- hq_predict(differ$x, differ$y)$range_note)
})

# ---- Damaged fitted objects --------------------------------------------------

# Each row: a change to a fit, made by hand or by another version. Every
# method that reads the fit must refuse the result, rather than give numbers
# computed from a state that does not belong to the object: a reordered
# `kept`, for one, scores each feature with another feature's theta sums.
broken_fits <- list(
  engine = function(f) { f$state$engine <- 4L; f },
  no_state = function(f) { f$state <- NULL; f },
  pair_of_range = function(f) { f$state$pair_of[3] <- 100000L; f },
  pair_of_type = function(f) { f$state$pair_of <- as.double(f$state$pair_of); f },
  pair_of_length = function(f) { f$state$pair_of <- f$state$pair_of[-1]; f },
  pair_of_other_pairs = function(f) { f$state$pair_of <- rev(f$state$pair_of); f },
  test_sums = function(f) { f$state$test_sums <- f$state$test_sums[-1]; f },
  joint_start = function(f) { f$state$joint_start <- f$state$joint_start[1:3]; f },
  alpha = function(f) { f$alpha <- f$alpha[-1]; f },
  n0 = function(f) { f$state$n0 <- -1L; f },
  n1_of_object = function(f) { f$n1 <- f$n1 + 1L; f },
  kept_shifted = function(f) { f$kept <- f$kept + 1L; f },
  kept_reversed = function(f) { f$kept <- rev(f$kept); f },
  kept_repeated = function(f) { f$kept[2] <- 1L; f },
  kept_fraction = function(f) { f$kept[1] <- 2.5; f },
  kept_na = function(f) { f$kept[1] <- NA; f },
  kept_other_features = function(f) { f$kept <- rev(seq_len(f$n_feature))[seq_along(f$kept)]; f },
  counts_exchanged = function(f) {
    k <- f$kept[match(range(f$state$pair_of), f$state$pair_of)]
    f$count0[k] <- f$count0[rev(k)]
    f$count1[k] <- f$count1[rev(k)]
    f
  },
  count1_range = function(f) { f$count1[1] <- f$n1 + 1L; f },
  log_norm = function(f) { f$state$log_norm <- NaN; f },
  log_step = function(f) { f$state$log_step <- NULL; f },
  log_post = function(f) { f$log_post <- rev(f$log_post); f },
  post = function(f) { f$post[2] <- NA; f },
  log_prior = function(f) { f$log_prior <- rep(-Inf, length(f$alpha)); f },
  theta_range = function(f) { f$theta_range <- c(0.5, 0.2); f },
  levels = function(f) { f$levels <- "a"; f },
  # Values changed, shapes kept: the digest written at fit time tells them.
  base_values = function(f) { f$state$base <- f$state$base + 1; f },
  one_diff_negated = function(f) { f$state$one_diff <- -f$state$one_diff; f },
  na_diff_reversed = function(f) { f$state$na_diff <- rev(f$state$na_diff); f },
  test_sums_value = function(f) { f$state$test_sums[1] <- f$state$test_sums[1] / 2; f },
  names_reversed = function(f) { f$feature_names <- rev(f$feature_names); f },
  names_renamed = function(f) { f$feature_names[1] <- "another"; f },
  alpha_values = function(f) { f$alpha <- 2 * f$alpha; f },
  count0_changed = function(f) {
    i <- f$kept[1]
    f$count0[i] <- if (f$count0[i] > 0L) f$count0[i] - 1L else 1L
    f
  },
  digest_other = function(f) { f$digest <- "0123456789abcdef"; f },
  digest_type = function(f) { f$digest <- 1; f }
)

test_that("every method refuses a fit whose parts do not agree", {
  set.seed(61)
  sim <- hq_simulate(n0 = 15, n1 = 15, p = 40, alpha = 3)
  fits <- list(all = hq_fit(sim$x, sim$y),
               selected = hq_fit(sim$x, sim$y, n_select = 12))
  methods <- list(predict = function(f) predict(f, sim$x), print = function(f) print(f),
                  summary = summary, coef = coef, logLik = logLik, nobs = nobs,
                  plot = function(f) {
                    pdf(NULL)
                    on.exit(dev.off())
                    plot(f)
                  })
  for (fit in names(fits)) {
    for (name in names(broken_fits)) {
      bad <- broken_fits[[name]](fits[[fit]])
      for (m in names(methods)) {
        expect_error(capture.output(methods[[m]](bad)),
                     "object does not hold a model fitted by this version of halvorquinte",
                     label = paste(fit, name, m))
      }
    }
    # The intact fits pass, and a reordering of kept features with equal
    # counts changes nothing the state holds.
    expect_silent(capture.output(for (m in methods) m(fits[[fit]])))
  }
  # The selection's own record.
  bad <- fits$selected
  bad$selection$n_left_out <- 3L
  expect_error(logLik(bad), "\\(selection\\)")
  expect_error(nobs(structure(unclass(fits$all)[1:3], class = "hq_fit")),
               "object does not hold a model")
})

test_that("the digest passes what a user may do to a fit and names what it refuses", {
  set.seed(62)
  sim <- hq_simulate(n0 = 12, n1 = 12, p = 30, alpha = 3)
  x <- sim$x
  x[c(3, 50, 200)] <- NA
  colnames(x)[1:2] <- c("caf\u00e9", "na\u00efve")
  fit <- hq_fit(x, sim$y, n_select = 20)
  new <- x[1:6, ]
  want <- predict(fit, new, type = "link")
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(fit, file)
  latin1 <- fit
  latin1$feature_names <- iconv(fit$feature_names, "UTF-8", "latin1")
  expect_identical(Encoding(latin1$feature_names[1]), "latin1")
  # A fit saved before fits carried a digest is checked by its pair numbers.
  older <- fit
  older$digest <- NULL
  passing <- list(read_back = readRDS(file), latin1 = latin1, older = older,
                  kept_double = `[[<-`(fit, "kept", as.double(fit$kept)),
                  other_call = `[[<-`(fit, "call", quote(hq_fit(a, b))))
  for (name in names(passing)) {
    expect_identical(predict(passing[[name]], new, type = "link"), want, label = name)
  }
  k <- older$kept[match(range(older$state$pair_of), older$state$pair_of)]
  older$count0[k] <- older$count0[rev(k)]
  older$count1[k] <- older$count1[rev(k)]
  older$n0_feature[k] <- older$n0_feature[rev(k)]
  older$n1_feature[k] <- older$n1_feature[rev(k)]
  expect_error(predict(older, new), "kept and state\\$pair_of do not hold the same count pairs")
  bad <- fit
  bad$state$one_diff <- -bad$state$one_diff
  expect_error(predict(bad, new),
               "\\(it was changed after fitting: its state, features or settings differ")
})

# ---- Damaged cross-validations ----------------------------------------------

# Each row: a change to a cross-validation. Its methods must refuse it with
# a message that names the part, rather than fail in base R or print a table
# whose rows and choices belong to different settings.
broken_cvs <- list(
  not_list = function(cv) structure(1, class = "hq_cv"),
  what = function(cv) { cv$what <- "lambda"; cv },
  table_column = function(cv) { cv$table$auc <- NULL; cv },
  table_type = function(cv) { cv$table$n_kept <- format(cv$table$n_kept); cv },
  table_empty = function(cv) { cv$table <- cv$table[0, ]; cv },
  ranges = function(cv) { cv$ranges <- list(c(0.5, 0.2)); cv },
  ranges_upper = function(cv) { cv$ranges[[1]] <- c(0, 0.5); cv },
  best_row = function(cv) { cv$best_row <- 99L; cv },
  best_row_fraction = function(cv) { cv$best_1se_row <- 1.5; cv },
  best = function(cv) { cv$best <- cv$best + 1; cv },
  correction = function(cv) { cv$correction <- "bogus"; cv },
  theta_range = function(cv) { cv$theta_range <- c(0, 0.5); cv },
  y = function(cv) { cv$y <- as.character(cv$y); cv },
  levels = function(cv) { cv$levels <- rev(cv$levels); cv },
  folds = function(cv) { cv$folds <- cv$folds[-1]; cv },
  n_fold = function(cv) { cv$n_fold <- 5L; cv },
  prob = function(cv) { cv$prob <- cv$prob[, -1, drop = FALSE]; cv },
  link = function(cv) { cv$link <- NULL; cv },
  n_kept = function(cv) { cv$n_kept <- t(cv$n_kept); cv },
  calibration = function(cv) { cv$calibration$scale <- NaN; cv },
  calibration_other = function(cv) { cv$calibration$scale <- 2 * cv$calibration$scale; cv },
  fit_state = function(cv) { cv$fit$state$engine <- 9L; cv },
  fit_1se_kept = function(cv) { cv$fit_1se$kept <- rev(cv$fit_1se$kept); cv },
  fit_class = function(cv) { cv$fit <- unclass(cv$fit); cv },
  fit_levels = function(cv) { cv$fit_1se$levels <- c("a", "b"); cv },
  note = function(cv) { cv$note <- 1:2; cv },
  calibrate = function(cv) { cv$calibrate <- "isotonic"; cv },
  averaged_rows = function(cv) { cv$averaged$rows <- rev(cv$averaged$rows); cv },
  averaged_fits = function(cv) { cv$averaged$fits <- cv$averaged$fits[-1]; cv }
)

test_that("every method refuses a cross-validation whose parts do not agree", {
  set.seed(63)
  sim <- hq_simulate(n0 = 12, n1 = 12, p = 30, alpha = 3)
  cv <- hq_cv(sim$x, sim$y, threshold = c(0.2, 0.3), folds = 3,
              alpha = 10^seq(-1, 3, length.out = 10), threads = 1)
  methods <- list(print = function(o) print(o), summary = summary, coef = coef,
                  predict = function(o) predict(o, sim$x[1:2, ]),
                  plot = function(o) plot(o),
                  calibration = function(o) plot(o, type = "calibration", n_bin = 3))
  pdf(NULL)
  on.exit(dev.off())
  for (name in names(broken_cvs)) {
    bad <- broken_cvs[[name]](cv)
    for (m in names(methods)) {
      expect_error(capture.output(methods[[m]](bad)),
                   "^object does not hold a cross-validation made by this version of halvorquinte \\(.+\\); run hq_cv again$",
                   label = paste(name, m))
    }
  }
  expect_silent(capture.output(for (m in methods) m(cv)))
  # The fault is named: a refit's own, as the check of fits words it.
  expect_error(print(broken_cvs$fit_state(cv)), "(fit: the state's format is not 1, 2 or 3)",
               fixed = TRUE)
  expect_error(coef(broken_cvs$best_row(cv)), "(best_row or best_1se_row is not a row of the table)",
               fixed = TRUE)
})

test_that("the engine's pair numbers are the ranks of (pooled count, count0)", {
  numbers <- halvorquinte:::hq_pair_numbers
  expect_identical(numbers(c(0L, 1L, 0L, 2L, 3L, 1L, 0L), c(1L, 0L, 1L, 2L, 1L, 3L, 4L)),
                   c(0L, 1L, 0L, 4L, 5L, 3L, 2L))
  expect_identical(numbers(integer(0), integer(0)), integer(0))
  set.seed(62)
  sim <- hq_simulate(n0 = 9, n1 = 7, p = 300, alpha = 1)
  fit <- hq_fit(sim$x, sim$y)
  expect_identical(numbers(fit$count0, fit$count1), fit$state$pair_of)
})

test_that("hq_cv names a bad value of x by its row in x, before any fold runs", {
  set.seed(64)
  sim <- hq_simulate(n0 = 12, n1 = 12, p = 10, alpha = 3)
  na <- replace(sim$x, cbind(8, 3), NA)
  two <- replace(sim$x, cbind(8, 3), 2L)
  cases <- list(
    list(na, "^x has NA in column 3 \\('f3'\\) \\(row 8\\)$"),
    list(two, "^x must hold only 0 and 1; column 3 \\('f3'\\) holds 2 \\(row 8\\)$"),
    list(as.data.frame(two), "^x must hold only 0 and 1; column 3 \\('f3'\\) holds 2 \\(row 8\\)$"),
    list(as.data.frame(na), "^x has NA in column 3 \\('f3'\\) \\(row 8\\)$"))
  if (requireNamespace("Matrix", quietly = TRUE)) {
    cases <- c(cases, list(list(Matrix::Matrix(two, sparse = TRUE),
                                "^x must hold only 0 and 1; column 3 \\('f3'\\) holds 2 \\(row 8\\)$"),
                           list(Matrix::Matrix(na, sparse = TRUE),
                                "^x has NA in column 3 \\('f3'\\) \\(row 8\\)$")))
  }
  # No fold may run: each would meet the value in its own share of the cases.
  suppressMessages(trace("hq_cv_fold_counts", where = asNamespace("halvorquinte"),
                         tracer = quote(stop("a fold ran")), print = FALSE))
  on.exit(suppressMessages(untrace("hq_cv_fold_counts", where = asNamespace("halvorquinte"))))
  for (case in cases) {
    expect_error(hq_cv(case[[1]], sim$y, threshold = c(0.2, 0.3), folds = 4, missing = "fail"),
                 case[[2]],
                 label = class(case[[1]])[1])
  }
})

test_that("a fit at 5e8 cases per class is normalised to the rounding of its size", {
  # The log posterior is normalised by subtracting its log-sum-exp, about
  # -1.2e9 here; the weights then sum to one within a few units in the last
  # place of that, 2.6e-7, not within 1e-8.
  n <- 5e8
  fit <- hq_fit_counts(c(n / 5, 2 * n / 5, 3), c(2 * n / 5, n / 5, 5), n, n, threads = 1)
  expect_lt(fit$state$log_norm, -1e9)
  expect_equal(sum(fit$post), 1, tolerance = 1e-6)
  prob <- predict(fit, rbind(c(1, 0, 0), c(0, 1, 1)))
  expect_true(all(is.finite(prob)))
  # The first feature is twice as frequent in class 1, the second in class 0.
  expect_gt(prob[1, 2], 0.5)
  expect_lt(prob[2, 2], 0.5)
  expect_true(is.finite(logLik(fit)))
  check <- halvorquinte:::hq_check_engine_result
  alpha <- c(1, 10, 100)
  near <- log(c(0.2, 0.3, 0.5 + 1e-7))
  expect_true(check(near, NULL, alpha, c(0, 1), 20, 1, log_norm = -1.2e9))
  expect_error(check(near, NULL, alpha, c(0, 1), 20, 1), "not normalised")
  # Beyond the rounding the message names the theta grid.
  expect_error(check(log(c(0.2, 0.3, 0.6)), NULL, alpha, c(0, 1), 20, 1, log_norm = -1.2e9),
               "not normalised \\(its weights sum to 1.1\\)")
})
