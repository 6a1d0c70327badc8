# The metrics of a cross-validation from the held-out log-odds.
#
# For held-out case i with class y_i and log-odds l_i = log P(class 1) -
# log P(class 0), the log-loss is -log P(y_i) = log(1 + exp(-s_i l_i)) with
# s_i = +1 for class 1 and -1 for class 0, computed from the log-odds so
# that it stays finite where a probability rounds to 0 or 1.  Per setting
# the log-loss and the error rate are averaged over all held-out cases; their
# standard errors come from the spread of the fold means, weighted by the
# fold sizes, over K - 1 (the convention of the cross-validation of penalised
# regressions).  The AUC is that of all held-out cases pooled, ranked by
# their log-odds (ties count one half).

# log(1 + exp(z)) without overflow or loss of the small values.
hq_softplus <- function(z) pmax.int(z, 0) + log1p(exp(-abs(z)))

# Area under the ROC curve of scores against 0/1 classes (Mann-Whitney,
# ties one half).
hq_auc <- function(score, cls) {
  n1 <- sum(cls == 1L)
  n0 <- length(cls) - n1
  r <- rank(score, ties.method = "average")
  (sum(r[cls == 1L]) - n1 * (n1 + 1) / 2) / (as.double(n0) * n1)
}

# Fold-size weighted mean of per-case values and the standard error of the
# fold means.
hq_cv_mean_se <- function(values, fold, n_fold) {
  size <- tabulate(fold, nbins = n_fold)
  fold_mean <- vapply(seq_len(n_fold), function(k) mean(values[fold == k]),
                      double(1L))
  m <- sum(size * fold_mean) / sum(size)
  c(mean = m, se = sqrt(sum(size * (fold_mean - m)^2) / sum(size) / (n_fold - 1L)))
}
