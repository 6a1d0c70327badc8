# The model trained through caret and through tidymodels, beside hq_cv and
# the lasso, on the word presence of two novels: held-out log-loss, error
# rate and AUC over stratified random splits.
#
# The data: janeaustenr's "Pride & Prejudice" (class 0) and "Sense &
# Sensibility" (class 1) in chunks of ten lines; a feature per word (lower
# case, split at every character that is not a letter or an apostrophe)
# that occurs in at least `min_chunks` chunks of the pair, 1 when the chunk
# holds it.  Chunks without words are left out.  The vocabulary is chosen
# from all chunks before the split; it looks at no class.
#
# Each split draws n_train chunks stratified by class and holds out the
# rest (at most 1500, drawn at random).  The methods, each trained on the
# training chunks and scoring the held-out ones:
#   hq_cv        hq_cv(x, y) with its defaults (10 folds), predicted by
#                predict(cv, x): the averaged best settings, each with the
#                calibration it took
#   hq_cv, best alone   the same, predict(cv, x, average = 1)
#   caret        caret::train(method = hq_caret()), 5-fold CV by log-loss
#                over the grid below, the final model refitted on all
#                training chunks
#   tidymodels   a workflow of hq_parsnip(threshold = tune(), theta_margin =
#                tune()), tune::tune_grid over the same grid and 5 stratified
#                folds by log-loss, finalized and fitted
#   glmnet       cv.glmnet (10 folds, lambda.min)
# The grid of caret and tidymodels: thresholds 0 (all words), 0.05, 0.1,
# 0.15, 0.2 by theta margins 0 and 0.01.  Log-loss clips probabilities to
# [1e-15, 1 - 1e-15]; error takes class 1 above 1/2; AUC is Mann-Whitney's.
# The table shows the means over the splits, the sd of the split log-losses,
# the mean number of features the final model uses and the mean time of
# training (tuning included) in seconds.  The machine is shared with other
# work, so times are rough; they compare methods within this one process.
#
#   R_LIBS=.lib Rscript bench/frameworks.R              (bench/frameworks.out)
#   R_LIBS=.lib Rscript bench/frameworks.R splits=2 n_train=300
suppressPackageStartupMessages({
  library(halvorquinte)
})
options(width = 160L)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1L])), "data.R"))

args <- commandArgs(trailingOnly = TRUE)
n_split <- as.integer(arg_value(args, "splits", "5"))
n_train <- as.integer(arg_value(args, "n_train", "400"))
min_chunks <- as.integer(arg_value(args, "min_chunks", "10"))
threads <- as.integer(arg_value(args, "threads", "2"))
max_test <- 1500L

# ---- Methods ---------------------------------------------------------------

grid <- expand.grid(threshold = c(0, 0.05, 0.1, 0.15, 0.2), theta_margin = c(0, 0.01))

hq_prob1 <- function(fit, x) predict(fit, x)[, 2L]
features_used <- function(fit) length(fit$kept)

# hq_cv as users call it: predict() of the cross-validation (the averaged
# best settings), beside its single best refit.
fit_hq_cv <- function(x, y) hq_cv(x, y, threads = threads)
cv_used <- function(cv) length(cv$fit$kept)
best_prob1 <- function(cv, x) predict(cv, x, average = 1)[, 2L]

fit_caret <- function(x, y) {
  ctrl <- caret::trainControl(method = "cv", number = 5, classProbs = TRUE,
                              summaryFunction = caret::mnLogLoss)
  tr <- caret::train(as.data.frame(x), y, method = hq_caret(threads = threads),
                     trControl = ctrl, tuneGrid = grid, metric = "logLoss")
  tr$finalModel
}

fit_tidymodels <- function(x, y) {
  d <- data.frame(x, Class = y)
  spec <- hq_parsnip(threshold = tune::tune(), theta_margin = tune::tune())
  wf <- workflows::add_variables(workflows::add_model(workflows::workflow(), spec),
                                 outcomes = "Class", predictors = colnames(x))
  folds <- rsample::vfold_cv(d, v = 5, strata = "Class")
  res <- tune::tune_grid(wf, resamples = folds, grid = grid,
                         metrics = yardstick::metric_set(yardstick::mn_log_loss))
  best <- tune::select_best(res, metric = "mn_log_loss")
  final <- parsnip::fit(tune::finalize_workflow(wf, best), d)
  workflows::extract_fit_engine(final)
}

glmnet_fit <- function(x, y) glmnet::cv.glmnet(x, y, family = "binomial")
glmnet_prob1 <- function(fit, x) as.vector(predict(fit, x, s = "lambda.min", type = "response"))
glmnet_used <- function(fit) {
  sum(as.vector(stats::coef(fit, s = "lambda.min"))[-1L] != 0)
}

methods <- list(
  list(name = "hq_cv", fit = fit_hq_cv, prob = hq_prob1, used = cv_used),
  list(name = "hq_cv, best alone", fit = fit_hq_cv, prob = best_prob1, used = cv_used),
  list(name = "caret", fit = fit_caret, prob = hq_prob1, used = features_used),
  list(name = "tidymodels", fit = fit_tidymodels, prob = hq_prob1, used = features_used),
  list(name = "glmnet", fit = glmnet_fit, prob = glmnet_prob1, used = glmnet_used))

# ---- Splits and measures ---------------------------------------------------

measures <- function(p, cls) {
  q <- pmin(pmax(p, 1e-15), 1 - 1e-15)
  r <- rank(p)
  n1 <- sum(cls == 1L)
  n0 <- length(cls) - n1
  c(log_loss = -mean(ifelse(cls == 1L, log(q), log(1 - q))),
    error = mean((p > 0.5) != (cls == 1L)),
    auc = (sum(r[cls == 1L]) - n1 * (n1 + 1) / 2) / (n0 * n1))
}

# ---- Run -------------------------------------------------------------------

data <- load_austen("Pride & Prejudice", "Sense & Sensibility", min_chunks = min_chunks,
                    labels = c("Pride", "Sense"), dense = TRUE)
cat(sprintf("halvorquinte %s, caret %s, parsnip %s, tune %s, R %s; %d splits, threads %d\n",
            utils::packageVersion("halvorquinte"), utils::packageVersion("caret"),
            utils::packageVersion("parsnip"), utils::packageVersion("tune"),
            getRversion(), n_split, threads))
cat(sprintf("Pride & Prejudice: Sense & Sensibility, %d chunks (%d, %d), %d words in >= %d chunks\n\n",
            nrow(data$x), sum(data$y == "Pride"), sum(data$y == "Sense"), ncol(data$x),
            min_chunks))

set.seed(2027)
rows <- list()
for (s in seq_len(n_split)) {
  split <- stratified_split(data$y, n_train, max_test)
  x_train <- data$x[split$train, , drop = FALSE]
  y_train <- data$y[split$train]
  cls_test <- as.integer(data$y[split$test]) - 1L
  for (m in methods) {
    time <- system.time(fit <- suppressWarnings(m$fit(x_train, y_train)))[["elapsed"]]
    p <- m$prob(fit, data$x[split$test, , drop = FALSE])
    rows[[length(rows) + 1L]] <- data.frame(
      method = m$name, split = s, t(measures(p, cls_test)), features = m$used(fit),
      seconds = time)
  }
}
all <- do.call(rbind, rows)
table_of <- do.call(rbind, lapply(split(all, factor(all$method, levels = sapply(methods, `[[`, "name"))),
                                  function(r) {
  data.frame(method = r$method[1L], n_train = n_train, held_out = length(split$test),
             log_loss = sprintf("%.3f (%.3f)", mean(r$log_loss), stats::sd(r$log_loss)),
             error = sprintf("%.3f", mean(r$error)), AUC = sprintf("%.3f", mean(r$auc)),
             features = sprintf("%.0f", mean(r$features)),
             fit_s = sprintf("%.1f", mean(r$seconds)))
}))
names(table_of)[4L] <- "log-loss (sd)"
print(table_of, row.names = FALSE)
