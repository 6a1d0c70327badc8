# A short demonstration of the installed package: an end-to-end prediction on
# a small made-up data set. Six binary features, eight training cases of class
# 0 and ten of class 1 (one row per case); the first three features are more
# often one in class 1, the last three in class 0.
library(halvorquinte)

train0 <- matrix(c(0, 0, 1, 1, 1, 0,
                   0, 1, 0, 1, 1, 1,
                   1, 0, 0, 0, 1, 1,
                   0, 0, 0, 1, 0, 1,
                   0, 1, 0, 1, 1, 0,
                   0, 0, 1, 0, 1, 1,
                   1, 0, 0, 1, 1, 1,
                   0, 0, 0, 1, 0, 0), ncol = 6, byrow = TRUE)
train1 <- matrix(c(1, 1, 0, 0, 0, 1,
                   1, 1, 1, 0, 1, 0,
                   1, 0, 1, 0, 0, 0,
                   0, 1, 1, 1, 0, 0,
                   1, 1, 1, 0, 0, 1,
                   1, 0, 1, 0, 1, 0,
                   1, 1, 0, 0, 0, 0,
                   0, 1, 1, 0, 0, 0,
                   1, 1, 1, 1, 0, 0,
                   1, 0, 1, 0, 1, 0), ncol = 6, byrow = TRUE)
test <- matrix(c(1, 1, 1, 0, 0, 0,
                 0, 0, 0, 1, 1, 1,
                 1, 0, 1, 1, 0, 1,
                 0, 0, 0, 0, 0, 0), ncol = 6, byrow = TRUE)

# The training data enter only through each feature's counts of ones.
count0 <- as.integer(colSums(train0))
count1 <- as.integer(colSums(train1))
alpha <- c(0.5, 1, 2, 5, 10, 20, 50)
log_prior_alpha <- rep(0, length(alpha))

res <- .C("predict_int_c",
          n_feature = ncol(test), n_test = nrow(test),
          n0 = nrow(train0), n1 = nrow(train1),
          n_alpha = length(alpha), n_half = 10L,
          x_test = as.integer(t(test)),           # feature index fastest
          theta_range = c(0, 1), count1 = count1, count0 = count0,
          log_prior_alpha = log_prior_alpha, alpha = alpha,
          pred_prob = double(nrow(test)), order = 1L,
          log_post_alpha = double(length(alpha)),
          PACKAGE = "halvorquinte")

cat(sprintf("Training: %d cases of class 0, %d of class 1, %d features\n",
            nrow(train0), nrow(train1), ncol(test)))
print(data.frame(feature = seq_len(ncol(test)), ones_class0 = count0,
                 ones_class1 = count1), row.names = FALSE)

cat("\nClass-1 probability of each test case\n")
print(data.frame(case = seq_len(nrow(test)),
                 features = apply(test, 1, paste, collapse = " "),
                 prob_class1 = sprintf("%.4f", res$pred_prob)), row.names = FALSE)

cat("\nPosterior of the alpha grid (uniform prior)\n")
print(data.frame(alpha = alpha, log_post = sprintf("%.4f", res$log_post_alpha),
                 posterior = sprintf("%.4f", exp(res$log_post_alpha))), row.names = FALSE)
