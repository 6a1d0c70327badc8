\name{hq_cv}
\alias{hq_cv}
\alias{print.hq_cv}
\alias{plot.hq_cv}
\alias{hq_cv.default}
\alias{hq_cv.formula}
\alias{predict.hq_cv}
\alias{coef.hq_cv}
\alias{summary.hq_cv}
\alias{print.summary.hq_cv}
\title{Cross-Validation of the Selection Threshold}
\description{
  Chooses the correlation threshold of the feature selection (or the number
  of selected features) by stratified \var{K}-fold cross-validation: for
  every setting of a grid, the held-out log-loss with its standard error,
  the error rate and the AUC; the best setting, and a model refitted on all
  cases at it.  \code{plot} shows the log-loss against the setting, or the
  calibration of the held-out probabilities.
}
\usage{
hq_cv(x, ...)

\method{hq_cv}{default}(x, y, threshold = NULL, n_select = NULL, folds = 10,
      correction = c("conditional", "marginal", "none"), ...)

\method{hq_cv}{formula}(formula, data, subset, na.action, threshold = NULL,
      n_select = NULL, folds = 10, ...)

\method{print}{hq_cv}(x, digits = 4L, ...)

\method{predict}{hq_cv}(object, newdata, s = c("best", "best_1se"), ...)

\method{coef}{hq_cv}(object, s = c("best", "best_1se"), ...)

\method{summary}{hq_cv}(object, ...)

\method{print}{summary.hq_cv}(x, digits = max(3L, getOption("digits") - 3L), ...)

\method{plot}{hq_cv}(x, type = c("loss", "calibration"), setting = x$best,
     n_bin = 10L, main = NULL, ...)
}
\arguments{
  \item{x}{for \code{hq_cv}, the cases in rows and binary features in
    columns, as \code{\link{hq_fit}} takes them (a matrix, a data frame or a
    sparse matrix of the \pkg{Matrix} package); for the methods, an object
    of class \code{"hq_cv"}.}
  \item{formula, data, subset, na.action}{the class and the features as a
    formula, as \code{\link{hq_fit}} takes them.}
  \item{object}{an object of class \code{"hq_cv"}.}
  \item{newdata}{new cases, as \code{\link{predict.hq_fit}} takes them.}
  \item{s}{the refit to use: \code{"best"} (\code{fit}) or
    \code{"best_1se"} (\code{fit_1se}), or the value of one of them.  Other
    settings have no refit; \code{update(cv$fit, threshold = ...)} makes
    one.}
  \item{y}{the classes of the cases, as for \code{\link{hq_fit}}: a factor
    (unused levels dropped), a character vector of two values, a logical or
    a 0/1 vector.  Each class needs at least two cases.}
  \item{threshold}{a grid of thresholds on the absolute correlation between
    a feature and the class (positive numbers).}
  \item{n_select}{instead of \code{threshold}, a grid of numbers of features
    to keep (those of largest absolute correlation).}
  \item{folds}{the number of folds (from 2 to the number of cases), or the
    fold of every case, numbered 1 to \var{K}.}
  \item{correction}{the correction of the prior of alpha for the features
    that each fit's selection leaves out, as for \code{\link{hq_fit}}:
    every fold's fit and the final fit use it.}
  \item{...}{for \code{hq_cv}, settings passed to \code{\link{hq_fit}}
    (\code{alpha}, \code{log_prior}, \code{theta_range}, \code{n_half},
    \code{order}, \code{control}, \code{threads}); for \code{predict}
    and \code{coef}, passed to the methods of the fit (\code{type},
    \code{prior}, ...); for \code{plot}, graphical parameters: \code{col},
    \code{pch}, \code{cex} reach the points (and \code{col} the bars), the
    others (\code{xlab}, \code{ylim}, ...) the frame.}
  \item{digits}{significant digits printed.}
  \item{type}{\code{"loss"}: the held-out log-loss of every setting with
    error bars of one standard error, a dotted line at the best setting and
    a dashed grey one at the sparsest within one standard error of it (a
    legend names both); the mean number of kept features over the folds is
    written along the top.  An \code{n_select} grid is drawn on a
    logarithmic axis.
    \code{"calibration"}: the held-out probabilities of class 1 at
    \code{setting}, grouped in \code{n_bin} bins of equal width, against the
    observed frequency of class 1 in each bin, with exact binomial 95\%
    intervals as bars; the area of a point grows with the number of cases
    in its bin (a legend says so), the held-out probabilities are marked
    along the bottom, and points of well calibrated probabilities lie on
    the diagonal.}
  \item{setting}{the value of the grid whose probabilities the calibration
    plot shows.}
  \item{n_bin}{the number of bins of the calibration plot.}
  \item{main}{a title; a default one when \code{NULL}.}
}
\details{
  The folds are stratified: within each class the cases are dealt to the
  folds in turn and shuffled, so that every fold holds its share of each
  class and the fold sizes differ by at most one.  The split is drawn in
  the calling R process, from its random number state (use
  \code{\link{set.seed}} for a reproducible split); a fit draws no random
  numbers, so the results do not depend on where the folds run.

  The fits of the folds, one per fold and setting, run through
  \code{future.apply::future_lapply} when \pkg{future.apply} is installed, on whatever \code{future::plan()} the
  user has set: sequential by default, \code{multisession} for the cores of
  one machine, \code{cluster} or a batch scheduler (with
  \pkg{future.batchtools}) across machines; otherwise one after the other
  with \code{lapply}.  Each of these fits runs on one thread, so that parallel
  fits do not compete for the cores; the refit on all cases uses
  \code{threads} from \code{...}, or the default of \code{\link{hq_fit}}.
  Progress is reported through \pkg{progressr} when it is installed: wrap the
  call in \code{progressr::with_progress()}, or call
  \code{progressr::handlers(global = TRUE)} once, to see it, also from
  parallel workers.

  For a held-out case of class \eqn{y} (\eqn{s = +1} for class 1, \eqn{-1}
  for class 0) with log-odds \eqn{l} from \code{predict(fit, newdata,
  type = "link")}, the log-loss is \eqn{\log(1 + e^{-s l})}{log(1 + exp(-s
  l))}, computed from the log-odds so that it stays finite where a
  probability rounds to 0 or 1.  A case is an error when its predicted class
  (class 1 when its class-1 probability exceeds 0.5, as
  \code{predict(fit, newdata, type = "class")} gives it) is not its class.  Log-loss and error rate are
  the means over all held-out cases; their standard errors are
  \eqn{\sqrt{\sum_k n_k (m_k - m)^2 / (n (K - 1))}}{sqrt(sum_k n_k (m_k -
  m)^2 / (n (K - 1)))} from the fold means \eqn{m_k} of folds of
  \eqn{n_k} cases.  The AUC is that of all held-out cases together, ranked
  by their log-odds (ties count one half).

  A setting that cannot be fitted in some fold (for instance a threshold
  that no feature of that fold's training cases reaches) is left out of the
  comparison with a warning that gives the reason.
}
\value{
  \code{hq_cv} returns an object of class \code{"hq_cv"}, a list with
  \item{call}{the call.}
  \item{what}{\code{"threshold"} or \code{"n_select"}.}
  \item{table}{a data frame with a row per setting: the setting,
    \code{log_loss}, \code{log_loss_se}, \code{error_rate},
    \code{error_rate_se}, \code{auc} and \code{n_kept}, the mean number of
    kept features over the folds (\code{NA} for settings left out); the row
    names say the setting, as \code{"threshold=0.3"}.}
  \item{best}{the setting of smallest held-out log-loss.}
  \item{best_1se}{the sparsest setting (the largest threshold, or the
    smallest \code{n_select}) whose log-loss lies within one standard error
    of the best.}
  \item{fit, fit_1se}{the \code{"hq_fit"} of all cases at \code{best} and
    at \code{best_1se}.  Their calls are those of \code{hq_fit} with the
    data and settings as given to \code{hq_cv} (the same expressions), so
    that \code{update(cv$fit, threshold = cv$best_1se)} refits the
    cross-validated data where the call finds them; where it finds other
    data, or none, \code{update} says so (see \code{\link{hq_fit}}).}
  \item{folds, n_fold}{the fold of every case and the number of folds.}
  \item{prob, link}{matrices of cases by settings: every case's held-out
    class-1 probability and log-odds, from the fit of the folds it was not
    in.}
  \item{y, levels}{the classes as a factor and its two levels.}
  \item{n_kept}{a matrix of folds by settings: the number of kept features.}

  \code{predict} and \code{coef} give what the methods of the chosen
  refit give; \code{summary} an object of class \code{"summary.hq_cv"}
  whose print method shows the call, the table with both standard errors
  and the numbers of features of the two refits.
  \code{plot} returns, invisibly, the table drawn: \code{table} for
  \code{type = "loss"}, the bins (cases, mean predicted probability,
  observed frequency and its interval) for \code{type = "calibration"}.
}
\seealso{
  \code{\link{hq_fit}}, whose settings \code{...} takes, and
  \code{\link{predict.hq_fit}}; the vignette, \code{vignette("halvorquinte")},
  chooses a threshold this way on simulated data.
}
\examples{
set.seed(1)
sim <- hq_simulate(n0 = 30, n1 = 30, p = 300, alpha = 50)
cv <- hq_cv(sim$x, sim$y, threshold = c(0.2, 0.25, 0.3, 0.35), folds = 5,
            alpha = 10^seq(-1, 3, length.out = 20), threads = 1)
cv
plot(cv)
plot(cv, type = "calibration", n_bin = 5)
predict(cv, sim$x[1:3, ])
predict(cv, sim$x[1:3, ], s = "best_1se", type = "class")
summary(cv)
sparse_fit <- update(cv$fit, threshold = cv$best_1se)
identical(sparse_fit$state, cv$fit_1se$state)

## The formula method
d <- data.frame(sim$x[, 1:50], Class = factor(sim$y))
cvf <- hq_cv(Class ~ ., data = d, threshold = c(0.2, 0.3), folds = 5,
             alpha = 10^seq(-1, 3, length.out = 20), threads = 1)
head(coef(cvf))

## Folds of one's own, e.g. to compare two grids on the same split
cv2 <- hq_cv(sim$x, sim$y, n_select = c(10, 40, 160), folds = cv$folds,
             alpha = 10^seq(-1, 3, length.out = 20), threads = 1)
cv2$table
}
