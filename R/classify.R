# Classification from selected features with the correction for selection.
#
# Of p features, the k whose absolute correlation with the class reaches the
# threshold are kept.  Each of the p - k left out is known to have an
# absolute correlation below the threshold, an event of probability
# prob_low(alpha) under the model, independently across features given
# alpha.  The likelihood of alpha therefore carries a factor prob_low(alpha)
# for every feature left out, and the prior log weight of every alpha point
# gains (p - k) log prob_low(alpha) before the prediction runs on the k kept
# features.  The uncorrected posterior, from the same k features with the
# prior as given, shows what the correction changes.

hq_classify <- function(x, y, newx = NULL, threshold = NULL, n_select = NULL,
                        alpha = 10^seq(-1, 3, length.out = 40),
                        log_prior = rep(0, length(alpha)), theta_range = c(0, 1),
                        n_half = 20, order = 1) {
  alpha <- hq_check_alpha(alpha)
  log_prior <- hq_check_log_prior(log_prior, length(alpha))
  theta_range <- hq_check_theta_range(theta_range)
  order <- hq_check_order(order)
  n_half <- hq_check_n_half(n_half, order)
  train <- hq_training(x, y)
  test <- hq_test_cases(newx, train$n_feature, train$names)
  sel <- hq_selection_core(train, threshold, n_select)

  prob_low <- hq_prob_low(train$n0, train$n1, sel$threshold, alpha, theta_range,
                          n_half)
  n_left_out <- train$n_feature - length(sel$kept)
  # With nothing left out the prior stays as it is (0 * log 0 would be NaN).
  log_prior_corrected <- if (n_left_out > 0L) {
    log_prior + n_left_out * log(prob_low)
  } else {
    log_prior
  }
  if (!any(is.finite(log_prior_corrected))) {
    hq_stop("the selection correction leaves no alpha point with a finite prior weight")
  }

  fit <- hq_engine(train, sel$kept, test, alpha, log_prior_corrected,
                   theta_range, n_half, order)
  no_test <- list(x = test$x[0L, , drop = FALSE], n_test = 0L, names = NULL)
  plain <- hq_engine(train, sel$kept, no_test, alpha, log_prior, theta_range,
                     n_half, order)
  post <- exp(fit$log_post)
  hq_warn_edges(alpha, post, log_prior, "corrected posterior")
  structure(list(prob = fit$prob,
                 class = hq_predicted_class(fit$prob, train$labels),
                 alpha = alpha, log_prior = log_prior,
                 log_prior_corrected = log_prior_corrected,
                 log_post = fit$log_post, post = post,
                 log_post_uncorrected = plain$log_post,
                 post_uncorrected = exp(plain$log_post),
                 prob_low = prob_low, kept = sel$kept,
                 correlation = sel$correlation, threshold = sel$threshold,
                 n_left_out = n_left_out,
                 theta_range = theta_range, n_half = n_half, order = order,
                 n0 = train$n0, n1 = train$n1, n_feature = train$n_feature,
                 levels = train$labels),
            class = c("hq_classification", "hq_prediction"))
}
