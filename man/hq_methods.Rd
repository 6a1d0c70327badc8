\name{hq_methods}
\alias{hq_methods}
\alias{print.hq_prediction}
\alias{print.hq_classification}
\alias{print.hq_selection}
\alias{print.hq_prob_lowcor}
\alias{plot.hq_prediction}
\alias{plot.hq_classification}
\alias{plot.hq_selection}
\alias{plot.hq_prob_lowcor}
\title{Print and Plot the Results}
\description{
  \code{print} methods summarise a result; \code{plot} methods draw it with
  base graphics.  The posterior of alpha is drawn on a logarithmic alpha
  axis, on which the default grid is evenly spaced; for
  \code{\link{hq_classify}} the corrected posterior is drawn against the
  uncorrected one.
}
\usage{
\method{print}{hq_prediction}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{print}{hq_classification}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{print}{hq_selection}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{print}{hq_prob_lowcor}(x, digits = 4L, ...)
\method{plot}{hq_prediction}(x, main = "Posterior of alpha", ...)
\method{plot}{hq_classification}(x, main = "Posterior of alpha", ...)
\method{plot}{hq_selection}(x, main = "Correlations with the class", ...)
\method{plot}{hq_prob_lowcor}(x, main = "Probability of low correlation", ...)
}
\arguments{
  \item{x}{a result of \code{\link{hq_predict}}, \code{\link{hq_classify}},
    \code{\link{hq_select}} or \code{\link{hq_prob_lowcor}}.}
  \item{digits}{the significant digits of the printed numbers.}
  \item{main}{the title of the plot.}
  \item{...}{graphical parameters: \code{col}, \code{lty}, \code{lwd},
    \code{pch}, \code{cex}, \code{bg} and \code{type} reach the drawn
    curves (for the corrected and uncorrected posterior of
    \code{hq_classify}, a value of length two gives each its own, and the
    legend follows), the others (\code{xlab}, \code{ylim}, ...) the frame;
    for a selection all reach \code{\link{hist}}.  Ignored by
    \code{print}.}
}
\details{
  The print methods show the training sizes and settings, the mode and
  median of the posterior of alpha and its mass on the two end points of
  the grid, and a summary of the class-1 probabilities.  The plot of a
  selection is a histogram of the correlations with dashed lines at plus
  and minus the threshold, their values written above them; that of \code{hq_prob_lowcor} the probability of
  low correlation against alpha.
}
\value{\code{x}, invisibly.}
\examples{
set.seed(6)
sim <- hq_simulate(n0 = 20, n1 = 20, p = 200, alpha = 2)
fit <- hq_classify(sim$x, sim$y, threshold = 0.35, threads = 2)
print(fit)
plot(fit)
plot(fit, col = c("navy", "orange"), type = "l", xlab = "concentration")
plot(hq_select(sim$x, sim$y, n_select = 20), col = "grey80")
}
