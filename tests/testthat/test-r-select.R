# hq_select and hq_prob_lowcor: the correlation, its agreement to the bit
# with the library's selection boundaries, the features kept, and the
# probability of low correlation against a brute-force enumeration.

correlation <- halvorquinte:::hq_correlation
first_count1 <- halvorquinte:::hq_first_count1

select_bd <- function(n0, n1, threshold, first) {
  .C("select_bd", as.integer(n0), as.integer(n1), as.double(threshold),
     as.integer(first), bounds = integer(n1 - first + 1L), PACKAGE = "halvorquinte")$bounds
}

test_that("the correlation is the phi coefficient of feature and class, 0 when constant", {
  set.seed(31)
  s <- hq_simulate(n0 = 13, n1 = 9, p = 60, alpha = 1)
  s$x[, 1] <- 0L
  s$x[, 2] <- 1L
  sel <- hq_select(s$x, s$y, threshold = 0.2)
  varying <- apply(s$x, 2, stats::var) > 0
  expect_equal(unname(sel$correlation[varying]),
               as.vector(stats::cor(s$x[, varying], s$y)), tolerance = 1e-12)
  expect_identical(unname(sel$correlation[1:2]), c(0, 0))
  expect_identical(names(sel$correlation), colnames(s$x))
  expect_identical(sel$kept, which(abs(sel$correlation) >= 0.2))
  expect_identical(correlation(0L, 9L, 13L, 9L) > 0.999, TRUE)
  expect_equal(correlation(13L, 0L, 13L, 9L), -1, tolerance = 1e-14)
})

test_that("the R correlation selects exactly the counts inside the library's boundaries", {
  # Each threshold is one of the correlations themselves, so that a value
  # computed one rounding step apart in R and in the library would move a
  # boundary by one.
  for (n in list(c(7L, 9L), c(8L, 8L), c(12L, 5L))) {
    n0 <- n[1]
    n1 <- n[2]
    cors <- outer(0:n0, 0:n1, function(c0, c1) correlation(c0, c1, n0, n1))
    thresholds <- unique(cors[cors > 0])
    for (thr in thresholds) {
      first <- first_count1(n0, n1, thr)
      expect_identical(first, which(cors[1, ] >= thr)[1] - 1L)
      bounds <- select_bd(n0, n1, thr, first)
      want <- vapply(first:n1, function(c1) {
        reach <- which(cors[2:n0, c1 + 1L] >= thr)
        if (length(reach) == 0L) 0L else max(reach)
      }, integer(1))
      expect_identical(bounds, want, label = sprintf("n0 %d n1 %d threshold %.17g", n0, n1, thr))
    }
  }
})

test_that("n_select keeps the strongest features, ties with the last included", {
  x <- cbind(a = c(1, 1, 1, 0, 0, 0), b = c(1, 1, 0, 0, 0, 0),
             c = c(0, 0, 0, 1, 1, 0), d = c(1, 0, 1, 0, 1, 0), e = c(0, 0, 0, 1, 1, 1))
  y <- c(1, 1, 1, 0, 0, 0)
  sel <- hq_select(x, y, n_select = 1)
  expect_identical(sel$kept, c(a = 1L, e = 5L))
  expect_identical(sel$threshold, abs(sel$correlation[["a"]]))
  sel <- hq_select(x, y, n_select = 3)
  expect_identical(names(sel$kept), c("a", "b", "c", "e"))
  expect_identical(hq_select(x, y, threshold = sel$threshold)$kept, sel$kept)
})

# P(|cor| < threshold) at one (alpha, theta) by summing the beta-binomial
# probabilities of every pair of counts, averaged over theta by Simpson's rule
# on the grid j h + lo.
brute_prob_low <- function(n0, n1, threshold, alpha, theta_range, n_half) {
  cors <- outer(0:n0, 0:n1, function(c0, c1) correlation(c0, c1, n0, n1))
  low <- abs(cors) < threshold
  betabin <- function(n, a, b) exp(lchoose(n, 0:n) + lbeta(0:n + a, n - 0:n + b) - lbeta(a, b))
  m <- 2 * n_half
  h <- (theta_range[2] - theta_range[1]) / m
  w <- c(1, rep(c(4, 2), n_half - 1), 4, 1)
  vapply(alpha, function(al) {
    f <- vapply((0:m) * h + theta_range[1], function(th) {
      if (th == 0 || th == 1) return(1)
      a <- al * th
      b <- al - a
      sum(outer(betabin(n0, a, b), betabin(n1, a, b))[low])
    }, double(1))
    sum(w * f) * h / 3 / (theta_range[2] - theta_range[1])
  }, double(1))
}

test_that("the probability of low correlation is that of |correlation| below the threshold", {
  pl <- hq_prob_lowcor(10, 12, 0.3, alpha = c(0.5, 2, 20), n_half = 50)
  expect_identical(pl$first_count1, 3L)
  expect_identical(pl$bounds, c(0L, 0L, 1L, 2L, 2L, 3L, 4L, 5L, 6L, 8L))
  expect_identical(round(pl$prob_low, 3), c(0.553, 0.568, 0.784))
  cases <- list(list(n0 = 10L, n1 = 12L, thr = 0.3, range = c(0, 1), n_half = 50),
                list(n0 = 9L, n1 = 4L, thr = 0.45, range = c(0.1, 0.9), n_half = 6),
                list(n0 = 15L, n1 = 15L, thr = 0.2, range = c(0, 1), n_half = 20))
  alpha <- c(0.2, 1, 5, 40, 300)
  for (k in cases) {
    pl <- hq_prob_lowcor(k$n0, k$n1, k$thr, alpha = alpha, theta_range = k$range,
                         n_half = k$n_half)
    expect_equal(pl$prob_low, brute_prob_low(k$n0, k$n1, k$thr, alpha, k$range, k$n_half),
                 tolerance = 1e-10, label = paste("n0", k$n0, "n1", k$n1, "threshold", k$thr))
  }
})

test_that("a threshold no counts can reach leaves every feature out with probability 1", {
  pl <- hq_prob_lowcor(6, 7, 1.5, alpha = c(1, 10))
  expect_identical(pl$prob_low, c(1, 1))
  expect_identical(pl$bounds, integer(0))
  expect_identical(pl$first_count1, NA_integer_)
})

test_that("a sparse matrix is counted from its entries, never made dense", {
  skip_if_not_installed("Matrix")
  # 1e5 x 1e5: its dense form would take 40 GB.  Feature 1 has ones in 400
  # class-1 cases; 2000 ones are scattered over the other features.
  n <- 1e5
  set.seed(32)
  rows <- c(50000 + 1:400, sample(n, 2000))
  cols <- c(rep(1L, 400), sample(2:n, 2000, replace = TRUE))
  x <- Matrix::sparseMatrix(i = rows, j = cols, x = 1, dims = c(n, n))
  y <- rep(0:1, each = n / 2)
  sel <- hq_select(x, y, threshold = 0.05)
  expect_identical(unname(sel$kept), 1L)
  expect_identical(sel$count1[1], 400L)
  expect_identical(sel$count0[1], 0L)
  scattered <- tabulate(cols[-(1:400)][rows[-(1:400)] <= n / 2], nbins = n)
  expect_identical(sel$count0, scattered)
  expect_identical(sel$correlation[[1]], correlation(0L, 400L, 50000L, 50000L))
})

test_that("the first counts that reach the threshold are those of a scan of every count", {
  # The scan over all n + 1 counts, as the counts' order defines the first.
  scan_upper <- function(n0, n1, thr) {
    reach <- which(correlation(0L, 0:n1, n0, n1) >= thr)
    if (length(reach) == 0L) NA_integer_ else reach[1L] - 1L
  }
  scan_lower <- function(n0, n1, thr) {
    reach <- which(-correlation(0:n0, 0L, n0, n1) >= thr)
    if (length(reach) == 0L) NA_integer_ else reach[1L] - 1L
  }
  lower_first <- function(n0, n1, thr) {
    halvorquinte:::hq_lower_bounds(n0, n1, thr)$first_count1
  }
  set.seed(34)
  # Thresholds equal to a correlation (as n_select sets them), between two,
  # past the largest and at or below 0, on small and large, equal and
  # unequal classes.
  sizes <- list(c(1L, 1L), c(1L, 40L), c(40L, 1L), c(13L, 13L), c(25000L, 3L),
                c(3L, 25000L), c(12347L, 65432L))
  for (n in sizes) {
    n0 <- n[1]
    n1 <- n[2]
    c1 <- sample(0:n1, 3, replace = TRUE)
    c0 <- sample(0:n0, 3, replace = TRUE)
    thresholds <- c(correlation(0L, c1, n0, n1), -correlation(c0, 0L, n0, n1),
                    correlation(0L, c1, n0, n1) * (1 + 1e-15), 1.5, 0, -0.1)
    for (thr in thresholds) {
      label <- sprintf("n0 %d n1 %d threshold %.17g", n0, n1, thr)
      expect_identical(first_count1(n0, n1, thr), scan_upper(n0, n1, thr), label = label)
      expect_identical(lower_first(n0, n1, thr), scan_lower(n0, n1, thr), label = label)
    }
  }
})

test_that("a selection at a billion cases per class is refused or fitted, never killed", {
  skip_child_r()
  skip_if(Sys.getenv("HQ_PROPERTY_FORK") == "0", "a child R under an address-space limit")
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")), "AddressSanitizer needs the address space")
  # Under a limit of 4 GB: the first counts of the boundaries are found
  # without a vector of every count, and what does need one per case (the
  # correction's boundaries and tables) is refused by its estimate, naming
  # what to lower, before R's own "cannot allocate".
  out <- run_under_ulimit(c(
    "suppressPackageStartupMessages(library(halvorquinte))",
    "run <- function(expr) tryCatch({suppressWarnings(expr); 'fitted'}, error = conditionMessage)",
    "c0 <- c(5L, 0L, 3L); c1 <- c(0L, 5L, 3L)",
    "cat(run(hq_fit_counts(c0, c1, 1e9, 1e9, n_select = 1)), '\\n', sep = '')",
    "cat(run(hq_fit_counts(c0, c1, 1e9, 1e9, n_select = 1, correction = 'marginal')), '\\n', sep = '')",
    "cat(run(hq_fit_counts(c0, c1, 1e9, 1e9, n_select = 1, correction = 'none')), '\\n', sep = '')",
    "cat(run(hq_fit_counts(c0, c1, 3e8, 3e8, threshold = 1e-5)), '\\n', sep = '')",
    "cat(run(hq_fit_counts(c0, c1, 2e8, 2e8, threshold = 1e-6, correction = 'none')), '\\n', sep = '')",
    "cat(run(hq_prob_lowcor(1e9, 1e9, 1e-4)), '\\n', sep = '')",
    "cat('ended\\n')"), limit_kb = 4194304)
  refused <- "^this call needs about [0-9.]+ GB of memory but [0-9.]+ GB is available; lower "
  expect_length(out, 7L)
  expect_match(out[c(1, 2, 4, 6)], refused)
  expect_match(out[2], "lower n0 and n1 \\(the numbers of cases\\)$")
  expect_match(out[c(1, 4)], 'lower n0 and n1 \\(the numbers of cases\\), or take correction = "none"$')
  expect_identical(out[c(3, 5, 7)], c("fitted", "fitted", "ended"))
})

test_that("hq_select reads the data frames that hq_fit reads, factor columns included", {
  x <- cbind(a = c(1, 1, 1, 0, 0, 0, 1, 0), b = c(1, 1, 0, 0, 0, 1, 0, 0),
             c = c(0, 0, 0, 1, 1, 0, 1, 1))
  y <- c(1, 1, 1, 0, 0, 0, 1, 0)
  coded <- data.frame(a = factor(c("no", "yes")[x[, "a"] + 1]),
                      b = x[, "b"] == 1,
                      c = factor(x[, "c"], levels = 0:1))
  want <- hq_select(x, y, threshold = 0.3)
  expect_identical(hq_select(coded, y, threshold = 0.3), want)
  fit <- hq_fit(coded, y, threshold = 0.3, correction = "none")
  expect_identical(fit$selection$correlation, want$correlation)
  expect_identical(fit$kept, want$kept)
  # A factor that is no feature is refused by both in the same words.
  three <- data.frame(a = x[, "a"], b = factor(c(1, 2, 3, 1, 2, 3, 1, 2)))
  expect_error(hq_select(three, y, n_select = 1), "x: column 2 \\('b'\\) is a factor with 3 levels")
  expect_error(hq_fit(three, y), "x: column 2 \\('b'\\) is a factor with 3 levels")
})
