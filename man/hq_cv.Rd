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
\title{Cross-Validation of the Selection Threshold and the Range of Theta}
\description{
  Chooses the correlation threshold of the feature selection (or the number
  of selected features) and the range of the prior of theta by stratified
  \var{K}-fold cross-validation: for every setting of a grid, the held-out
  log-loss with its standard error (the model's own and, by default, after
  a calibration of its log-odds chosen per setting), the error rate and
  the AUC; the best setting, and models refitted on all cases at it and at
  the next best settings, each carrying its calibration, whose calibrated
  probabilities \code{predict} averages.  Without a grid,
  \code{hq_cv(x, y)} lays one from the data: a path of thresholds from the
  features' correlations with the class, with no selection, crossed with a
  ladder of theta ranges from (0, 1) down towards the features' frequencies
  of ones.  \code{print} shows the best and the sparsest good setting,
  \code{summary} the whole table, \code{plot} the log-loss against the
  number of kept features, or the calibration of the held-out
  probabilities.
}
\usage{
hq_cv(x, ...)

\method{hq_cv}{default}(x, y, threshold = NULL, n_select = NULL, theta_range = NULL,
      folds = 10, correction = NULL,
      calibrate = c("temperature", "platt", "none"), average = 10,
      missing = c("integrate", "fail"), ...)

\method{hq_cv}{formula}(formula, data, subset, na.action, threshold = NULL,
      n_select = NULL, theta_range = NULL, folds = 10, correction = NULL,
      calibrate = c("temperature", "platt", "none"), average = 10,
      missing = c("integrate", "fail"), ...)

\method{print}{hq_cv}(x, digits = 4L, ...)

\method{predict}{hq_cv}(object, newdata, s = c("best", "best_1se"), average = NULL,
        type = c("prob", "class", "link"), ...)

\method{coef}{hq_cv}(object, s = c("best", "best_1se"), average = NULL, ...)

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
    formula, as \code{\link{hq_fit}} takes them: \code{na.action} governs
    a missing class, and with \code{missing = "fail"} missing features
    too.}
  \item{object}{an object of class \code{"hq_cv"}.}
  \item{newdata}{new cases, as \code{\link{predict.hq_fit}} takes them.}
  \item{s}{the refit to use: \code{"best"} (\code{fit}, averaged with the
    next best refits as \code{average} says) or \code{"best_1se"}
    (\code{fit_1se}), or the value of one of them.  Other settings have no
    refit of their own; \code{update(cv$fit, threshold = ...)} makes one.}
  \item{y}{the classes of the cases, as for \code{\link{hq_fit}}: a factor
    (unused levels dropped), a character vector of two values, a logical or
    a 0/1 vector.  Each class needs at least two cases.}
  \item{threshold}{a grid of thresholds on the absolute correlation between
    a feature and the class (positive numbers, and 0 for no selection).
    With neither \code{threshold} nor \code{n_select}, the default path
    (see Details).}
  \item{n_select}{instead of \code{threshold}, a grid of numbers of features
    to keep (those of largest absolute correlation).}
  \item{theta_range}{the range of the uniform prior of theta: two numbers
    for one range, a list of such ranges (with different upper ends) to
    choose among, or \code{NULL} for the default ladder (see Details).}
  \item{folds}{the number of folds (from 2 to the number of cases), or the
    fold of every case, numbered 1 to \var{K}.}
  \item{correction}{the corrections of the prior of alpha for the features
    that the selection leaves out (see \code{\link{hq_fit}}) to compare:
    some of \code{"conditional"}, \code{"marginal"} and \code{"none"};
    \code{NULL} for \code{"conditional"} and \code{"none"}.  Every setting
    that selects is crossed with each; no selection has no correction.}
  \item{calibrate}{the calibrations of the log-odds compared per setting,
    by which the settings are judged and that the refits carry (see
    Details): one or more of \code{"temperature"}, \code{"platt"} and
    \code{"none"}; each setting takes the one of least nested held-out
    loss.  \code{"none"} alone judges the settings by the model's own
    log-loss and leaves the refits uncalibrated.}
  \item{average}{for \code{hq_cv}, the largest number of settings of least
    held-out loss refitted on all cases, whose calibrated probabilities
    \code{predict} averages: of the first \code{average} (all settings when
    the grid has fewer), those within one standard error of the best (see
    Details); 1 keeps the best refit alone.  For \code{predict} and \code{coef}, how many of
    them to average, at most that number: \code{NULL} for all of them with
    \code{s = "best"} and for the one refit of another \code{s}; 1 for the
    best refit alone.}
  \item{missing}{\code{"integrate"} (the default): missing feature values
    are integrated out, in every fold's training (each feature's observed
    sizes among the fold's training cases) and in its held-out cases, as
    \code{\link{hq_fit}} and \code{\link{predict.hq_fit}} do it (see the
    section on missing values of \code{\link{hq_fit}});
    \code{"fail"}: any \code{NA} among the features is an error, before
    any fold runs.  The refits take the same.}
  \item{...}{for \code{hq_cv}, settings passed to \code{\link{hq_fit}}
    (\code{alpha}, \code{log_prior}, \code{n_half}, \code{order},
    \code{control}, \code{threads}), checked before any fold runs; for \code{predict}
    and \code{coef}, passed to the methods of the fit (\code{prior},
    \code{calibrated}, ...); for \code{plot}, graphical parameters: \code{col},
    \code{pch}, \code{cex} and \code{lty} reach the lines (the \var{k}-th
    value the \var{k}-th line; \code{col} the bars too), the others
    (\code{xlab}, \code{ylim}, ...) the frame.}
  \item{digits}{significant digits printed.}
  \item{type}{for \code{predict}, as for \code{\link{predict.hq_fit}}: the
    class probabilities, the class or the log-odds, of the averaged
    probabilities when several refits are averaged.  For \code{plot},
    \code{"loss"}: the held-out log-loss by which the settings
    are judged (after calibration when there is one, the model's own then
    beside it as small open grey circles), with error bars of one standard
    error, against the mean number of kept features over the folds on a
    logarithmic axis.  Each correction and theta range has its line: a
    colour per theta range, a symbol and line type per correction; no
    selection ends every line of its theta range.  The lines are moved
    apart a little along the axis so that their bars stay apart.  The best
    setting is ringed, the sparsest within one standard error boxed, the
    settings whose refits \code{predict} averages marked by diamonds, and
    the legend stands in a band above the points.
    \code{"calibration"}: the held-out probabilities of class 1 at
    \code{setting}, grouped in \code{n_bin} bins of equal width, against the
    observed frequency of class 1 in each bin, with exact binomial 95\%
    intervals as bars; the area of a point grows with the number of cases
    in its bin (a legend says so), the held-out probabilities are marked
    along the bottom, and points of well calibrated probabilities lie on
    the diagonal.}
  \item{setting}{the value of the grid whose probabilities the calibration
    plot shows (at the best theta range when the grid has several); at the
    best setting the calibrated probabilities are drawn beside the model's.
    With a calibration the filled points are the calibrated probabilities
    (at another setting than the best, those of a calibration of the same
    method fitted on that setting's held-out log-odds) and open grey
    circles the model's own.}
  \item{n_bin}{the number of bins of the calibration plot.}
  \item{main}{a title; a default one when \code{NULL}.}
}
\details{
  \strong{What it does.}  The folds are stratified: within each class the
  cases are dealt to the folds in turn and shuffled, so that every fold
  holds its share of each class and the fold sizes differ by at most one.
  The split is drawn in the calling R process, from its random number state
  (use \code{\link{set.seed}} for a reproducible split); a fit draws no
  random numbers, so the results do not depend on where the folds run.
  Every setting of the grid is fitted on each fold's training cases and
  scored on its held-out cases; the best setting has the smallest held-out
  log-loss, and the sparsest within one standard error of it (the largest
  threshold, or the smallest \code{n_select}) is the second choice, as in
  the cross-validation of penalised regressions.  Both are refitted on all
  cases.

  \strong{The default grid.}  With \eqn{|r_j|}{|r_j|} the absolute
  correlation of feature \eqn{j} with the class over all cases and
  \eqn{m} the number of features with \eqn{|r_j| > 0}, the thresholds are
  the \eqn{|r_j|} at the ranks \eqn{1, \dots, m}{1, ..., m}, thirteen of
  them evenly spaced in the log of the rank (as whole ranks allow), so
  that they keep one to all correlated features; and 0, no selection,
  which keeps every feature and corrects nothing.  None exceeds the
  smallest over the folds of the largest \eqn{|r_j|} of a fold's training
  cases (a larger one takes that value), so that every threshold keeps a
  feature in every fold.  The sparse end matters where the features repeat
  each other: the best calibrated probabilities can then come from one or
  two features.  Each threshold above 0 comes with the conditional
  correction and without a correction (\code{correction}), which the
  held-out log-loss judges per setting.  The theta ranges are \eqn{(0, u)}
  for \eqn{u} in 1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01, \ldots, 0.001 above
  the 90th percentile of the features' pooled frequencies of ones (on
  text, just above the frequencies of most words): on sparse data the
  uniform prior on (0, 1) puts most of its weight far from every feature's
  frequency and makes the predictions of many features overconfident, and
  a narrower range, chosen like the threshold by held-out log-loss, brings
  it near.

  \strong{Reading the result.}  \code{print} shows the call; the cases,
  features and folds; what the settings were judged by; a row for the best
  setting and one for the sparsest within one standard error, each with
  its threshold (or \code{n_select}), correction, theta range, mean number
  of kept features over the folds, held-out log-loss with its standard
  error, error rate and AUC; one line on the path (how many settings, the
  span of the grid, the theta ranges and corrections); the number of
  features the refit keeps, its calibration, and the note on the fold
  fits (below).  \code{summary} gives every row of the table, a block per
  theta range and correction, with the model's own log-loss beside the
  calibrated one and the standard error of the error rate; its
  \code{table} holds them in plain columns.  A threshold of 0 reads
  \dQuote{no selection} in both and in the plot.  \code{plot} draws the
  path (argument \code{type}); \code{predict} and \code{coef} read the
  refits.

  \strong{Calibration.}  The model takes the features as independent given
  the class; where they repeat each other (words that come together,
  one-hot attributes, votes along a party line) its log-odds add the same
  evidence several times, and its probabilities are too sure although they
  rank the cases well.  The log-odds of a case are the sum
  \eqn{l = p + d}{l = p + d} of a prior part \eqn{p = \log((n_1 + 1)/(n_0 +
  1))}{p = log((n1 + 1) / (n0 + 1))}, the weights of the classes from the
  training sizes, and a likelihood part \eqn{d = \log(L_1 / L_0)}{d =
  log(L1 / L0)}, \eqn{L_c}{L_c} the predictive probability of the case's
  features given class \eqn{c}; the repeated evidence sits in \eqn{d}.
  The temperature predicts \eqn{P(\mathrm{class\ 1}) = \mathrm{plogis}(p +
  \tau d)}{P(class 1) = plogis(p + tau d)}, with \eqn{\tau}{tau} in [0, 1]
  maximising the likelihood of the setting's held-out log-odds,
  \eqn{\sum_i \log \mathrm{plogis}(s_i (p_i + \tau d_i))}{sum_i log
  plogis(s_i (p_i + tau d_i))}, where \eqn{p_i} is the prior part of the
  fit that scored case \eqn{i} (that of its fold's training cases) and
  \eqn{d_i = l_i - p_i}.  This is the likelihood of the features tempered
  at prediction time, their product over the features raised to the power
  \eqn{\tau}{tau}, while the weights of the classes stay whole: evidence
  counted \eqn{m} times gives \eqn{\tau}{tau} near \eqn{1/m}, a small
  \eqn{\tau}{tau} says that the features carry overlapping evidence, and 1
  that the probabilities needed no tempering.  Tempering pulls the
  probabilities towards the base rate \eqn{(n_1 + 1)/(n_0 + n_1 + 2)}{(n1 +
  1) / (n0 + n1 + 2)}, not towards 1/2, so that it serves imbalanced
  classes; \eqn{\tau = 0}{tau = 0} gives every case that base rate.  The
  refit stores the map as \code{scale} \eqn{\tau}{tau} and \code{shift}
  \eqn{(1 - \tau) p}{(1 - tau) p} of its own log-odds.  \eqn{\tau}{tau} is
  capped at 1 (on separable held-out log-odds the likelihood grows
  without bound), and it changes neither the ranking of the cases nor their
  classes.  \code{"platt"} fits \eqn{\mathrm{plogis}(a l + b)}{plogis(a l +
  b)} instead, to the smoothed targets \eqn{(n_1 + 1)/(n_1 + 2)}{(n1 + 1) /
  (n1 + 2)} for cases of class 1 and \eqn{1/(n_0 + 2)}{1 / (n0 + 2)} for
  those of class 0, so that separable data cannot make it diverge; its
  intercept can change a class.  The settings are judged by the log-loss
  of the probabilities their refit gives: with a calibration, by their
  held-out log-loss after it, each fold's cases mapped by a calibration
  fitted on the other folds (see Numerical detail).  Each refit carries the
  calibration fitted on all held-out log-odds of its own setting;
  \code{predict(cv$fit, newdata)} applies it, and \code{calibrated = FALSE}
  returns the model's own probabilities (\code{\link{predict.hq_fit}}).

  \strong{Warnings and the note.}  A grid fits many models whose kept
  features are noise, or too few to tell the classes apart; at such
  settings the posterior of alpha runs to the top of its grid, which a
  single \code{\link{hq_fit}} would warn about.  The fold fits and the two
  refits do not warn one by one: the first warning of each is counted in
  one note, kept in the element \code{note} and printed, which says how
  many fits put more than 1\% of the posterior mass of alpha on which end
  of the grid.  Mass at the upper end where the data show no class
  difference needs nothing changed (a wider grid only moves it further
  up), nor does mass at the lower end at a setting that selects features
  without a correction in a fold where the same features with a
  correction stay off it (selecting by correlation makes the kept features
  look more different between the classes than they are, which is what
  the correction accounts for), and the note stays quiet; mass at the
  lower end elsewhere, or at an upper end that the data still climb
  towards, calls for another grid, and the note is then also given as one
  warning, which names the first setting concerned and proposes a grid one
  decade wider at that end (\code{alpha = 10^seq(...)}); so do warnings of
  any other kind.  A warning also says when the best setting is an end of a
  grid of three or more values given in \code{threshold} or
  \code{n_select} past which the grid could go on: the largest threshold
  (the smallest \code{n_select} above 1), or the smallest when the grid
  has no selection-free setting (the largest \code{n_select} below the
  number of features); the default path runs from one feature to no
  selection and has no such end.  A setting that cannot be fitted in some
  fold (for instance a threshold that no feature of that fold's training
  cases reaches) is left out of the comparison with a warning that gives
  the reason.

  \strong{Progress and parallel runs.}  The trainings, and then the folds
  (each deriving and scoring every setting of the grid at one theta
  range), run through \code{future.apply::future_lapply} when
  \pkg{future.apply} is installed, on whatever \code{future::plan()} the
  user has set: sequential by default, \code{multisession} for the cores of
  one machine, \code{cluster} or a batch scheduler (with
  \pkg{future.batchtools}) across machines; otherwise one after the other
  with \code{lapply}.  On a sequential plan they use \code{threads} from
  \code{...} (or the default of \code{\link{hq_fit}}); on a parallel plan
  one thread each, so that parallel tasks do not compete for the cores.
  The results are the same bits either way.  When \pkg{progressr} is
  installed, an interactive session shows a progress bar, one step per
  training and per fold; \code{options(halvorquinte.progress = FALSE)}
  turns it off, and so does \code{progressr::handlers(global = TRUE)},
  after which progressr's own handlers show it.  In batch sessions the
  bar shows where the call is wrapped in \code{progressr::with_progress()}
  (in an interactive session that wrap would draw a second bar).
}
\section{Numerical detail}{
  \strong{One training per fold and range.}  A fit sees its training cases
  only through the class sizes and each feature's counts of ones in the two
  classes, and the engine's fitted state holds per distinct pair of counts
  its sums over theta, which depend on the two counts, the class sizes and
  the theta grid, not on the prior of alpha nor on the other features.  So
  the counts and correlations of a fold come once from the counts of all
  cases less those held out; the folds whose training cases have the same
  class sizes share one training per theta range, on the count pairs of the
  features each keeps at the lowest threshold; and every setting's state is
  read off it: its kept features' pairs, and the posterior of alpha summed
  from their theta sums with the setting's corrected prior, in the engine's
  order of operations.  The corrections depend on the fold only through the
  class sizes and the pooled counts of the features left out: the marginal
  probability of low correlation, and the conditional one of every pooled
  count, come once per class sizes, threshold and theta range.  Each
  setting's held-out probabilities and log-odds are therefore identical to
  those of \code{\link{hq_fit}} on the fold's training cases at that
  setting followed by \code{predict}.

  \strong{The measures.}  For a held-out case of class \eqn{y} (\eqn{s =
  +1} for class 1, \eqn{-1} for class 0) with log-odds \eqn{l} from
  \code{predict(fit, newdata, type = "link")}, the log-loss is \eqn{\log(1
  + e^{-s l})}{log(1 + exp(-s l))}, computed from the log-odds so that it
  stays finite where a probability rounds to 0 or 1.  A case is an error
  when its predicted class (class 1 when its class-1 probability exceeds
  0.5, as \code{predict(fit, newdata, type = "class")} gives it) is not its
  class.  Log-loss and error rate are the means over all held-out cases;
  their standard errors are \eqn{\sqrt{\sum_k n_k (m_k - m)^2 / (n (K -
  1))}}{sqrt(sum_k n_k (m_k - m)^2 / (n (K - 1)))} from the fold means
  \eqn{m_k} of folds of \eqn{n_k} cases.  The AUC is that of all held-out
  cases together, ranked by their log-odds (ties count one half).

  \strong{The nested calibration.}  Fitting the map on the held-out
  log-odds it is then judged on would flatter the settings whose log-odds
  it happens to fit, so the loss is nested: the held-out cases of fold
  \eqn{k} are mapped by the calibration fitted on the held-out log-odds of
  the other folds' cases,
  \deqn{\hat\tau_{-k} = \arg\max_{0 \le \tau \le 1} \sum_{i \notin k}
    \log \mathrm{plogis}(s_i (p_i + \tau d_i)), \qquad
    \mathrm{loss}_i = \log(1 + e^{-s_i (p_i + \hat\tau_{-k} d_i)}), \ i \in k}{tau_-k
    = argmax over 0 <= tau <= 1 of sum_{i not in k} log plogis(s_i (p_i + tau d_i)),
    loss_i = log(1 + exp(-s_i (p_i + tau_-k d_i))) for i in fold k}
  (and Platt's map likewise, its targets from the other folds' class
  sizes), and its mean and standard error over the folds are as above
  (\code{log_loss_calibrated}, \code{log_loss_calibrated_se}).  The
  held-out log-odds exist already, so this costs \var{K} small fits of the
  map per setting.  (The other folds' log-odds come from fits that saw
  fold \eqn{k}'s cases in training, a small leak of the kind every
  cross-validation of a choice made on all cases has.)  With several
  methods in \code{calibrate} each setting takes the one of least nested
  loss (\code{"none"}: the model's own held-out log-loss), named in the
  table's column \code{calibration}; at equal loss the plainer map
  (none, then the temperature, then Platt's).  A map of scale 0 gives every
  case the same probability whatever its features: at equal loss every
  setting with a map that uses the features ranks before it, so it is
  chosen only where it does strictly better.  The best setting
  minimises the loss, and the sparsest within one standard error is judged
  by it and its standard error too.

  \strong{The fits of the maps.}  Each map is fitted on the cases of
  finite held-out log-odds.  With \eqn{f(\tau) = \sum_i s_i d_i
  \mathrm{plogis}(-s_i (p_i + \tau d_i))}{f(tau) = sum_i s_i d_i plogis(-s_i
  (p_i + tau d_i))} the slope of the temperature's log-likelihood,
  \eqn{\tau}{tau} is 1 where \eqn{f(1) \ge 0}{f(1) >= 0}, 0 where
  \eqn{f(0) \le 0}{f(0) <= 0}, and else the root of \eqn{f}, found by
  Newton's method from the secant point \eqn{f(0) / (f(0) - f(1))}{f(0) /
  (f(0) - f(1))} inside a bracket of a sign change of \eqn{f}: a step that
  leaves the bracket is replaced by its midpoint, and the first step (or
  bracket) shorter than \eqn{10^{-13}}{1e-13} ends it.  Platt's slope and
  intercept minimise the cross-entropy of the targets on the log-odds
  divided by their standard deviation (by 1 where it is 0), by Newton's
  method from (1, 0) with \eqn{10^{-12}}{1e-12} added to the diagonal of
  the Hessian (the gradient itself where that system is singular to
  working precision), each step halved until the cross-entropy does not
  rise, at most down to \eqn{10^{-10}}{1e-10} of it; the iteration ends
  after a step that changes the cross-entropy by at most
  \eqn{10^{-12}}{1e-12} of one plus its value, at most 100 steps, and a
  slope below 0 gives way to slope 0 and the intercept
  \code{qlogis} of the targets' mean.  The map of all of a setting's
  held-out log-odds is fitted first, and the iteration of each fold's
  nested map starts from it (the temperature's at its \eqn{\tau}{tau} when
  that lies strictly inside (0, 1), Platt's at its slope and intercept).
  Every sum over the cases of a fit
  (the slope and its derivative, the cross-entropy, its gradient and
  Hessian, the means and the standard deviation) is formed in double
  precision in increasing case order; the mean of \eqn{m} values is their
  sum over \eqn{m} plus the mean of the deviations from it.  All settings'
  maps are fitted in one compiled call, each setting by one thread, so the
  maps and the calibrated losses are the same bits for any number of
  threads, dense or sparse input.

  \strong{Averaged predictions.}  One setting chosen from many on few cases
  is a winner's curse: its held-out loss is the least of many noisy ones,
  and the setting just behind it is often as good on new cases.  So the
  \eqn{k} settings of least held-out loss (in the order of the ranking
  above) are refitted on all cases, each with its own map \eqn{m_j}, and
  \code{predict} averages their calibrated probabilities,
  \deqn{P(\mathrm{class\ 1} \mid x) = \frac{1}{k} \sum_{j=1}^{k}
    \mathrm{plogis}(m_j(l_j(x))),}{P(class 1 | x) = (1/k) sum_{j = 1..k}
    plogis(m_j(l_j(x))),}
  \eqn{l_j} the log-odds of refit \eqn{j}; the class is the class of
  larger averaged probability, and \code{type = "link"} the log-odds of the
  average, \eqn{\log P(\mathrm{class\ 1}) - \log P(\mathrm{class\
  0})}{log P(class 1) - log P(class 0)}, computed in log space so that it
  stays finite where a probability rounds to 0 or 1.  The settings
  averaged are those whose held-out loss cannot be told from the best's,
  at most \code{average} of them: with \eqn{L_j}{L_j} the held-out loss
  (calibrated, unless \code{calibrate = "none"}) of the \eqn{j}-th setting
  of the ranking and \eqn{s_1}{s_1} the standard error of the best's,
  \deqn{k = \#\{j \le \mathtt{average} : L_j \le L_1 + s_1\},}{k =
    #{j <= average : L_j <= L_1 + s_1},}
  the rule that picks the sparsest good setting.  Where many settings are
  as good as the best (many features, each weak) \eqn{k} reaches
  \code{average}; where the best stands out (a few strong features, or
  cases the best setting separates) it stays small, down to the best alone.
  The largest number, 10, and this rule were chosen on real data sets
  (\file{bench/average.R} in the sources: word presence in ten-line chunks
  of novels, DNA, spam, votes, animals, at 50 and 200 training cases) over
  a fixed number and over \eqn{k} chosen by the held-out loss of the
  average itself, which is as optimistic as the best setting's and
  averages too few; \code{average = 1} is the best setting alone.
  \code{coef} of an average gives per feature the mean of the refits'
  probabilities of a one over the refits that keep the feature, and in
  \code{n_settings_kept} how many of them keep it.  The refits cost one
  \code{\link{hq_fit}} each on all cases, besides the cross-validation.  Each refit carries the calibration fitted on
  all held-out log-odds of its own setting; \code{predict(cv$fit, newdata)}
  applies it, and \code{calibrated = FALSE} returns the model's own
  probabilities (\code{\link{predict.hq_fit}}).  The fits of the map are
  serial computations from the held-out log-odds, so the choice has the
  same bits for any number of threads and any plan.
}
\value{
  \code{hq_cv} returns an object of class \code{"hq_cv"}, a list with
  \item{call}{the call.}
  \item{what}{\code{"threshold"} or \code{"n_select"}.}
  \item{table}{a data frame with a row per theta range and setting (the
    ranges outside, widest first): the setting (a threshold of 0 is no
    selection), \code{correction}, \code{theta_upper}, the upper end of the theta range,
    \code{log_loss}, \code{log_loss_se} (the model's own),
    \code{log_loss_calibrated}, \code{log_loss_calibrated_se} (after the
    nested calibration; \code{NA} for \code{calibrate = "none"}),
    \code{error_rate},
    \code{error_rate_se}, \code{auc}, \code{n_kept}, the mean number of
    kept features over the folds (\code{NA} for settings left out), and
    \code{calibration}, the method the setting takes; the row
    names say the setting, as \code{"threshold=0.3"} (with
    \code{",correction=none"} when the grid has several corrections and
    \code{",theta_upper=0.2"} when it has several theta ranges).}
  \item{best, best_row}{the setting of smallest held-out log-loss (after
    calibration when \code{calibrate} is not \code{"none"}), and its row of
    \code{table}.}
  \item{best_1se, best_1se_row}{the sparsest setting (the largest threshold,
    or the smallest \code{n_select}) whose log-loss (the same as for
    \code{best}) lies within one standard error of the best, at its theta
    range of smallest log-loss, and its row.}
  \item{theta_range, ranges}{the theta range of the best row, and every
    range of the grid.}
  \item{correction}{the correction of the best row.}
  \item{fit, fit_1se}{the \code{"hq_fit"} of all cases at the best row's
    setting and theta range and at those of \code{best_1se_row}, each with
    the element \code{calibration} of its own held-out log-odds
    (\code{NULL} for \code{calibrate = "none"}), which \code{predict}
    applies.  Their calls are those of \code{hq_fit} with the data and
    settings as given to \code{hq_cv} (the same expressions), so that
    \code{update(cv$fit, threshold = cv$best_1se)} refits the
    cross-validated data where the call finds them; where it finds other
    data, or none, \code{update} says so (see \code{\link{hq_fit}}).}
  \item{calibration}{the map of the best refit: a list of \code{method},
    \code{scale} (\eqn{\tau}{tau} or \eqn{a}), \code{shift}
    (\eqn{(1 - \tau) p}{(1 - tau) p} or \eqn{b}) and \code{n_fold}; or
    \code{NULL} when the best setting takes none.}
  \item{calibrate}{the calibration methods compared.}
  \item{averaged}{a list of \code{rows}, the rows of \code{table} of the
    \eqn{k} settings refitted for the average (best first), and \code{fits}, their
    refits (the first is \code{fit}).}
  \item{log_loss_calibrated}{the best setting's held-out log-loss after the
    nested calibration (\code{NULL} for \code{calibrate = "none"}).}
  \item{folds, n_fold}{the fold of every case and the number of folds.}
  \item{prob, link}{matrices of cases by rows of \code{table}: every case's held-out
    class-1 probability and log-odds, from the fit of the folds it was not
    in.}
  \item{y, levels}{the classes as a factor and its two levels.}
  \item{n_kept}{a matrix of folds by rows of \code{table}: the number of kept
    features.}
  \item{note}{the note on the warnings of the fold fits and the refits
    (see Details), or \code{NULL} when none warned.}

  \code{predict} and \code{coef} give what the methods of the chosen
  refit give, or their average; \code{print} and \code{summary} mark the
  averaged settings \code{"avg"} and name them; \code{summary} an object of class \code{"summary.hq_cv"}
  whose print method shows the call, the table with all standard errors,
  the numbers of features of the two refits, their calibrations and the
  note.  Its element \code{table} has a row per row of the object's table,
  in plain columns: the setting (\code{threshold}, 0 for no selection, or
  \code{n_select}), \code{correction}, \code{theta_lower},
  \code{theta_upper}, \code{n_kept}, the measures of the object's table
  (the calibrated log-loss only with a calibration, and the map each
  setting took when several were compared) and \code{chosen},
  \code{"best"}, \code{"1se"}, \code{"best, 1se"} or \code{""}, with
  \code{",avg"} added (or \code{"avg"} alone) on the settings whose refits
  \code{predict} averages.
  \code{plot} returns, invisibly, the table drawn: \code{table} for
  \code{type = "loss"}, the bins (cases, mean predicted probability,
  observed frequency and its interval) for \code{type = "calibration"}:
  those of the model's own probabilities, and with a calibration those of
  the calibrated ones in the attribute \code{"calibrated"}.
}
\seealso{
  \code{\link{hq_fit}}, whose settings \code{...} takes, and
  \code{\link{predict.hq_fit}}; the vignette, \code{vignette("halvorquinte")},
  chooses a threshold this way on simulated data.
}
\examples{
set.seed(1)
sim <- hq_simulate(n0 = 30, n1 = 30, p = 200, alpha = 50)
## The default grid: thresholds from the correlations, with no selection,
## each with and without the correction, crossed with theta ranges
cv <- hq_cv(sim$x, sim$y, folds = 5, threads = 1)
cv
summary(cv)
plot(cv)
plot(cv, type = "calibration", n_bin = 5)
predict(cv, sim$x[1:3, ])
predict(cv, sim$x[1:3, ], average = 1)  # the best setting alone
predict(cv, sim$x[1:3, ], s = "best_1se", type = "class")
cv$table$calibration
sparse_fit <- update(cv$fit, threshold = cv$best_1se)
identical(sparse_fit$state, cv$fit_1se$state)

## The formula method
d <- data.frame(sim$x[, 1:50], Class = factor(sim$y))
cvf <- hq_cv(Class ~ ., data = d, folds = 5, threads = 1)
head(coef(cvf))

## Folds of one's own, e.g. to compare two numbers of features on the
## same split
cv2 <- hq_cv(sim$x, sim$y, n_select = c(20, 150), folds = cv$folds, threads = 1)
cv2

## Missing votes, integrated out in every fold
if (requireNamespace("mlbench", quietly = TRUE)) {
  data("HouseVotes84", package = "mlbench")
  cvv <- hq_cv(Class ~ V1 + V2 + V3 + V4 + V5 + V6, data = HouseVotes84, folds = 3,
               threads = 1)
  cvv
}
}
