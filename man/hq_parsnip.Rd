\name{hq_parsnip}
\alias{hq_parsnip}
\alias{update.hq_parsnip}
\alias{hq_fit_tuned}
\alias{hq_threshold_param}
\alias{hq_theta_margin_param}
\title{The Model in tidymodels: a parsnip Model with the Engine "halvorquinte"}
\description{
  \code{hq_parsnip()} specifies the model for \pkg{parsnip}, with the
  engine \code{"halvorquinte"}, so that it is \code{fit()}, predicted with
  \code{predict(type = "prob")} or \code{type = "class"}, and tuned in a
  \pkg{workflows} workflow by \pkg{tune}.  The model and its engine are
  registered with parsnip when parsnip is loaded.
}
\usage{
hq_parsnip(mode = "classification", engine = "halvorquinte", threshold = NULL,
           theta_margin = NULL)
\method{update}{hq_parsnip}(object, parameters = NULL, threshold = NULL,
       theta_margin = NULL, fresh = FALSE, ...)
hq_fit_tuned(x, y, threshold = 0, theta_margin = 0, ...)
hq_threshold_param(range = c(0, 0.4), trans = NULL)
hq_theta_margin_param(range = c(0, 0.05), trans = NULL)
}
\arguments{
  \item{mode}{\code{"classification"}, the only mode.}
  \item{engine}{\code{"halvorquinte"}, the only engine.}
  \item{threshold}{the correlation a feature must reach to be kept; 0 for
    every feature.  \code{tune()} to tune it.}
  \item{theta_margin}{theta's range is \code{c(theta_margin, 1 -
    theta_margin)}; 0 for the whole unit interval.  \code{tune()} to tune
    it.}
  \item{object, parameters, fresh}{as for parsnip's \code{update} methods.}
  \item{x, y}{the features and the classes, as for \code{\link{hq_fit}}.}
  \item{...}{further arguments of \code{\link{hq_fit}} (for
    \code{hq_fit_tuned}; parsnip passes \code{set_engine}'s arguments
    here).}
  \item{range, trans}{the range of a tuning parameter and its
    transformation, as for \pkg{dials}' quantitative parameters.}
}
\details{
  The engine's fit is \code{hq_fit_tuned}, that is
  \code{\link{hq_fit}(x, y, threshold = , theta_range = )} for the
  setting: the fitted engine, \code{extract_fit_engine()} of the fit, is
  an \code{"hq_fit"} with all its methods.  \code{hq_threshold_param} and
  \code{hq_theta_margin_param} are the \pkg{dials} parameters that tune's
  grids draw from.
}
\value{\code{hq_parsnip}: a parsnip model (of class \code{hq_parsnip}), not yet fitted.
  \code{hq_fit_tuned}: an \code{"hq_fit"}.  The two \code{_param}
  functions: \pkg{dials} parameters.}
\seealso{\code{\link{hq_caret}} for caret.}
\examples{
if (requireNamespace("parsnip", quietly = TRUE)) {
  set.seed(1)
  sim <- hq_simulate(n0 = 30, n1 = 30, p = 20, alpha = 2)
  d <- data.frame(sim$x, Class = factor(c("no", "yes")[sim$y + 1]))
  spec <- parsnip::set_engine(hq_parsnip(threshold = 0.2), "halvorquinte")
  fitted <- parsnip::fit(spec, Class ~ ., data = d)
  head(predict(fitted, d, type = "prob"))
}
}
