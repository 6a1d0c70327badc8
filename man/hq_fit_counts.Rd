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
hq_fit_counts(count0, count1, n0, n1, threshold = NULL, n_select = NULL,
              correction = c("conditional", "marginal", "none"),
              alpha = 10^seq(-1, 3, length.out = 40),
              log_prior = rep(0, length(alpha)), theta_range = c(0, 1),
              n_half = 20, order = 1, threads = hq_default_threads(),
              names = NULL, levels = c("0", "1"))
}
\arguments{
  \item{count0, count1}{per feature, the number of ones among the class-0
    and among the class-1 training cases: whole numbers from 0 to
    \code{n0} and to \code{n1}, one per feature.}
  \item{n0, n1}{the numbers of training cases of class 0 and class 1, at
    least 1 each.}
  \item{threshold, n_select, correction, alpha, log_prior, theta_range,
    n_half, order, threads}{as for \code{\link{hq_fit}}; the selection and
    its correction work from the counts as well.}
  \item{names}{the names of the features (default \code{names(count0)}),
    by which \code{predict} matches the columns of new data.}
  \item{levels}{the labels of class 0 and class 1.}
}
\value{An object of class \code{"hq_fit"}, as from \code{\link{hq_fit}}.}
\seealso{\code{\link{hq_fit}}, \code{\link{predict.hq_fit}}.}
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
}
