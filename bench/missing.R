# Held-out accuracy with missing values: the 1984 votes of the US House
# (mlbench's HouseVotes84: 435 members, 16 votes, 392 of the 6960 votes
# missing, 232 members with all 16), democrat (class 0) against republican
# (class 1), a vote y = 1 and n = 0.
#
# For every training size n, each split draws n training members from all
# 435, stratified by party (each party gets its share of n, rounded), and
# holds out the rest.  The methods:
#   hq_fit             hq_fit's defaults, the missing votes integrated out
#   hq_cv              hq_cv's defaults (10 folds, the default grid, the
#                      calibration chosen per setting), missing votes integrated out
#   hq_fit complete    hq_fit trained on the complete training members only
#   hq_cv complete     hq_cv the same way
#   naive Bayes        naivebayes::bernoulli_naive_bayes (laplace = 1), which
#                      skips a missing vote in training and in prediction
#   glmnet 0.5         cv.glmnet (binomial, 5 folds, lambda.min) with every
#                      missing vote coded 0.5, in training and held-out data
# Every method that can score a held-out member with missing votes scores
# them all: the complete-case fits of halvorquinte do too, since predict
# integrates a new case's missing votes out whatever the training was.  The
# table reports each method on all held-out members and, beside, on the
# complete held-out members alone (those with all 16 votes), which every
# method scores alike and on which a strict complete-case analysis (trained
# and tested on complete cases only) is judged.
#
# Per split and set of held-out members: the log-loss (probabilities
# clipped to [1e-15, 1 - 1e-15]), the error rate (class 1 when its
# probability exceeds 1/2) and the AUC (Mann-Whitney, ties one half); the
# table shows their means over the splits and the standard deviation of
# the split log-losses, the mean number of training members a method used,
# and the mean time of the fit (its cross-validation included, prediction
# not).  A method that fails shows NA and its first error below the table;
# "k warned" counts the fits that gave a warning (hq_cv's warning that the
# best threshold is an end of its grid, for one).
#
#   R_LIBS=.lib Rscript bench/missing.R                     (bench/missing.out)
#   R_LIBS=.lib Rscript bench/missing.R splits=3 sizes=50
suppressPackageStartupMessages(library(halvorquinte))
options(halvorquinte.threads = 4L, width = 200L)

args <- commandArgs(trailingOnly = TRUE)
arg_of <- function(name, default) {
  hit <- grep(paste0("^", name, "="), args, value = TRUE)
  if (length(hit) == 0L) default else sub(paste0("^", name, "="), "", hit[1L])
}
n_split <- as.integer(arg_of("splits", "10"))
sizes <- as.integer(strsplit(arg_of("sizes", "50,100"), ",")[[1L]])

votes <- new.env()
utils::data("HouseVotes84", package = "mlbench", envir = votes)
hv <- votes$HouseVotes84
x_all <- vapply(hv[-1L], function(v) as.integer(v == "y"), integer(nrow(hv)))
y_all <- hv$Class
complete_all <- stats::complete.cases(x_all)

# ---- Methods ----------------------------------------------------------------

hq_prob <- function(model, x) predict(model, x, type = "prob")[, 2L]
nb_prob <- function(model, x) {
  suppressWarnings(predict(model, x, type = "prob"))[, 2L]
}
half <- function(x) {
  x <- x * 1
  x[is.na(x)] <- 0.5
  x
}
glmnet_prob <- function(model, x) {
  as.vector(predict(model, half(x), s = "lambda.min", type = "response"))
}
complete_only <- function(x, y) {
  keep <- stats::complete.cases(x)
  list(x = x[keep, , drop = FALSE], y = droplevels(y[keep]))
}

method <- function(name, fit, prob, uses) list(name = name, fit = fit, prob = prob, uses = uses)
all_cases <- function(x, y) nrow(x)
complete_cases <- function(x, y) sum(stats::complete.cases(x))
methods <- list(
  method("hq_fit", function(x, y) hq_fit(x, y), hq_prob, all_cases),
  method("hq_cv", function(x, y) hq_cv(x, y)$fit, hq_prob, all_cases),
  method("hq_fit complete", function(x, y) {
    d <- complete_only(x, y)
    hq_fit(d$x, d$y)
  }, hq_prob, complete_cases),
  method("hq_cv complete", function(x, y) {
    d <- complete_only(x, y)
    hq_cv(d$x, d$y)$fit
  }, hq_prob, complete_cases),
  method("naive Bayes", function(x, y) {
    suppressWarnings(naivebayes::bernoulli_naive_bayes(x, y, laplace = 1))
  }, nb_prob, all_cases),
  method("glmnet 0.5", function(x, y) {
    glmnet::cv.glmnet(half(x), y, family = "binomial", nfolds = 5)
  }, glmnet_prob, all_cases)
)

# ---- Measures -----------------------------------------------------------------

measures <- function(p1, y1) {
  p1 <- pmin(pmax(p1, 1e-15), 1 - 1e-15)
  n1 <- sum(y1)
  n0 <- length(y1) - n1
  r <- rank(p1)
  c(log_loss = -mean(ifelse(y1 == 1L, log(p1), log1p(-p1))),
    error = mean((p1 > 0.5) != (y1 == 1L)),
    auc = (sum(r[y1 == 1L]) - n1 * (n1 + 1) / 2) / (as.double(n0) * n1))
}

stratified <- function(y, n) {
  share <- round(n * table(y) / length(y))
  sort(unlist(lapply(names(share), function(cl) {
    sample(which(y == cl), share[[cl]])
  })))
}

# ---- Runs -------------------------------------------------------------------------

set.seed(1984)
rows <- list()
errors <- character(0)
for (n in sizes) {
  splits <- lapply(seq_len(n_split), function(s) stratified(y_all, n))
  for (m in methods) {
    per <- matrix(NA_real_, n_split, 8L)
    n_warned <- 0L
    first_error <- NA_character_
    for (s in seq_len(n_split)) {
      train <- splits[[s]]
      x <- x_all[train, , drop = FALSE]
      y <- droplevels(y_all[train])
      held <- setdiff(seq_len(nrow(x_all)), train)
      y1 <- as.integer(y_all[held] == "republican")
      whole <- complete_all[held]
      res <- tryCatch({
        t0 <- proc.time()[["elapsed"]]
        model <- withCallingHandlers(m$fit(x, y), warning = function(w) {
          n_warned <<- n_warned + 1L
          invokeRestart("muffleWarning")
        })
        secs <- proc.time()[["elapsed"]] - t0
        p1 <- m$prob(model, x_all[held, , drop = FALSE])
        c(m$uses(x, y), secs, measures(p1, y1), measures(p1[whole], y1[whole]))
      }, error = function(e) {
        if (is.na(first_error)) first_error <<- conditionMessage(e)
        rep(NA_real_, 8L)
      })
      per[s, ] <- res
    }
    if (!is.na(first_error)) {
      errors <- c(errors, sprintf("[%d] %s, n = %d: %s", length(errors) + 1L, m$name, n,
                                  first_error))
    }
    fmt <- function(v, d) formatC(mean(v), format = "f", digits = d)
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, "held out" = nrow(x_all) - n,
      "complete" = round(mean(vapply(splits, function(tr) sum(complete_all[-tr]), 0))),
      method = m$name, "trained on" = fmt(per[, 1L], 1),
      "log-loss (sd)" = sprintf("%s (%s)", fmt(per[, 3L], 3),
                                formatC(stats::sd(per[, 3L]), format = "f", digits = 3)),
      error = fmt(per[, 4L], 3), AUC = fmt(per[, 5L], 3),
      "| complete: log-loss (sd)" = sprintf("%s (%s)", fmt(per[, 6L], 3),
                                           formatC(stats::sd(per[, 6L]), format = "f",
                                                   digits = 3)),
      "error " = fmt(per[, 7L], 3), "AUC " = fmt(per[, 8L], 3),
      "fit s" = fmt(per[, 2L], 2),
      note = paste0(if (n_warned > 0L) sprintf("%d warned ", n_warned) else "",
                    if (is.na(first_error)) "" else sprintf("[%d]", length(errors))),
      check.names = FALSE)
  }
}

cat(sprintf("halvorquinte %s, R %s, HouseVotes84: %d members (%d democrat, %d republican), %d votes, %d of %d missing, %d complete members\n",
            utils::packageVersion("halvorquinte"), getRversion(), nrow(x_all),
            sum(y_all == "democrat"), sum(y_all == "republican"), ncol(x_all),
            sum(is.na(x_all)), length(x_all), sum(complete_all)))
cat(sprintf("%d stratified splits per training size, threads 4; left: all held-out members; right: the complete ones\n\n",
            n_split))
print(do.call(rbind, rows), row.names = FALSE, right = FALSE)
if (length(errors) > 0L) cat("\n", paste(errors, collapse = "\n"), "\n", sep = "")
