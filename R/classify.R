# Classification from selected features with the correction for selection,
# in one call: hq_fit with a threshold or n_select (and the correction it
# names), then the probabilities of the new cases, in predict's matrix of
# the two classes (probabilities) and as the class-1 vector (prob).  The
# fit holds the corrected and the uncorrected posterior of alpha (see
# R/fit.R for the correction).

hq_classify <- function(x, y, newx = NULL, threshold = NULL, n_select = NULL,
                        correction = c("conditional", "marginal", "none"),
                        alpha = NULL, log_prior = NULL, theta_range = NULL,
                        n_half = NULL, order = NULL, threads = hq_default_threads(),
                        control = hq_control(), missing = c("integrate", "fail")) {
  hq_check_selection_args(threshold, n_select)
  missing <- hq_check_missing(missing)
  control <- hq_call_control(environment())
  run <- hq_with_warnings_after(
    hq_fit(x, y, threshold = threshold, n_select = n_select, correction = correction,
           control = control, threads = threads, missing = missing))
  fit <- run$value
  probabilities <- hq_one_call_probabilities(fit, newx, missing)
  prob <- hq_prob1(probabilities)
  run$raise()
  sel <- fit$selection
  structure(list(prob = prob, probabilities = probabilities,
                 class = hq_predicted_class(prob, fit$levels),
                 alpha = fit$alpha, log_prior = fit$log_prior,
                 log_prior_corrected = sel$log_prior_corrected,
                 log_post = fit$log_post, post = fit$post,
                 log_post_uncorrected = sel$log_post_uncorrected,
                 post_uncorrected = sel$post_uncorrected,
                 prob_low = sel$prob_low, kept = fit$kept,
                 correlation = sel$correlation, threshold = sel$threshold,
                 n_left_out = sel$n_left_out,
                 theta_range = fit$theta_range, n_half = fit$n_half,
                 order = fit$order, n0 = fit$n0, n1 = fit$n1,
                 n_feature = fit$n_feature, levels = fit$levels,
                 correction = sel$correction),
            class = c("hq_classification", "hq_prediction"))
}
