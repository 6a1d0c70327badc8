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
# dbQuoteIdentifier, and runs alike on SQLite, DuckDB, PostgreSQL and Spark
# SQL.

# The SQL text of the query on the tables `ones` and `labels` (names as the
# user gives them: a string or a DBI::Id).
hq_counts_query <- function(con, ones, labels) {
  q <- function(name) as.character(DBI::dbQuoteIdentifier(con, name))
  t_ones <- q(ones)
  t_labels <- q(labels)
  case_id <- q("case_id")
  feature <- q("feature")
  class <- q("class")
  paste0(
    "SELECT 1 AS part, o.", feature, " AS ", feature, ", l.", class, " AS ", class, ", ",
    "COUNT(*) AS n, COUNT(DISTINCT o.", case_id, ") AS n_case ",
    "FROM ", t_ones, " o INNER JOIN ", t_labels, " l ON o.", case_id, " = l.", case_id, " ",
    "GROUP BY o.", feature, ", l.", class,
    " UNION ALL ",
    "SELECT 0 AS part, NULL AS ", feature, ", ", class, " AS ", class, ", ",
    "COUNT(*) AS n, COUNT(DISTINCT ", case_id, ") AS n_case ",
    "FROM ", t_labels, " GROUP BY ", class,
    " UNION ALL ",
    "SELECT 2 AS part, NULL AS ", feature, ", NULL AS ", class, ", ",
    "SUM(CASE WHEN l.", case_id, " IS NULL THEN 1 ELSE 0 END) AS n, ",
    "COUNT(*) AS n_case ",
    "FROM ", t_ones, " o LEFT JOIN ", t_labels, " l ON o.", case_id, " = l.", case_id,
    " UNION ALL ",
    "SELECT 3 AS part, NULL AS ", feature, ", NULL AS ", class, ", ",
    "COUNT(*) AS n, COUNT(DISTINCT ", case_id, ") AS n_case FROM ", t_labels)
}

# The two classes of the labels, coded as hq_fit codes a class vector:
# FALSE/TRUE, 0/1, or the two values of a character vector in sorted order.
hq_sql_levels <- function(values) {
  values <- values[!is.na(values)]
  if (length(values) != 2L) {
    hq_stop("labels must have two classes; its column class has %d distinct values%s",
            length(values),
            if (length(values) > 0L) {
              sprintf(" (%s)", paste(utils::head(sort(values), 5L), collapse = ", "))
            } else "")
  }
  if (is.logical(values)) return(c("FALSE", "TRUE"))
  if (is.numeric(values)) {
    if (!setequal(values, c(0, 1))) {
      hq_stop("labels: a numeric class must be coded 0 and 1; it has %s",
              paste(format(sort(values)), collapse = " and "))
    }
    return(c("0", "1"))
  }
  sort(as.character(values))
}

hq_counts_sql <- function(con, ones = "ones", labels = "labels", features = NULL) {
  if (!requireNamespace("DBI", quietly = TRUE)) {
    hq_stop("hq_counts_sql needs the DBI package")
  }
  if (!methods::is(con, "DBIConnection")) {
    hq_stop("con must be a DBI connection (DBI::dbConnect)")
  }
  res <- DBI::dbGetQuery(con, hq_counts_query(con, ones, labels))
  part <- as.integer(res$part)
  orphan <- res[part == 2L, , drop = FALSE]
  if (nrow(orphan) > 0L && !is.na(orphan$n[1L]) && orphan$n[1L] > 0) {
    hq_stop("ones has %s whose case_id is not in labels",
            hq_count(orphan$n[1L], "row"))
  }
  all_labels <- res[part == 3L, , drop = FALSE]
  if (nrow(all_labels) > 0L && all_labels$n[1L] != all_labels$n_case[1L]) {
    hq_stop("labels has a case_id more than once")
  }
  classes <- res[part == 0L & !is.na(res$class), , drop = FALSE]
  lev <- hq_sql_levels(classes$class)
  size <- stats::setNames(classes$n, hq_sql_label(classes$class))
  n0 <- size[[lev[1L]]]
  n1 <- size[[lev[2L]]]
  # Cases whose class is NULL are left out, as na.omit leaves out a case
  # with a missing class.
  rows <- res[part == 1L & !is.na(res$class), , drop = FALSE]
  if (any(rows$n != rows$n_case)) {
    twice <- rows$feature[rows$n != rows$n_case][1L]
    hq_stop("ones holds the feature %s more than once for a case", format(twice))
  }
  found <- unique(rows$feature)
  if (anyNA(found)) hq_stop("ones has rows whose feature is NULL")
  names_all <- if (is.null(features)) {
    if (is.numeric(found)) as.character(sort(found)) else sort(as.character(found), method = "radix")
  } else {
    if (!is.atomic(features) || anyNA(features) || anyDuplicated(features)) {
      hq_stop("features must be a vector of distinct feature names, without NA")
    }
    extra <- setdiff(as.character(found), as.character(features))
    if (length(extra) > 0L) {
      hq_stop("ones has the feature %s, which is not among features", extra[1L])
    }
    as.character(features)
  }
  at <- match(as.character(rows$feature), names_all)
  in1 <- hq_sql_label(rows$class) == lev[2L]
  count0 <- count1 <- integer(length(names_all))
  count0[at[!in1]] <- as.integer(rows$n[!in1])
  count1[at[in1]] <- as.integer(rows$n[in1])
  structure(list(count0 = count0, count1 = count1, n0 = as.integer(n0),
                 n1 = as.integer(n1), names = names_all, levels = lev),
            class = "hq_counts")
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
