# The formatting of numbers and values in messages: one helper for a number
# (4 significant digits as R prints them), one for a value given where a
# single name or number was wanted.

ns_fmt <- asNamespace("halvorquinte")

test_that("numbers in messages have 4 significant digits, unpadded", {
  cases <- list(
    list(0.5523859141763462, "0.5524"), list(12, "12"), list(1e-05, "1e-05"),
    list(123456.7, "123500"), list(-0.25, "-0.25"), list(0, "0"), list(NA, "NA"),
    list(Inf, "Inf"), list(NaN, "NaN"), list(0.99999, "1"))
  for (case in cases) {
    expect_identical(ns_fmt$hq_num(case[[1]]), case[[2]], label = format(case[[1]]))
  }
  expect_identical(ns_fmt$hq_num(c(0.5, 1 / 3)), c("0.5", "0.3333"))
  # Beside a reference they would print like, more digits tell them apart.
  expect_identical(ns_fmt$hq_format_apart(0.29999, 0.3), "0.29999")
})

test_that("a value that is no single name is described by what it is", {
  cases <- list(
    list(NULL, "NULL"), list(NA, "NA"), list(NA_character_, "NA"), list(1, "1"),
    list(TRUE, "TRUE"), list("a", "\"a\""), list(character(0), "character(0)"),
    list(integer(0), "integer(0)"), list(c("a", "b"), "2 values (\"a\", \"b\")"),
    list(1:5, "5 values (1, 2, 3, ...)"), list(list(1), "of class list"),
    list(sum, "a function"))
  for (case in cases) {
    expect_identical(ns_fmt$hq_describe_value(case[[1]]), case[[2]],
                     label = paste(deparse(case[[1]]), collapse = ""))
  }
})
