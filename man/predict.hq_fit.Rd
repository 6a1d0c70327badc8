\name{predict.hq_fit}
\alias{predict.hq_fit}
\alias{print.hq_fit}
\alias{summary.hq_fit}
\alias{print.summary.hq_fit}
\alias{plot.hq_fit}
\alias{coef.hq_fit}
\alias{logLik.hq_fit}
\alias{nobs.hq_fit}
\alias{fitted.hq_fit}
\alias{residuals.hq_fit}
\alias{deviance.hq_fit}
\alias{weights.hq_fit}
\alias{hq_importance}
\title{Score New Cases, and the Methods of a Fitted Model}
\description{
  \code{predict} gives the class probabilities, classes or log-odds of new
  cases from a model fitted by \code{\link{hq_fit}} or
  \code{\link{hq_fit_counts}}; \code{print}, \code{summary}, \code{plot},
  \code{coef} (with each feature's weight of evidence, sorted by
  \code{hq_importance}), \code{fitted}, \code{residuals},
  \code{deviance}, \code{weights}, \code{logLik} and \code{nobs} describe
  the fit, as for \code{glm}.
}
\usage{
\method{predict}{hq_fit}(object, newdata, type = c("prob", "class", "link"),
        threads = hq_default_threads(), prior = NULL, calibrated = TRUE,
        missing = c("integrate", "fail"), ...)
\method{print}{hq_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{hq_fit}(object, ...)
\method{print}{summary.hq_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{plot}{hq_fit}(x, main = "Posterior of alpha", ...)
\method{coef}{hq_fit}(object, sort = FALSE, ...)
hq_importance(fit)
\method{fitted}{hq_fit}(object, ...)
\method{residuals}{hq_fit}(object, type = c("deviance", "pearson", "response"), ...)
\method{deviance}{hq_fit}(object, ...)
\method{weights}{hq_fit}(object, ...)
\method{logLik}{hq_fit}(object, ...)
\method{nobs}{hq_fit}(object, ...)
}
\arguments{
  \item{object, x, fit}{a fitted model, of class \code{"hq_fit"} (for
    \code{print.summary.hq_fit}, its summary).}
  \item{newdata}{the cases to score, with the features of the fit: a
    matrix of logical, integer or numeric 0/1 values, a data frame of such
    columns or of two-level factors, a \pkg{Matrix} object (a sparse one is
    read from its stored entries and never made dense), or a vector holding
    one case.  Columns are matched by name when both the fit and
    \code{newdata} have names: only the features that the fit scores are
    needed (with a selection, the kept ones), other columns are never read,
    and a missing one is named in the error.  Without names on both sides
    the columns are those of the training data in their order.  For a fit
    from a formula, the variables of its scored terms are taken from a data
    frame by name.  A factor column is coded by its labels as in training;
    a column whose coding could be read two ways (a factor of other labels
    than 0/1 or FALSE/TRUE for a numeric training column, or numbers for a
    training factor of other labels) is an error, never a guess.  There is
    no default: the fit keeps the counts of its training data, not the
    data.}
  \item{type}{for \code{residuals}, \code{"deviance"}, \code{"pearson"}
    or \code{"response"}.  For \code{predict}, \code{"prob"}: a matrix of two columns, the probabilities of
    class 0 and class 1, named by the class labels, one row per case (named
    by the row names of \code{newdata}); \code{"class"}: the more probable
    class, a factor; \code{"link"}: the log-odds \eqn{\log P(\mathrm{class\
    1}) - \log P(\mathrm{class\ 0})}{log P(class 1) - log P(class 0)}.
    Partially matched; \code{"response"} is \code{"prob"} under its
    \code{glm} name.}
  \item{prior}{the class probabilities of the new cases, when they differ
    from those of the training sample (as in a case-control sample): the
    probability of class 1, or the two class probabilities in the order of
    the levels (or named by them), normalised to sum 1.  By default the
    class weights of the fit, \eqn{(n_1 + 1)/(n + 2)}{(n1 + 1)/(n + 2)} for
    class 1.}
  \item{calibrated}{whether to apply the fit's calibration of the
    log-odds, when it has one (a fit of \code{\link{hq_fit}} with
    \code{calibrate}, or the refit of \code{\link{hq_cv}}) to every
    \code{type}: \eqn{\tau l}{tau l} for a temperature, \eqn{a l + b}
    for Platt's map, \eqn{l} the model's log-odds.  With \code{FALSE} the
    model's own probabilities, classes and log-odds.  A temperature keeps
    every predicted class; only Platt's intercept can change one.  A
    \code{prior} moves the calibrated log-odds.}
  \item{missing}{what a missing value (\code{NA}, \code{NaN}, or a stored
    \code{NA} of a sparse matrix) of \code{newdata} is: \code{"integrate"}
    (the default) drops its feature from that case's likelihood, as
    \emph{Missing values} below states; \code{"fail"} refuses it with an
    error naming its row and column.}
  \item{threads}{the number of threads of the compiled scoring, by default
    \code{\link{hq_default_threads}()} of the machine that scores (not the
    count the fit was made with); the result does not depend on it.}
  \item{digits}{significant digits of the printed summary.}
  \item{sort}{for \code{coef}, \code{TRUE} to order the features by their
    weight of evidence, the strongest first.}
  \item{main}{the title of the plot.}
  \item{...}{further graphical parameters for \code{plot}; other methods
    take none (\code{predict} refuses unknown arguments).}
}
\details{
  \code{predict(fit, newdata)} gives each new case's probabilities of the
  two classes; \code{type = "class"} the more probable class and
  \code{type = "link"} the log-odds.  A missing value drops its feature
  from that case's likelihood; \code{prior} gives the class probabilities
  of a population other than the training sample's; the calibration of the
  fit, when it has one, applies unless \code{calibrated = FALSE}.  The
  result does not depend on \code{threads}, nor on whether \code{newdata}
  is dense or sparse.  How each case's probability is summed, and why its
  bits are fixed, is the last section.

  \emph{Missing values.}  A value missing at random given the class is
  integrated out.  In a new case, the predictive probabilities of the
  feature's 0 and 1 sum to one, so the feature drops out of the case's
  likelihood: at each alpha point it adds to both classes' weights its
  training term alone, the log of the integral over theta of the
  feature's marginal on the training data, and nothing else.  In training,
  feature \eqn{j}{j}'s marginal uses its own observed class sizes
  \eqn{n_{0j}, n_{1j}}{n0_j, n1_j} (the cases of each class where it is not
  missing) and its ones among them: its zeros are \eqn{n_{cj} -
  c_{cj}}{n_cj - count_cj}, its constant \eqn{2\log\Gamma(\alpha) -
  \log\Gamma(n_{0j} + \alpha) - \log\Gamma(n_{1j} + \alpha)}{2 lgamma(alpha)
  - lgamma(n0_j + alpha) - lgamma(n1_j + alpha)}, its grid centred on its
  pooled frequency of ones among its observed cases, and its predictive
  probability of a one \eqn{(c_{cj} + \alpha\theta) / (n_{cj} +
  \alpha)}{(count_cj + alpha theta) / (n_cj + alpha)}.  The constants are
  summed once per distinct observed size, the sizes in increasing order of
  \eqn{n_{0j}}{n0_j}, then \eqn{n_{1j}}{n1_j}, each as its number of
  features times its constant; the terms of the features are added in
  increasing feature order as without missing values.  The class prior
  below stays that of all training cases.  With no missing value anywhere
  every result is the same, bit for bit, as that of the same data without
  this provision.

  \emph{Class prior.}  The weight of class \eqn{c} before a case's
  features are seen is \eqn{n_c + 1}, so the link is
  \eqn{\log\frac{n_1+1}{n_0+1} + \log\frac{L_1}{L_0}}{log((n1 + 1)/(n0 +
  1)) + log(L1/L0)}, \eqn{L_c}{L_c} the predictive probability of the
  case's features given class \eqn{c}.  Prior probabilities
  \eqn{(p_0, p_1)}{(p0, p1)} in place of those weights move every case's
  link by the same constant,
  \deqn{(\log p_1 - \log p_0) - (\log(n_1 + 1) - \log(n_0 + 1)),}{(log p1
  - log p0) - (log(n1 + 1) - log(n0 + 1)),}
  added to the engine's link; the probabilities are formed from the moved
  link as above, and the classes from them.

  \code{summary} gives the sizes, the selection, and for the posterior of
  alpha its mode, median, central 90\% interval (grid points) and the mass
  on the two ends of the grid; with a selection the same for the
  uncorrected posterior and how far the correction moved the median.

  \code{plot} draws the posterior of alpha on a logarithmic alpha axis;
  with a selection, the corrected against the uncorrected posterior.

  \code{coef} gives, per feature, the counts of ones in each class
  (\code{count0}, \code{count1}) and the posterior predictive probability of
  a one for a new case of each class given the training data
  (\code{prob0}, \code{prob1}): the mean over the posterior of alpha of the
  mean, over theta's posterior given alpha and the feature's counts, of the
  class's predictive probability of a one.  With a selection it adds each
  feature's \code{correlation} and whether it was \code{kept}; features
  left out are not in the model and get \code{NA} probabilities.  Each
  feature's weight of evidence follows: \code{log_odds_one}
  \eqn{= \log(p_1 / p_0)}{= log(prob1 / prob0)} and \code{log_odds_zero}
  \eqn{= \log((1 - p_1) / (1 - p_0))}{= log((1 - prob1) / (1 - prob0))},
  the log-odds of class 1 that a one and a zero of the feature add, as
  naive Bayes users read them.  With one feature, a case's log-odds is
  exactly \eqn{\log\frac{n_1+1}{n_0+1}}{log((n1 + 1)/(n0 + 1))} plus the
  term of its value; with several, the terms add up to the log-odds but
  for the posterior of alpha, which the case's features move a little.
  \code{coef(fit, sort = TRUE)}, or \code{hq_importance(fit)}, orders the
  features by the spread \code{log_odds_one - log_odds_zero}, the largest
  in absolute value first, the features left out last.

  \code{fitted} and \code{residuals} score the training cases again, as
  \code{glm}'s: the fit keeps counts, not cases, so they are rebuilt by
  \code{model.frame} from a formula fit's call and data (an error for a
  fit from \code{x} and \code{y}, for which \code{predict(fit, x)} does
  the same).  \code{fitted} gives the probabilities of class 1 (calibrated
  when the fit is); \code{residuals} the \code{"deviance"} residuals
  \eqn{\mathrm{sign}(y - p)\sqrt{-2\log P(y)}}{sign(y - p) sqrt(-2 log
  P(y))}, the \code{"pearson"} ones \eqn{(y - p)/\sqrt{p(1 - p)}}{(y -
  p)/sqrt(p (1 - p))} or the \code{"response"} ones \eqn{y - p}, with
  \eqn{y} 1 for class 1.  \code{deviance} is \eqn{-2}{-2} times
  \code{logLik}, the log marginal likelihood of the training features
  given their classes (the model is one of the features given the class,
  so this is not the deviance of the classes that \code{glm} gives).
  \code{weights} are the prior weights of the training cases, all 1: the
  model weighs every case alike.

  \code{logLik} is the log marginal likelihood of the training data given
  their classes: the alpha prior normalised, every used feature's theta
  integrated by Simpson's rule against the uniform density on
  \code{theta_range}, and with a selection the probability of low
  correlation for every feature left out.  The parameters are integrated
  out, so \code{df} is 0, and \code{AIC} and \code{BIC} of it are
  \eqn{-2}{-2} times the log marginal likelihood with no penalty: they
  compare only fits of the same data and the same features, where their
  differences are \eqn{-2}{-2} times log Bayes factors (other
  \code{theta_range} or \code{alpha} grids, with or without a selection of
  the same features); across other data or features they mean nothing.
  \code{nobs} is the number of training cases.
}
\value{
  \code{predict}: as described under \code{type}.  \code{summary}: an
  object of class \code{"summary.hq_fit"}.  \code{coef}: a data frame, one
  row per feature.  \code{logLik}: an object of class \code{"logLik"} with
  attributes \code{df} and \code{nobs}.  \code{nobs}: an integer.
  \code{print} and \code{plot} return their argument invisibly.
}
\section{Numerical detail: the order of the sums}{
  Each case is scored from the fitted state.  At each alpha point
  \eqn{a}{a} and for each class \eqn{c}{c}, the case's log joint weight is
  \deqn{J_c(a) = B_c(a) + \sum_{i:\,x_i = 1} D_{c}(a, i) + \sum_{i:\,x_i =
    \mathrm{NA}} M_{c}(a, i),}{J_c(a) = B_c(a) + sum over the features i where
    x_i = 1 of D_c(a, i) + sum over the features i where x_i is NA of M_c(a, i),}
  where \eqn{B_c(a)}{B_c(a)}, formed once at fitting, is the weight of a
  case of all zeros (the sum over the used features of the term for a 0 of
  each feature's count pair: per distinct count pair its term times its
  number of features, formed exactly and added over the pairs in a fixed
  order as a compensated sum, so that it is within about a unit in the
  last place of the exact sum) and \eqn{D_c(a, i)}{D_c(a, i)} is the term for a 1 minus
  the term for a 0 of feature \eqn{i}{i}'s count pair, and
  \eqn{M_c(a, i)}{M_c(a, i)} its training term (below) minus its term for
  a 0.  The sum over the case's ones and missing values starts from 0 and
  takes them in increasing feature order, one term at a time; then it is
  added to \eqn{B_c(a)}{B_c(a)}.  So a case costs as much as
  the ones it holds, and dense and sparse forms of the same cases give the
  same bits, on any number of threads.  Let \eqn{A_c}{A_c} be the log of
  class \eqn{c}'s weight, \eqn{\log(n_c + 1)}{log(n_c + 1)} plus the
  log-sum-exp of \eqn{J_c}{J_c} over the alpha grid.  The probability of
  class 1 is \eqn{1 / (e^{A_0 - A_1} + 1)}{1 / (exp(A0 - A1) + 1)}; that of
  class 0 is formed the other way round, so that it keeps its precision
  where the class-1 probability rounds to 1; the link is \eqn{A_1 -
  A_0}{A1 - A0}, finite where the probabilities round to 0 or 1.  This
  order of additions is not that of the compiled entry
  \code{predict_int_c}, which adds one term per feature; the two agree to
  rounding (the tests hold the probabilities within \eqn{10^{-12}}{1e-12}
  beyond the rounding of the one-term-per-feature sums).  A fitted object whose
  state does not have the form this version of the package writes (edited,
  or saved by another version) is refused with an error.
}
\seealso{\code{\link{hq_fit}}.}
\examples{
set.seed(6)
sim <- hq_simulate(n0 = 25, n1 = 25, p = 300, alpha = 2)
test <- c(1:5, 26:30)
fit <- hq_fit(sim$x[-test, ], sim$y[-test], threshold = 0.3, threads = 2)
fit
summary(fit)
plot(fit)
predict(fit, sim$x[test, ])
predict(fit, sim$x[test, ], type = "link")
## Only the kept features are needed, matched by name
predict(fit, sim$x[test, fit$kept], type = "cl")
## New cases from a population where class 1 is rare
predict(fit, sim$x[test, ], prior = 0.05)
head(hq_importance(fit))
logLik(fit)
## A missing value drops its feature from that case alone
gaps <- sim$x[test, ]
gaps[1, fit$kept[1:3]] <- NA
predict(fit, gaps, type = "link")

## Sparse new data are scored without being made dense
if (requireNamespace("Matrix", quietly = TRUE)) {
  sx <- Matrix::Matrix(sim$x[test, ], sparse = TRUE)
  identical(predict(fit, sx), predict(fit, sim$x[test, ]))
}
}
