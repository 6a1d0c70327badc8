# Missing feature values at the interface: the formula method keeps them
# (na.action governs a missing class alone), missing = "fail" refuses them
# with the message of the data's first NA, print reports them, and the
# votes of HouseVotes84 with their gaps fit, predict and cross-validate.

set.seed(20)
na_sim <- hq_simulate(n0 = 12, n1 = 10, p = 6, alpha = 3)
na_x <- na_sim$x
colnames(na_x) <- paste0("f", seq_len(ncol(na_x)))
na_x[5, 3] <- NA
na_x[9, 1] <- NA
na_x[17, 3] <- NA
na_df <- data.frame(na_x, Class = factor(na_sim$y, labels = c("no", "yes")))

test_that("the formula method keeps missing features and drops a missing class by na.action", {
  df <- na_df
  df$Class[2] <- NA
  old <- options(na.action = "na.omit")
  on.exit(options(old))
  fit <- hq_fit(Class ~ ., data = df)
  # Only the case of the missing class is left out; the missing votes stay
  # and the fit is that of the default method on the same cases.
  expect_identical(unname(as.integer(fit$na.action)), 2L)
  expect_s3_class(fit$na.action, "omit")
  direct <- hq_fit(na_x[-2, ], na_sim$y[-2])
  expect_identical(fit$state, direct$state)
  expect_identical(fit$n_missing, 3)
  expect_identical(fit$n0 + fit$n1, nrow(df) - 1L)
  # Class NA under the other actions: stop, recorded exclusion, an error
  # that names the case.
  expect_error(hq_fit(Class ~ ., data = df, na.action = na.fail), "missing values")
  ex <- hq_fit(Class ~ ., data = df, na.action = "na.exclude")
  expect_s3_class(ex$na.action, "exclude")
  expect_identical(ex$state, fit$state)
  expect_error(hq_fit(Class ~ ., data = df, na.action = na.pass),
               "the class 'Class' has NA \\(case '2'\\)")
  # Missing features alone are no missing values for na.fail, since the
  # model takes them; subset applies before the class's na.action.
  expect_identical(hq_fit(Class ~ ., data = na_df, na.action = na.fail)$state,
                   hq_fit(na_x, na_sim$y)$state)
  sub <- hq_fit(Class ~ ., data = df, subset = -(1:3))
  expect_identical(sub$state, hq_fit(na_x[-(1:3), ], na_sim$y[-(1:3)])$state)
  # model.frame rebuilds the frame of the fit: the missing votes kept, the
  # case of the missing class left out.
  mf <- model.frame(fit)
  expect_identical(rownames(mf), as.character(seq_len(nrow(df))[-2]))
  expect_identical(sum(is.na(mf)), 3L)
  expect_identical(unname(as.integer(attr(mf, "na.action"))), 2L)
  expect_identical(nrow(model.frame(update(fit, missing = "fail"))), nrow(df) - 4L)
  # predict through the formula keeps the missing votes of new cases.
  expect_identical(unname(predict(fit, df, type = "link")),
                   unname(predict(direct, na_x, type = "link")))
})

test_that("missing = \"fail\" refuses missing features with the message of the first", {
  msg_x <- "^x has NA in column 1 \\('f1'\\) \\(row 9\\)$"
  cases <- list(
    list(quote(hq_fit(na_x, na_sim$y, missing = "fail")), msg_x),
    list(quote(hq_fit(na_x, na_sim$y, missing = "f")), msg_x),
    list(quote(hq_fit(na_df[1:6], na_df$Class, missing = "fail")), msg_x),
    list(quote(hq_fit(Matrix::Matrix(na_x, sparse = TRUE), na_sim$y, missing = "fail")),
         msg_x),
    list(quote(hq_fit(Class ~ ., data = na_df, missing = "fail", na.action = na.pass)),
         "^the variable 'f1' has NA \\(case '9'\\); the model takes no missing values"),
    list(quote(hq_cv(na_x, na_sim$y, folds = 3, missing = "fail")), msg_x),
    list(quote(hq_cv(Class ~ ., data = na_df, folds = 3, missing = "fail",
                     na.action = na.fail)), "missing values"),
    list(quote(hq_fit(na_x, na_sim$y, missing = "omit")),
         '^missing must be "integrate" or "fail"; it is "omit"$'),
    list(quote(hq_fit(Class ~ ., data = na_df, missing = NA)),
         '^missing must be "integrate" or "fail"; it is NA$'),
    list(quote(hq_cv(na_x, na_sim$y, missing = c("fail", "integrate"))),
         '^missing must be "integrate" or "fail"; it is 2 values \\("fail", "integrate"\\)$'))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
  # With "fail" the formula's na.omit leaves out the cases with a missing
  # feature, as it did for every model that takes none.
  old <- options(na.action = "na.omit")
  on.exit(options(old))
  omit <- hq_fit(Class ~ ., data = na_df, missing = "fail")
  expect_identical(unname(as.integer(omit$na.action)), c(5L, 9L, 17L))
  expect_identical(omit$state, hq_fit(na_x[-c(5, 9, 17), ], na_sim$y[-c(5, 9, 17)])$state)
  # Data without NA fit alike either way, but for the call.
  no_call <- function(fit) fit[setdiff(names(fit), "call")]
  complete <- -c(5, 9, 17)
  expect_identical(no_call(hq_fit(na_x[complete, ], na_sim$y[complete], missing = "fail")),
                   no_call(hq_fit(na_x[complete, ], na_sim$y[complete])))
})

test_that("print and summary report the missing values, and nothing when none", {
  line <- "3 of 132 feature values missing (2.3%), integrated out (missing at random given the class)"
  fit <- hq_fit(na_x, na_sim$y)
  expect_match(capture.output(print(fit)), line, fixed = TRUE, all = FALSE)
  expect_match(capture.output(print(summary(fit))), line, fixed = TRUE, all = FALSE)
  expect_identical(summary(fit)$n_missing, 3)
  complete <- hq_fit(na_x[-c(5, 9, 17), ], na_sim$y[-c(5, 9, 17)])
  expect_identical(complete$n_missing, 0)
  for (out in list(capture.output(print(complete)), capture.output(print(summary(complete))))) {
    expect_false(any(grepl("missing", out)))
  }
})

test_that("update refits with missing = \"fail\" and stops on the data's NA", {
  fit <- hq_fit(na_x, na_sim$y, threshold = 0.2)
  expect_error(update(fit, missing = "fail"), "x has NA in column 1 \\('f1'\\) \\(row 9\\)")
  ff <- hq_fit(Class ~ ., data = na_df)
  expect_error(update(ff, missing = "fail", na.action = na.pass),
               "the variable 'f1' has NA \\(case '9'\\)")
  # Settings only: the refit keeps the missing values and the same data.
  again <- update(fit, threshold = 0.3)
  expect_identical(again$n_missing, 3)
  expect_identical(again$count0, fit$count0)
})

test_that("HouseVotes84 with its missing votes fits, predicts and cross-validates, finite", {
  skip_if_not_installed("mlbench")
  votes <- new.env()
  utils::data("HouseVotes84", package = "mlbench", envir = votes)
  hv <- votes$HouseVotes84
  fit <- hq_fit(Class ~ ., data = hv)
  expect_identical(c(fit$n0, fit$n1, fit$n_feature), c(267L, 168L, 16L))
  expect_identical(fit$n_missing, 392)
  expect_match(capture.output(print(fit)),
               "392 of 6960 feature values missing (5.6%)", fixed = TRUE, all = FALSE)
  expect_true(all(is.finite(fit$log_post)))
  expect_true(all(is.finite(unlist(coef(fit)[c("prob0", "prob1")]))))
  expect_true(is.finite(logLik(fit)))
  link <- predict(fit, hv, type = "link")
  expect_true(all(is.finite(link)))
  # The predicted classes agree with the members' parties on most cases.
  expect_gt(mean(predict(fit, hv, type = "class") == hv$Class), 0.85)
  # A member with every vote missing is scored by the class weights alone.
  blank <- hv[1, ]
  for (j in 2:17) blank[[j]][1] <- NA
  expect_equal(unname(predict(fit, blank, type = "link")),
               log((fit$n1 + 1) / (fit$n0 + 1)), tolerance = 1e-12)
  # The same member with its factor columns replaced by plain NA columns
  # (logical in R) is read as missing throughout, not as a miscoding.
  plain <- hv[1, ]
  plain[2:17] <- NA
  expect_identical(predict(fit, plain, type = "link"), predict(fit, blank, type = "link"))
  cv <- hq_cv(Class ~ ., data = hv, folds = 5, threshold = c(0, 0.5))
  expect_true(all(is.finite(cv$table$log_loss)))
  expect_match(capture.output(print(cv)), "392 of 6960 feature values missing",
               fixed = TRUE, all = FALSE)
})
