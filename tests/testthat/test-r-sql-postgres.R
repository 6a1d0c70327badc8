# hq_counts_sql on a real PostgreSQL server: a private server in a
# temporary folder (its socket there, no TCP port), started for this file
# and stopped at its end, also when a test fails.  The counts of the
# server's query give the fit of the same data in memory, bit for bit.
# Skipped without the server's binaries or RPostgreSQL, and in the
# valgrind pass (HQ_PROPERTY_FORK=0), which runs no child processes.

skip_if(Sys.getenv("HQ_PROPERTY_FORK") == "0", "no server under valgrind")
skip_if_not_installed("DBI")
skip_if_not_installed("RPostgreSQL")
pg_bin <- sort(Sys.glob("/usr/lib/postgresql/*/bin"), decreasing = TRUE)[1]
skip_if(is.na(pg_bin) || !file.exists(file.path(pg_bin, "pg_ctl")),
        "no PostgreSQL server binaries")

# The server refuses to run as root: as root, its commands run as the
# system user that Debian's package creates.
pg_user <- if (Sys.info()[["effective_user"]] == "root") "postgres" else NULL
skip_if(!is.null(pg_user) && system2("id", c("-u", pg_user), stdout = FALSE) != 0,
        "no postgres system user to run the server as root")

# The server's commands run without the sanitizer runtimes that the
# sanitizer pass preloads into R: the server is not built for them, and
# hangs under them.
pg_run <- function(tool, args) {
  cmd <- file.path(pg_bin, tool)
  as_user <- if (is.null(pg_user)) character(0) else c("runuser", "-u", pg_user, "--")
  out <- system2("env", c("-u", "LD_PRELOAD", as_user, cmd, args), stdout = TRUE,
                 stderr = TRUE)
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) {
    stop(sprintf("%s failed (%d):\n%s", tool, status, paste(out, collapse = "\n")))
  }
  invisible(out)
}

# A folder the server's user can write, outside R's private temporary one.
pg_dir <- tempfile("hq-pg-", tmpdir = "/tmp")
dir.create(pg_dir, mode = "0700")
if (!is.null(pg_user)) system2("chown", c(pg_user, pg_dir))
pg_data <- file.path(pg_dir, "data")
# Registered before the start, so that a server that started and then
# failed a check is stopped too.
withr::defer({
  try(pg_run("pg_ctl", c("-D", pg_data, "-m", "immediate", "-w", "stop")), silent = TRUE)
  unlink(pg_dir, recursive = TRUE)
}, envir = testthat::teardown_env())
pg_run("initdb", c("-D", pg_data, "-A", "trust", "-U", "hq", "-E", "UTF8", "--locale=C",
                   "--no-sync"))
pg_run("pg_ctl", c("-D", pg_data, "-w", "-l", file.path(pg_dir, "log"), "-o",
                   shQuote(sprintf("-k %s -c listen_addresses='' -F", pg_dir)), "start"))

pg_connect <- function() {
  DBI::dbConnect(RPostgreSQL::PostgreSQL(), host = pg_dir, user = "hq", dbname = "postgres")
}

no_call <- function(fit) fit[setdiff(names(fit), "call")]

set.seed(92)
pg_sim <- hq_simulate(n0 = 13, n1 = 10, p = 30, alpha = 2)
pg_x <- pg_sim$x
pg_x[, 4] <- 0L
pg_x[cbind(c(1, 6, 6, 20), c(2, 2, 9, 30))] <- NA

test_that("the server's counts give hq_fit's fit, from plain and schema-qualified tables", {
  con <- pg_connect()
  on.exit(DBI::dbDisconnect(con))
  at <- which(pg_x == 1, arr.ind = TRUE)
  gap <- which(is.na(pg_x), arr.ind = TRUE)
  cls <- c("healthy", "ill")[pg_sim$y + 1]
  DBI::dbWriteTable(con, "ones", data.frame(case_id = at[, 1], feature = colnames(pg_x)[at[, 2]]),
                    row.names = FALSE)
  DBI::dbWriteTable(con, "gaps", data.frame(case_id = gap[, 1], feature = colnames(pg_x)[gap[, 2]]),
                    row.names = FALSE)
  DBI::dbWriteTable(con, "labels", data.frame(case_id = seq_len(nrow(pg_x)), class = cls),
                    row.names = FALSE)
  DBI::dbExecute(con, "CREATE SCHEMA study")
  DBI::dbExecute(con, "CREATE TABLE study.\"Labels\" (id integer, y integer)")
  DBI::dbExecute(con, paste0("INSERT INTO study.\"Labels\" VALUES ",
                             paste0("(", seq_along(pg_sim$y), ", ", pg_sim$y, ")", collapse = ", ")))
  DBI::dbExecute(con, "CREATE TABLE study.ones AS SELECT case_id AS id, feature FROM ones")
  DBI::dbExecute(con, "CREATE TABLE study.gaps AS SELECT case_id AS id, feature FROM gaps")
  from_text <- hq_counts_sql(con, features = colnames(pg_x), missing = "gaps")
  from_ids <- hq_counts_sql(con, DBI::Id(schema = "study", table = "ones"),
                            DBI::Id(schema = "study", table = "Labels"),
                            features = colnames(pg_x), missing = DBI::SQL("study.gaps"),
                            case_id = "id", class = "y")
  expect_identical(from_text$levels, c("healthy", "ill"))
  expect_identical(from_ids$levels, c("0", "1"))
  for (args in list(list(), list(threshold = 0.3), list(n_select = 6))) {
    in_memory <- suppressWarnings(do.call(hq_fit, c(list(pg_x, cls), args)))
    from_db <- suppressWarnings(do.call(hq_fit_counts, c(list(from_text), args)))
    expect_identical(no_call(from_db), no_call(in_memory))
    in_memory01 <- suppressWarnings(do.call(hq_fit, c(list(pg_x, pg_sim$y), args)))
    from_db01 <- suppressWarnings(do.call(hq_fit_counts, c(list(from_ids), args)))
    expect_identical(no_call(from_db01), no_call(in_memory01))
  }
  # A table that is not there (the driver warns and returns no result), or
  # a column: each named.
  expect_error(hq_counts_sql(con, "nowhere"),
               "^ones: the table \"nowhere\" cannot be read: it is not in the database")
  expect_error(hq_counts_sql(con, DBI::Id(schema = "study", table = "ones"), "labels"),
               "^ones: the table \"study\".\"ones\" lacks the column \"case_id\" or \"feature\"")
})
