# Held-out accuracy of hq_cv's predictions averaged over its k best settings
# (k = 1, 3, 5, 10), each with the calibration chosen per setting, beside
# the hq_cv of an earlier version ("today": the temperature scaling the
# whole log-odds, one setting) and cv.glmnet, over stratified random splits;
# then the cost of the k refits.
#
# Every data set and training size n gets `splits` splits; each draws n
# training cases stratified by class (bench/realdata.R's rule) and holds out
# the rest, at most 2000 of them drawn at random.  Every method sees the
# same split and, through the same seed, the same folds; per split the
# held-out log-loss (probabilities clipped to [1e-15, 1 - 1e-15]), error rate
# (class 1 above 1/2) and AUC (Mann-Whitney) are taken, and the table shows
# their means over the splits.  "wins" counts the splits in which a row's
# log-loss is below today's, and "change (se)" gives the mean over the
# splits of the row's log-loss minus today's with its standard error;
# "calibration" counts the methods chosen for the best setting over the
# splits, and "averaged" the methods of the settings averaged at k = 10
# (t temperature, p Platt, n none).
#
# Beside the fixed k, the rules that choose k per split from the ten best:
# hq_cv's own, the settings within one standard error of the best ("1 se");
# half and twice that ("0.5 se", "2 se"); and the k whose averaged nested
# held-out probabilities have the least log-loss ("nested k").  One
# cross-validation per split keeps ten refits, whatever hq_cv's rule, so
# that all of them are compared on the same fits.
#
# The data, all binary features, class 1 named second (share of class 1):
#   DNA           mlbench's DNA, the 180 binary features, "ei" against "ie"
#   DNA ei:rest   the same, "ei" against "ie" and "n" together (0.24)
#   HouseVotes84  mlbench's, complete cases, votes y = 1, democrat : republican
#   spam          kernlab's, the 54 word and character frequencies as > 0
#   Zoo           mlbench's, the logical columns and legs > 0, mammal : rest
#   Zoo bird:rest the same, bird against the rest (0.20)
#   A: B          janeaustenr's text of novels in chunks of ten lines, a
#                 feature per lower-case word (runs of letters and
#                 apostrophes) in at least two chunks, 1 when the chunk holds
#                 it; a sparse dgCMatrix; chunks without words left out.
#                 "Persuasion: rest" sets Persuasion against the other five
#                 novels (0.11).
# janeaustenr holds the novels of one author: the classes are novels.
#
# The splits run in at most 6 worker processes (parallel::mclapply; the
# machine is shared), halvorquinte on one thread in each.  Today's version
# runs in a child process from the library given as today=.
#
#   R_LIBS=.lib Rscript bench/average.R today=/tmp/hq-today/lib   (bench/average.out)
#   R_LIBS=.lib Rscript bench/average.R data=Zoo,DNA splits=3 sizes=50
# today= the library of the earlier version (left out when not given),
# today_cache= a file that keeps its results for the next run (its
# splits, sizes and data must be the same), workers= the worker processes
# (6), cost=FALSE leaves out the cost.
suppressPackageStartupMessages({
  library(halvorquinte)
  library(Matrix)
})
options(width = 200L, halvorquinte.threads = 1L)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1L])), "data.R"))

args <- commandArgs(trailingOnly = TRUE)
part <- arg_value(args, "part", "main")
n_split <- as.integer(arg_value(args, "splits", "10"))
sizes <- as.integer(arg_value(args, "sizes", c("50", "200")))
workers <- min(6L, as.integer(arg_value(args, "workers", "6")))
today_lib <- arg_value(args, "today", NA_character_)
with_cost <- !identical(arg_value(args, "cost", "TRUE"), "FALSE")
ks <- c(1L, 3L, 5L, 10L)
max_test <- 2000L

# ---- Data ------------------------------------------------------------------

novels <- c("Sense & Sensibility", "Pride & Prejudice", "Mansfield Park", "Emma",
            "Northanger Abbey", "Persuasion")
datasets <- list(
  list(name = "DNA", id = 1L, load = function() load_dna()),
  list(name = "DNA ei:rest", id = 2L, load = function() load_dna(rest = TRUE)),
  list(name = "HouseVotes84", id = 3L, load = load_votes),
  list(name = "spam", id = 4L, load = load_spam),
  list(name = "Zoo", id = 5L, load = function() load_zoo("mammal")),
  list(name = "Zoo bird:rest", id = 6L, load = function() load_zoo("bird")),
  list(name = "Emma: Persuasion", id = 7L, load = function() load_austen("Emma", "Persuasion")),
  list(name = "Pride: Sense", id = 8L,
       load = function() load_austen("Pride & Prejudice", "Sense & Sensibility")),
  list(name = "Persuasion: rest", id = 9L,
       load = function() load_austen(setdiff(novels, "Persuasion"), "Persuasion"))
)
all_names <- vapply(datasets, `[[`, "", "name")
chosen <- arg_value(args, "data", all_names)
datasets <- datasets[tolower(all_names) %in% tolower(chosen)]

# ---- Splits and measures ---------------------------------------------------

training_sizes <- function(n_case) unique(pmin(sizes, floor(0.75 * n_case)))

measures <- function(p, cls) {
  q <- pmin(pmax(p, 1e-15), 1 - 1e-15)
  n1 <- sum(cls == 1L)
  r <- rank(p, ties.method = "average")
  c(loss = -mean(ifelse(cls == 1L, log(q), log1p(-q))),
    error = mean((p > 0.5) != (cls == 1L)),
    auc = (sum(r[cls == 1L]) - n1 * (n1 + 1) / 2) / (as.double(length(cls) - n1) * n1))
}

# The jobs: one per data set, size and split, each with its seed.
jobs <- list()
for (d in datasets) {
  n_case <- length(d$load()$y)
  for (n in training_sizes(n_case)) {
    for (s in seq_len(n_split)) {
      jobs[[length(jobs) + 1L]] <- list(data = d$name, id = d$id, n = n, split = s,
                                        seed = d$id * 1000000L + n * 100L + s)
    }
  }
}
loaded <- new.env()
data_of <- function(job) {
  if (is.null(loaded[[job$data]])) {
    loaded[[job$data]] <- datasets[[match(job$data, vapply(datasets, `[[`, "", "name"))]]$load()
  }
  loaded[[job$data]]
}
for (d in datasets) assign(d$name, d$load(), envir = loaded)

# hq_cv keeping the refits of its first k settings, whatever its rule for
# how many of them predict averages, so that every k <= 10 can be compared
# from one cross-validation.
hq_cv_first <- function(x, y, k) {
  own <- halvorquinte:::hq_cv_average_rows
  first <- function(ranked, average, ...) ranked[seq_len(min(average, length(ranked)))]
  utils::assignInNamespace("hq_cv_average_rows", first, "halvorquinte")
  on.exit(utils::assignInNamespace("hq_cv_average_rows", own, "halvorquinte"))
  hq_cv(x, y, average = k)
}

# k by a multiple of the best row's standard error: the rows of the kept
# ten within c se of the best.
within_se <- function(c) function(cv) {
  rows <- cv$averaged$rows
  loss <- cv$table$log_loss_calibrated
  sum(loss[rows] <= loss[rows[1L]] + c * cv$table$log_loss_calibrated_se[rows[1L]])
}

# The log-probabilities each case's class gets from row j's held-out
# log-odds, each fold's cases mapped by the map fitted on the other folds.
nested_log_prob <- function(cv, j) {
  ns <- asNamespace("halvorquinte")
  cls <- as.integer(cv$y) - 1L
  prior <- ns$hq_fold_prior_parts(cls, cv$folds, cv$n_fold)
  link <- cv$link[, j]
  method <- cv$table$calibration[j]
  if (!is.na(method) && method != "none") {
    for (k in seq_len(cv$n_fold)) {
      held <- cv$folds == k
      map <- ns$hq_fit_calibration(method, cv$link[!held, j], cls[!held], cv$n_fold - 1L,
                                   prior[!held], 0)
      link[held] <- if (method == "temperature") {
        prior[held] + map$scale * (cv$link[held, j] - prior[held])
      } else {
        map$scale * cv$link[held, j] + map$shift
      }
    }
  }
  -ns$hq_softplus(-(2 * cls - 1) * link)
}

# Per case, the log of the mean of the probabilities in the columns of logp.
log_mean_prob <- function(logp) {
  top <- apply(logp, 1L, max)
  top + log(rowSums(exp(logp - top))) - log(ncol(logp))
}

# k of least nested held-out log-loss of the average of the first k kept
# rows (as optimistic as the ranking it follows).
nested_k <- function(cv) {
  logq <- vapply(cv$averaged$rows, function(j) nested_log_prob(cv, j), double(length(cv$y)))
  which.min(vapply(seq_len(ncol(logq)), function(k) {
    -mean(log_mean_prob(logq[, seq_len(k), drop = FALSE]))
  }, 0))
}

rules <- list(`1 se` = within_se(1), `0.5 se` = within_se(0.5), `2 se` = within_se(2),
              `nested k` = nested_k)

# One job: the methods of this part on one split; a failure gives NA.
run_job <- function(job) {
  d <- data_of(job)
  set.seed(job$seed)
  split <- stratified_split(d$y, job$n, max_test, min_class = 2L)
  x_train <- d$x[split$train, , drop = FALSE]
  y_train <- d$y[split$train]
  x_test <- d$x[split$test, , drop = FALSE]
  cls <- as.integer(d$y[split$test]) - 1L
  quiet <- function(expr) suppressWarnings(expr)
  out <- list()
  if (part == "today") {
    set.seed(job$seed)
    res <- tryCatch(quiet({
      cv <- hq_cv(x_train, y_train)
      measures(predict(cv, x_test)[, 2L], cls)
    }), error = function(e) c(loss = NA, error = NA, auc = NA))
    out$today <- res
    return(out)
  }
  set.seed(job$seed)
  cv <- tryCatch(quiet(hq_cv_first(x_train, y_train, max(ks))), error = function(e) e)
  for (k in ks) {
    out[[sprintf("k = %d", k)]] <- if (inherits(cv, "error")) {
      c(loss = NA, error = NA, auc = NA)
    } else {
      measures(predict(cv, x_test, average = min(k, length(cv$averaged$fits)))[, 2L], cls)
    }
  }
  # The rules that choose k among the ten, each predicting with the first k
  # refits: hq_cv's own (within one se of the best), and beside it half
  # and twice the se, and k by the nested held-out loss of the average.
  if (!inherits(cv, "error")) {
    for (r in names(rules)) {
      k <- rules[[r]](cv)
      out[[r]] <- measures(predict(cv, x_test, average = k)[, 2L], cls)
      out[[paste0("k:", r)]] <- k
    }
  } else {
    for (r in names(rules)) out[[r]] <- c(loss = NA, error = NA, auc = NA)
  }
  if (!inherits(cv, "error")) {
    out$chosen <- cv$table$calibration[cv$best_row]
    out$averaged <- cv$table$calibration[cv$averaged$rows]
    out$kept <- length(cv$fit$kept)
  }
  set.seed(job$seed)
  out$glmnet <- tryCatch({
    g <- glmnet::cv.glmnet(as.matrix(x_train), y_train, family = "binomial")
    measures(as.vector(predict(g, as.matrix(x_test), s = "lambda.min", type = "response")),
             cls)
  }, error = function(e) c(loss = NA, error = NA, auc = NA))
  out
}

run_all <- function() parallel::mclapply(jobs, run_job, mc.cores = workers,
                                         mc.preschedule = FALSE)

if (part == "today") {
  saveRDS(run_all(), arg_value(args, "out", NA_character_))
  quit(save = "no")
}

started <- proc.time()[["elapsed"]]
today <- NULL
today_cache <- arg_value(args, "today_cache", NA_character_)
if (!is.na(today_cache) && file.exists(today_cache)) {
  today <- readRDS(today_cache)
} else if (!is.na(today_lib)) {
  file <- if (is.na(today_cache)) tempfile(fileext = ".rds") else today_cache
  status <- system2("Rscript", c(shQuote(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                                 "part=today", sprintf("out=%s", file),
                                 sprintf("splits=%d", n_split),
                                 sprintf("sizes=%s", paste(sizes, collapse = ",")),
                                 shQuote(sprintf("data=%s", paste(vapply(datasets, `[[`, "", "name"), collapse = ","))),
                                 sprintf("workers=%d", workers)),
                    env = sprintf("R_LIBS=%s", paste(c(today_lib, .libPaths()), collapse = ":")))
  if (status != 0L) stop("the run of today's version failed")
  today <- readRDS(file)
}
results <- run_all()
if (!is.null(today)) for (i in seq_along(results)) results[[i]]$today <- today[[i]]$today

cat(sprintf("halvorquinte %s, R %s, %d splits per cell, at most %d held-out cases, %d workers\n\n",
            utils::packageVersion("halvorquinte"), getRversion(), n_split, max_test, workers))
for (d in datasets) {
  y <- loaded[[d$name]]$y
  cat(sprintf("%-18s %5d cases, class-1 share %.2f (%s), %5d features\n", d$name, length(y),
              mean(y == levels(y)[2L]), levels(y)[2L], ncol(loaded[[d$name]]$x)))
}

methods <- c(if (!is.null(today)) "today", sprintf("k = %d", ks), names(rules), "glmnet")
cell <- vapply(jobs, function(j) paste(j$data, j$n, sep = "|"), "")
rows <- list()
for (cl in unique(cell)) {
  in_cell <- results[cell == cl]
  parts <- strsplit(cl, "|", fixed = TRUE)[[1L]]
  get <- function(m, what) vapply(in_cell, function(r) r[[m]][[what]], double(1L))
  tally <- function(v) {
    v <- substr(v, 1L, 1L)
    paste0(vapply(c("t", "p", "n"), function(k) sprintf("%s%d", k, sum(v == k)), ""),
           collapse = " ")
  }
  for (m in methods) {
    loss <- get(m, "loss")
    wins <- change <- if (is.null(today) || m == "today") "" else {
      sprintf("%d/%d", sum(loss < get("today", "loss")), length(loss))
    }
    if (!is.null(today) && m != "today") {
      # The paired change of the log-loss from today's over the splits, and
      # its standard error: sd of the per-split differences / sqrt(splits).
      diff <- loss - get("today", "loss")
      change <- sprintf("%+.4f (%.4f)", mean(diff), stats::sd(diff) / sqrt(length(diff)))
    }
    rows[[length(rows) + 1L]] <- data.frame(
      data = parts[1L], n = as.integer(parts[2L]), method = m, loss = mean(loss),
      error = mean(get(m, "error")), auc = mean(get(m, "auc")), wins = wins,
      change = change, calibration = if (m == "k = 1") tally(unlist(lapply(in_cell, `[[`, "chosen"))) else
        if (m == "k = 10") tally(unlist(lapply(in_cell, `[[`, "averaged"))) else
        if (m %in% names(rules)) {
          sprintf("k %s", paste(vapply(in_cell, function(r) {
            if (is.null(r[[paste0("k:", m)]])) NA_integer_ else as.integer(r[[paste0("k:", m)]])
          }, 0L), collapse = ","))
        } else "",
      stringsAsFactors = FALSE)
  }
}
tab <- do.call(rbind, rows)
fmt <- function(v) ifelse(is.na(v), "NA", formatC(v, format = "f", digits = 3L))
shown <- data.frame(data = tab$data, n = tab$n, method = tab$method, `log-loss` = fmt(tab$loss),
                    error = fmt(tab$error), AUC = fmt(tab$auc), `wins on today` = tab$wins,
                    `change (se)` = tab$change, calibration = tab$calibration, check.names = FALSE)
cat("\n")
print(shown, row.names = FALSE, right = FALSE)
cat("\ncalibration: at k = 1 the method of the best setting over the splits; at k = 10 those of the averaged settings;",
    "\n  1 se (hq_cv's rule), 0.5 se, 2 se: the settings of the ten within that many se of the best;",
    "\n  nested k: the k of least nested held-out loss of the average; their k per split\n")

# The goals per k: cells where the mean log-loss is below today's, cells at
# n = 50 where the AUC is above today's, and the ratio of the mean log-loss
# to cv.glmnet's on the sets with a class-1 share under 0.3.
share <- vapply(tab$data, function(nm) mean(loaded[[nm]]$y == levels(loaded[[nm]]$y)[2L]), 0)
imbalanced <- share < 0.3
cat("\nper k over the cells (data set and size):\n")
for (m in c(sprintf("k = %d", ks), names(rules))) {
  mine <- tab[tab$method == m, ]
  g <- tab[tab$method == "glmnet", ]
  line <- sprintf("  %-8s mean log-loss %.4f", m, mean(mine$loss))
  if (!is.null(today)) {
    old <- tab[tab$method == "today", ]
    line <- paste0(line, sprintf("; below today's in %d of %d cells (mean change %+.4f); AUC above today's at n = 50 in %d of %d",
                                 sum(mine$loss < old$loss), nrow(mine), mean(mine$loss - old$loss),
                                 sum(mine$auc[mine$n == 50] > old$auc[old$n == 50]), sum(mine$n == 50)))
  }
  ten <- tab[tab$method == "k = 10", ]
  line <- paste0(line, sprintf("; below k = 10's in %d of %d", sum(mine$loss < ten$loss), nrow(mine)))
  ratio <- mine$loss[imbalanced[tab$method == m]] / g$loss[imbalanced[tab$method == "glmnet"]]
  line <- paste0(line, sprintf("; log-loss / glmnet's on the imbalanced cells %s",
                               paste(formatC(ratio, format = "f", digits = 3L), collapse = " ")))
  cat(line, "\n")
}
cat(sprintf("\nwhole accuracy run %.0f s\n", proc.time()[["elapsed"]] - started))

# ---- Cost of the refits ------------------------------------------------------

# hq_cv with average = 1 (one refit) and 10 (the refits of the settings
# within one se of the best, at most ten, and their maps) on
# one split of n = 200 per data set, in this process, the median of three
# runs on halvorquinte's default threads; the machine is shared, so the
# ratio is what counts.
if (with_cost) {
  options(halvorquinte.threads = NULL)
  cat("\ncost of the refits: hq_cv(average = 10) against hq_cv(average = 1), n = 200, default threads\n")
  for (d in datasets) {
    data <- loaded[[d$name]]
    set.seed(d$id)
    split <- stratified_split(data$y, min(200L, floor(0.75 * length(data$y))), max_test,
                              min_class = 2L)
    x <- data$x[split$train, , drop = FALSE]
    y <- data$y[split$train]
    time_of <- function(k) median(vapply(1:3, function(r) {
      set.seed(1)
      system.time(suppressWarnings(hq_cv(x, y, average = k)))[["elapsed"]]
    }, 0))
    t1 <- time_of(1L)
    t10 <- time_of(10L)
    cat(sprintf("  %-18s average = 1: %6.2f s, average = 10: %6.2f s, ratio %.2f\n", d$name,
                t1, t10, t10 / t1))
  }
}
