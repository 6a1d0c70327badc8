# The prediction problems of the engine benchmarks (engine.R, predict.R),
# sourced by each script from its own folder: training counts drawn from
# the model and test cases drawn from the same features.

alpha_grid <- exp(seq(log(0.5), log(100), length.out = 20))

# Counts drawn from the model: theta uniform on (0, 1), each class's
# probability of a one from Beta(alpha theta, alpha (1 - theta)), counts
# binomial; each test case from a class drawn with weights n0, n1.
make_problem <- function(n_feature, n_test, n0, n1, seed, alpha_data = 4) {
  set.seed(seed)
  theta <- runif(n_feature)
  p0 <- rbeta(n_feature, alpha_data * theta, alpha_data * (1 - theta))
  p1 <- rbeta(n_feature, alpha_data * theta, alpha_data * (1 - theta))
  p <- list(n_feature = as.integer(n_feature), n0 = as.integer(n0), n1 = as.integer(n1),
            count0 = as.integer(rbinom(n_feature, n0, p0)),
            count1 = as.integer(rbinom(n_feature, n1, p1)),
            alpha = alpha_grid, log_prior_alpha = rep(-log(length(alpha_grid)), 20),
            theta_range = c(0, 1), n_half = 20L, order = 1L, p0 = p0, p1 = p1)
  with_tests(p, n_test)
}

# n_test new test cases of the problem p (the feature index fastest in
# x_test, as the .C entries take them).
with_tests <- function(p, n_test) {
  cls <- rbinom(n_test, 1, p$n1 / (p$n0 + p$n1))
  prob <- ifelse(rep(cls, each = p$n_feature) == 1, p$p1, p$p0)
  p$n_test <- as.integer(n_test)
  p$x_test <- matrix(as.integer(rbinom(length(prob), 1, prob)), nrow = p$n_feature)
  p
}
