\name{hq_fit_counts}
\alias{hq_fit_counts}
\title{Fit the Model from Counts of Ones}
\description{
  Fits the model from the class sizes and the per-feature counts of ones in
  each class, computed elsewhere (in a database, on a cluster, or chunk by
  chunk): the counts are all the model reads from the training data, so
  the fit is the one \code{\link{hq_fit}} gives on data with those counts,
  bit for bit.
}
\usage{
hq_fit_counts(count0, count1 = NULL, n0 = NULL, n1 = NULL,
              threshold = NULL, n_select = NULL,
              correction = c("conditional", "marginal", "none"),
              alpha = NULL, log_prior = NULL, theta_range = NULL,
              n_half = NULL, order = NULL, threads = hq_default_threads(),
              names = NULL, levels = NULL, control = hq_control(),
              calibrate = "none", n0_feature = NULL, n1_feature = NULL)
}
\arguments{
  \item{count0, count1}{per feature, the number of ones among the class-0
    and among the class-1 training cases: whole numbers from 0 to
    \code{n0} and to \code{n1}, one per feature (one-dimensional tables
    are numeric vectors here).  When both have names they must be the same
    names in the same order.  Instead of the two, \code{count0} can hold
    both classes' counts: a table or matrix of two columns (class 0, then
    class 1; features in rows, their names in the row names, the column
    names the levels unless \code{levels} is given); a data frame with the
    columns \code{count0} and \code{count1} (names in a column
    \code{feature} or in the row names); or a list with elements named as
    the arguments of this function, such as \code{\link{hq_counts_sql}}
    returns (its elements are overridden by the arguments given).}
  \item{n0, n1}{the numbers of training cases of class 0 and class 1, at
    least 1 each.}
  \item{threshold, n_select, correction, alpha, log_prior, theta_range,
    n_half, order, threads, control}{as for \code{\link{hq_fit}}; the
    selection and its correction work from the counts as well.}
  \item{names}{the names of the features (default \code{names(count0)}),
    by which \code{predict} matches the columns of new data.}
  \item{levels}{the labels of class 0 and class 1 (by default
    \code{"0"} and \code{"1"}).}
  \item{calibrate}{only \code{"none"}: a calibration of the log-odds is
    fitted on held-out cases, and counts hold no cases to hold out.  Any
    other value is an error that points to \code{\link{hq_fit}(x, y,
    calibrate = )} and \code{\link{hq_cv}}.}
  \item{n0_feature, n1_feature}{for counts with missing values, per
    feature its observed class sizes: the numbers of class-0 and of
    class-1 training cases where it is not missing, whole numbers from
    \code{count0} to \code{n0} (from \code{count1} to \code{n1}), one per
    feature; \code{count0} and \code{count1} are then the ones among those
    cases.  \code{NULL} (the default) for a class observed in every case.
    A data frame or list of counts can hold them as columns or elements of
    these names.}
}
\details{
  With missing values (taken as missing at random given the class) a
  feature is described by its observed class sizes \eqn{n_{0j}, n_{1j}}
  and its counts of ones among them.  Its correlation with the class, by
  which a selection keeps it, is the one over its observed cases (0 for a
  feature observed in one class only), and each feature left out
  contributes to the selection correction the probability of low
  correlation for classes of its own sizes.  The marginal correction adds
  to the log prior of alpha
  \deqn{\sum_s n_s \log P(|r| < t \mid n_{0s}, n_{1s}, \alpha),}{sum_s n_s log P(|r| < t | n0_s, n1_s, alpha),}
  the sum over the distinct sizes \eqn{s} of the left-out features
  (\eqn{n_s} features each), in increasing order of the sizes; the
  conditional correction adds \eqn{n_q \log P(|r| < t \mid e_q,
  n_{0s}, n_{1s}, \alpha)}{n_q log P(|r| < t | e_q, n0_s, n1_s, alpha)} over
  the distinct pairs of size and pooled count \eqn{e_q}, in increasing
  order.  Each probability is computed once per size (and pooled count).
  The fit keeps \code{n0_feature}, \code{n1_feature} (\code{NULL} when no
  value is missing) and \code{n_missing}, the number of missing values.
}
\value{An object of class \code{"hq_fit"}, as from \code{\link{hq_fit}}.}
\seealso{\code{\link{hq_fit}}, \code{\link{predict.hq_fit}},
  \code{\link{hq_counts_sql}} for the counts of tables in a database.}
\examples{
set.seed(4)
sim <- hq_simulate(n0 = 30, n1 = 25, p = 100, alpha = 3)
## Counts gathered chunk by chunk, as from a source too large to hold at once
chunks <- split(seq_len(nrow(sim$x)), rep(1:3, length.out = nrow(sim$x)))
count0 <- count1 <- 0
for (rows in chunks) {
  in1 <- sim$y[rows] == 1
  count0 <- count0 + colSums(sim$x[rows[!in1], , drop = FALSE])
  count1 <- count1 + colSums(sim$x[rows[in1], , drop = FALSE])
}
fit <- hq_fit_counts(count0, count1, n0 = 30, n1 = 25, threads = 2)
direct <- hq_fit(sim$x, sim$y, threads = 2)
identical(fit$log_post, direct$log_post)
predict(fit, sim$x[1:3, ])

## Counts as a two-column table, features in rows
tab <- cbind(control = count0, case = count1)
fit_tab <- hq_fit_counts(tab, n0 = 30, n1 = 25, threads = 2)
fit_tab$levels
identical(fit_tab$log_post, direct$log_post)

## Counts with missing values: each feature's observed class sizes
n0_feature <- rep(30, 100)
n0_feature[1:10] <- 26
fit_na <- hq_fit_counts(pmin(count0, n0_feature), count1, n0 = 30, n1 = 25,
                        n0_feature = n0_feature, threshold = 0.3, threads = 2)
fit_na$n_missing
}
