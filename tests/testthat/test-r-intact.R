# A fit found intact is remembered, so that scoring it again does not digest
# it again; a fit changed afterwards, in place as R assigns into a vector
# that nothing else references, must still be refused.

# Each row: an assignment into the fit after it has been scored once.
in_place_edits <- list(
  base = quote(fit$state$base[1] <- fit$state$base[1] + 1),
  one_diff = quote(fit$state$one_diff[2] <- -fit$state$one_diff[2]),
  test_sums = quote(fit$state$test_sums[3] <- fit$state$test_sums[3] / 2),
  kept_swapped = quote(fit$kept[1:2] <- fit$kept[2:1]),
  count0 = quote(fit$count0[fit$kept[1]] <- 0L),
  feature_name = quote(fit$feature_names[1] <- "another"),
  alpha = quote(fit$alpha[1] <- 2 * fit$alpha[1]),
  # The same number to ==, other bits: the digest tells them apart.
  log_prior_sign = quote(fit$log_prior[1] <- -fit$log_prior[1]),
  digest = quote(fit$digest <- "0123456789abcdef")
)

test_that("a fit changed in place after it was scored is refused", {
  set.seed(63)
  sim <- hq_simulate(n0 = 10, n1 = 10, p = 25, alpha = 3)
  x <- sim$x
  x[c(2, 40)] <- NA
  new <- x[1:4, ]
  for (name in names(in_place_edits)) {
    fit <- hq_fit(x, sim$y)
    expect_identical(fit$log_prior[1], 0)
    want <- predict(fit, new)
    expect_identical(predict(fit, new), want, label = name)
    eval(in_place_edits[[name]])
    expect_error(predict(fit, new),
                 "object does not hold a model fitted by this version of halvorquinte",
                 label = name)
  }
})

test_that("a remembered fit and a fit checked afresh score alike", {
  set.seed(64)
  sim <- hq_simulate(n0 = 12, n1 = 9, p = 30, alpha = 3)
  a <- hq_fit(sim$x, sim$y)
  b <- hq_fit(sim$x[, 30:1], sim$y)
  # a is checked by its digest (b was fitted last), then from the memo.
  first <- predict(a, sim$x, type = "link")
  expect_identical(predict(a, sim$x, type = "link"), first)
  # A copy read back from a file has parts of its own: digested again.
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(a, file)
  expect_identical(predict(readRDS(file), sim$x, type = "link"), first)
  # Changing b and changing it back leaves its values, and passes.
  want_b <- predict(b, sim$x, type = "link")
  kept <- b$kept[1]
  b$kept[1] <- b$kept[1] + 0.5
  expect_error(predict(b, sim$x), "object does not hold a model")
  b$kept[1] <- kept
  expect_identical(predict(b, sim$x, type = "link"), want_b)
})

test_that("column names are compared as identical() compares them", {
  same_names <- halvorquinte:::hq_same_names
  a <- paste0("f", 1:50)
  latin1 <- c("caf\u00e9", "b")
  latin1_text <- iconv(latin1, "UTF-8", "latin1")
  # Each row: two values of column names.
  cases <- list(
    same_vector = list(a, a),
    same_cells = list(a, paste0("f", 1:50)),
    one_name_other = list(a, replace(a, 50, "g50")),
    shorter = list(a, a[-1]),
    reordered = list(a, rev(a)),
    encodings = list(latin1, latin1_text),
    na_name = list(c("a", NA), c("a", "NA")),
    both_na = list(c("a", NA), c("a", NA)),
    with_names = list(a, stats::setNames(a, a)),
    null_and_names = list(NULL, a),
    both_null = list(NULL, NULL),
    empty = list(character(0), character(0)),
    numbers = list(a, seq_along(a))
  )
  for (name in names(cases)) {
    x <- cases[[name]][[1]]
    y <- cases[[name]][[2]]
    expect_identical(same_names(x, y), identical(x, y), label = name)
    expect_identical(same_names(y, x), identical(y, x), label = name)
  }
})
