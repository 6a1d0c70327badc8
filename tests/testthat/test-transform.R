# The three printing entries of the power transform, through R's own .C.

print_line <- function(entry, value, centre, order) {
  capture.output(res <- .C(entry, as.double(value), as.double(centre),
                           as.integer(order), PACKAGE = "halvorquinte"))
}

test_that("each printing entry prints one value with six decimals", {
  # Centre 0.5, order 1: T(x) = 4 (x - 1/2)^3 + 1/2, T'(x) = 12 (x - 1/2)^2.
  cases <- data.frame(
    entry  = c("tfm_unif2", "tfm_unif_dir2", "tfm_unif_inv2", "tfm_unif2", "tfm_unif_inv2"),
    value  = c(0.25, 0.25, 7 / 16, 1, 0),
    centre = c(0.5, 0.5, 0.5, 0.3, 0),
    order  = c(1L, 1L, 1L, 4L, 2L),
    want   = c("0.437500", "0.750000", "0.250000", "1.000000", "0.000000"),
    stringsAsFactors = FALSE
  )
  for (k in seq_len(nrow(cases))) {
    with(cases[k, ], expect_identical(print_line(entry, value, centre, order), want,
                                      label = paste(entry, value, centre, order)))
  }
})

test_that("the printing entries leave their arguments as they were", {
  x <- 0.25; centre <- 0.5; order <- 1L
  out <- NULL
  capture.output(out <- .C("tfm_unif2", x, centre, order, PACKAGE = "halvorquinte"))
  expect_identical(out, list(x, centre, order))
})

test_that("a NaN result prints as R prints a NaN through %f", {
  line <- print_line("tfm_unif2", 0.3, 2, 1L)
  expect_length(line, 1L)
  expect_match(line, "nan", ignore.case = TRUE)
})
