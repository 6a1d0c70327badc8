\name{halvorquinte-package}
\alias{halvorquinte-package}
\alias{halvorquinte}
\docType{package}
\title{Bayesian Two-Class Prediction from Binary Features with a Selection Correction}
\description{
  A Bayesian classifier for cases described by binary (0/1) features.  For
  every feature, each class's probability of a one has a Beta prior with mean
  \eqn{\theta}{theta} and concentration \eqn{\alpha}{alpha}: \eqn{\theta}{theta}
  belongs to the feature, is shared by the two classes and is integrated
  numerically over a range; \eqn{\alpha}{alpha} is shared by all features and
  ranges over a discrete grid with a prior chosen by the user.

  \code{\link{hq_predict}} gives the posterior of the alpha grid and the
  class-1 probabilities of new cases.  \code{\link{hq_select}} computes each
  feature's correlation with the class and the features that reach a
  threshold; \code{\link{hq_prob_lowcor}} the probability under the model
  that a feature's correlation stays below it.  \code{\link{hq_classify}}
  does all of it in one call: it keeps the features that reach the threshold
  and corrects the prior of alpha for the features it leaves out.
  \code{\link{hq_simulate}} draws data from the model.  The results have
  \code{print} and \code{plot} methods (\link{hq_methods}).

  The computations run in compiled code, with every floating-point operation
  in a fixed order, so that results are reproducible to the last bit.
}
\examples{
set.seed(1)
sim <- hq_simulate(n0 = 25, n1 = 25, p = 300, alpha = 4)
train <- c(1:20, 26:45)
fit <- hq_classify(sim$x[train, ], sim$y[train], sim$x[-train, ],
                   threshold = 0.3, threads = 2)
fit
mean(fit$class != sim$y[-train])
}
\keyword{package}
