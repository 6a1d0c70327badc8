\name{hq_prob_lowcor}
\alias{hq_prob_lowcor}
\title{Probability Under the Model that a Feature's Correlation Stays Below a Threshold}
\description{
  For every point of an alpha grid, the probability under the model that a
  feature's absolute correlation with the class is below a threshold, so
  that selection by that threshold leaves the feature out, averaged over
  \eqn{\theta}{theta} uniform on \code{theta_range}.
}
\usage{
hq_prob_lowcor(n0, n1, threshold, alpha = NULL, theta_range = NULL,
               n_half = NULL, threads = hq_default_threads())
}
\arguments{
  \item{n0, n1}{the numbers of training cases in class 0 and in class 1,
    whole numbers of at least 1.}
  \item{threshold}{the positive threshold of absolute correlation.}
  \item{alpha}{the grid of concentrations, distinct points within
    \eqn{[10^{-8}, 10^8]}{[1e-8, 1e8]} (see \code{\link{hq_predict}}).
    \code{NULL} (the default), here and for \code{theta_range} and
    \code{n_half}, takes the default of \code{\link{hq_control}}.}
  \item{theta_range}{the range of \eqn{\theta}{theta}, increasing within
    [0, 1]; any such range.}
  \item{n_half}{half the number of intervals of the Simpson rule over
    \eqn{\theta}{theta}, a whole number of at least 1 and at most the
    bound of \code{\link{hq_predict}}'s Limits.}
  \item{threads}{the number of threads over the alpha points (see
    \code{\link{hq_default_threads}}); the result does not depend on it,
    to the last bit.}
}
\details{
  Given \eqn{\alpha}{alpha} and \eqn{\theta}{theta}, a feature's counts of
  ones in the two classes are independent beta-binomial variables with
  parameters \eqn{\alpha\theta}{alpha theta} and \eqn{\alpha(1 -
  \theta)}{alpha (1 - theta)}.  The upper tail, the probability that the
  correlation (\code{\link{hq_select}}) is at least \code{threshold}, is
  summed over the selection boundaries of the counts.  Exchanging the
  classes negates the correlation and leaves the distribution of the counts
  as it is, so the lower tail, a correlation at or below
  \code{-threshold}, is the upper tail for the classes exchanged (\code{n1}
  cases in the first class, \code{n0} in the second).  With
  \eqn{T(n_0, n_1)}{T(n0, n1)} the mean over \eqn{\theta}{theta} of one
  minus twice the upper tail, by the composite Simpson rule on \code{2 *
  n_half} intervals,
  \deqn{P(|r| < t) = \frac{T(n_0, n_1) + T(n_1, n_0)}{2},}{P(|r| < t) = (T(n0, n1) + T(n1, n0)) / 2,}
  exact for any \code{theta_range}.  On a range symmetric about 1/2 the two
  tails are equal (exchanging ones and zeros maps \eqn{\theta}{theta} to
  \eqn{1 - \theta}{1 - theta}) and the value is \eqn{T(n_0, n_1)}{T(n0,
  n1)} to rounding; with \code{n0 == n1} the two terms are the same.  The
  boundaries of the lower tail are found from the same correlation as the
  selection, so that a threshold equal to a correlation (as
  \code{n_select} sets it) sorts every pair of counts as the selection
  does.

  The alpha points are independent and run on the threads; between them
  the call checks for a user interrupt, so that it ends soon after one.
  Before the boundaries are laid, the memory they take (about 80 bytes per
  case) is measured against what the machine has, and a call that would
  need more stops with an error that says how much.

  A threshold that no counts can reach gives exactly 1.  Should the average
  not be a finite probability at some alpha point, an error names that
  point rather than passing the value on.
}
\value{
  An object of class \code{"hq_prob_lowcor"}, a list with \code{alpha},
  \code{prob_low} (one probability per alpha point), the \code{threshold},
  \code{n0}, \code{n1}, the selection boundaries \code{first_count1} and
  \code{bounds} of the upper tail (as in \code{\link{hq_select}}), those of
  the lower tail for the classes exchanged, \code{first_count0} and
  \code{bounds0} (for every class-0 count from \code{first_count0} to
  \code{n0} the largest class-1 count at which the correlation is at or
  below \code{-threshold}), \code{theta_range} and \code{n_half}.
}
\seealso{\code{\link{hq_classify}}, which uses it to correct the prior of
  alpha.}
\examples{
pl <- hq_prob_lowcor(n0 = 10, n1 = 12, threshold = 0.3,
                     alpha = c(0.5, 2, 20), n_half = 50)
pl
pl <- hq_prob_lowcor(n0 = 30, n1 = 30, threshold = 0.3)
plot(pl)

## A range for sparse features
hq_prob_lowcor(n0 = 40, n1 = 25, threshold = 0.3, alpha = c(1, 10, 100),
               theta_range = c(0, 0.05))
}
