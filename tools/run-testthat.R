# Runs the R-level tests against the package installed in the private
# library, prints testthat's summary and a closing count line, and writes the
# counts for the overall summary. Exits non-zero on any failure or error.
args <- commandArgs(trailingOnly = TRUE)
test_dir_path <- if (length(args) >= 1) args[[1]] else "tests/testthat"
counts_file <- if (length(args) >= 2) args[[2]] else ""

# A developer's run, not CRAN's: the tests that start child R processes
# and send them signals run too.
if (!nzchar(Sys.getenv("NOT_CRAN"))) Sys.setenv(NOT_CRAN = "true")

suppressPackageStartupMessages(library(testthat))
library(halvorquinte)

res <- testthat::test_dir(test_dir_path, package = "halvorquinte",
                          load_package = "installed", reporter = "summary",
                          stop_on_failure = FALSE)
df <- as.data.frame(res)
expectations <- sum(df$nb)
failed <- sum(df$failed) + sum(df$error)
skipped <- sum(df$skipped)
passed <- expectations - sum(df$failed) - sum(df$skipped) - sum(df$warning)
cat(sprintf("testthat: %d passed, %d failed, %d skipped\n", passed, failed, skipped))
if (nzchar(counts_file)) writeLines(c(as.character(passed), as.character(failed)), counts_file)
quit(status = if (failed > 0 || nrow(df) == 0) 1 else 0)
