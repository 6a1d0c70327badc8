\name{hq_classify}
\alias{hq_classify}
\title{Classify with Selected Features, Corrected for the Selection}
\description{
  Keeps the features whose absolute correlation with the class reaches a
  threshold (or the \code{n_select} strongest), corrects the prior of the
  concentration \eqn{\alpha}{alpha} for the features left out, and predicts
  the classes of new cases from the kept features: selection, its correction
  and prediction in one call.
}
\usage{
hq_classify(x, y, newx = NULL, threshold = NULL, n_select = NULL,
            correction = c("conditional", "marginal", "none"),
            alpha = NULL, log_prior = NULL, theta_range = NULL,
            n_half = NULL, order = NULL, threads = hq_default_threads(),
            control = hq_control(), missing = c("integrate", "fail"))
}
\arguments{
  \item{x, y, newx}{training data, their classes, and the cases to classify,
    as for \code{\link{hq_predict}}.}
  \item{threshold}{a positive level of absolute correlation: the features
    whose absolute correlation with the class is at least \code{threshold}
    are kept.}
  \item{n_select}{instead of \code{threshold}, the number of features to
    keep: the threshold becomes the \code{n_select}-th largest absolute
    correlation, and features tied with it are kept too.  Give exactly one
    of \code{threshold} and \code{n_select}.}
  \item{correction}{the correction of the prior of alpha for the features
    left out, \code{"conditional"} (the default), \code{"marginal"} or
    \code{"none"}, as for \code{\link{hq_fit}}.}
  \item{alpha, log_prior, n_half, order}{as for \code{\link{hq_predict}};
    \code{n_half} also sets the Simpson grid of the average over theta in
    \code{\link{hq_prob_lowcor}}.}
  \item{threads, control, missing}{as for \code{\link{hq_predict}}.}
  \item{theta_range}{as for \code{\link{hq_predict}}; any range, as for
    \code{\link{hq_prob_lowcor}}.}
}
\details{
  \code{hq_classify} is \code{\link{hq_fit}} with \code{threshold} or
  \code{n_select}, then the class-1 probabilities of \code{newx}, in one
  call.

  The correlation is the phi coefficient of a feature with the class over
  the training cases (see \code{\link{hq_select}}).  Say \eqn{k} of the
  \eqn{p} features reach the threshold.  Each of the \eqn{p - k} left out is
  known to have an absolute correlation below it, and the prior log weight
  of every alpha point gains the log probability of that for each of them
  before the prediction runs on the \eqn{k} kept features: given the
  feature's pooled count of ones (\code{correction = "conditional"}), or
  for a feature whose \eqn{\theta}{theta} is uniform on \code{theta_range},
  \eqn{(p - k) \log P_{low}(\alpha)}{(p - k) log prob_low(alpha)}
  (\code{"marginal"}, \code{\link{hq_prob_lowcor}}); see the section on the
  correction in \code{\link{hq_fit}}.  Without a correction, a few
  features chosen for their correlation make the classes look more
  different than they are, and the posterior of alpha is pulled towards
  small values (classes that differ a lot).

  The probability of low correlation takes both tails of the correlation,
  the lower one as the upper tail of the classes exchanged, so any
  \code{theta_range} can be used; on sparse data a range such as
  \code{c(0, 0.05)} often fits better than the default (see the note on
  \code{theta_range} in \code{\link{hq_predict}}).

  The warning about posterior mass on an end point of the alpha grid
  (\code{\link{hq_predict}}) concerns the corrected posterior.  With data
  whose classes do not differ, the corrected posterior rightly piles up at
  the largest alpha, and the warning says that the data show no class
  difference up to the largest alpha.
}
\value{
  An object of class \code{c("hq_classification", "hq_prediction")}: the
  elements of \code{\link{hq_predict}}'s result, with \code{log_post} and
  \code{post} the corrected posterior, and further
  \item{log_post_uncorrected, post_uncorrected}{the posterior from the kept
    features with the prior as given, as \code{hq_predict} on the kept
    columns gives it.}
  \item{log_prior_corrected}{the corrected prior log weights.}
  \item{prob_low}{with the marginal correction, the probability of low
    correlation at every alpha point (with missing values a matrix, one
    column per distinct observed size of the left-out features, as in
    \code{\link{hq_fit}}'s \code{selection}); else \code{NULL}.}
  \item{kept}{the indices of the kept features (named when \code{x} has
    column names).}
  \item{correlation}{the correlation of every feature with the class.}
  \item{threshold, n_left_out}{the threshold used and the number of
    features left out, \eqn{p - k}.}
  \item{correction}{the correction used.}
}
\seealso{\code{\link{hq_select}}, \code{\link{hq_prob_lowcor}},
  \code{\link{hq_predict}}, \link{hq_methods}.}
\examples{
set.seed(3)
sim <- hq_simulate(n0 = 30, n1 = 30, p = 400, alpha = 3)
test <- c(1:10, 31:40)
fit <- hq_classify(sim$x[-test, ], sim$y[-test], sim$x[test, ],
                   threshold = 0.3, threads = 2)
fit
mean(fit$class != sim$y[test])
plot(fit)

## The ten strongest features instead of a threshold
hq_classify(sim$x[-test, ], sim$y[-test], sim$x[test, ], n_select = 10,
            threads = 2)$kept
}
