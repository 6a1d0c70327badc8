# Fit and prediction at the scale of wide sparse data, beside naive Bayes
# and glmnet, in one R process.
#
#   R_LIBS=.lib Rscript bench/scale.R [--quick] [--no-check] > bench/scale.out
#
# The data are sparse dgCMatrix objects with 1 % ones (10 % in the last
# row), made by Bernoulli draws cell by cell; the training data have 200
# cases (2000 in the last row) of two balanced classes. Each row times one
# fit on the training data and the prediction of the new cases:
#   halvorquinte  hq_fit + predict(type = "prob"), default threads
#   naive Bayes   naivebayes::bernoulli_naive_bayes (laplace = 1) + predict
#   glmnet        one glmnet(family = "binomial") path + predict at its last
#                 lambda (type = "response")
# Times are medians of elapsed seconds over 3 runs, the methods interleaved
# (--quick: 1 run). Memory is the peak resident size above the size before
# the call (the kernel's high-water mark, reset through /proc/self/clear_refs
# before each call), so that the C++ heap of the engine counts as R's own
# allocations do; it is measured on the first run and is NA where the
# system does not offer the reset.
#
# Checks, on every row: predict's probabilities identical() on 1, 2 and 8
# threads, and identical() for sparse newdata and the dense matrix of the
# same cases (the first 200 new cases, the dense form of all of them being
# too large at 1e6 features); --no-check leaves them out (NA).

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
checking <- !("--no-check" %in% args)
runs <- if (quick) 1L else 3L

suppressPackageStartupMessages({
  library(Matrix)
  library(halvorquinte)
  library(naivebayes)
  library(glmnet)
})
options(width = 160)

# A cases x features dgCMatrix with each cell 1 with probability dens: the
# ones stand at the sums of geometric gaps in the column-major order of the
# cells, made a chunk of columns at a time.
make_sparse <- function(n, p, dens, seed) {
  set.seed(seed)
  chunk <- max(1L, as.integer(2e7 / (n * dens) / 4))
  rows <- vector("list", 0L)
  counts <- integer(0)
  for (j0 in seq(0L, p - 1L, by = chunk)) {
    cols <- min(chunk, p - j0)
    cells <- as.double(n) * cols
    want <- ceiling(cells * dens * 1.1 + 100)
    pos <- cumsum(rgeom(want, dens) + 1)
    while (pos[length(pos)] <= cells) {
      pos <- c(pos, pos[length(pos)] + cumsum(rgeom(want, dens) + 1))
    }
    pos <- pos[pos <= cells] - 1
    col <- as.integer(pos %/% n)
    rows[[length(rows) + 1L]] <- as.integer(pos - as.double(col) * n)
    counts <- c(counts, tabulate(col + 1L, cols))
  }
  i <- unlist(rows, use.names = FALSE)
  new("dgCMatrix", i = i, p = c(0L, cumsum(counts)), x = rep(1, length(i)),
      Dim = c(as.integer(n), as.integer(p)),
      Dimnames = list(NULL, paste0("f", seq_len(p))))
}

rss_kb <- function() {
  s <- readLines("/proc/self/status")
  v <- as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^(VmHWM|VmRSS)", s, value = TRUE)))
  c(hwm = v[1], rss = v[2])
}

can_reset <- file.exists("/proc/self/clear_refs") &&
  tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE)

# Elapsed seconds of f(), and the peak memory above the start in MB.
measure <- function(f) {
  gc()
  if (can_reset) cat("5", file = "/proc/self/clear_refs")
  before <- rss_kb()
  t <- system.time(value <- f())[["elapsed"]]
  after <- rss_kb()
  mb <- if (can_reset) (after[["hwm"]] - before[["rss"]]) / 1024 else NA_real_
  list(time = t, mb = mb, value = value)
}

methods <- list(
  halvorquinte = function(d) {
    fit <- suppressWarnings(hq_fit(d$x, d$y))
    predict(fit, d$newx)[, 2]
  },
  naive_bayes = function(d) {
    fit <- bernoulli_naive_bayes(d$x, factor(d$y), laplace = 1)
    predict(fit, d$newx, type = "prob")[, 2]
  },
  glmnet = function(d) {
    fit <- glmnet(d$x, d$y, family = "binomial")
    predict(fit, d$newx, s = min(fit$lambda), type = "response")[, 1]
  }
)

# The probabilities of the fit on 1, 2 and 8 threads, and from the dense
# form of the first cases.
check_identical <- function(d) {
  fit <- suppressWarnings(hq_fit(d$x, d$y, threads = 1))
  ref <- predict(fit, d$newx, threads = 1)
  same_threads <- all(vapply(c(2L, 8L), function(th) {
    identical(predict(suppressWarnings(hq_fit(d$x, d$y, threads = th)), d$newx,
                      threads = th), ref)
  }, logical(1)))
  first <- seq_len(min(200L, nrow(d$newx)))
  dense <- suppressWarnings(as.matrix(d$newx[first, , drop = FALSE]))
  same_dense <- identical(predict(fit, dense, threads = 2), ref[first, , drop = FALSE]) &&
    identical(predict(fit, d$newx[first, , drop = FALSE], threads = 8),
              ref[first, , drop = FALSE])
  c(threads = same_threads, dense = same_dense)
}

rows <- list(
  list(label = "200 new cases, 1e5 features", n = 200, n_new = 200, p = 1e5, dens = 0.01),
  list(label = "20,000 new cases, 1e5 features", n = 200, n_new = 20000, p = 1e5,
       dens = 0.01),
  list(label = "200 new cases, 1e6 features", n = 200, n_new = 200, p = 1e6, dens = 0.01),
  list(label = "20,000 new cases, 1e6 features", n = 200, n_new = 20000, p = 1e6,
       dens = 0.01),
  list(label = "2000 x 1e5, 10 % ones (2000 new)", n = 2000, n_new = 2000, p = 1e5,
       dens = 0.1)
)

cat(sprintf("bench/scale.R%s: fit + predict, elapsed seconds (median of %d), peak memory above the start (MB)\n",
            if (quick) " --quick" else "", runs))
cat(sprintf("halvorquinte on its default threads (%d); %s\n\n", hq_default_threads(),
            format(Sys.time(), "%Y-%m-%d")))
table <- NULL
for (r in rows) {
  d <- list(x = make_sparse(r$n, r$p, r$dens, 1), y = rep(0:1, length.out = r$n),
            newx = make_sparse(r$n_new, r$p, r$dens, 2))
  data_mb <- (object.size(d$x) + object.size(d$newx)) / 2^20
  times <- matrix(NA_real_, runs, length(methods), dimnames = list(NULL, names(methods)))
  mem <- setNames(rep(NA_real_, length(methods)), names(methods))
  for (k in seq_len(runs)) {
    for (m in names(methods)) {
      res <- measure(function() methods[[m]](d))
      times[k, m] <- res$time
      if (k == 1L) mem[[m]] <- res$mb
    }
  }
  ok <- if (checking) check_identical(d) else c(threads = NA, dense = NA)
  med <- apply(times, 2L, stats::median)
  table <- rbind(table, data.frame(
    case = r$label, data_MB = round(as.numeric(data_mb)),
    hq_s = signif(med[["halvorquinte"]], 3), nb_s = signif(med[["naive_bayes"]], 3),
    glmnet_s = signif(med[["glmnet"]], 3),
    hq_per_nb = round(med[["halvorquinte"]] / med[["naive_bayes"]], 2),
    hq_per_glmnet = round(med[["halvorquinte"]] / med[["glmnet"]], 2),
    hq_MB = round(mem[["halvorquinte"]]), nb_MB = round(mem[["naive_bayes"]]),
    glmnet_MB = round(mem[["glmnet"]]),
    same_threads = ok[["threads"]], same_dense = ok[["dense"]],
    check.names = FALSE))
  rm(d)
  gc()
}
print(table, row.names = FALSE)
cat("\nsame_threads: identical() probabilities on 1, 2 and 8 threads; same_dense: sparse and\n",
    "dense newdata (first 200 new cases) identical().\n", sep = "")
