# hq_cv with its defaults beside cv.glmnet with its defaults (10 folds,
# family "binomial"), in one process, as a new user calls them, on:
#   novels 200    ten-line chunks of two novels (janeaustenr: Sense and
#                 Sensibility, class 0, and Pride and Prejudice), 100 chunks
#                 of each, word presence (words in at least two chunks);
#   novels all    every chunk of the two novels;
#   dense         200 x 2000 drawn with 10% ones, 20 features more frequent
#                 in class 1;
#   spam          kernlab's spam, 1000 cases (stratified draw), the 54 word
#                 and character frequencies as > 0;
#   sparse        200 x 1e5 sparse (1% ones), 20 informative features;
#   missing       200 x 1e5 dense (1% ones), then 5% of the values NA: hq_cv
#                 against its own time without the NA (cv.glmnet takes no NA).
# Times are elapsed seconds of one call each (the machine is shared, so
# single timings are noisy; the ratios within this process are what counts).
# The phase table gives the shares of hq_cv's time (Rprof, inclusive) on the
# novels at n = 200 and on spam.
#   R_LIBS=.lib Rscript bench/cv-glmnet.R                 (default threads)
#   R_LIBS=.lib taskset -c 0,1 Rscript bench/cv-glmnet.R  (two cores)
#   R_LIBS=.lib Rscript bench/cv-glmnet.R novels200 dense (some of the data)
# Figures kept in bench/cv-glmnet.out.
suppressPackageStartupMessages({
  library(halvorquinte)
  library(glmnet)
  library(Matrix)
})

austen_chunks <- function(book) {
  lines <- janeaustenr::austen_books()
  text <- as.character(lines$text[lines$book == book])
  chunk <- (seq_along(text) - 1L) %/% 10L
  vapply(split(text, chunk), paste, character(1L), collapse = " ")
}

# Word presence of the chunks of two novels; n chunks of each (all: NULL).
load_novels <- function(n = NULL) {
  books <- c("Sense & Sensibility", "Pride & Prejudice")
  chunks <- lapply(books, austen_chunks)
  if (!is.null(n)) {
    set.seed(7)
    chunks <- lapply(chunks, function(ch) ch[sort(sample.int(length(ch), n))])
  }
  words <- lapply(strsplit(tolower(unlist(chunks)), "[^a-z']+"), function(w) unique(w[nzchar(w)]))
  cls <- rep(0:1, lengths(chunks))
  keep <- lengths(words) > 0L
  words <- words[keep]
  cls <- cls[keep]
  vocab <- sort(unique(unlist(words)))
  x <- sparseMatrix(i = rep(seq_along(words), lengths(words)), j = match(unlist(words), vocab),
                    x = 1, dims = c(length(words), length(vocab)))
  x <- x[, colSums(x) >= 2]
  list(x = x, y = cls)
}

load_dense <- function() {
  set.seed(1)
  n <- 200
  p <- 2000
  y <- rep(0:1, each = n / 2)
  x <- matrix(rbinom(n * p, 1, 0.1), n, p)
  x[y == 1, 1:20] <- rbinom(n / 2 * 20, 1, 0.3)
  list(x = x, y = y)
}

load_spam <- function() {
  utils::data("spam", package = "kernlab", envir = environment())
  set.seed(3)
  y <- as.integer(spam$type == "spam")
  rows <- unlist(lapply(split(seq_along(y), y), function(r) {
    sample(r, round(1000 * length(r) / length(y)))
  }))
  x <- as.matrix(spam[rows, 1:54] > 0) * 1
  list(x = x, y = y[rows])
}

load_sparse <- function(p = 1e5) {
  set.seed(2)
  n <- 200
  y <- rep(0:1, each = n / 2)
  x <- rsparsematrix(n, p, density = 0.01, rand.x = NULL) * 1
  x <- as(x, "CsparseMatrix")
  extra <- matrix(rbinom(n / 2 * 20, 1, 0.3), n / 2, 20)
  x[y == 1, 1:20] <- extra
  list(x = drop0(x), y = y)
}

seconds <- function(expr) {
  gc()
  t <- system.time(expr)
  t[["elapsed"]]
}

row_for <- function(name, d) {
  t_glmnet <- seconds(cv.glmnet(d$x, d$y, family = "binomial"))
  t_hq <- seconds(cv <- hq_cv(d$x, d$y))
  data.frame(data = name, n = nrow(d$x), p = ncol(d$x), glmnet_s = t_glmnet, hq_cv_s = t_hq,
             ratio = t_hq / t_glmnet, settings = nrow(cv$table))
}

args <- commandArgs(trailingOnly = TRUE)
all_sets <- c("novels200", "novelsall", "dense", "spam", "sparse", "missing")
sets <- if (length(args) > 0L) intersect(args, all_sets) else all_sets
cat(sprintf("hq_cv / cv.glmnet, both with defaults, one process; %d cores usable; R %s, halvorquinte %s, glmnet %s\n",
            length(parallel::mcaffinity()), getRversion(), packageVersion("halvorquinte"),
            packageVersion("glmnet")))
rows <- list()
if ("novels200" %in% sets) rows$n200 <- row_for("novels 200", load_novels(100))
if ("novelsall" %in% sets) rows$nall <- row_for("novels all", load_novels())
if ("dense" %in% sets) rows$dense <- row_for("dense", load_dense())
if ("spam" %in% sets) rows$spam <- row_for("spam", load_spam())
if ("sparse" %in% sets) rows$sparse <- row_for("sparse", load_sparse())
if (length(rows) > 0L) {
  out <- do.call(rbind, rows)
  out$glmnet_s <- round(out$glmnet_s, 2)
  out$hq_cv_s <- round(out$hq_cv_s, 2)
  out$ratio <- round(out$ratio, 2)
  print(out, row.names = FALSE)
}

if ("missing" %in% sets) {
  d <- load_sparse()
  dense <- as.matrix(d$x)
  storage.mode(dense) <- "integer"
  set.seed(4)
  with_na <- dense
  with_na[sample.int(length(with_na), round(0.05 * length(with_na)))] <- NA
  t_plain <- seconds(hq_cv(dense, d$y))
  t_na <- seconds(hq_cv(with_na, d$y))
  cat(sprintf("\n200 x 1e5, 5%% missing: %.2f s, without missing values %.2f s, ratio %.2f\n",
              t_na, t_plain, t_na / t_plain))
}

# The inclusive shares of hq_cv's time (Rprof) of its phases on data d, and
# the fitted cross-validation.
phase_shares <- function(d) {
  prof <- tempfile()
  Rprof(prof, interval = 0.005)
  cv <- suppressWarnings(hq_cv(d$x, d$y))
  Rprof(NULL)
  tot <- summaryRprof(prof)$by.total
  total <- tot["\"hq_cv\"", "total.time"]
  phases <- c("hq_path_train", "hq_given_prefill", "hq_given_path", "hq_corrected_log_prior",
              "hq_derive_states", "hq_path_score_all", "hq_check_engine_result",
              "hq_warn_edges", "hq_cv_row_calibrations", "hq_calibration_fits",
              "hq_cv_average_refits")
  share <- vapply(phases, function(f) {
    k <- paste0("\"", f, "\"")
    if (k %in% rownames(tot)) tot[k, "total.time"] / total else 0
  }, 1)
  list(share = round(share, 3), cv = cv)
}

profiled <- intersect(c("novels200", "spam"), sets)
if (length(profiled) > 0L) {
  runs <- lapply(c(novels200 = function() load_novels(100), spam = load_spam)[profiled],
                 function(load) phase_shares(load()))
  cat("\nphases of hq_cv (inclusive share of its time; novels at n = 200, spam):\n")
  print(data.frame(phase = names(runs[[1L]]$share),
                   lapply(runs, `[[`, "share"), row.names = NULL), row.names = FALSE)
}

if ("novels200" %in% sets) {
  cv <- runs$novels200$cv
  # Its head and its last lines (the table between them has a row per
  # setting).
  shown <- capture.output(print(cv))
  cat("\nprint(cv) on the novels at n = 200 (", length(shown), " lines; the first 3 and ",
      "the last 4):\n", sep = "")
  writeLines(c(shown[1:3], "  ...", utils::tail(shown, 4L)))
}
