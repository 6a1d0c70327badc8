# Prediction: the posterior of the alpha grid and the class-1 probabilities
# of new cases, from the training counts of ones of every feature in the two
# classes, through the library's workspace-allocating prediction entry.

# One call of predict_int_c; every argument has been checked and converted.
hq_engine <- function(train, features, test, alpha, log_prior, theta_range,
                      n_half, order) {
  n_feature <- length(features)
  n_alpha <- length(alpha)
  # The entry takes n_alpha x n_feature x (2 n_half + 1) workspaces.
  hq_check_memory(hq_engine_bytes(n_alpha, n_feature, NA, NA, n_half, test$n_test,
                                  1L, workspaces = TRUE))
  if (as.double(test$n_test) * n_feature > hq_int_max) {
    hq_stop("newx is too large: %d cases by %d features exceed %d values",
            test$n_test, n_feature, hq_int_max)
  }
  # Test case after test case, the feature index fastest.
  x_test <- as.vector(t(test$x[, features, drop = FALSE]))
  res <- .C("predict_int_c",
            n_feature = as.integer(n_feature), n_test = as.integer(test$n_test),
            n0 = as.integer(train$n0), n1 = as.integer(train$n1),
            n_alpha = as.integer(n_alpha), n_half = as.integer(n_half),
            x_test = x_test, theta_range = as.double(theta_range),
            count1 = as.integer(train$count1[features]),
            count0 = as.integer(train$count0[features]),
            log_prior_alpha = as.double(log_prior), alpha = as.double(alpha),
            pred_prob = double(test$n_test), order = as.integer(order),
            log_post_alpha = double(n_alpha),
            NAOK = TRUE, PACKAGE = "halvorquinte")
  hq_check_engine_result(res$log_post_alpha, res$pred_prob, alpha, theta_range,
                         n_half, order)
  prob <- res$pred_prob
  names(prob) <- test$names
  list(prob = prob, log_post = res$log_post_alpha)
}

hq_predicted_class <- function(prob, labels) {
  factor(labels[1L + (prob > 0.5)], levels = labels)
}

hq_predict <- function(x, y, newx = NULL, alpha = 10^seq(-1, 3, length.out = 40),
                       log_prior = rep(0, length(alpha)), theta_range = c(0, 1),
                       n_half = 20, order = 1) {
  alpha <- hq_check_alpha(alpha)
  log_prior <- hq_check_log_prior(log_prior, length(alpha))
  theta_range <- hq_check_theta_range(theta_range)
  order <- hq_check_order(order)
  n_half <- hq_check_n_half(n_half, order)
  train <- hq_training(x, y)
  test <- hq_test_cases(newx, train$n_feature, train$names)
  fit <- hq_engine(train, seq_len(train$n_feature), test, alpha, log_prior,
                   theta_range, n_half, order)
  post <- exp(fit$log_post)
  hq_warn_edges(alpha, post, log_prior)
  structure(list(prob = fit$prob,
                 class = hq_predicted_class(fit$prob, train$labels),
                 alpha = alpha, log_prior = log_prior,
                 log_post = fit$log_post, post = post,
                 theta_range = theta_range, n_half = n_half, order = order,
                 n0 = train$n0, n1 = train$n1, n_feature = train$n_feature,
                 levels = train$labels,
                 range_note = hq_range_note(train$count0, train$count1, train$n0,
                                            train$n1, theta_range)),
            class = "hq_prediction")
}
