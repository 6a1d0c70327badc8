# Counts from a database: the class sizes and the per-feature counts of ones
# in each class, computed where the data are by one aggregate query, so that
# only one row per feature and class comes back.
#
# The data are two tables: ones(case_id, feature), one row for every one of
# a feature in a case (the zeros are implied), and labels(case_id, class).
# The query joins them and counts, per feature and class, the ones (and the
# distinct cases among them, to find repeated rows); further parts of the
# same UNION ALL count the labelled cases per class, the rows of ones whose
# case has no label, and the rows and distinct cases of labels.  It is
# plain SQL (INNER and LEFT JOIN, GROUP BY, COUNT, COUNT(DISTINCT), UNION
# ALL, CASE), with every identifier quoted by the connection's own
# dbQuoteIdentifier: the tests run it on SQLite and on a PostgreSQL server,
# and DuckDB and Spark SQL take the same standard subset.

# The SQL text of the query on the tables `ones` and `labels` (each a
# quoted identifier or SQL) with the quoted column names `cols` (case_id,
# feature, class); with a table `missing` of missing entries (case_id,
# feature), three more parts count per feature and class its rows and
# distinct cases (part 4), its rows whose case has no label (part 5) and
# the entries that are both a one and missing (part 6).
hq_counts_query <- function(t_ones, t_labels, cols, t_missing = NULL) {
  case_id <- cols[["case_id"]]
  feature <- cols[["feature"]]
  class <- cols[["class"]]
  per_feature <- function(part, table) {
    paste0(
      "SELECT ", part, " AS part, o.", feature, " AS ", feature, ", l.", class, " AS ",
      class, ", COUNT(*) AS n, COUNT(DISTINCT o.", case_id, ") AS n_case ",
      "FROM ", table, " o INNER JOIN ", t_labels, " l ON o.", case_id, " = l.", case_id,
      " GROUP BY o.", feature, ", l.", class)
  }
  unlabelled <- function(part, table) {
    paste0(
      "SELECT ", part, " AS part, NULL AS ", feature, ", NULL AS ", class, ", ",
      "SUM(CASE WHEN l.", case_id, " IS NULL THEN 1 ELSE 0 END) AS n, ",
      "COUNT(*) AS n_case ",
      "FROM ", table, " o LEFT JOIN ", t_labels, " l ON o.", case_id, " = l.", case_id)
  }
  parts <- c(
    per_feature(1L, t_ones),
    paste0("SELECT 0 AS part, NULL AS ", feature, ", ", class, " AS ", class, ", ",
           "COUNT(*) AS n, COUNT(DISTINCT ", case_id, ") AS n_case ",
           "FROM ", t_labels, " GROUP BY ", class),
    unlabelled(2L, t_ones),
    paste0("SELECT 3 AS part, NULL AS ", feature, ", NULL AS ", class, ", ",
           "COUNT(*) AS n, COUNT(DISTINCT ", case_id, ") AS n_case FROM ", t_labels))
  if (!is.null(t_missing)) {
    parts <- c(parts, per_feature(4L, t_missing), unlabelled(5L, t_missing),
               paste0("SELECT 6 AS part, NULL AS ", feature, ", NULL AS ", class, ", ",
                      "COUNT(*) AS n, COUNT(*) AS n_case FROM ", t_ones, " o INNER JOIN ",
                      t_missing, " m ON o.", case_id, " = m.", case_id, " AND o.", feature,
                      " = m.", feature))
  }
  paste(parts, collapse = " UNION ALL ")
}

# A table argument (ones, labels, missing): one name, a DBI::Id or SQL,
# quoted by the connection.
hq_sql_table <- function(con, table, arg) {
  if (methods::is(table, "SQL")) {
    if (length(table) != 1L || is.na(table)) {
      hq_stop("%s must be a single piece of SQL; it has length %d", arg, length(table))
    }
    return(as.character(table))
  }
  if (!methods::is(table, "Id")) {
    if (!is.character(table) || length(table) != 1L || is.na(table) || !nzchar(table)) {
      hq_stop("%s must name one table: a string, a DBI::Id or DBI::SQL; it is %s", arg,
              hq_describe_value(table))
    }
  }
  as.character(DBI::dbQuoteIdentifier(con, table))
}

# "a and b", "a, b and c".
hq_sql_list <- function(items) {
  if (length(items) < 2L) return(items)
  paste(paste(items[-length(items)], collapse = ", "), "and", items[length(items)])
}

# The first line of a driver's message, cut to a readable length (some
# drivers quote the whole query).
hq_sql_short <- function(text, width = 160L) {
  line <- strsplit(text, "\n", fixed = TRUE)[[1L]][1L]
  if (is.na(line)) return("")
  if (nchar(line) > width) paste0(substr(line, 1L, width), " ...") else line
}

# A column name argument (case_id, feature, class): one string.
hq_sql_column <- function(con, column, arg) {
  if (!is.character(column) || length(column) != 1L || is.na(column) || !nzchar(column)) {
    hq_stop("%s must name one column, as a string; it is %s", arg, hq_describe_value(column))
  }
  as.character(DBI::dbQuoteIdentifier(con, column))
}

# The query's result, or an error that says what is wrong when the driver
# fails or returns no data frame (a driver may warn and return NULL for a
# missing table): a table that cannot be read, or one without the columns
# named, found by probing each with a query of no rows; else the database's
# own words.  Its warnings are returned beside the result: a mixed-type
# column is one.  `quoted` holds the quoted tables by argument name,
# `cols` the quoted columns.
hq_sql_run <- function(con, query, quoted, cols) {
  warned <- character(0)
  fail <- function(what, said) {
    hq_sql_diagnose(con, quoted, cols)
    hq_stop("the query on %s %s (does each table exist, with the columns named?)%s",
            hq_sql_list(unlist(quoted)), what,
            if (length(said) > 0L) sprintf("; the database said: %s", hq_sql_short(said[1L])) else "")
  }
  res <- tryCatch(
    withCallingHandlers(DBI::dbGetQuery(con, query), warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    }),
    error = function(e) fail("failed", conditionMessage(e)))
  if (!is.data.frame(res) || !all(c("part", "n", "n_case") %in% tolower(names(res)))) {
    fail("returned no result", warned)
  }
  names(res)[match(c("part", "n", "n_case"), tolower(names(res)))] <- c("part", "n", "n_case")
  names(res)[2:3] <- c("feature", "class")
  list(value = res, warnings = warned)
}

# TRUE when the query runs and gives a data frame, its warnings and errors
# held back.
hq_sql_runs <- function(con, query) {
  res <- tryCatch(suppressWarnings(DBI::dbGetQuery(con, query)), error = function(e) NULL)
  is.data.frame(res)
}

# Stops with the first table that cannot be read, or that lacks the
# columns its argument names (ones and missing: case_id and feature;
# labels: case_id and class); returns when every one reads.
hq_sql_diagnose <- function(con, quoted, cols) {
  wanted <- list(ones = c("case_id", "feature"), labels = c("case_id", "class"),
                 missing = c("case_id", "feature"))
  for (arg in names(quoted)) {
    table <- quoted[[arg]]
    if (!hq_sql_runs(con, paste0("SELECT * FROM ", table, " WHERE 1 = 0"))) {
      hq_stop("%s: the table %s cannot be read: it is not in the database, or not visible to this connection",
              arg, table)
    }
    need <- cols[wanted[[arg]]]
    if (!hq_sql_runs(con, paste0("SELECT ", paste(need, collapse = ", "), " FROM ", table,
                                 " WHERE 1 = 0"))) {
      hq_stop("%s: the table %s lacks the column %s or %s (the arguments %s and %s name them)",
              arg, table, need[1L], need[2L], wanted[[arg]][1L], wanted[[arg]][2L])
    }
  }
}

# The two classes of the labels, coded as hq_fit codes a class vector:
# FALSE/TRUE, 0/1, or the two values of a character vector in sorted order.
# `values` are the distinct classes as the driver read them back: two of
# them alike mean that the column mixes types and the driver coerced some
# (a text value in a numeric column), and the driver's warnings say how.
hq_sql_levels <- function(values, class = "class", warnings = character(0)) {
  values <- values[!is.na(values)]
  if (anyDuplicated(values)) {
    hq_stop("labels: the column %s mixes types: %d distinct values read back as %s%s",
            class, length(values), paste(utils::head(format(values, trim = TRUE), 5L), collapse = ", "),
            if (length(warnings) > 0L) sprintf(" (the driver said: %s)", warnings[1L]) else "")
  }
  if (length(values) != 2L) {
    hq_stop("labels must have two classes; its column %s has %d distinct values%s", class,
            length(values),
            if (length(values) > 0L) {
              sprintf(" (%s)", paste(utils::head(sort(values), 5L), collapse = ", "))
            } else "")
  }
  if (is.logical(values)) return(c("FALSE", "TRUE"))
  if (is.numeric(values)) {
    if (!setequal(values, c(0, 1))) {
      hq_stop("labels: a numeric class must be coded 0 and 1; it has %s",
              paste(hq_num(sort(values)), collapse = " and "))
    }
    return(c("0", "1"))
  }
  sort(as.character(values))
}

hq_counts_sql <- function(con, ones = "ones", labels = "labels", features = NULL,
                          missing = NULL, case_id = "case_id", feature = "feature",
                          class = "class") {
  if (!requireNamespace("DBI", quietly = TRUE)) {
    hq_stop("hq_counts_sql needs the DBI package")
  }
  if (!methods::is(con, "DBIConnection")) {
    hq_stop("con must be a DBI connection (DBI::dbConnect)")
  }
  t_ones <- hq_sql_table(con, ones, "ones")
  t_labels <- hq_sql_table(con, labels, "labels")
  t_missing <- if (!is.null(missing)) hq_sql_table(con, missing, "missing")
  cols <- c(case_id = hq_sql_column(con, case_id, "case_id"),
            feature = hq_sql_column(con, feature, "feature"),
            class = hq_sql_column(con, class, "class"))
  quoted <- list(ones = t_ones, labels = t_labels)
  if (!is.null(missing)) quoted$missing <- t_missing
  run <- hq_sql_run(con, hq_counts_query(t_ones, t_labels, cols, t_missing), quoted, cols)
  res <- run$value
  part <- as.integer(res$part)
  hq_sql_check_cases(res, part, 2L, "ones", case_id)
  all_labels <- res[part == 3L, , drop = FALSE]
  if (nrow(all_labels) > 0L && all_labels$n[1L] != all_labels$n_case[1L]) {
    hq_stop("labels has a %s more than once", case_id)
  }
  classes <- res[part == 0L & !is.na(res$class), , drop = FALSE]
  lev <- hq_sql_levels(classes$class, class, run$warnings)
  size <- stats::setNames(classes$n, hq_sql_label(classes$class))
  n0 <- size[[lev[1L]]]
  n1 <- size[[lev[2L]]]
  # Cases whose class is NULL are left out, as na.omit leaves out a case
  # with a missing class.
  rows <- hq_sql_feature_rows(res, part, 1L, "ones", feature)
  gaps <- NULL
  if (!is.null(missing)) {
    hq_sql_check_cases(res, part, 5L, "missing", case_id)
    both <- res[part == 6L, , drop = FALSE]
    if (nrow(both) > 0L && !is.na(both$n[1L]) && both$n[1L] > 0) {
      hq_stop("missing has %s that ones also holds as a one: a value is either missing or observed",
              hq_count(both$n[1L], "entry", "entries"))
    }
    gaps <- hq_sql_feature_rows(res, part, 4L, "missing", feature)
  }
  found <- unique(c(rows$feature, gaps$feature))
  names_all <- if (is.null(features)) {
    if (is.numeric(found)) as.character(sort(found)) else sort(as.character(found), method = "radix")
  } else {
    if (!is.atomic(features) || anyNA(features) || anyDuplicated(features)) {
      hq_stop("features must be a vector of distinct feature names, without NA")
    }
    extra <- setdiff(as.character(found), as.character(features))
    if (length(extra) > 0L) {
      hq_stop("%s has the feature %s, which is not among features",
              if (extra[1L] %in% as.character(rows$feature)) "ones" else "missing", extra[1L])
    }
    as.character(features)
  }
  count0 <- hq_sql_per_class(rows, names_all, lev, 1L)
  count1 <- hq_sql_per_class(rows, names_all, lev, 2L)
  out <- list(count0 = count0, count1 = count1, n0 = as.integer(n0), n1 = as.integer(n1),
              names = names_all, levels = lev)
  if (!is.null(gaps) && nrow(gaps) > 0L) {
    out$n0_feature <- as.integer(n0) - hq_sql_per_class(gaps, names_all, lev, 1L)
    out$n1_feature <- as.integer(n1) - hq_sql_per_class(gaps, names_all, lev, 2L)
  }
  structure(out, class = "hq_counts")
}

# Rows of table `arg` whose case has no label (part `k` of the query) are
# an error.
hq_sql_check_cases <- function(res, part, k, arg, case_id) {
  orphan <- res[part == k, , drop = FALSE]
  if (nrow(orphan) > 0L && !is.na(orphan$n[1L]) && orphan$n[1L] > 0) {
    hq_stop("%s has %s whose %s is not in labels", arg, hq_count(orphan$n[1L], "row"), case_id)
  }
}

# The per-feature, per-class rows of part k (of the table `arg`), checked:
# a feature at most once per case, and never NULL.
hq_sql_feature_rows <- function(res, part, k, arg, feature) {
  rows <- res[part == k & !is.na(res$class), , drop = FALSE]
  if (any(rows$n != rows$n_case)) {
    twice <- rows$feature[rows$n != rows$n_case][1L]
    hq_stop("%s holds the %s %s more than once for a case", arg, feature, format(twice))
  }
  if (anyNA(rows$feature)) hq_stop("%s has rows whose %s is NULL", arg, feature)
  rows
}

# The counts of rows of class lev[k] per feature of names_all (0 where
# a feature has none).
hq_sql_per_class <- function(rows, names_all, lev, k) {
  count <- integer(length(names_all))
  mine <- hq_sql_label(rows$class) == lev[k]
  count[match(as.character(rows$feature[mine]), names_all)] <- as.integer(rows$n[mine])
  count
}

# The level label of class values as the database returns them.
hq_sql_label <- function(values) {
  if (is.numeric(values)) format(values, trim = TRUE, scientific = FALSE) else as.character(values)
}

print.hq_counts <- function(x, ...) {
  cat(sprintf("Counts of ones of %s in %d cases of class '%s' and %d of class '%s'\n",
              hq_count(length(x$count0), "feature"), x$n0, x$levels[1L], x$n1,
              x$levels[2L]))
  shown <- seq_len(min(6L, length(x$count0)))
  if (length(shown) > 0L) {
    print(data.frame(count0 = x$count0[shown], count1 = x$count1[shown],
                     row.names = if (is.null(x$names)) NULL else x$names[shown]))
    if (length(x$count0) > length(shown)) cat("...\n")
  }
  invisible(x)
}
