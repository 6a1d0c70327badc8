\name{hq_caret}
\alias{hq_caret}
\title{The Model as a Method of caret's train}
\description{
  A model definition for \code{caret::train}: \code{train(x, y, method =
  hq_caret(), trControl = ...)} resamples and tunes the model as any of
  caret's own methods, and predicts classes and class probabilities.
}
\usage{
hq_caret(correction = c("conditional", "marginal", "none"), control = NULL,
         threads = hq_default_threads())
}
\arguments{
  \item{correction}{the correction for the selection, as in \code{\link{hq_fit}}.}
  \item{control}{the numerical settings, from \code{\link{hq_control}}
    (without \code{theta_range}, which is tuned).}
  \item{threads}{the number of threads of each fit.}
}
\details{
  Two settings are tuned: \code{threshold}, the correlation that a feature
  must reach to be kept (0: every feature, no selection), and
  \code{theta_margin}, which narrows theta's range to
  \code{c(theta_margin, 1 - theta_margin)} (0: the whole unit interval).
  The default grid of \code{tuneLength} settings runs the threshold from 0
  to 0.4 on the whole range; \code{search = "random"} draws thresholds
  in [0, 0.4] and margins in [0, 0.05].  Among settings of equal
  performance caret's \code{oneSE} and \code{tolerance} rules prefer the
  higher threshold (fewer features).

  Every fit, of a resample and the final one, is
  \code{\link{hq_fit}(x, y, threshold = , theta_range = )} of that setting,
  so that \code{train(...)$finalModel} is an \code{"hq_fit"} with all its
  methods.  Case weights are refused.  For log-loss, give
  \code{trainControl(classProbs = TRUE, summaryFunction = mnLogLoss)} and
  \code{metric = "logLoss"}.
}
\value{A list of the elements caret reads: \code{label}, \code{library},
  \code{type}, \code{parameters}, \code{grid}, \code{fit}, \code{predict},
  \code{prob}, \code{levels}, \code{sort} and \code{loop}.}
\seealso{\code{\link{hq_parsnip}} for tidymodels; \code{\link{hq_cv}},
  which cross-validates the threshold and the correction itself.}
\examples{
if (requireNamespace("caret", quietly = TRUE)) {
  set.seed(1)
  sim <- hq_simulate(n0 = 30, n1 = 30, p = 20, alpha = 2)
  y <- factor(c("no", "yes")[sim$y + 1])
  tr <- caret::train(as.data.frame(sim$x), y, method = hq_caret(threads = 1),
                     trControl = caret::trainControl(method = "cv", number = 3),
                     tuneLength = 2)
  tr$bestTune
  head(predict(tr, as.data.frame(sim$x), type = "prob"))
}
}
