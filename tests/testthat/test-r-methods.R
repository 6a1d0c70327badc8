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

test_that("counts agree in number and print honours digits", {
  one <- suppressWarnings(hq_classify(sim$x, sim$y, sim$x[1, , drop = FALSE], n_select = 1,
                                      alpha = 2))
  out <- capture.output(print(one))
  expect_match(out, "alpha grid: 1 point from 2 to 2", all = FALSE, fixed = TRUE)
  expect_match(out, "selection: 1 of 80 features reaches", all = FALSE, fixed = TRUE)
  expect_match(out, "  1 test case: class-1 probability", all = FALSE, fixed = TRUE)
  fit <- suppressWarnings(hq_fit(sim$x, sim$y, threshold = 0.4))
  med <- function(digits) {
    line <- grep("corrected posterior of alpha", capture.output(print(fit, digits = digits)),
                 value = TRUE)
    sub(".*median ([^;]+);.*", "\\1", line)
  }
  s <- getFromNamespace("hq_post_summary", "halvorquinte")(fit$alpha, fit$post)
  expect_identical(med(2), format(signif(s[["median"]], 2)))
  expect_identical(med(6), format(signif(s[["median"]], 6)))
  apart <- getFromNamespace("hq_format_apart", "halvorquinte")
  cases <- list(c(0.123456, 0.3, "0.1235"), c(0.29999, 0.3, "0.29999"),
                c(0.3, 0.3, "0.3"), c(0.30000000001, 0.3, "0.30000000001"))
  for (case in cases) {
    expect_identical(apart(as.numeric(case[1]), as.numeric(case[2])), case[3])
  }
  expect_error(hq_fit(sim$x, sim$y, threshold = 0.99), "no feature reaches the absolute correlation 0.99 \\(the largest is 0\\.[0-9]{1,4}\\)$")
})

test_that("the graphical arguments of a plot call reach the drawn lines and the frame", {
  # What the plot methods hand to the graphics functions, recorded by a
  # tracer in their frames.
  drawn <- new.env()
  for (name in c("lines", "hist")) {
    drawn[[name]] <- list()
    trace(name, where = asNamespace("graphics"), print = FALSE,
          tracer = bquote(assign(.(name), c(get(.(name), envir = .(drawn)), list(list(...))),
                                 envir = .(drawn))))
  }
  on.exit(for (name in c("lines", "hist")) untrace(name, where = asNamespace("graphics")),
          add = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  fit <- suppressWarnings(hq_fit(sim$x, sim$y, threshold = 0.4))
  plot(fit, xlab = "concentration", col = c("blue", "green"), type = "l", lwd = 3)
  expect_identical(vapply(drawn$lines, `[[`, "", "col"), c("green", "blue"))
  expect_identical(vapply(drawn$lines, `[[`, "", "type"), c("l", "l"))
  expect_identical(vapply(drawn$lines, `[[`, 0, "lwd"), c(3, 3))
  expect_identical(graphics::par("xlog"), TRUE)
  plot(hq_fit(sim$x, sim$y), col = "red", type = "s")
  expect_identical(drawn$lines[[3]]$col, "red")
  expect_identical(drawn$lines[[3]]$type, "s")
  plot(hq_select(sim$x, sim$y, threshold = 0.4), col = "grey", xlab = "phi")
  expect_identical(drawn$hist[[1]]$col, "grey")
  expect_identical(drawn$hist[[1]]$xlab, "phi")
})
