# The memory estimate of scoring against the memory a scoring call takes:
# for each case, hq_predict_bytes (what predict checks against the memory
# available before it scores) beside the rise of the resident set's peak
# (VmHWM) over the call, measured in a child Rscript of its own that holds
# the fit and newdata before the call.  The last column, for comparison, is
# a flat 8 (2 n_alpha + 4) bytes a case, a bound that leaves out the
# engine's scratch and the copies R makes.
# The peak is measured from the resident set just before the call, after
# a gc() and with the high-water mark set back to it.
#
# Fit: 40 training cases of 200 features; the default alpha grid of 40
# points; 2 threads.  Cases: empty sparse rows (no stored entry) and dense
# integer rows with 1% ones, in the fit's column order and with the columns
# reversed (a copy).  Sparse rows with entries, in the fit's column order,
# take what empty rows take (the engine reads the slots where they are),
# but the resident peak cannot show it: building them leaves the process
# with more resident memory than the call needs.
#
#   make install
#   R_LIBS=$PWD/.lib Rscript bench/memory.R          # all cases
#   R_LIBS=$PWD/.lib Rscript bench/memory.R --quick  # the small ones
#
# Figures in bench/memory.out.  Not part of the tests.

args <- commandArgs(trailingOnly = TRUE)

status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.double(sub("^[A-Za-z]+:[[:space:]]*([0-9]+).*$", "\\1", line))
}

if (length(args) >= 1L && args[[1L]] == "--child") {
  kind <- args[[2L]]
  n_test <- as.double(args[[3L]])
  out_file <- args[[4L]]
  suppressPackageStartupMessages({
    library(Matrix)
    library(halvorquinte)
  })
  set.seed(20261223)
  p <- 200
  sim <- hq_simulate(20, 20, p, 5)
  fit <- hq_fit(sim$x, sim$y, threads = 2)
  newdata <- switch(kind,
    empty = sparseMatrix(i = integer(0), j = integer(0), x = double(0),
                         dims = c(n_test, p), dimnames = list(NULL, colnames(sim$x))),
    dense = matrix(rbinom(n_test * p, 1, 0.01), n_test, p,
                   dimnames = list(NULL, colnames(sim$x))),
    reversed = matrix(rbinom(n_test * p, 1, 0.01), n_test, p,
                      dimnames = list(NULL, rev(colnames(sim$x)))))
  estimate <- halvorquinte:::hq_predict_bytes(fit, newdata, 2L)
  invisible(gc())
  # The peak is set back to the resident set of the moment (Linux 4.0 on),
  # so that building newdata does not count.
  writeLines("5", "/proc/self/clear_refs")
  before <- status_kb("VmRSS")
  prob <- predict(fit, newdata, threads = 2)
  after <- status_kb("VmHWM")
  writeLines(format(c(estimate, 1024 * (after - before)), scientific = FALSE), out_file)
  quit(save = "no")
}

cases <- list(list("empty", 1e5), list("empty", 1e6), list("empty", 1e7),
              list("dense", 1e5), list("dense", 1e6), list("reversed", 1e6))
if ("--quick" %in% args) cases <- cases[vapply(cases, function(k) k[[2]] <= 1e5, TRUE)]

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
rows <- lapply(cases, function(k) {
  out <- tempfile()
  # A fixed mmap threshold has malloc return every large block it frees, so
  # that memory freed while newdata was built is not reused unseen.
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(script), "--child", k[[1]], format(k[[2]], scientific = FALSE), out),
                    env = c("MALLOC_MMAP_THRESHOLD_=65536", "MALLOC_TRIM_THRESHOLD_=0"))
  if (status != 0) stop("the child of ", k[[1]], " ", k[[2]], " failed")
  v <- as.double(readLines(out))
  data.frame(newdata = k[[1]], n_test = format(k[[2]], scientific = TRUE),
             estimate_MB = round(v[1] / 2^20, 1), peak_rise_MB = round(v[2] / 2^20, 1),
             ratio = round(v[1] / v[2], 2),
             flat_budget_MB = round(8 * (2 * 40 + 4) * k[[2]] / 2^20, 1))
})
cat("Scoring: the memory estimate against the rise of the resident peak\n")
print(do.call(rbind, rows), row.names = FALSE)
