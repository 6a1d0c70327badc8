\name{hq_simulate}
\alias{hq_simulate}
\title{Simulate Binary Data from the Two-Class Model}
\description{
  Draws a training set from the model of \code{\link{hq_predict}}: per
  feature a mean \eqn{\theta}{theta} uniform on \code{theta_range}, for each
  class a probability of a one from
  \eqn{\mathrm{Beta}(\alpha\theta, \alpha(1-\theta))}{Beta(alpha theta,
  alpha (1 - theta))}, and independent 0/1 values for the cases.
}
\usage{
hq_simulate(n0, n1, p, alpha, theta_range = c(0, 1))
}
\arguments{
  \item{n0, n1}{the numbers of cases of class 0 and of class 1, at least 1.}
  \item{p}{the number of features, at least 0.}
  \item{alpha}{the concentration, a single positive number; \code{Inf}
    gives both classes the probability \eqn{\theta}{theta}, so that the
    classes do not differ.}
  \item{theta_range}{the range of \eqn{\theta}{theta}, within [0, 1] and
    increasing.}
}
\details{
  Small \eqn{\alpha}{alpha} makes the two classes' probabilities of a one
  very different (near 0 or 1, independently), large \eqn{\alpha}{alpha}
  makes both close to \eqn{\theta}{theta}.  The random numbers come from R's
  generator: use \code{\link{set.seed}} for a reproducible draw.
}
\value{
  A list with
  \item{x}{an integer 0/1 matrix of \code{n0 + n1} rows, the class-0 cases
    first, and \code{p} columns named \code{f1}, \code{f2}, \ldots}
  \item{y}{the classes, an integer 0/1 vector.}
  \item{theta, prob0, prob1}{per feature, its \eqn{\theta}{theta} and the
    two classes' probabilities of a one.}
  \item{alpha}{the concentration.}
}
\examples{
set.seed(5)
sim <- hq_simulate(n0 = 10, n1 = 10, p = 5, alpha = 2)
sim$x
sim$y
hq_simulate(5, 5, 3, alpha = Inf)$prob1
}
