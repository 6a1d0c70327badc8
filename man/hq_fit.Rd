\name{hq_fit}
\alias{hq_fit}
\alias{hq_fit.default}
\alias{hq_fit.formula}
\alias{formula.hq_fit}
\alias{terms.hq_fit}
\alias{model.frame.hq_fit}
\alias{update.hq_fit}
\alias{hq_default_threads}
\title{Fit the Two-Class Model of Binary Features}
\description{
  Fits the model to training data of 0/1 features once: the posterior of
  the concentration \eqn{\alpha}{alpha} over a grid and a compact fitted
  state from which \code{\link[=predict.hq_fit]{predict}} scores new cases
  later.  With \code{threshold} or \code{n_select} the features are first
  selected by their correlation with the class and the prior of alpha is
  corrected for the features left out.
}
\usage{
hq_fit(x, ...)

\method{hq_fit}{default}(x, y, threshold = NULL, n_select = NULL,
       correction = c("conditional", "marginal", "none"),
       alpha = NULL, log_prior = NULL, theta_range = NULL,
       n_half = NULL, order = NULL, threads = hq_default_threads(),
       control = hq_control(),
       calibrate = c("none", "temperature", "platt"),
       calibrate_folds = 5, missing = c("integrate", "fail"), ...)

\method{hq_fit}{formula}(formula, data, subset, na.action,
       missing = c("integrate", "fail"), ...)

\method{update}{hq_fit}(object, formula., ..., evaluate = TRUE)

hq_default_threads()
}
\arguments{
  \item{x}{training data, cases in rows and features in columns: a matrix
    of logical, integer or numeric 0/1 values; a data frame of such columns
    or of two-level factors; or a matrix of the \pkg{Matrix} package, a
    sparse one (column-compressed, triplet or row form; double, logical or
    pattern values) counted from its stored entries without making it
    dense.  The values are checked to be 0, 1 or missing (\code{NA}, also
    \code{NaN}; in a sparse matrix a stored \code{NA}), the first other
    value named by column and row, a sparse matrix to be well formed
    (row indices within the rows and increasing in each column), and the
    ones counted per class, in one read of the data on \code{threads}.  A
    factor column with the levels \code{"0"} and \code{"1"} or
    \code{"FALSE"} and \code{"TRUE"} has its ones where the label says so;
    any other two levels count the second level as a one.  A column of
    text (\code{"y"} and \code{"n"}, say) is the factor of its two values
    in sorted order, the second a one, as a class of text is; new cases
    are then coded by the same values.}
  \item{y}{the classes of the training cases, one per row of \code{x}: a
    factor, a character vector of two values, a logical vector or a 0/1
    vector.  Class 1 is the second level of a factor (unused levels are
    dropped first), the second value in sorted order of a character vector,
    \code{TRUE}, or 1.  Exactly two classes must occur.}
  \item{formula}{a formula \code{Class ~ features}, such as \code{Class ~ .}
    for every other column of \code{data} or \code{Class ~ . - id} for all
    but \code{id}; the features are the terms of the formula, one by one
    (no interactions or offsets), and minus terms take features away.}
  \item{data}{a data frame holding the variables of \code{formula}; when
    it is missing, the variables are taken from the formula's environment,
    as \code{\link{glm}} takes them.}
  \item{subset}{an optional expression, evaluated in \code{data}, that
    selects the training cases, as for \code{\link{glm}}.}
  \item{na.action}{what to do with cases whose class is missing, by
    default \code{getOption("na.action")}: \code{\link{na.omit}} (or
    \code{\link{na.exclude}}) leaves them out (the fit keeps their row
    numbers in \code{na.action} and \code{print} reports them),
    \code{\link{na.fail}} stops, and with \code{na.pass} a missing class
    is an error that names its case.  Missing features are not its
    business: the model frame keeps them and the model integrates them out
    (see the section on missing values).  With \code{missing = "fail"} it
    governs the features too, as for models that take no missing values:
    \code{na.omit} then leaves out every case with an \code{NA} among the
    variables of the formula.}
  \item{threshold}{a positive level of absolute correlation: only the
    features whose absolute correlation with the class reaches it are used,
    and the prior of alpha is corrected for the others (see Details).}
  \item{n_select}{instead of \code{threshold}, the number of features to
    keep: the threshold becomes the \code{n_select}-th largest absolute
    correlation, and features tied with it are kept too.  Give at most one
    of \code{threshold} and \code{n_select}.}
  \item{correction}{how the likelihood of alpha accounts for the features
    that the selection leaves out (see the section on the correction):
    \code{"conditional"} (the default), their probability of a correlation
    below the threshold given each one's pooled count of ones;
    \code{"marginal"}, that probability for a feature whose
    \eqn{\theta}{theta} is uniform on \code{theta_range}
    (\code{\link{hq_prob_lowcor}}); \code{"none"}, no correction: the kept
    features are fitted with the prior as given.  A unique abbreviation
    will do.  Without a selection there is nothing to correct and it is
    not used.}
  \item{alpha}{the grid of concentrations, positive and finite.  This and
    the next four settings are those of \code{\link{hq_control}}, which
    holds their defaults: \code{NULL} (the default) takes the setting from
    \code{control}.}
  \item{log_prior}{prior log weights of the grid points, one per point, not
    necessarily normalised; \code{-Inf} gives a point prior weight zero.}
  \item{theta_range}{lower and upper end of the range of the feature means
    \eqn{\theta}{theta}, within [0, 1] and increasing; \eqn{\theta}{theta}
    has a uniform prior on it.}
  \item{n_half}{half the number of Simpson intervals of each feature's
    theta grid; the grid has \code{2 * n_half + 1} points.}
  \item{order}{order of the power transform that crowds each feature's
    theta grid around the feature's frequency of ones, a whole number of at
    least 0 (0 is an even grid).}
  \item{threads}{the number of threads of the counting and of the compiled
    training; the result does not depend on it, to the last bit.  Kept in
    the fit as a record; \code{predict} takes \code{hq_default_threads()} of
    the machine it runs on.}
  \item{control}{the numerical settings made by \code{\link{hq_control}}
    (or a list of them, or \code{NULL} for the defaults).  A setting that
    is given neither there nor as its own argument takes the default of
    \code{hq_control}; one given both ways is an error rather than one
    silently preferred over the other.}
  \item{calibrate}{a calibration of the log-odds that the fit carries and
    \code{predict} applies (see the section on the calibration):
    \code{"none"} (the default), the model's own posterior predictive;
    \code{"temperature"}, the likelihood part of the log-odds times a
    factor \eqn{\tau}{tau} in [0, 1], the class weights kept;
    \code{"platt"}, a slope and an intercept.  Both are fitted by
    cross-validation in the training cases.}
  \item{calibrate_folds}{the folds of that cross-validation, as
    \code{\link{hq_cv}}'s \code{folds}: their number, at least 2 and at
    most the number of cases, the cases dealt to them at random; or the
    fold of every training case (1, 2, ..., K, in the order of the cases
    that the fit keeps), which fixes them.}
  \item{missing}{what a missing feature value means (a unique
    abbreviation will do): \code{"integrate"} (the default), a value
    missing at random given the class, integrated out exactly (see the
    section on missing values); \code{"fail"}, an error that names the
    first \code{NA} by column and row (by variable and case for a
    formula).}
  \item{...}{for the formula method, the arguments of the default method
    after \code{y}; other arguments are refused.  For \code{update}, the
    arguments of the call to change.}
  \item{object}{a fit of \code{hq_fit}.}
  \item{formula.}{changes to the formula, as for \code{\link{update.formula}}.}
  \item{evaluate}{if \code{FALSE}, \code{update} returns the updated call.}
}
\details{
  For every feature, each class's probability of a one has the prior
  \eqn{\mathrm{Beta}(\alpha\theta, \alpha(1-\theta))}{Beta(alpha theta,
  alpha (1 - theta))}; \eqn{\theta}{theta} is integrated over
  \code{theta_range}, separately for each feature; \eqn{\alpha}{alpha} is
  shared by all features.  Before its features are seen, a new case belongs
  to class \eqn{c} with weight \eqn{n_c + 1}.  The model sees the training
  data only through the class sizes and the counts of ones of each feature
  in each class, so \code{\link{hq_fit_counts}} on those counts gives the
  same fit.

  The fitted state holds, per point of the alpha grid and per distinct pair
  of counts among the features, the sums that scoring a new case adds up;
  its size grows with the number of distinct count pairs, not with the
  number of features times the grid sizes.

  \emph{Selection.}  Say \eqn{k} of the \eqn{p} features reach the
  threshold.  Each of the \eqn{p - k} left out is known to have an absolute
  correlation below it, and the likelihood of \eqn{\alpha}{alpha} carries
  the probability of that, independently for every feature given
  \eqn{\alpha}{alpha}: the prior log weight of every alpha point gains the
  sum of the log probabilities before the fit on the \eqn{k} kept
  features.  Without a correction a few features chosen for their
  correlation make the classes look more different than they are.  The
  uncorrected posterior (the kept features with the prior as given) is kept
  beside the corrected one.  The section on the correction below states
  the three ways of \code{correction}.

  A warning says when more than 1\% of the posterior mass sits on an end
  point of the alpha grid: the grid then cuts the posterior off.  Another
  warns about a feature that is the class itself left among the features
  (as in \code{hq_fit(d, d$Class)}): a column whose ones are exactly the
  class-1 cases and that is the same vector as \code{y} or carries the
  name under which \code{y} was given.

  \emph{The fit as a model.}  \code{formula()}, \code{terms()} and
  \code{model.frame()} of a fit from a formula work as for
  \code{\link{lm}}; \code{update(fit, . ~ f1 + f2)} or
  \code{update(fit, threshold = 0.3)} refits, evaluating the call where
  \code{update} is called.  The fit keeps the counts of its data, not the
  data: when only settings change, the refit is compared with the fit's
  class sizes and counts, and data that differ (changed since the fit, or
  other data of the same name) stop with an error instead of giving a fit
  of other data.

  \code{hq_default_threads()} is the option \code{halvorquinte.threads}
  when it is set, else half the number of cores that
  \code{parallel::detectCores()} reports (at least 1; read by a system
  call, without the shell command of \code{detectCores}); never more than the
  environment variable \code{OMP_THREAD_LIMIT} allows, and at most 2 when
  \code{_R_CHECK_LIMIT_CORES_} is set, as \command{R CMD check} does.
}
\section{Missing values}{
  A missing feature value (\code{NA}) is taken to be missing at random
  given the class: whether it is missing may depend on the case's class,
  not, within the class, on the value.  The likelihood of a case is then
  that of its observed values, and the model integrates the missing ones
  out exactly.

  \emph{Training.}  Feature \eqn{j} is observed in \eqn{n_{0j}}{n0_j} of
  the \eqn{n_0}{n0} cases of class 0 and \eqn{n_{1j}}{n1_j} of the
  \eqn{n_1}{n1} of class 1, with \eqn{c_{0j}}{c0_j} and
  \eqn{c_{1j}}{c1_j} ones among them (\code{count0}, \code{count1}).
  Its marginal is the two-class beta-binomial of those counts in those
  sizes, \eqn{M(c_{0j}, c_{1j} \mid \alpha)}{M(c0_j, c1_j | alpha)} of
  the section on the correction with \eqn{n_{0j}, n_{1j}}{n0_j, n1_j} in
  place of \eqn{n_0, n_1}{n0, n1}; its theta grid is centred on
  \eqn{(c_{0j} + c_{1j}) / (n_{0j} + n_{1j})}{(c0_j + c1_j) / (n0_j +
  n1_j)} and its predictive probability of a one in class \eqn{c} is
  \eqn{(c_{cj} + \alpha\theta) / (n_{cj} + \alpha)}{(c_cj + alpha
  theta) / (n_cj + alpha)}.  A feature without gaps has the class sizes
  themselves, and data without any \code{NA} give the fit of earlier
  versions to the last bit.  The class weights \eqn{n_c + 1} count all
  cases of a known class.

  \emph{Selection.}  A feature's correlation with the class is that of its
  observed cases, and each feature left out contributes its probability
  of a low correlation at its own sizes (computed once per distinct pair of
  sizes, and for the conditional correction per pooled count).

  \emph{New cases.}  Under each class the predictive probabilities of a 0
  and of a 1 of a feature sum to one, so a missing feature drops out of
  both class likelihoods: the case is scored by its observed features, and
  a case with every feature missing by the class weights alone
  (\code{\link[=predict.hq_fit]{predict}}).

  Dropping the incomplete cases instead loses their observed values and,
  when gaps are more common in one class, biases the class weights.  When
  values go missing because of what they would have been, the gaps carry
  information that the model does not use; a feature that is 1 where a
  value is missing can then carry it.  \code{print} and \code{summary}
  report the number of missing values; \code{missing = "fail"} refuses
  them.
}
\section{Threads}{
  The compiled code runs at most as many threads as there are processors
  the R process may run on (its CPU affinity) and as the OpenMP runtime's
  thread limit (\code{OMP_THREAD_LIMIT}) allows, whatever \code{threads}
  asks for, without a message; the results are the same bits.

  In a child forked from an R process that loaded the package (as
  \code{parallel::mclapply}, \code{parallel::mcparallel} and
  \code{future}'s multicore plan do), the package runs on one thread: a
  handler registered with \code{pthread_atfork} when the library loads
  marks the child, since the OpenMP runtime's threads of the parent do not
  exist there and a parallel region would wait for them for ever.  The
  results in the child are identical to those of the parent.

  The runtime reads its wait policy only when it is loaded: idle threads
  spin for a short while before they sleep.  To have them sleep at once,
  set the environment variable \code{OMP_WAIT_POLICY=passive} before R
  starts.
}
\section{The calibration}{
  The model takes the features as independent given the class.  When they
  repeat each other's evidence (votes along a party line, words that come
  together, one-hot codes of one attribute) its log-odds count the same
  evidence several times: they rank the cases well, but their
  probabilities are too sure.  With \code{calibrate} other than
  \code{"none"} the cases are dealt to \code{calibrate_folds} folds
  stratified by class, as \code{\link{hq_cv}} deals them, from the
  caller's random state (\code{set.seed} before the call repeats them),
  or they are the folds \code{calibrate_folds} gives, case by case;
  the fit's own settings (the selection with its correction, the prior,
  \code{theta_range} and the rest) are trained once on the cases of every
  fold but one, and each case is scored by the training it was not in.
  Its held-out log-odds \eqn{l_i}{l_i} and class \eqn{y_i}{y_i} give the
  map by maximum likelihood; \code{predict} applies it to \code{"prob"},
  \code{"link"} and \code{"class"}, and
  \code{predict(fit, newdata, type = "link", calibrated = FALSE)} returns
  the model's own log-odds.  \code{print} and \code{summary} state the
  map.

  \emph{Temperature.}  The log-odds of a case are \deqn{l = \log\frac{n_1
  + 1}{n_0 + 1} + \log\frac{p(x \mid \mathrm{class\ 1})}{p(x \mid
  \mathrm{class\ 0})},}{l = log((n1 + 1)/(n0 + 1)) + log(p(x | class 1) /
  p(x | class 0)),} \eqn{p(x \mid c)}{p(x | c)} the posterior predictive
  probability of its features in class \eqn{c} (the product over the
  features, averaged over the posterior of \eqn{\alpha}{alpha}), and the
  calibrated probability of class 1 is
  \deqn{\mathrm{plogis}(p + \tau d) = \mathrm{plogis}(\tau l + (1 - \tau)
    p),}{plogis(p + tau d) = plogis(tau l + (1 - tau) p),}
  with \eqn{p = \log((n_1 + 1)/(n_0 + 1))}{p = log((n1 + 1)/(n0 + 1))} the
  prior part, the term of the class weights, and \eqn{d = l - p}{d = l -
  p} the likelihood part: only the likelihood part is multiplied by
  \eqn{\tau}{tau}.  This is a tempered likelihood at prediction time: the
  likelihood of each class raised to the one power \eqn{\tau}{tau}, its
  weight left whole, before the two are normalised, so that evidence
  counted \eqn{m} times is counted about once at \eqn{\tau = 1/m}{tau =
  1/m}, and a tempered probability moves towards the base rate
  \eqn{(n_1 + 1)/(n_0 + n_1 + 2)}{(n1 + 1)/(n0 + n1 + 2)}, which
  \eqn{\tau = 0}{tau = 0} gives every case, not towards 1/2.
  \eqn{\tau}{tau} maximises \eqn{\sum_i \log \mathrm{plogis}(s_i (p_i +
  \tau d_i))}{sum_i log plogis(s_i (p_i + tau d_i))}, \eqn{s_i = \pm
  1}{s_i = +1 or -1} for class 1 or 0, \eqn{p_i} the prior part of the
  training that scored case \eqn{i} (from the class sizes of the other
  folds) and \eqn{d_i = l_i - p_i}, over [0, 1]: it is capped at 1, since on small separable training sets every
  held-out log-odds can have the right sign and the likelihood would grow
  without bound.  A small \eqn{\tau}{tau} (well below 1) says that the
  features carry overlapping evidence; \eqn{\tau = 1}{tau = 1} that the
  held-out probabilities needed no tempering.  A positive factor changes
  neither the order of the cases (their AUC) nor, with balanced classes,
  the sign of the log-odds, so the ranking stays that of the model; with
  imbalanced classes a case whose likelihood part outweighs the prior part
  only slightly can move to the class the base rate favours.

  \emph{Platt's map.}  The calibrated probability is
  \eqn{\mathrm{plogis}(a l + b)}{plogis(a l + b)}, \eqn{a} and \eqn{b}
  maximising the likelihood of the smoothed targets \eqn{(n_1 + 1)/(n_1 +
  2)}{(n1 + 1)/(n1 + 2)} for a held-out case of class 1 and \eqn{1/(n_0 +
  2)}{1/(n0 + 2)} for one of class 0 (\eqn{n_0, n_1}{n0, n1} the class
  sizes of the held-out cases), \eqn{\sum_i t_i \log q_i + (1 - t_i)
  \log(1 - q_i)}{sum_i t_i log q_i + (1 - t_i) log(1 - q_i)}: with the
  targets strictly inside (0, 1) its maximum stays finite on separable
  data.  A positive slope leaves the ranking alone; the intercept moves the
  boundary between the classes, so it is the one way in which a
  calibration changes a predicted class.

  The calibration costs \code{calibrate_folds} trainings besides the fit,
  and its result does not depend on \code{threads}.  \code{\link{hq_cv}}
  calibrates its refit by default in the same way, from the held-out
  log-odds of its own folds; its section Numerical detail states the
  iterations that find either map and the order of their sums.
}
\section{The correction for the selection}{
  Given \eqn{\alpha}{alpha} and \eqn{\theta}{theta} a feature's counts of
  ones \eqn{c_0}{c0} among the \eqn{n_0}{n0} cases of class 0 and
  \eqn{c_1}{c1} among the \eqn{n_1}{n1} of class 1 are independent
  beta-binomial with \eqn{a = \alpha\theta}{a = alpha theta} and \eqn{b =
  \alpha(1 - \theta)}{b = alpha (1 - theta)}.  Their two-class marginal is
  \deqn{M(c_0, c_1 \mid \alpha) = \frac{1}{\theta_{hi} - \theta_{lo}}
    \int_{\theta_{lo}}^{\theta_{hi}} \binom{n_0}{c_0}
    \frac{B(c_0 + a, n_0 - c_0 + b)}{B(a, b)} \binom{n_1}{c_1}
    \frac{B(c_1 + a, n_1 - c_1 + b)}{B(a, b)} \, d\theta,}{M(c0, c1 | alpha)
    = mean over theta in theta_range of choose(n0, c0) B(c0 + a, n0 - c0 + b) / B(a, b)
    * choose(n1, c1) B(c1 + a, n1 - c1 + b) / B(a, b),}
  the integral taken by the composite Simpson rule on the evenly spaced
  grid of \code{2 * n_half + 1} points over \code{theta_range}.  A feature
  is left out when the absolute correlation \eqn{|r(c_0, c_1)|}{|r(c0,
  c1)|} of its counts is below the threshold \eqn{t}.

  \code{"marginal"}: each left-out feature contributes \eqn{\log
  P(|r| < t \mid \alpha)}{log P(|r| < t | alpha)}, the sum of
  \eqn{M}{M} over every pair of counts below the threshold
  (\code{\link{hq_prob_lowcor}}).  It takes \eqn{\theta}{theta} to be
  uniform on \code{theta_range} for the features left out as for all
  others, so it rests on how the features' frequencies of ones are spread:
  when real frequencies crowd near 0 (words in texts, rare variants) the
  probability is misstated, and the correction pulls alpha too high.

  \code{"conditional"}: a left-out feature of pooled count \eqn{e = c_0 +
  c_1}{e = c0 + c1} contributes
  \deqn{\log P(|r| < t \mid e, \alpha) = \log \frac{\sum_{c_1:\, |r(e - c_1,
    c_1)| < t} M(e - c_1, c_1 \mid \alpha)}{\sum_{c_1} M(e - c_1, c_1 \mid
    \alpha)},}{log P(|r| < t | e, alpha) = log( sum over c1 with |r(e - c1, c1)| < t
    of M(e - c1, c1 | alpha) / sum over every c1 of M(e - c1, c1 | alpha) ),}
  the lower sum over every split of \eqn{e}, \eqn{\max(0, e - n_0) \le c_1
  \le \min(e, n_1)}{max(0, e - n0) <= c1 <= min(e, n1)}.  This is a
  conditional likelihood: of the probability of a left-out feature's
  counts, \eqn{P(e \mid \alpha)}{P(e | alpha)} \eqn{P(\mathrm{split} \mid e,
  \alpha)}{P(split | e, alpha)}, it gives up the first factor, which
  depends on how the frequencies are spread, and keeps the second, which
  carries the selection: which splits of the pooled count the selection
  lets through.  The splits below the threshold are those of the selection
  itself, so that a feature is kept or left out exactly as its counts say.
  A feature with \eqn{e = 0} or \eqn{e = n_0 + n_1} has a single split, of
  correlation 0, and contributes nothing.  The value is computed once per
  distinct pooled count among the left-out features and weighted by their
  number; per alpha point and grid point the log beta-binomial terms of
  every count are formed once, the sums over the splits in log space.  Its
  cost grows with the number of alpha points, grid points and the splits
  of the distinct pooled counts (at most \eqn{(n_0 + 1)(n_1 + 1)}{(n0 + 1)
  (n1 + 1)} in all); the alpha points run on \code{threads} threads, with
  the same result to the bit for any number, and the memory is estimated
  before the run.

  With either correction the fit keeps \code{selection$log_prior_corrected},
  the prior plus the correction, and the log-likelihood
  (\code{\link[=logLik.hq_fit]{logLik}}) includes it.
}
\value{
  An object of class \code{"hq_fit"}, a list with
  \item{call}{the call.}
  \item{alpha, log_prior, theta_range, n_half, order, threads}{the settings.}
  \item{levels}{the labels of class 0 and class 1.}
  \item{n0, n1, n_feature, feature_names}{the class sizes, the number of
    features and their names (\code{NULL} without column names).}
  \item{count0, count1}{the counts of ones of every feature in each class.}
  \item{kept}{the indices of the features the model uses: all of them
    without a selection.}
  \item{state}{the fitted state of the compiled engine (a list that
    \code{predict} reads; not to be edited).}
  \item{digest}{16 hexadecimal digits, a 64-bit digest of the state, the
    kept features, their counts, observed sizes and names, and the
    settings, written at fit time.  \code{predict} and the other methods
    refuse an object whose parts no longer give it, saying that it was
    changed after fitting; \code{saveRDS} and \code{readRDS}, on this
    machine or another, and names re-encoded (latin1 or UTF-8) keep it.
    A fit saved by a version without it is checked by its count pairs.
    The parts of the fit last fitted or found intact are kept (as R keeps
    \code{.Last.value}), so that scoring the same fit again compares them
    instead of digesting it again; an assignment into a fit copies the
    part it changes, which is then digested.}
  \item{log_post, post}{the normalised posterior log weights of the grid
    points and \code{exp(log_post)}; with a selection, the corrected
    posterior.}
  \item{selection}{\code{NULL}, or a list with \code{threshold},
    \code{correlation} (of every feature with the class), the
    \code{correction} used, \code{prob_low} (marginal correction: one
    probability per alpha point; with missing values a matrix, alpha points
    in rows, one column per distinct observed size of the left-out
    features, the sizes in \code{sizes}: \code{n0}, \code{n1} and
    \code{n_features}), \code{given} (conditional correction:
    the distinct pooled counts \code{pooled} of the left-out features,
    their numbers of features \code{n_features} and \code{log_prob_low},
    the log probabilities, alpha points in rows), \code{n_left_out},
    \code{log_prior_corrected} and the uncorrected posterior
    \code{log_post_uncorrected}, \code{post_uncorrected}.}
  \item{n_missing}{the number of missing feature values among the
    training cases (0 when none).}
  \item{n0_feature, n1_feature}{the observed class sizes of every feature,
    \code{NULL} when no value is missing.}
  \item{calibration}{\code{NULL} for \code{calibrate = "none"}, else a
    list of \code{method}, \code{scale} (\eqn{\tau}{tau}, or Platt's
    slope \eqn{a}), \code{shift} (\eqn{(1 - \tau) p}{(1 - tau) p}, or Platt's intercept \eqn{b}) and
    \code{n_fold}.}
  The formula method adds \code{formula}, \code{terms} and
  \code{na.action}; a fit on a data frame with factor columns keeps their
  coding in \code{factor_ones}.
}
\seealso{
  \code{\link{predict.hq_fit}} to score new cases and the methods of the
  fit; \code{\link{hq_control}} for the numerical settings;
  \code{\link{hq_fit_counts}} to fit from counts;
  \code{\link{hq_predict}} and \code{\link{hq_classify}} for fitting and
  scoring in one call.
}
\examples{
set.seed(2)
sim <- hq_simulate(n0 = 20, n1 = 20, p = 200, alpha = 5)
test <- c(1:5, 21:25)
fit <- hq_fit(sim$x[-test, ], sim$y[-test], threads = 2)
fit
predict(fit, sim$x[test, ])

## With a selection and its correction
sel <- hq_fit(sim$x[-test, ], sim$y[-test], threshold = 0.3, threads = 2)
summary(sel)
marg <- hq_fit(sim$x[-test, ], sim$y[-test], threshold = 0.3,
               correction = "marginal", threads = 2)
rbind(conditional = sel$post, marginal = marg$post)[, c(10, 20, 30)]

## A data frame of two-level factors and the formula method
df <- data.frame(lapply(as.data.frame(sim$x[, 1:20]), factor,
                        levels = 0:1, labels = c("absent", "present")))
df$Class <- factor(ifelse(sim$y == 1, "case", "control"),
                   levels = c("control", "case"))
ff <- hq_fit(Class ~ ., data = df[-test, ], threads = 2)
predict(ff, df[test, ], type = "class")

## Features that repeat each other: a temperature tempers the log-odds
rep3 <- cbind(sim$x, sim$x, sim$x)
cal <- hq_fit(rep3[-test, ], sim$y[-test], calibrate = "temperature",
              threads = 2)
cal$calibration$scale
cbind(model = predict(cal, rep3[test, ], calibrated = FALSE)[, 2],
      calibrated = predict(cal, rep3[test, ])[, 2])

## Minus terms, subset, and the modelling methods
f2 <- hq_fit(Class ~ . - f1 - f2, data = df, subset = -test, threads = 2)
formula(f2)
f3 <- update(f2, . ~ f1 + f2 + f3)
f3$feature_names

## Missing votes, integrated out: the 1984 votes of the US House
if (requireNamespace("mlbench", quietly = TRUE)) {
  data("HouseVotes84", package = "mlbench")
  hv <- hq_fit(Class ~ ., data = HouseVotes84[-(1:10), ], threads = 2)
  hv
  ## the first ten members, their gaps integrated out
  cbind(predict(hv, HouseVotes84[1:10, ]),
        missing = rowSums(is.na(HouseVotes84[1:10, -1])))
  ## the model that takes no missing values: na.omit drops incomplete cases
  cc <- update(hv, missing = "fail")
  c(cases = cc$n0 + cc$n1, left_out = length(cc$na.action))
}

## The numerical settings in one object
ctl <- hq_control(alpha = 10^seq(-1, 3, length.out = 20), n_half = 10)
hq_fit(sim$x, sim$y, control = ctl, threads = 2)
}
