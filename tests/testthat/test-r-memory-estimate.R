# The memory estimate that refuses a call too large for the machine is the
# compiled code's (hq_memory_estimate); R's hq_engine_bytes and
# hq_score_bytes read it.  Held here to the formula written out term by
# term, and to the sizes of the fitted state a real fit returns.

estimate <- halvorquinte:::hq_memory_estimate
engine_bytes <- halvorquinte:::hq_engine_bytes
score_bytes <- halvorquinte:::hq_score_bytes

# The formula, one term a line: training (the fitted state, the sorts, the
# grouping, the sizes and clusters with missing values, each thread's
# scratch) and scoring (results, running sums of few cases, each thread's
# block).
formula_bytes <- function(n_alpha, n_feature, n_pair, max_group_pairs, n_half,
                          n_test, threads, n_train, sparse, n_size) {
  n_theta <- 2 * n_half + 1
  state <- 8 * (9 * n_alpha * n_pair + 5 * n_alpha + n_theta)
  sorts <- 16 * n_feature + 8 * min(n_train + 1, 2 * n_feature + 65536)
  grouping <- 216 * n_pair
  sizes <- if (n_size > 0) {
    24 * n_feature + 20 * n_size + 32 * n_pair +
      threads * 8 * n_theta * (2 + min(4 * n_pair, 2 * (n_train + 1)))
  } else 0
  scratch <- threads * 8 * (n_theta * (3 * max_group_pairs + 3) + 5 * max_group_pairs)
  block <- if (sparse) 2048 else 128
  scoring <- if (n_test > 0) {
    24 * n_test + (if (n_test < 32 * threads) 16 * n_alpha * n_test else 0) +
      threads * (16 * block * n_alpha + 132 * block + (if (sparse) 4 * n_feature else 0))
  } else 0
  c(training = state + sorts + grouping + sizes + scratch, scoring = scoring)
}

test_that("the engine's estimate is the formula, term by term", {
  shapes <- list(
    # n_alpha, n_feature, n_pair, max_group_pairs, n_half, n_test, threads,
    # n_train, sparse, n_size
    list(40, 500, 120, 9, 10, 200, 1, 60, FALSE, 0),
    list(40, 500, 120, 9, 10, 20, 4, 60, TRUE, 0),      # few cases a thread
    list(1, 0, 0, 0, 1, 0, 1, 2, FALSE, 0),             # no feature, no case
    list(10, 3e6, 2e6, 500, 50, 1e7, 8, 1e9, TRUE, 0),  # buckets past 2 n_f + 65536
    list(25, 800, 300, 12, 8, 64, 2, 90, FALSE, 7),     # missing values
    list(25, 800, 300, 12, 8, 64, 2, 1e6, TRUE, 30)     # v bounded by 4 n_p
  )
  for (s in shapes) {
    want <- do.call(formula_bytes, s)
    got <- do.call(estimate, s)
    expect_equal(got, want, tolerance = 1e-15, info = paste(unlist(s), collapse = " "))
    expect_identical(do.call(engine_bytes, s), got[["training"]] + got[["scoring"]])
    expect_identical(score_bytes(s[[1]], s[[2]], s[[6]], s[[9]], s[[7]]),
                     got[["scoring"]])
  }
})

test_that("the training estimate covers the fitted state the engine returns", {
  set.seed(29)
  sim <- hq_simulate(n0 = 15, n1 = 25, p = 300, alpha = 2)
  x <- sim$x
  x[sample(length(x), 200)] <- NA
  for (data in list(sim$x, x)) {
    fit <- hq_fit(data, sim$y)
    st <- fit$state
    n_pair <- length(st$test_sums) / (4 * length(fit$alpha))
    groups <- .Call("hq_group_counts", fit$count0, fit$count1, fit$n0_feature,
                    fit$n1_feature, PACKAGE = "halvorquinte")
    expect_identical(groups$n_pair, n_pair)
    state_bytes <- sum(vapply(st, function(v) {
      if (is.double(v)) 8 * length(v) else 4 * length(v)
    }, 0))
    got <- estimate(length(fit$alpha), ncol(data), n_pair, groups$max_group_pairs,
                    fit$n_half, 0, 1, 40, FALSE, groups$n_size * anyNA(data))
    expect_gte(got[["training"]], state_bytes)
    expect_identical(got[["scoring"]], 0)
  }
})
