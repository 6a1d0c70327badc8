# The threshold for n_select: the n_select-th largest absolute correlation,
# ties at it kept, as a full sort in decreasing order gives it.

test_that("the threshold for n_select is the value of a full sort at that rank", {
  set.seed(11)
  # Counts of 30 cases give few distinct correlations, so ranks fall on ties.
  count0 <- rbinom(2000, 15, 0.2)
  count1 <- rbinom(2000, 15, 0.3)
  abs_cor <- abs(halvorquinte:::hq_correlation(count0, count1, 15L, 15L))
  names(abs_cor) <- paste0("f", seq_along(abs_cor))
  full <- sort(abs_cor, decreasing = TRUE)
  for (k in c(1, 2, 17, 500, sum(abs_cor > 0) - 1L, sum(abs_cor > 0))) {
    expect_identical(halvorquinte:::hq_threshold_for(abs_cor, k), unname(full[k]),
                     label = paste("n_select", k))
  }
  expect_error(halvorquinte:::hq_threshold_for(abs_cor, sum(abs_cor > 0) + 1L),
               "n_select: only [0-9]+ features have a nonzero correlation")
  x <- rbind(matrix(rbinom(15 * 300, 1, 0.2), 15), matrix(rbinom(15 * 300, 1, 0.3), 15))
  y <- rep(0:1, each = 15)
  sel <- hq_select(x, y, n_select = 40)
  a <- abs(sel$correlation)
  expect_identical(unname(sel$kept), which(a >= sort(a, decreasing = TRUE)[40]))
  expect_gte(length(sel$kept), 40L)
})
