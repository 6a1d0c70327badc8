\name{hq_select}
\alias{hq_select}
\title{Correlations of Binary Features with the Class, and the Features Kept}
\description{
  The sample correlation of every feature with the class, the features whose
  absolute correlation reaches a threshold, and the selection boundaries of
  the counts of ones for that threshold.
}
\usage{
hq_select(x, y, threshold = NULL, n_select = NULL)
}
\arguments{
  \item{x, y}{training data and their classes, as for
    \code{\link{hq_fit}}: the same forms are read the same way, two-level
    factor columns of a data frame included.}
  \item{threshold, n_select}{a positive threshold of absolute correlation,
    or the number of strongest features to keep, as for
    \code{\link{hq_classify}}; give exactly one.}
}
\details{
  With \eqn{n_0}{n0} and \eqn{n_1}{n1} cases in the two classes, \eqn{n =
  n_0 + n_1}{n = n0 + n1}, \eqn{f = n_1 / n}{f = n1 / n}, and a feature with
  \eqn{c_0}{c0} ones among the class-0 cases and \eqn{c_1}{c1} among the
  class-1 cases, \eqn{e = c_0 + c_1}{e = c0 + c1}, the correlation is the
  phi coefficient
  \deqn{\frac{(1 - f) c_1 - f c_0}{\sqrt{e - e^2/n}\,\sqrt{(1 - f) n_1}},}{
    ((1 - f) c1 - f c0) / (sqrt(e - e^2 / n) sqrt((1 - f) n1)),}
  and 0 for a feature with the same value in every case.  It is positive
  when ones are relatively more frequent in class 1.  It is computed with the
  same operations, in the same order, as in the compiled selection
  boundaries, so that the features counted as reaching the threshold are
  exactly those inside the boundaries (or their mirror image for negative
  correlations).

  It is an error when no feature reaches the threshold; the message shows
  the largest absolute correlation with the digits that tell it from the
  threshold (a feature that separates 3 cases from 6 has correlation
  0.9999999999999998 in floating point, short of a threshold of 1).
}
\value{
  An object of class \code{"hq_selection"}, a list with
  \item{correlation}{the correlation of every feature with the class.}
  \item{kept}{the indices of the features whose absolute correlation is at
    least \code{threshold}.}
  \item{threshold}{the threshold, given or found from \code{n_select}.}
  \item{first_count1, bounds}{the smallest class-1 count of ones at which a
    feature with no ones in class 0 reaches the threshold, and for every
    class-1 count from there to \eqn{n_1}{n1} the largest class-0 count at
    which the correlation still reaches it (0 also when only a class-0 count
    of 0 does).}
  \item{n0, n1, count0, count1, n_feature, levels}{the numbers of cases of
    the two classes, every feature's counts of ones in them, the number of
    features and the class labels.}
}
\seealso{\code{\link{hq_prob_lowcor}}, \code{\link{hq_classify}}.}
\examples{
set.seed(4)
sim <- hq_simulate(n0 = 20, n1 = 25, p = 200, alpha = 2)
sel <- hq_select(sim$x, sim$y, threshold = 0.4)
sel
head(sort(abs(sel$correlation), decreasing = TRUE))
plot(sel)
}
