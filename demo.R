# End to end on data simulated from the model: fit with features selected by
# their correlation with the class and the correction for that selection,
# score held-out cases with predict, report the error rate and the log-loss,
# and draw the posterior of alpha (corrected against uncorrected) to a PNG.
library(halvorquinte)

set.seed(20240601)
n_per_class <- 100
n_train_per_class <- 60
p <- 2000
alpha_true <- 50
sim <- hq_simulate(n0 = n_per_class, n1 = n_per_class, p = p, alpha = alpha_true)
train <- c(seq_len(n_train_per_class), n_per_class + seq_len(n_train_per_class))
x_train <- sim$x[train, ]
y_train <- sim$y[train]
x_test <- sim$x[-train, ]
y_test <- sim$y[-train]

threshold <- 0.3
fit <- hq_fit(x_train, y_train, threshold = threshold, threads = 2)
prob <- predict(fit, x_test)[, "1"]
# The same kept features without the correction, for comparison.
plain <- hq_fit(x_train[, fit$kept], y_train, threads = 2)
prob_plain <- predict(plain, x_test[, fit$kept])[, "1"]

error_rate <- function(prob) mean((prob > 0.5) != (y_test == 1))
log_loss <- function(prob) -mean(ifelse(y_test == 1, log(prob), log1p(-prob)))

cat(sprintf("simulated: %d training and %d held-out cases, %d features, alpha = %g\n",
            length(y_train), length(y_test), p, alpha_true))
cat(sprintf("selection: %d features reach |correlation| >= %g, %d left out\n",
            length(fit$kept), threshold, fit$selection$n_left_out))
mode_of <- function(post) fit$alpha[which.max(post)]
cat(sprintf("posterior mode of alpha: %.3g corrected, %.3g uncorrected\n",
            mode_of(fit$post), mode_of(fit$selection$post_uncorrected)))
cat(sprintf("%-34s %10s %9s\n", "held-out cases", "error rate", "log-loss"))
cat(sprintf("%-34s %10.3f %9.3f\n", "hq_fit with selection (corrected)",
            error_rate(prob), log_loss(prob)))
cat(sprintf("%-34s %10.3f %9.3f\n", "kept features, uncorrected",
            error_rate(prob_plain), log_loss(prob_plain)))

figure <- file.path("man", "figures", "posterior.png")
dir.create(dirname(figure), recursive = TRUE, showWarnings = FALSE)
grDevices::png(figure, width = 900, height = 560, res = 120)
plot(fit, main = sprintf("Posterior of alpha (data simulated at alpha = %g)", alpha_true))
graphics::abline(v = alpha_true, col = "grey40", lty = 3)
graphics::mtext("dotted line: the alpha of the simulation", side = 3, line = 0.3,
                adj = 1, cex = 0.8, col = "grey30")
invisible(grDevices::dev.off())
cat(sprintf("posterior plot written to %s\n", figure))
