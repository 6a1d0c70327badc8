# The parsnip model hq_parsnip() with the engine "halvorquinte": fitted
# through parsnip and tuned through workflows and tune, each fit is
# hq_fit's.  Skipped in the valgrind pass (HQ_PROPERTY_FORK=0): the
# frameworks' training is heavy there.

skip_framework("parsnip")

set.seed(42)
pars_sim <- hq_simulate(n0 = 26, n1 = 22, p = 18, alpha = 2)
pars_d <- as.data.frame(pars_sim$x)
pars_d$Class <- factor(c("no", "yes")[pars_sim$y + 1])
pars_x <- pars_d[names(pars_d) != "Class"]

test_that("loading parsnip registers the engine, and its fit and predictions are hq_fit's", {
  expect_true("hq_parsnip" %in% parsnip::get_model_env()$models)
  expect_identical(parsnip::show_engines("hq_parsnip")$engine, "halvorquinte")
  for (setting in list(list(threshold = 0, theta_margin = 0),
                       list(threshold = 0.25, theta_margin = 0.02))) {
    spec <- parsnip::set_engine(do.call(hq_parsnip, setting), "halvorquinte")
    fitted <- suppressWarnings(parsnip::fit(spec, Class ~ ., data = pars_d))
    direct <- suppressWarnings(hq_fit(pars_x, pars_d$Class,
                                      threshold = if (setting$threshold > 0) setting$threshold,
                                      theta_range = c(setting$theta_margin, 1 - setting$theta_margin)))
    expect_identical(fitted$fit$state, direct$state)
    prob <- predict(fitted, pars_d, type = "prob")
    expect_identical(names(prob), c(".pred_no", ".pred_yes"))
    expect_identical(unname(as.matrix(prob)), unname(predict(direct, pars_x)))
    expect_identical(predict(fitted, pars_d)$.pred_class,
                     unname(predict(direct, pars_x, type = "class")))
  }
  # update() changes one setting and keeps the other.
  moved <- update(hq_parsnip(threshold = 0.25), theta_margin = 0.02)
  expect_identical(rlang::eval_tidy(moved$args$threshold), 0.25)
  expect_identical(rlang::eval_tidy(moved$args$theta_margin), 0.02)
  expect_error(hq_parsnip(mode = "regression"), "mode must be \"classification\"")
})

test_that("tune_grid in a workflow fits hq_fit on each resample", {
  skip_if_not_installed("workflows")
  suppressWarnings(requireNamespace("tune", quietly = TRUE))
  skip_if_not_installed("tune")
  skip_if_not_installed("rsample")
  skip_if_not_installed("yardstick")
  wf <- workflows::add_formula(
    workflows::add_model(workflows::workflow(),
                         hq_parsnip(threshold = tune::tune(), theta_margin = tune::tune())),
    Class ~ .)
  folds <- rsample::vfold_cv(pars_d, v = 3)
  grid <- data.frame(threshold = c(0, 0.25), theta_margin = c(0, 0.02))
  res <- suppressWarnings(tune::tune_grid(
    wf, resamples = folds, grid = grid,
    metrics = yardstick::metric_set(yardstick::mn_log_loss),
    control = tune::control_grid(save_pred = TRUE)))
  pred <- tune::collect_predictions(res)
  for (g in seq_len(nrow(grid))) {
    for (k in seq_len(nrow(folds))) {
      train <- rsample::analysis(folds$splits[[k]])
      held <- pred[pred$threshold == grid$threshold[g] & pred$id == folds$id[k], ]
      fold_fit <- suppressWarnings(hq_fit(
        train[names(train) != "Class"], train$Class,
        threshold = if (grid$threshold[g] > 0) grid$threshold[g],
        theta_range = c(grid$theta_margin[g], 1 - grid$theta_margin[g])))
      expect_identical(held$.pred_yes,
                   unname(predict(fold_fit, pars_x[held$.row, ])[, "yes"]))
    }
  }
  best <- tune::select_best(res, metric = "mn_log_loss")
  final <- suppressWarnings(parsnip::fit(tune::finalize_workflow(wf, best), pars_d))
  expect_identical(workflows::extract_fit_engine(final)$state,
                   suppressWarnings(hq_fit(pars_x, pars_d$Class,
                                           threshold = if (best$threshold > 0) best$threshold,
                                           theta_range = c(best$theta_margin,
                                                           1 - best$theta_margin)))$state)
})
