# hq_counts_sql: the counts of one aggregate query on a real SQLite database
# give the fit of the same data in memory, bit for bit; the query's checks
# of the tables.

skip_if_not_installed("DBI")
skip_if_not_installed("RSQLite")

# The tables ones(case_id, feature) and labels(case_id, class) of a 0/1
# matrix and its classes, in a fresh in-memory database.
sql_db <- function(x, cls, ones_name = "ones", labels_name = "labels") {
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  at <- which(x == 1, arr.ind = TRUE)
  DBI::dbWriteTable(con, ones_name, data.frame(case_id = at[, 1], feature = colnames(x)[at[, 2]]))
  DBI::dbWriteTable(con, labels_name, data.frame(case_id = seq_len(nrow(x)), class = cls))
  con
}

no_call <- function(fit) fit[setdiff(names(fit), "call")]

set.seed(91)
sql_sim <- hq_simulate(n0 = 11, n1 = 9, p = 25, alpha = 2)
# A feature with no ones at all, which the ones table cannot hold.
sql_x <- sql_sim$x
sql_x[, 7] <- 0L

test_that("the fit from the database's counts is hq_fit on the same data", {
  for (case in list(list(cls = sql_sim$y, y = sql_sim$y),
                    list(cls = c("ctrl", "case")[sql_sim$y + 1],
                         y = c("ctrl", "case")[sql_sim$y + 1]))) {
    con <- sql_db(sql_x, case$cls)
    counts <- hq_counts_sql(con, "ones", "labels", features = colnames(sql_x))
    DBI::dbDisconnect(con)
    expect_s3_class(counts, "hq_counts")
    for (args in list(list(), list(threshold = 0.3), list(n_select = 5))) {
      from_db <- suppressWarnings(do.call(hq_fit_counts, c(list(counts), args)))
      in_memory <- suppressWarnings(do.call(hq_fit, c(list(sql_x, case$y), args)))
      expect_identical(no_call(from_db), no_call(in_memory))
    }
  }
})

test_that("features without ones are in the fit only when features names them", {
  con <- sql_db(sql_x, sql_sim$y)
  on.exit(DBI::dbDisconnect(con))
  seen <- hq_counts_sql(con)
  with_ones <- colnames(sql_x)[colSums(sql_x) > 0]
  expect_lt(length(with_ones), ncol(sql_x))
  expect_identical(seen$names, sort(with_ones, method = "radix"))
  expect_identical(hq_fit_counts(seen)$state,
                   hq_fit(sql_x[, seen$names], sql_sim$y)$state)
  expect_error(hq_counts_sql(con, features = colnames(sql_x)[-1]),
               "ones has the feature f1, which is not among features")
  expect_match(capture.output(print(seen)),
               sprintf("Counts of ones of %d features in 11 cases of class '0' and 9 of class '1'",
                       length(with_ones)), fixed = TRUE, all = FALSE)
})

test_that("table names are quoted, and flawed tables are refused by what is wrong", {
  con <- sql_db(sql_x, sql_sim$y, ones_name = "my ones", labels_name = "select")
  on.exit(DBI::dbDisconnect(con))
  expect_identical(hq_counts_sql(con, "my ones", "select", features = colnames(sql_x))$count1,
                   as.integer(colSums(sql_x[sql_sim$y == 1, ])))
  expect_identical(hq_counts_sql(con, DBI::Id(table = "my ones"), "select"),
                   hq_counts_sql(con, "my ones", "select"))
  DBI::dbWriteTable(con, "three", data.frame(case_id = 1:20, class = rep(1:4, 5)))
  DBI::dbWriteTable(con, "coded", data.frame(case_id = 1:20, class = rep(1:2, 10)))
  DBI::dbWriteTable(con, "twice", data.frame(case_id = c(1:20, 3L), class = c(sql_sim$y, 1)))
  DBI::dbWriteTable(con, "short", data.frame(case_id = 2:20, class = sql_sim$y[-1]))
  DBI::dbWriteTable(con, "ones2", rbind(DBI::dbReadTable(con, "my ones"),
                                        data.frame(case_id = 1, feature = "f1")))
  DBI::dbWriteTable(con, "unknown", data.frame(case_id = 1:20, class = c(NA, sql_sim$y[-1])))
  # SQLite keeps a text value in a numeric column, and the driver reads it
  # back as a number.
  DBI::dbExecute(con, "CREATE TABLE mixed (case_id INTEGER, class REAL)")
  DBI::dbExecute(con, paste0("INSERT INTO mixed VALUES ",
                             paste0("(", 1:20, ", ", c(sql_sim$y[-20], "'x'"), ")", collapse = ", ")))
  cases <- list(
    list(quote(hq_counts_sql(con, "my ones", "three")),
         "labels must have two classes; its column class has 4 distinct values \\(1, 2, 3, 4\\)"),
    list(quote(hq_counts_sql(con, "my ones", "coded")),
         "labels: a numeric class must be coded 0 and 1; it has 1 and 2"),
    list(quote(hq_counts_sql(con, "my ones", "twice")), "labels has a case_id more than once"),
    list(quote(hq_counts_sql(con, "my ones", "short")),
         "ones has [0-9]+ rows whose case_id is not in labels"),
    list(quote(hq_counts_sql(con, "ones2", "select")),
         "ones holds the feature f1 more than once for a case"),
    list(quote(hq_counts_sql("not a connection")), "con must be a DBI connection"),
    list(quote(hq_counts_sql(con, "nowhere", "select")),
         "^ones: the table `nowhere` cannot be read: it is not in the database"),
    list(quote(hq_counts_sql(con, "my ones", DBI::Id(table = "nolabels"))),
         "^labels: the table `nolabels` cannot be read"),
    list(quote(hq_counts_sql(con, "my ones", "select", missing = "nogaps")),
         "^missing: the table `nogaps` cannot be read"),
    list(quote(hq_counts_sql(con, "my ones", DBI::SQL("nosuch"))),
         "^labels: the table nosuch cannot be read"),
    list(quote(hq_counts_sql(con, "my ones", "select", class = "klass")),
         "^labels: the table `select` lacks the column `case_id` or `klass` \\(the arguments case_id and class name them\\)$"),
    list(quote(hq_counts_sql(con, "my ones", "mixed")),
         "labels: the column class mixes types: 3 distinct values read back as 0, 1, 0 \\(the driver said: .*mixed type")
  )
  # Table and column arguments that name no single table or column.
  not_names <- list(NA, NULL, 1, TRUE, c("my ones", "select"), character(0))
  shown <- c("NA", "NULL", "1", "TRUE", "2 values \\(\"my ones\", \"select\"\\)",
             "character\\(0\\)")
  for (k in seq_along(not_names)) {
    for (arg in c("ones", "labels", "missing")) {
      if (arg == "missing" && is.null(not_names[[k]])) next
      call <- as.call(c(list(quote(hq_counts_sql), quote(con)),
                        stats::setNames(list(not_names[[k]]), arg)))
      cases[[length(cases) + 1L]] <- list(
        call, sprintf("^%s must name one table: a string, a DBI::Id or DBI::SQL; it is %s$",
                      arg, shown[k]))
    }
    if (!is.null(not_names[[k]])) {
      call <- as.call(list(quote(hq_counts_sql), quote(con), feature = not_names[[k]]))
      cases[[length(cases) + 1L]] <- list(
        call, sprintf("^feature must name one column, as a string; it is %s$", shown[k]))
    }
  }
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
  # A case without a class is left out, as na.omit leaves it out.
  dropped <- hq_counts_sql(con, "my ones", "unknown", features = colnames(sql_x))
  expect_identical(hq_fit_counts(dropped)$state, hq_fit(sql_x[-1, ], sql_sim$y[-1])$state)
})

test_that("the columns are named by the caller, and a table of missing entries gives the observed sizes", {
  x <- sql_x
  x[cbind(c(2, 5, 5, 17), c(3, 3, 8, 25))] <- NA
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  on.exit(DBI::dbDisconnect(con))
  at <- which(x == 1, arr.ind = TRUE)
  gap <- which(is.na(x), arr.ind = TRUE)
  DBI::dbWriteTable(con, "o", data.frame(id = at[, 1], word = colnames(x)[at[, 2]]))
  DBI::dbWriteTable(con, "m", data.frame(id = gap[, 1], word = colnames(x)[gap[, 2]]))
  DBI::dbWriteTable(con, "l", data.frame(id = seq_len(nrow(x)), cls = sql_sim$y))
  counts <- hq_counts_sql(con, "o", DBI::SQL("\"l\""), features = colnames(x), missing = "m",
                          case_id = "id", feature = "word", class = "cls")
  for (args in list(list(), list(threshold = 0.3))) {
    from_db <- suppressWarnings(do.call(hq_fit_counts, c(list(counts), args)))
    in_memory <- suppressWarnings(do.call(hq_fit, c(list(x, sql_sim$y), args)))
    expect_identical(no_call(from_db), no_call(in_memory))
  }
  # An empty table of missing entries changes nothing.
  DBI::dbWriteTable(con, "none", data.frame(id = integer(0), word = character(0)))
  expect_identical(hq_counts_sql(con, "o", "l", missing = "none", case_id = "id",
                                 feature = "word", class = "cls")[c("count0", "count1", "n0", "n1")],
                   hq_counts_sql(con, "o", "l", case_id = "id", feature = "word",
                                 class = "cls")[c("count0", "count1", "n0", "n1")])
  DBI::dbWriteTable(con, "both", data.frame(id = at[1:2, 1], word = colnames(x)[at[1:2, 2]]))
  DBI::dbWriteTable(con, "stray", data.frame(id = 99L, word = "f1"))
  DBI::dbWriteTable(con, "new", data.frame(id = 1L, word = "f99"))
  cases <- list(
    list("both", "missing has 2 entries that ones also holds as a one"),
    list("stray", "missing has 1 row whose id is not in labels"),
    list("new", "missing has the feature f99, which is not among features"))
  for (case in cases) {
    expect_error(hq_counts_sql(con, "o", "l", features = colnames(x), missing = case[[1]],
                               case_id = "id", feature = "word", class = "cls"),
                 case[[2]], label = case[[1]])
  }
})
