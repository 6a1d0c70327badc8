# print() and plot() of the results.

set.seed(51)
sim <- hq_simulate(n0 = 12, n1 = 12, p = 80, alpha = 2)

test_that("print shows the sizes, the selection and the posterior summary", {
  fit <- suppressWarnings(hq_classify(sim$x, sim$y, sim$x[1:3, ], threshold = 0.4))
  out <- capture.output(res <- print(fit))
  expect_identical(res, fit)
  expect_match(out[2], "training: 12 cases of class '0', 12 of class '1'; 80 features", fixed = TRUE)
  expect_match(out, sprintf("selection: %d of 80 features reach", length(fit$kept)),
               fixed = TRUE, all = FALSE)
  expect_match(out, "corrected posterior of alpha: mode", all = FALSE)
  expect_match(out, "uncorrected posterior: mode", all = FALSE)
  expect_match(out, "3 test cases: class-1 probability", all = FALSE)
  pred <- suppressWarnings(hq_predict(sim$x, sim$y))
  out <- capture.output(print(pred))
  expect_match(out, "no test cases", all = FALSE)
  expect_match(out, "alpha grid: 40 points from 0.1 to 1000", all = FALSE)
  out <- capture.output(print(hq_select(sim$x, sim$y, n_select = 2)))
  expect_match(out, "strongest: f[0-9]+ -?0\\.[0-9]{3}, f[0-9]+", all = FALSE)
  out <- capture.output(print(hq_prob_lowcor(10, 12, 0.3, alpha = c(0.5, 2, 20), n_half = 50)))
  expect_match(out[1], "Probability of |correlation| < 0.3 under the model, n0 = 10, n1 = 12",
               fixed = TRUE)
  expect_identical(gsub("\\s+", " ", trimws(out[-1])),
                   c("alpha prob_low", "0.5 0.5531", "2.0 0.5680", "20.0 0.7836"))
})

test_that("each plot method draws and returns its argument invisibly", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  fit <- suppressWarnings(hq_classify(sim$x, sim$y, threshold = 0.4))
  expect_invisible(plot(fit))
  expect_true(graphics::par("xlog"))
  expect_invisible(plot(suppressWarnings(hq_predict(sim$x, sim$y))))
  expect_invisible(plot(hq_select(sim$x, sim$y, threshold = 0.4)))
  expect_invisible(plot(hq_prob_lowcor(12, 12, 0.4)))
})
