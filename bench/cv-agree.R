# hq_cv of this version against an earlier one on the same folds and grid:
# the chosen setting, the largest relative difference over the numeric
# columns of the table (log-loss, calibrated log-loss, error, AUC and their
# standard errors), the largest difference of the held-out log-odds, and
# the two times.  Each version runs in its own child process (one library
# each), on the data of bench/cv-glmnet.R (novels at n = 200, dense, spam)
# and on 200 x 2000 sparse-like data with 5% of the values missing.
#   R_LIBS=.lib Rscript bench/cv-agree.R OLD_LIBRARY NEW_LIBRARY
# where OLD_LIBRARY holds the earlier version installed
# (R CMD INSTALL --library=OLD_LIBRARY <its source>).
# Figures kept in bench/cv-agree.out.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2L) stop("give the old and the new library")

child <- function(lib, out) {
  script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf("lib <- %s; out <- %s", deparse(lib), deparse(out)),
    "suppressPackageStartupMessages({library(halvorquinte, lib.loc = lib); library(Matrix)})",
    "src <- readLines('bench/cv-glmnet.R')",
    "eval(parse(text = src[grep('^austen_chunks', src):(grep('^seconds <- function', src) - 1)]))",
    "res <- list()",
    "for (name in c('novels', 'dense', 'spam', 'missing')) {",
    "  d <- switch(name, novels = load_novels(100), dense = load_dense(), spam = load_spam(),",
    "    missing = { s <- load_sparse(2000); m <- as.matrix(s$x); set.seed(9)",
    "      m[sample.int(length(m), round(0.05 * length(m)))] <- NA; list(x = m, y = s$y) })",
    "  set.seed(11)",
    "  folds <- halvorquinte:::hq_cv_folds(d$y, 10L)",
    "  t <- system.time(cv <- suppressWarnings(hq_cv(d$x, d$y, folds = folds)))[['elapsed']]",
    "  res[[name]] <- list(table = cv$table, best_row = cv$best_row, link = cv$link, time = t)",
    "}",
    "saveRDS(res, out)"), script)
  status <- system2(file.path(R.home("bin"), "Rscript"), script,
                    env = paste0("R_LIBS=", lib))
  if (status != 0) stop("the run with ", lib, " failed")
  readRDS(out)
}

old <- child(normalizePath(args[1]), tempfile(fileext = ".rds"))
new <- child(normalizePath(args[2]), tempfile(fileext = ".rds"))
rows <- lapply(names(old), function(k) {
  lo <- old[[k]]$table
  ln <- new[[k]]$table
  num <- intersect(names(lo)[vapply(lo, is.numeric, TRUE)], names(ln))
  rel <- max(vapply(num, function(col) {
    max(abs(lo[[col]] - ln[[col]]) / pmax(1, abs(lo[[col]])), na.rm = TRUE)
  }, 1))
  data.frame(data = k, best_old = old[[k]]$best_row, best_new = new[[k]]$best_row,
             table_rel_diff = signif(rel, 3),
             link_diff = signif(max(abs(old[[k]]$link - new[[k]]$link), na.rm = TRUE), 3),
             old_s = round(old[[k]]$time, 2), new_s = round(new[[k]]$time, 2),
             speedup = round(old[[k]]$time / new[[k]]$time, 2))
})
cat("hq_cv, this version against an earlier one, same folds and grid\n")
print(do.call(rbind, rows), row.names = FALSE)
