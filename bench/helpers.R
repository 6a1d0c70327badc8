# Helpers of the benchmarks of the engine (engine.R, scale.R,
# sparse-newdata.R), sourced by each script from its own folder:
#   source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
#                                                     value = TRUE)[1L])), "helpers.R"))

# The engine of git revision rev, from `git archive rev src` built with R
# CMD SHLIB into a temporary directory and loaded beside the installed
# package under another name; returns the name of its DLL, for .C and
# .Call's PACKAGE.
build_baseline <- function(rev) {
  dir <- file.path(tempdir(), "baseline")
  dir.create(dir, showWarnings = FALSE)
  tar <- file.path(dir, "src.tar")
  if (system2("git", c("archive", "-o", tar, rev, "src")) != 0)
    stop("git archive of ", rev, " failed")
  utils::untar(tar, exdir = dir)
  src <- file.path(dir, "src")
  writeLines(c("PKG_CXXFLAGS = -ffp-contract=off $(SHLIB_OPENMP_CXXFLAGS)",
               "PKG_LIBS = $(SHLIB_OPENMP_CXXFLAGS)"), file.path(src, "Makevars"))
  unlink(file.path(src, "Makevars.in"))
  old <- setwd(src)
  on.exit(setwd(old))
  files <- list.files(pattern = "\\.cpp$")
  out <- system2(file.path(R.home("bin"), "R"),
                 c("CMD", "SHLIB", "-o", "baseline_hq.so", files), stdout = TRUE,
                 stderr = TRUE)
  so <- file.path(src, "baseline_hq.so")
  if (!file.exists(so)) stop("baseline build failed:\n", paste(out, collapse = "\n"))
  dyn.load(so)[["name"]]
}

# A cases x features dgCMatrix with feature j a one with probability
# min(0.5, 2 j^-0.7): each column's number of draws is binomial, the rows
# drawn with replacement and repeated ones merged.
make_zipf <- function(n, p, seed) {
  set.seed(seed)
  freq <- pmin(0.5, 2 * seq_len(p)^-0.7)
  draws <- rbinom(p, n, freq)
  j <- rep.int(seq_len(p), draws)
  i <- sample.int(n, length(j), replace = TRUE)
  key <- (as.double(j) - 1) * n + i
  keep <- !duplicated(key)
  key <- sort(key[keep])
  j <- as.integer((key - 1) %/% n) + 1L
  i <- as.integer(key - (j - 1) * as.double(n)) - 1L
  new("dgCMatrix", i = i, p = c(0L, cumsum(tabulate(j, p))), x = rep(1, length(i)),
      Dim = c(as.integer(n), as.integer(p)),
      Dimnames = list(NULL, paste0("f", seq_len(p))))
}
