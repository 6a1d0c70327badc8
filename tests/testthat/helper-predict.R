# The prediction entry predict_int_c called directly on the counts of a 0/1
# matrix, the reference that the R interface's results are held equal to.

direct_predict <- function(x, y, newx, alpha = 10^seq(-1, 3, length.out = 40),
                           log_prior = rep(0, length(alpha)), theta_range = c(0, 1),
                           n_half = 20, order = 1) {
  in1 <- y == 1
  res <- .C("predict_int_c", ncol(x), nrow(newx), sum(!in1), sum(in1),
            length(alpha), as.integer(n_half), as.integer(t(newx)),
            as.double(theta_range), as.integer(colSums(x[in1, , drop = FALSE])),
            as.integer(colSums(x[!in1, , drop = FALSE])), as.double(log_prior),
            as.double(alpha), pred_prob = double(nrow(newx)), as.integer(order),
            log_post = double(length(alpha)), PACKAGE = "halvorquinte")
  list(prob = res$pred_prob, log_post = res$log_post)
}
