# caret's train() with hq_caret(): every fit is hq_fit's, in the resamples
# and in the final model, and the tuning reads the settings the
# definition declares.  Skipped in the valgrind pass (HQ_PROPERTY_FORK=0):
# caret's training is heavy there.

skip_framework("caret")

set.seed(41)
caret_sim <- hq_simulate(n0 = 30, n1 = 24, p = 20, alpha = 2)
caret_x <- as.data.frame(caret_sim$x)
caret_y <- factor(c("no", "yes")[caret_sim$y + 1])

test_that("train's resampled and final fits are hq_fit's, and predictions are predict's", {
  folds <- rep_len(1:3, nrow(caret_x))
  index <- lapply(1:3, function(k) which(folds != k))
  ctrl <- caret::trainControl(method = "cv", index = index, classProbs = TRUE,
                              savePredictions = "all", summaryFunction = caret::mnLogLoss)
  grid <- data.frame(threshold = c(0, 0.25), theta_margin = c(0, 0.02))
  tr <- suppressWarnings(caret::train(caret_x, caret_y, method = hq_caret(threads = 1),
                                      trControl = ctrl, tuneGrid = grid, metric = "logLoss"))
  best <- tr$bestTune
  settings <- list(threshold = if (best$threshold > 0) best$threshold,
                   theta_range = c(best$theta_margin, 1 - best$theta_margin))
  direct <- suppressWarnings(do.call(hq_fit, c(list(caret_x, caret_y, threads = 1), settings)))
  expect_identical(tr$finalModel$state, direct$state)
  expect_identical(unname(as.matrix(predict(tr, caret_x, type = "prob"))),
                   unname(predict(direct, caret_x)))
  expect_identical(as.character(predict(tr, caret_x)),
                   as.character(predict(direct, caret_x, type = "class")))
  # Each held-out prediction of each setting is that of hq_fit on the
  # other folds.
  for (g in seq_len(nrow(grid))) {
    for (k in 1:3) {
      held <- tr$pred[tr$pred$threshold == grid$threshold[g] & tr$pred$Resample == sprintf("Resample%d", k), ]
      args <- list(threshold = if (grid$threshold[g] > 0) grid$threshold[g],
                   theta_range = c(grid$theta_margin[g], 1 - grid$theta_margin[g]))
      fold_fit <- suppressWarnings(do.call(hq_fit, c(list(caret_x[index[[k]], ], caret_y[index[[k]]],
                                                          threads = 1), args)))
      expect_identical(held$yes, unname(predict(fold_fit, caret_x[held$rowIndex, ])[, "yes"]))
    }
  }
  # The default grid and its order of simplicity.
  def <- hq_caret()
  expect_identical(def$grid(caret_x, caret_y, len = 3),
                   data.frame(threshold = c(0, 0.1, 0.4), theta_margin = 0))
  expect_identical(def$sort(grid)$threshold, c(0.25, 0))
  expect_error(def$fit(caret_x, caret_y, wts = rep(1, nrow(caret_x)), param = grid[1, ]),
               "hq_caret: the model takes no case weights")
  expect_error(def$fit(caret_x, caret_y, NULL, data.frame(threshold = 1, theta_margin = 0)),
               "threshold must be a single number in \\[0, 1\\)")
})
