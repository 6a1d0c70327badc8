\name{hq_control}
\alias{hq_control}
\alias{print.hq_control}
\title{Numerical Settings of the Model}
\description{
  Bundles the numerical settings of the model, as \code{\link{glm.control}}
  bundles those of \code{glm}: the grid of the concentration alpha and its
  prior, the range of the feature means theta, the Simpson grid and the
  power transform of each feature's theta integral.  Their defaults stand
  here alone.  Every fitting function (\code{\link{hq_fit}},
  \code{\link{hq_fit_counts}}, \code{\link{hq_cv}},
  \code{\link{hq_predict}}, \code{\link{hq_classify}}) takes them as
  \code{control = hq_control(...)} or as its own arguments of the same
  names, whose default \code{NULL} leaves the setting to \code{control}.
}
\usage{
hq_control(alpha = 10^seq(-1, 3, length.out = 40),
           log_prior = rep(0, length(alpha)), theta_range = c(0, 1),
           n_half = 20, order = 1)
}
\arguments{
  \item{alpha}{the grid of concentrations, positive and finite, within
    [1e-8, 1e8], without repeated points.}
  \item{log_prior}{prior log weights of the grid points, one per point, not
    necessarily normalised; \code{-Inf} gives a point prior weight zero.}
  \item{theta_range}{lower and upper end of the range of the feature means
    theta, within [0, 1] and increasing; theta has a uniform prior on it.}
  \item{n_half}{half the number of Simpson intervals of each feature's
    theta grid (at least 2 when \code{order} is 1 or more, at most the
    bound of \code{\link{hq_predict}}'s Limits).}
  \item{order}{order of the power transform that crowds each feature's
    theta grid around the feature's frequency of ones (0 to 511; 0 is an
    even grid).}
}
\details{
  The settings are checked once, here.  A fitting function merges the
  settings given as its own arguments into \code{control}: a setting given
  in neither place takes its default (the default \code{log_prior} follows
  the alpha grid it meets), and a setting given in both places is an error,
  so that no value is silently preferred over another.  The object
  remembers which settings were given.  A plain list of settings can stand
  for \code{hq_control()}.  The selection (\code{threshold},
  \code{n_select}) and the number of threads are not numerical settings of
  the model and stay arguments of their own.
}
\value{An object of class \code{"hq_control"}: a list of the five checked
  settings.}
\seealso{\code{\link{hq_fit}}.}
\examples{
ctl <- hq_control(alpha = 10^seq(-1, 3, length.out = 20), n_half = 10)
ctl
set.seed(3)
sim <- hq_simulate(n0 = 15, n1 = 15, p = 50, alpha = 3)
fit <- hq_fit(sim$x, sim$y, control = ctl, threads = 2)
same <- hq_fit(sim$x, sim$y, alpha = 10^seq(-1, 3, length.out = 20),
               n_half = 10, threads = 2)
identical(fit$log_post, same$log_post)
## Settings in control and as arguments combine when they differ
hq_fit(sim$x, sim$y, theta_range = c(0, 0.5), control = ctl, threads = 2)$theta_range
}
