# Held-out accuracy on real binary data: halvorquinte beside Bernoulli naive
# Bayes and the lasso, over stratified random splits.
#
# For every data set and training size n, each of the splits draws n
# training cases stratified by class (each class gets its share of n,
# rounded) and holds out the rest, at most 2000 of them drawn at random.
# Every method is trained on the training cases and scores the held-out ones;
# per split the held-out log-loss (probabilities clipped to [1e-15, 1 -
# 1e-15]), error rate (class 1 when its probability exceeds 1/2) and AUC
# (Mann-Whitney, ties one half) are taken, and the table shows their means
# over the splits, the standard deviation of the split log-losses, the mean
# number of features the fitted model uses (glmnet: nonzero coefficients at
# lambda.min) and the mean time of the fit, its cross-validation included
# and prediction not; "held out" is the number of held-out cases per split.  A method that fails shows NA and its error
# below the table; warnings are counted there too.
#
# The data, all binary features, class 1 named second:
#   DNA           mlbench's DNA, the 180 binary features, "ei" against "ie"
#                 (the "n" cases are left out)
#   HouseVotes84  mlbench's, complete cases, votes y = 1 and n = 0,
#                 democrat against republican
#   spam          kernlab's, the 54 word and character frequencies as > 0;
#                 the three capital-run lengths are left out
#   Zoo           mlbench's, the 15 logical columns and legs as legs > 0,
#                 "mammal" against the rest
#   A: B          janeaustenr's text of two novels in chunks of ten lines,
#                 a feature per word (tokenizers::tokenize_words) that occurs
#                 in at least two chunks of the pair, 1 when the chunk holds
#                 it; a sparse dgCMatrix.  Chunks without words are left out.
#                 The vocabulary is chosen from all chunks of the pair before
#                 the split; it looks at no class.
# A training size that would leave fewer than a quarter of the cases held
# out is replaced by three quarters of the cases, shown as "full".
#
# The methods are the rows of `methods` below, each a name, a fit from
# (x, y, grid) and the class-1 probabilities of new cases from the fitted
# model; grid is the threshold grid of the split (the absolute correlations
# of the training data at the quantiles in `grid_probs`).  A setting of a
# newer halvorquinte is one more row.  "hq_cv" is hq_cv(x, y) with all its
# defaults (10 folds, the default path and theta ranges, the settings judged
# and the refit calibrated by the temperature), "hq_cv uncal" the same with
# calibrate = "none", and glmnet is cv.glmnet with its defaults (10 folds)
# at lambda.min.
#
#   R_LIBS=.lib Rscript bench/realdata.R                  (bench/realdata.out)
#   R_LIBS=.lib Rscript bench/realdata.R data=DNA,Zoo splits=3 sizes=50
#   R_LIBS=.lib Rscript bench/realdata.R "methods=hq_cv,glmnet" data=spam
# data= takes names of the table of data sets (case ignored), splits= the
# number of splits, sizes= the training sizes, methods= names of rows of
# `methods`, threads= the threads of halvorquinte (4).
suppressPackageStartupMessages({
  library(halvorquinte)
  library(Matrix)
})
options(width = 200L)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1L])), "data.R"))

hq_prob <- function(model, x) {
  p <- predict(model, x, type = "prob")
  if (is.matrix(p)) p[, 2L] else p
}
nb_prob <- function(model, x) predict(model, x, type = "prob")[, 2L]
glmnet_prob <- function(model, x) {
  as.vector(predict(model, x, s = "lambda.min", type = "response"))
}

method <- function(name, fit, prob) list(name = name, fit = fit, prob = prob)
methods <- list(
  method("hq_fit", function(x, y, grid) hq_fit(x, y), hq_prob),
  method("hq_cv", function(x, y, grid) hq_cv(x, y)$fit, hq_prob),
  method("hq_cv uncal", function(x, y, grid) hq_cv(x, y, calibrate = "none")$fit, hq_prob),
  method("naive Bayes", function(x, y, grid) naivebayes::bernoulli_naive_bayes(x, y, laplace = 1), nb_prob),
  method("glmnet", function(x, y, grid) glmnet::cv.glmnet(x, y, family = "binomial"), glmnet_prob)
)
grid_probs <- c(0.25, 0.5, 0.75, 0.9, 0.95, 0.99)

# ---- Data ------------------------------------------------------------------

datasets <- list(
  list(name = "DNA", id = 1L, load = load_dna),
  list(name = "HouseVotes84", id = 2L, load = load_votes),
  list(name = "spam", id = 3L, load = load_spam),
  list(name = "Zoo", id = 4L, load = load_zoo),
  list(name = "Emma: Persuasion", id = 5L,
       load = function() load_austen("Emma", "Persuasion", tokenizers::tokenize_words)),
  list(name = "Pride: Sense", id = 6L,
       load = function() load_austen("Pride & Prejudice", "Sense & Sensibility",
                                     tokenizers::tokenize_words)),
  list(name = "Mansfield: Northanger", id = 7L,
       load = function() load_austen("Mansfield Park", "Northanger Abbey",
                                     tokenizers::tokenize_words))
)

# ---- Settings from the command line ------------------------------------------

args <- commandArgs(trailingOnly = TRUE)
chosen <- arg_value(args, "data", vapply(datasets, `[[`, "", "name"))
n_split <- as.integer(arg_value(args, "splits", "10"))
sizes <- as.integer(arg_value(args, "sizes", c("50", "200")))
max_test <- 2000L
all_names <- vapply(datasets, `[[`, "", "name")
unknown <- setdiff(tolower(chosen), tolower(all_names))
if (length(unknown) > 0L) {
  stop(sprintf("unknown data set %s; known: %s", unknown[1L],
               paste(all_names, collapse = ", ")))
}
datasets <- datasets[tolower(all_names) %in% tolower(chosen)]
options(halvorquinte.threads = as.integer(arg_value(args, "threads", "4")))
method_names <- vapply(methods, `[[`, "", "name")
methods <- methods[method_names %in% arg_value(args, "methods", method_names)]

# ---- Splits and measures ---------------------------------------------------

# Training sizes of a data set of n_case cases.
training_sizes <- function(n_case) {
  full <- floor(0.75 * n_case)
  unique(ifelse(sizes > full, full, sizes))
}

# Absolute phi correlation of every column of x with the 0/1 class.
abs_correlation <- function(x, cls) {
  n <- length(cls)
  e <- as.vector(Matrix::colSums(x))
  c1 <- as.vector(Matrix::colSums(x[cls == 1L, , drop = FALSE]))
  n1 <- sum(cls)
  r <- (n * c1 - e * n1) / sqrt(e * (n - e) * n1 * (n - n1))
  abs(r[e > 0 & e < n])
}

threshold_grid <- function(x, cls) {
  q <- unique(stats::quantile(abs_correlation(x, cls), grid_probs, names = FALSE))
  q[q > 0]
}

log_loss <- function(p, cls) {
  p <- pmin(pmax(p, 1e-15), 1 - 1e-15)
  -mean(ifelse(cls == 1L, log(p), log1p(-p)))
}

auc <- function(p, cls) {
  n1 <- sum(cls == 1L)
  n0 <- length(cls) - n1
  r <- rank(p, ties.method = "average")
  (sum(r[cls == 1L]) - n1 * (n1 + 1) / 2) / (as.double(n0) * n1)
}

# Features the fitted model uses.
n_used <- function(model, p) {
  if (inherits(model, "hq_fit")) return(length(model$kept))
  if (inherits(model, "cv.glmnet")) {
    return(model$nzero[match(model$lambda.min, model$lambda)][[1L]])
  }
  p
}

# One method on one split: the measures, the error of a failure and the
# warnings.
run_method <- function(m, x, y, split, grid, seed) {
  cls <- as.integer(y[split$test]) - 1L
  out <- list(loss = NA_real_, error = NA_real_, auc = NA_real_, used = NA_real_,
              time = NA_real_, failure = NA_character_, warnings = character(0))
  set.seed(seed)
  res <- tryCatch(withCallingHandlers({
    x_train <- x[split$train, , drop = FALSE]
    y_train <- y[split$train]
    time <- system.time(model <- m$fit(x_train, y_train, grid))[["elapsed"]]
    p <- m$prob(model, x[split$test, , drop = FALSE])
    stopifnot(length(p) == length(cls), !anyNA(p))
    list(loss = log_loss(p, cls), error = mean((p > 0.5) != (cls == 1L)),
         auc = auc(p, cls), used = n_used(model, ncol(x)), time = time)
  }, warning = function(w) {
    out$warnings <<- c(out$warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) conditionMessage(e))
  if (is.character(res)) out$failure <- res else out[names(res)] <- res
  out
}

# ---- The run ---------------------------------------------------------------

fmt <- function(v, digits = 3L) ifelse(is.na(v), "NA", formatC(v, format = "f", digits = digits))
rows <- list()
notes <- character(0)
started <- proc.time()[["elapsed"]]
cat(sprintf("halvorquinte %s, R %s, %d splits, at most %d held-out cases, threads %d\n",
            utils::packageVersion("halvorquinte"), getRversion(), n_split, max_test,
            getOption("halvorquinte.threads")))
cat("\n")
for (d in datasets) {
  data <- d$load()
  x <- data$x
  y <- data$y
  cat(sprintf("%-22s %5d cases (%d %s, %d %s), %5d features, %s\n", d$name, nrow(x),
              sum(y == levels(y)[1L]), levels(y)[1L], sum(y == levels(y)[2L]),
              levels(y)[2L], ncol(x), if (is(x, "sparseMatrix")) "sparse" else "dense"))
  n_full <- floor(0.75 * nrow(x))
  for (n in training_sizes(nrow(x))) {
    per_split <- lapply(seq_len(n_split), function(s) {
      seed <- d$id * 1000000L + n * 100L + s
      set.seed(seed)
      # At least 2 cases per class, so that the folds of the cross-validations
      # see both classes.
      split <- stratified_split(y, n, max_test, min_class = 2L)
      grid <- threshold_grid(x[split$train, , drop = FALSE], as.integer(y[split$train]) - 1L)
      lapply(methods, run_method, x = x, y = y, split = split, grid = grid, seed = seed)
    })
    for (k in seq_along(methods)) {
      res <- lapply(per_split, `[[`, k)
      get <- function(what) vapply(res, `[[`, NA_real_, what)
      label <- sprintf("%s, n = %d, %s", d$name, n, methods[[k]]$name)
      failures <- vapply(res, `[[`, "", "failure")
      warnings <- lapply(res, `[[`, "warnings")
      mark <- ""
      if (any(!is.na(failures))) {
        notes <- c(notes, sprintf("%s: failed in %d of %d splits: %s", label,
                                  sum(!is.na(failures)), n_split, failures[!is.na(failures)][1L]))
        mark <- paste0("[", length(notes), "]")
      }
      # Warnings of one kind differ in their figures only; the first of each
      # kind is shown with the number of splits that gave one.
      kinds <- lapply(warnings, function(w) unique(gsub("[0-9.]+", "#", w)))
      for (kind in unique(unlist(kinds))) {
        hit <- vapply(kinds, function(k) kind %in% k, NA)
        first <- warnings[[which(hit)[1L]]]
        notes <- c(notes, sprintf("%s: warned in %d of %d splits, first: %s", label, sum(hit),
                                  n_split, first[gsub("[0-9.]+", "#", first) == kind][1L]))
        mark <- paste0(mark, "[", length(notes), "]")
      }
      # Means over the splits that ran; a failure in any split shows NA.
      ok <- all(is.na(failures))
      loss <- get("loss")
      rows[[length(rows) + 1L]] <- data.frame(
        data = d$name, n = if (n == n_full && !(n %in% sizes)) sprintf("full %d", n) else as.character(n),
        test = min(nrow(x) - n, max_test), method = methods[[k]]$name,
        loss_mean = if (ok) mean(loss) else NA_real_, loss_sd = if (ok) stats::sd(loss) else NA_real_,
        error = if (ok) mean(get("error")) else NA_real_, auc = if (ok) mean(get("auc")) else NA_real_,
        used = if (ok) mean(get("used")) else NA_real_, time = if (ok) mean(get("time")) else NA_real_,
        notes = mark, stringsAsFactors = FALSE)
    }
  }
}
tab <- do.call(rbind, rows)

# The best mean log-loss of each data set and size is starred.
group <- paste(tab$data, tab$n)
best <- ave(tab$loss_mean, group, FUN = function(v) {
  if (all(is.na(v))) NA_real_ else min(v, na.rm = TRUE)
})
shown <- data.frame(data = tab$data, n = tab$n, `held out` = tab$test, method = tab$method,
                    `log-loss (sd)` = paste0(fmt(tab$loss_mean), " (", fmt(tab$loss_sd), ")",
                                              ifelse(!is.na(best) & tab$loss_mean %in% best, "*", " ")),
                    error = fmt(tab$error), AUC = fmt(tab$auc),
                    features = ifelse(is.na(tab$used), "NA", formatC(tab$used, format = "f", digits = 0)),
                    `fit s` = fmt(tab$time, 2L), ` ` = tab$notes,
                    check.names = FALSE, stringsAsFactors = FALSE)
cat("\n")
print(shown, row.names = FALSE, right = FALSE)
cat("\n* the lowest mean held-out log-loss of the data set and size; features: mean number the fitted model uses\n")
if (length(notes) > 0L) cat(sprintf("[%d] %s\n", seq_along(notes), notes), sep = "")
cat(sprintf("\nwhole run %.0f s\n", proc.time()[["elapsed"]] - started))
