# The selection correction on word-like frequencies: the conditional
# correction (given each left-out feature's pooled count), the marginal one
# (theta uniform on theta_range) and none.
#
# 1. Simulation.  p = 5000 features whose theta is log-uniform on
#    (0.001, 0.5), as word frequencies are spread; each class's probability
#    of a one drawn from Beta(alpha theta, alpha (1 - theta)) at a true
#    alpha of 3 and of 30; 50 cases per class; n_select = 50.  The table
#    gives the posterior mode of alpha under each correction (median, min
#    and max over the replicates) and the seconds of each fit.
# 2. Text.  Ten-line chunks of "Emma" against "Persuasion" (janeaustenr),
#    binary presence of the words (tokenizers) that occur in at least two
#    chunks.  Over 5 stratified splits, n training chunks (n = 50 and 200)
#    and 500 held-out chunks, each correction at a fixed threshold (two
#    thresholds per n, the same splits for both; theta_range (0, 1), and
#    (0, 0.2) at the smaller threshold); the
#    table gives the mean held-out log-loss, the number of fits whose
#    posterior mode sits on an end of the alpha grid, and the mean number
#    of kept words.
#
#   make install
#   R_LIBS=$PWD/.lib Rscript bench/correction.R > bench/correction.out
#
# At most 4 threads.  Not part of the tests.

suppressPackageStartupMessages({
  library(halvorquinte)
  library(Matrix)
})
options(halvorquinte.threads = 4L, width = 120)
corrections <- c("conditional", "marginal", "none")

mode_of <- function(fit) fit$alpha[which.max(fit$post)]
timed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - t0)
}

# ---- 1. Simulation -------------------------------------------------------------

word_like <- function(alpha, p, n_per_class) {
  theta <- exp(stats::runif(p, log(0.001), log(0.5)))
  draw <- function() {
    prob <- stats::rbeta(p, alpha * theta, alpha * (1 - theta))
    matrix(stats::rbinom(n_per_class * p, 1L, rep(prob, each = n_per_class)),
           n_per_class, p)
  }
  list(x = rbind(draw(), draw()), y = rep(0:1, each = n_per_class))
}

cat("Posterior mode of alpha on word-like frequencies (theta log-uniform on",
    "(0.001, 0.5)),\np = 5000, 50 + 50 cases, n_select = 50, 5 replicates per",
    "true alpha\n\n")
rows <- list()
for (alpha_true in c(3, 30)) {
  modes <- matrix(NA_real_, 5L, length(corrections), dimnames = list(NULL, corrections))
  secs <- modes
  for (r in 1:5) {
    set.seed(1000 * alpha_true + r)
    d <- word_like(alpha_true, 5000L, 50L)
    for (cr in corrections) {
      run <- timed(suppressWarnings(hq_fit(d$x, d$y, n_select = 50, correction = cr)))
      modes[r, cr] <- mode_of(run$value)
      secs[r, cr] <- run$seconds
    }
  }
  for (cr in corrections) {
    rows[[length(rows) + 1L]] <- data.frame(
      true_alpha = alpha_true, correction = cr,
      mode_median = signif(stats::median(modes[, cr]), 3),
      mode_min = signif(min(modes[, cr]), 3), mode_max = signif(max(modes[, cr]), 3),
      fit_seconds = round(stats::median(secs[, cr]), 3))
  }
}
print(do.call(rbind, rows), row.names = FALSE)

# ---- 2. Text ---------------------------------------------------------------------

books <- janeaustenr::austen_books()
books <- books[books$book %in% c("Emma", "Persuasion"), ]
chunk_text <- function(lines) {
  id <- (seq_along(lines) - 1L) %/% 10L
  vapply(split(lines, id), paste, character(1L), collapse = " ")
}
emma <- chunk_text(books$text[books$book == "Emma"])
persuasion <- chunk_text(books$text[books$book == "Persuasion"])
chunks <- c(emma, persuasion)
label <- rep(0:1, c(length(emma), length(persuasion)))
words <- lapply(tokenizers::tokenize_words(chunks), unique)
keep <- lengths(words) > 0L
words <- words[keep]
label <- label[keep]
vocab <- table(unlist(words))
vocab <- names(vocab)[vocab >= 2L]
col <- lapply(words, function(w) match(w, vocab))
row <- rep(seq_along(col), lengths(col))
col <- unlist(col)
x_text <- Matrix::sparseMatrix(i = row[!is.na(col)], j = col[!is.na(col)], x = 1,
                               dims = c(length(words), length(vocab)),
                               dimnames = list(NULL, vocab))

cat(sprintf(paste0("\nHeld-out log-loss, Emma (class 0) against Persuasion (class 1): %d ",
                   "ten-line chunks,\n%d words present in at least two chunks; 5 ",
                   "stratified splits, 500 held-out chunks;\ntheta_range (0, theta_hi)\n\n"),
            nrow(x_text), ncol(x_text)))

log_loss <- function(p1, y) -mean(ifelse(y == 1L, log(p1), log1p(-p1)))

stratified <- function(n, y) {
  share <- mean(y == 1L, na.rm = TRUE)
  n1 <- round(n * share)
  c(sample(which(y == 0L), n - n1), sample(which(y == 1L), n1))
}

text_rows <- list()
settings <- list(c(50, 0.2, 1), c(50, 0.3, 1), c(200, 0.1, 1), c(200, 0.2, 1),
                 c(50, 0.2, 0.2), c(200, 0.1, 0.2))
for (setting in settings) {
  n <- as.integer(setting[1L])
  threshold <- setting[2L]
  range <- c(0, setting[3L])
  loss <- edge <- kept <- secs <- matrix(NA_real_, 5L, length(corrections),
                                         dimnames = list(NULL, corrections))
  for (s in 1:5) {
    set.seed(100 * n + s)  # the same splits for every setting of this n
    train <- stratified(n, label)
    test <- stratified(500L, replace(label, train, NA_integer_))
    for (cr in corrections) {
      run <- timed(suppressWarnings(hq_fit(x_text[train, ], label[train],
                                           threshold = threshold, correction = cr,
                                           theta_range = range)))
      fit <- run$value
      p1 <- predict(fit, x_text[test, ])[, 2]
      loss[s, cr] <- log_loss(p1, label[test])
      edge[s, cr] <- mode_of(fit) %in% range(fit$alpha)
      kept[s, cr] <- length(fit$kept)
      secs[s, cr] <- run$seconds
    }
  }
  for (cr in corrections) {
    text_rows[[length(text_rows) + 1L]] <- data.frame(
      n = n, threshold = threshold, theta_hi = range[2L], correction = cr,
      log_loss = round(mean(loss[, cr]), 4), log_loss_min = round(min(loss[, cr]), 4),
      log_loss_max = round(max(loss[, cr]), 4), mode_at_grid_end = sum(edge[, cr]),
      kept = round(mean(kept[, cr]), 1), fit_seconds = round(stats::median(secs[, cr]), 3))
  }
}
print(do.call(rbind, text_rows), row.names = FALSE)
