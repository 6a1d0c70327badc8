\name{hq_counts_sql}
\alias{hq_counts_sql}
\alias{print.hq_counts}
\title{Counts of Ones from Tables in a Database}
\description{
  Computes, in the database, the class sizes and the per-feature counts of
  ones in each class that \code{\link{hq_fit_counts}} fits from: one
  aggregate query through \pkg{DBI} on a table of ones and a table of class
  labels.  The data never leave the database; what comes back is one row
  per feature and class.
}
\usage{
hq_counts_sql(con, ones = "ones", labels = "labels", features = NULL,
              missing = NULL, case_id = "case_id", feature = "feature",
              class = "class")
}
\arguments{
  \item{con}{a \pkg{DBI} connection (\code{DBI::dbConnect}).}
  \item{ones}{the table of ones, with the columns \code{case_id} and
    \code{feature}: one row for every one of a feature in a case (zeros are
    implied by their absence).  A name, quoted by
    \code{DBI::dbQuoteIdentifier}; a \code{DBI::Id} for a table in a
    schema; or \code{DBI::SQL()} for a name already quoted.}
  \item{labels}{the table of classes, with the columns \code{case_id} and
    \code{class}: one row per case.}
  \item{missing}{optionally, a table of missing values, with the columns
    \code{case_id} and \code{feature}: one row for every feature whose
    value is missing in a case.  The counts then carry each feature's
    observed class sizes (\code{n0_feature}, \code{n1_feature}), with which
    \code{\link{hq_fit_counts}} integrates the missing values out as
    \code{\link{hq_fit}} does.  An entry may not be both a one and
    missing.}
  \item{case_id, feature, class}{the names of the columns, the same in
    every table.}
  \item{features}{optionally, all the feature names, in the order the fit
    should have them.  A feature that is zero in every case cannot appear
    in \code{ones}; without \code{features} it is not in the fit at all,
    with \code{features} it is, with counts of 0.  The difference matters:
    every feature enters the posterior of alpha, and with a selection each
    feature left out enters the correction.}
}
\details{
  The query is a \code{UNION ALL} of plain aggregates: the ones joined to
  their labels and counted per feature and class (\code{COUNT(*)} beside
  \code{COUNT(DISTINCT case_id)}, to find repeated rows), the labelled
  cases counted per class, the rows of \code{ones} whose case has no label
  (\code{LEFT JOIN} with \code{SUM(CASE ...)}), and the rows and distinct
  cases of \code{labels}.  It uses only \code{JOIN}, \code{GROUP BY},
  \code{COUNT}, \code{SUM(CASE ...)} and \code{UNION ALL}, with every
  identifier quoted by the connection.  The package's tests run it on
  SQLite and on a PostgreSQL server; the SQL is the standard subset that
  DuckDB and Spark SQL take as well, untested here.  When the query fails,
  or the driver returns no result (RPostgreSQL warns and returns none for
  a table that is not there), each table is probed by a query of no rows,
  and the error names the first that cannot be read or lacks the columns
  named; when every table reads, it quotes the database.

  The classes are coded as \code{\link{hq_fit}} codes a class vector: 0 and
  1 (class 1 is 1), or the two values of a text column in sorted order
  (class 1 the second).  Cases whose class is \code{NULL} are left out, as
  \code{na.omit} leaves out a case with a missing class.  More or fewer
  than two classes, a class column of mixed types (a text value in a
  numeric column, which the driver reads back coerced), a case labelled
  twice, a row of \code{ones} or \code{missing} without a labelled case
  or a feature repeated for a case are errors.  Without
  \code{features}, the features are sorted (numerically for numbers, by
  their bytes for text, whatever the locale).
}
\value{An object of class \code{"hq_counts"}: a list with \code{count0},
  \code{count1}, \code{n0}, \code{n1}, \code{names} and \code{levels}
  (and \code{n0_feature}, \code{n1_feature} when values are missing),
  the arguments of \code{\link{hq_fit_counts}}, which takes it as its
  first argument (\code{hq_fit_counts(counts, threshold = 0.3)}).}
\seealso{\code{\link{hq_fit_counts}}.}
\examples{
if (requireNamespace("DBI", quietly = TRUE) &&
    requireNamespace("RSQLite", quietly = TRUE)) {
  set.seed(5)
  sim <- hq_simulate(n0 = 20, n1 = 20, p = 40, alpha = 3)
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  at <- which(sim$x == 1, arr.ind = TRUE)
  DBI::dbWriteTable(con, "ones", data.frame(case_id = at[, 1],
                                            feature = colnames(sim$x)[at[, 2]]))
  DBI::dbWriteTable(con, "labels", data.frame(case_id = 1:40, class = sim$y))
  counts <- hq_counts_sql(con, "ones", "labels", features = colnames(sim$x))
  DBI::dbDisconnect(con)
  counts
  fit <- hq_fit_counts(counts, threshold = 0.3, threads = 2)
  direct <- hq_fit(sim$x, sim$y, threshold = 0.3, threads = 2)
  identical(fit$state, direct$state)
}
}
