\name{hq_predict}
\alias{hq_predict}
\title{Class-1 Probabilities and the Posterior of Alpha from Binary Features}
\description{
  Fits the two-class model to training data of 0/1 features and gives the
  posterior of the concentration \eqn{\alpha}{alpha} over a grid and, for
  every new case, the predictive probability that it belongs to class 1.
}
\usage{
hq_predict(x, y, newx = NULL, alpha = NULL, log_prior = NULL,
           theta_range = NULL, n_half = NULL, order = NULL,
           threads = hq_default_threads(), control = hq_control(),
           missing = c("integrate", "fail"))
}
\arguments{
  \item{x}{training data, cases in rows and features in columns: a matrix
    of logical, integer or numeric 0/1 values, a data frame of such columns,
    or a sparse matrix of the \pkg{Matrix} package (counted from its stored
    entries, without making it dense).}
  \item{y}{the classes of the training cases, one per row of \code{x}, as
    for \code{\link{hq_fit}}: a factor, a character vector of two values, a
    logical vector or a 0/1 vector.  Class 1 is the second level of a factor
    (unused levels are dropped first), the second value in sorted order of a
    character vector, \code{TRUE}, or 1.  Both classes need cases.}
  \item{newx}{the cases to classify, with the columns of \code{x} (matched
    by name when both have column names), as a matrix, data frame or
    \pkg{Matrix} object of 0/1 values, or a vector holding one case;
    \code{NULL} gives the posterior of alpha only.}
  \item{alpha}{the grid of concentrations, distinct points within
    \eqn{[10^{-8}, 10^8]}{[1e-8, 1e8]} (see Limits).  This and the next
    four settings are those of \code{\link{hq_control}}, which holds their
    defaults: \code{NULL} (the default) takes the setting from
    \code{control}.}
  \item{log_prior}{prior log weights of the grid points, one per point, not
    necessarily normalised; \code{-Inf} gives a point prior weight zero.}
  \item{theta_range}{lower and upper end of the range of the feature means
    \eqn{\theta}{theta}, within [0, 1] and increasing; \eqn{\theta}{theta}
    has a uniform prior on it.}
  \item{n_half}{half the number of Simpson intervals of each feature's
    theta grid, a whole number of at least 1 (2 when \code{order} is 1 or
    more) and at most the bound under Limits; the grid has
    \code{2 * n_half + 1} points.}
  \item{order}{order of the power transform that crowds each feature's
    theta grid around the feature's frequency of ones, a whole number from 0
    (an even grid) to 511.}
  \item{threads}{the number of threads of the compiled code; the result
    does not depend on it (see \code{\link{hq_default_threads}}).}
  \item{control}{the numerical settings as \code{\link{hq_control}} makes
    them (or \code{NULL} for its defaults), in place of (or beside)
    \code{alpha}, \code{log_prior}, \code{theta_range}, \code{n_half} and
    \code{order}; a setting given both ways is an error.}
  \item{missing}{what a missing value (\code{NA}) of \code{x} or
    \code{newx} is, as for \code{\link{hq_fit}} and
    \code{\link{predict.hq_fit}}: \code{"integrate"} (the default)
    integrates it out, \code{"fail"} refuses it with an error naming its
    row and column.}
}
\details{
  For every feature, each class's probability of a one has the prior
  \eqn{\mathrm{Beta}(\alpha\theta, \alpha(1-\theta))}{Beta(alpha theta,
  alpha (1 - theta))}; \eqn{\theta}{theta} is integrated over
  \code{theta_range}, separately for each feature; \eqn{\alpha}{alpha} is
  shared by all features.  Before its features are seen, a new case belongs
  to class \eqn{c} with weight \eqn{n_c + 1}.  The model sees the training
  data only through the counts of ones of each feature in each class.

  The defaults are a compromise between speed and accuracy that can be
  checked on any data set, by refitting with finer settings and comparing
  the log-odds of the same cases (\code{predict(fit, newdata, type =
  "link")}).  The section \dQuote{The numerical settings} of the vignette,
  \code{vignette("halvorquinte")}, does this on two data sets simulated
  from the model (one dense, one sparse), against a reference of
  \code{n_half} 50 and 160 alpha points; there:
  \itemize{
    \item \code{alpha}, 40 points log-spaced from 0.1 to 1000 with a uniform
      prior: no posterior mass on either end.  A 20-point grid moved
      log-odds by up to about 0.3, and a grid from 1 to 100 put several
      per cent of the posterior on its upper end.
    \item \code{n_half} 20 and \code{order} 1: log-odds within about 0.001
      (dense) and 0.04 (sparse) of the reference; \code{n_half} 10 moved
      them about ten times as far (dense) and three times as far (sparse);
      \code{order} 0 did about as well as \code{order} 1.
    \item \code{theta_range}: (0, 1), the whole unit interval, assumes
      nothing about how common the features are.  For sparse data a
      narrower range can fit far better, which \code{\link{logLik}} of the
      fits shows (also in the vignette).
  }
  When more than 1\% of the posterior mass sits on an end point of the alpha
  grid and the data moved the posterior there above the prior, a warning
  says so.  At the lower end, widen the grid downwards.  At the upper end,
  when the log-likelihood of alpha rises by less than 1 per unit of
  \eqn{\log\alpha}{log alpha} over the last grid step, the data show no
  class difference up to the largest alpha: as alpha grows both classes'
  probabilities approach the feature's \eqn{\theta}{theta}, the likelihood
  approaches that of no class difference, and a wider grid only moves the
  mass further up.  Otherwise, widen the grid upwards.  With no feature, or
  one case per class, the likelihood does not depend on alpha, the posterior
  is the prior and nothing is said.

  \code{hq_predict(x, y, newx)} is \code{\link{hq_fit}(x, y)} followed by
  \code{\link[=predict.hq_fit]{predict}} on \code{newx}, in one call; fit
  once with \code{hq_fit} to score more cases later.

  \eqn{\theta}{theta} has a uniform prior on \code{theta_range}.  When the
  frequencies of ones of all features (over both classes, at least 10
  features) lie within a tenth of \code{theta_range}, as with sparse data
  and the default range, most of that prior sits where no feature is: the
  features then look more different between the classes than they are, the
  posterior of alpha is pulled low and the probabilities are overconfident.
  The result then carries a one-line note, \code{range_note}, printed with
  it, that suggests a range covering the frequencies; compare the fits on
  both ranges by their log-likelihood.  The defaults are not changed.
}
\section{Limits}{
  Calls outside these limits are refused, with an error naming the
  argument, before any work:
  \itemize{
    \item \code{alpha} within \eqn{[10^{-8}, 10^8]}{[1e-8, 1e8]}, no point
      repeated (a repeated point would count twice).  The log marginal of a
      feature is a difference of log-gamma terms of size
      \eqn{\alpha\log\alpha}{alpha log alpha}: at \eqn{10^8}{1e8} one unit
      in their last place is \eqn{2.4\times 10^{-7}}{2.4e-7}, at
      \eqn{10^{12}}{1e12} it is 0.004, and from \eqn{2^{53}}{2^53} the data
      have no effect at all.  At the lower end
      \eqn{\alpha\theta}{alpha theta} and \eqn{\alpha(1-\theta)}{alpha (1 -
      theta)} must stay away from 0, the pole of the log-gamma function, at
      every grid point inside (0, 1).
    \item \code{order} at most 511: the transform divides by
      \eqn{b^d + (1-b)^d}{b^d + (1 - b)^d}, \eqn{d = 2\,order + 1}{d = 2
      order + 1}, which is at least \eqn{2^{1-d}}{2^(1 - d)} and a normal
      double for \eqn{d \le 1023}{d <= 1023}; from order 537 it is 0 and the
      transform 0/0.  Orders in the hundreds can still leave a feature no
      grid point of positive weight; the result is then checked (below).
    \item \code{n_half} at least 2 when \code{order} is 1 or more: a grid of
      3 points puts its ends at the ends of \code{theta_range} (impossible
      for a feature that is not constant when they are 0 and 1) and its
      middle, for a feature with frequency 1/2, on the transform's pivot,
      where it adds nothing.  At most \eqn{10^5}{1e5}: the results have
      converged to rounding well before.
    \item Memory: the call's need is estimated before the compiled code
      runs, from the size of the fitted state (\code{5 * length(alpha)}
      doubles per distinct pair of counts among the features), each
      thread's grid scratch and the running sums of the test cases, the
      copies R makes of new data, and the stacks of the threads beyond the
      first (\env{OMP_STACKSIZE}, else the system's default for a new
      thread), and compared with the memory available: the smaller of the
      free memory (\code{MemAvailable} of \file{/proc/meminfo} where the
      system reports it, else 8 GB; the option \code{halvorquinte.memory},
      in bytes, replaces both) and the address space the process may still
      map under its limit (\code{ulimit -v}).  A call that needs more stops
      with an error that says how much it needs, how much is available and
      which argument to lower.
  }
  After the compiled code, the posterior of alpha must be finite and sum to
  one (its log-sum-exp within \eqn{10^{-8}}{1e-8} of 0, or within the
  rounding of the normalising constant, a few units in its last place,
  when that is larger, as at hundreds of millions of cases) and the
  probabilities must be numbers; otherwise an error names the likely cause:
  alpha, when the posterior fails at some of its points, or
  \code{theta_range}, \code{n_half} and \code{order}, when every feature's
  theta sum vanishes on the grid.
}
\value{
  An object of class \code{"hq_prediction"}, a list with
  \item{prob}{the class-1 probability of every case of \code{newx}.}
  \item{probabilities}{the probabilities of both classes as
    \code{\link{predict.hq_fit}} gives them: a matrix of two columns named
    by the classes, one row per case of \code{newx} (named by its row
    names).}
  \item{class}{the more probable class of every case, a factor with the
    class labels of \code{y}.}
  \item{alpha, log_prior}{the grid and its prior log weights.}
  \item{log_post, post}{the normalised posterior log weights of the grid
    points, and the posterior probabilities \code{exp(log_post)}.}
  \item{theta_range, n_half, order}{the settings used.}
  \item{n0, n1, n_feature, levels}{the numbers of training cases of class 0
    and of class 1, the number of features, and the labels of the two
    classes.}
  \item{range_note}{\code{NULL}, or the note on \code{theta_range}
    described under Details.}
}
\seealso{
  \code{\link{hq_classify}} to select features first, with the correction
  for that selection; \link{hq_methods} for printing and plotting.
}
\examples{
set.seed(2)
sim <- hq_simulate(n0 = 20, n1 = 20, p = 100, alpha = 5)
test <- c(1:5, 21:25)
fit <- hq_predict(sim$x[-test, ], sim$y[-test], sim$x[test, ], threads = 2)
fit
round(fit$prob, 3)
plot(fit)

## Logical data in a data frame, classes as a factor
df <- as.data.frame(sim$x == 1)
cls <- factor(ifelse(sim$y == 1, "case", "control"),
              levels = c("control", "case"))
hq_predict(df[-test, ], cls[-test], df[test, ], threads = 2)$class

## Sparse features: a note suggests a range of theta that covers them
sp <- matrix(rbinom(60 * 200, 1, 0.02), 60, 200)
fit <- hq_predict(sp, rep(0:1, 30), threads = 2)
fit$range_note
}
