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
hq_prob_lowcor(n0, n1, threshold, alpha = 10^seq(-1, 3, length.out = 40),
               theta_range = c(0, 1), n_half = 20)
}
\arguments{
  \item{n0, n1}{the numbers of training cases in class 0 and in class 1,
    whole numbers of at least 1.}
  \item{threshold}{the positive threshold of absolute correlation.}
  \item{alpha}{the grid of concentrations, positive and finite.}
  \item{theta_range}{the range of \eqn{\theta}{theta}, symmetric about 1/2
    (see \code{\link{hq_classify}}).}
  \item{n_half}{half the number of intervals of the Simpson rule over
    \eqn{\theta}{theta}, a whole number of at least 1.}
}
\details{
  Given \eqn{\alpha}{alpha} and \eqn{\theta}{theta}, a feature's counts of
  ones in the two classes are independent beta-binomial variables with
  parameters \eqn{\alpha\theta}{alpha theta} and \eqn{\alpha(1 -
  \theta)}{alpha (1 - theta)}.  The upper tail, the probability that the
  correlation (\code{\link{hq_select}}) is at least \code{threshold}, is
  summed over the selection boundaries of the counts; the result is one
  minus twice the upper tail, averaged over \eqn{\theta}{theta} by the
  composite Simpson rule on \code{2 * n_half} intervals.

  A threshold that no counts can reach gives exactly 1.  Should the average
  not be a finite probability at some alpha point, an error names that
  point rather than passing the value on.
}
\value{
  An object of class \code{"hq_prob_lowcor"}, a list with \code{alpha},
  \code{prob_low} (one probability per alpha point), the \code{threshold},
  \code{n0}, \code{n1}, the selection boundaries \code{first_count1} and
  \code{bounds} (as in \code{\link{hq_select}}), \code{theta_range} and
  \code{n_half}.
}
\seealso{\code{\link{hq_classify}}, which uses it to correct the prior of
  alpha.}
\examples{
pl <- hq_prob_lowcor(n0 = 10, n1 = 12, threshold = 0.3,
                     alpha = c(0.5, 2, 20), n_half = 50)
pl
pl <- hq_prob_lowcor(n0 = 30, n1 = 30, threshold = 0.3)
plot(pl)
}
