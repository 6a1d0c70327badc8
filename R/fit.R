# Fitting: the model's training phase once, kept as an object of class
# "hq_fit" that scores new cases later (predict.hq_fit, R/predict.R).
#
# The model sees the training data only through the class sizes n0, n1 and
# the counts of ones of every feature in each class.  hq_fit (data, or a
# formula and a data frame) and hq_fit_counts (counts computed elsewhere)
# both reduce their input to those counts and end in hq_fit_core, which
# selects features when asked, corrects the prior of alpha for the features
# left out, and runs the compiled training entry.
#
# The selection correction.  Of p features the k whose absolute correlation
# with the class reaches the threshold are kept; each of the p - k left out
# is known to have an absolute correlation below it.  The likelihood of
# alpha carries a factor for each of them (independent across features given
# alpha), added to the prior log weight of every alpha point before training
# on the k kept features:
#   "conditional": log P(|cor| < t | e, alpha) for a feature of pooled count
#                  e = c0 + c1 (hq_prob_low_given, R/select.R);
#   "marginal":    log prob_low(alpha), the probability that a feature whose
#                  theta is uniform on theta_range is left out (hq_prob_low);
#   "none":        nothing; the kept features are fitted with the prior as
#                  given.

# Threads: the option halvorquinte.threads, else half the cores the machine
# reports (at least 1); never more than OMP_THREAD_LIMIT allows, and at most
# 2 when R CMD check limits the cores.  The compiled code caps every count
# at the processors the process may use and the runtime's thread limit, and
# runs serially in a forked child.
hq_default_threads <- function() {
  opt <- getOption("halvorquinte.threads")
  threads <- if (!is.null(opt)) {
    hq_check_threads(opt, "the option halvorquinte.threads")
  } else {
    max(1L, hq_cores(machine = TRUE) %/% 2L)
  }
  limit <- suppressWarnings(as.integer(Sys.getenv("OMP_THREAD_LIMIT", "")))
  if (!is.na(limit) && limit >= 1L) threads <- min(threads, limit)
  if (toupper(Sys.getenv("_R_CHECK_LIMIT_CORES_", "")) %in% c("TRUE", "WARN")) {
    threads <- min(threads, 2L)
  }
  as.integer(threads)
}

hq_check_threads <- function(threads, arg = "threads") {
  hq_whole(threads, arg, 1, 1024)
}

# ---- Inputs as users bring them -------------------------------------------

# The label of the level that stands for a one in a two-level factor column:
# "1" beside "0", "TRUE" beside "FALSE", else the second level.  A factor of
# one level is a constant column: all ones for the level "1" or "TRUE", all
# zeros for "0" or "FALSE".
hq_factor_one <- function(lev, arg, j, names) {
  if (length(lev) == 2L) {
    if (setequal(lev, c("0", "1"))) return("1")
    if (setequal(lev, c("FALSE", "TRUE"))) return("TRUE")
    return(lev[2L])
  }
  if (length(lev) == 1L && lev %in% c("0", "1", "FALSE", "TRUE")) {
    return(if (lev %in% c("1", "TRUE")) lev else NA_character_)
  }
  hq_stop("%s: %s is a factor with %d levels; factor columns need two levels (the second is taken as 1)",
          arg, hq_column_label(j, names), length(lev))
}

# A training feature of text as a factor of its two values (NA missing);
# `what` names it in the message for any other number of values.
hq_text_feature <- function(v, what) {
  values <- sort(unique(v[!is.na(v)]))
  if (length(values) != 2L) {
    hq_stop("%s is text with %s%s; a text feature needs two values (the second in sorted order is taken as 1)",
            what, hq_count(length(values), "value"),
            if (length(values) > 0L) {
              sprintf(" (%s)", paste(utils::head(values, 5L), collapse = ", "))
            } else "")
  }
  factor(v, levels = values)
}

# Labels that say by themselves which value is a one.
hq_plain_labels <- function(lev) {
  all(lev %in% c("0", "1")) || all(lev %in% c("FALSE", "TRUE"))
}

# Factor columns of a data frame as integer 0/1 columns (NA stays NA for the
# checks that follow); the labels used are returned in the attribute "ones".
# For new cases (`ones` the training's list of them, `new` TRUE) every
# column is coded as in training: a factor by the label that was a one, and
# a column whose coding could be read two ways is refused rather than
# guessed, since a guess could invert it: a factor for a training column of
# numbers (unless its labels are 0/1 or FALSE/TRUE), and numbers for a
# training factor of other labels. A new column of nothing but NA is
# missing throughout, whatever its type.
hq_frame01 <- function(x, arg, ones = NULL, new = FALSE) {
  used <- list()
  for (j in seq_along(x)) {
    col <- x[[j]]
    name <- names(x)[j]
    trained <- if (new && !is.null(name)) ones[[name]] else NULL
    # A new column with every value missing has no coding to misread,
    # whatever its type (a column of NA is logical in R).
    if (new && length(col) > 0L && all(is.na(col))) {
      x[[j]] <- rep(NA_integer_, length(col))
      next
    }
    if (new && !is.null(trained) && !hq_plain_labels(trained$levels) &&
        !is.factor(col)) {
      if (!is.character(col)) {
        hq_stop("%s: %s is %s, but in training it was a factor with the levels %s ('%s' counted as 1); give it as that factor",
                arg, hq_column_label(j, names(x)), class(col)[1L],
                paste(trained$levels, collapse = ", "), trained$one)
      }
      col <- factor(col)
    }
    # A training column of text is a factor of its values (two of them,
    # the second in sorted order a one), as a class of text is.
    if (!new && is.character(col)) {
      col <- hq_text_feature(col, sprintf("%s: %s", arg, hq_column_label(j, names(x))))
    }
    if (!is.factor(col)) next
    one <- if (!is.null(trained)) {
      if (!all(levels(col) %in% trained$levels)) {
        other <- setdiff(levels(col), trained$levels)[1L]
        hq_stop("%s: %s has the level '%s', which the training data did not have",
                arg, hq_column_label(j, names(x)), other)
      }
      trained$one
    } else if (new && !hq_plain_labels(levels(col))) {
      hq_stop("%s: %s is a factor with the levels %s, but in training it was numeric or logical; give it as 0/1 (or with the levels 0 and 1) so that its ones cannot be mistaken",
              arg, hq_column_label(j, names(x)), paste(levels(col), collapse = ", "))
    } else if (new) {
      if ("1" %in% levels(col) || "0" %in% levels(col)) "1" else "TRUE"
    } else {
      hq_factor_one(levels(col), arg, j, names(x))
    }
    value <- as.integer(as.character(col) == one)
    value[is.na(value) & !is.na(col)] <- 0L
    x[[j]] <- value
    if (!is.null(name)) used[[name]] <- list(levels = levels(col), one = one)
  }
  attr(x, "ones") <- if (length(used) > 0L) used else NULL
  x
}

# ---- The fit ----------------------------------------------------------------

hq_fit <- function(x, ...) UseMethod("hq_fit")

hq_fit.default <- function(x, y, threshold = NULL, n_select = NULL,
                           correction = c("conditional", "marginal", "none"),
                           alpha = NULL, log_prior = NULL, theta_range = NULL,
                           n_half = NULL, order = NULL, threads = hq_default_threads(),
                           control = hq_control(),
                           calibrate = c("none", "temperature", "platt"),
                           calibrate_folds = 5, missing = c("integrate", "fail"), ...) {
  opts <- hq_fit_options(environment())
  call <- match.call()
  call[[1L]] <- as.name("hq_fit")
  hq_fit_data(x, y, opts, call, y_name = hq_arg_name(substitute(y)))
}

# The settings of a fit, checked once for every method: the selection, the
# correction, the numerical settings merged into one hq_control, the
# threads, the handling of missing values (in settings) and the
# calibration.  `env` is the frame of a call of hq_fit.default, or one made
# like it from the arguments of another method (hq_fit_settings_frame).
hq_fit_options <- function(env) {
  eval(quote(hq_no_dots(...)), env)
  given <- mget(c("threshold", "n_select", "correction", "threads", "calibrate",
                  "calibrate_folds", "missing"), envir = env)
  control <- hq_call_control(env)
  settings <- hq_fit_settings(given$threshold, given$n_select, control, given$threads)
  settings$correction <- hq_check_correction(given$correction)
  settings$missing <- hq_check_missing(given$missing)
  list(settings = settings,
       calibrate = hq_check_fit_calibrate(given$calibrate, given$calibrate_folds))
}

# The frame of a call of hq_fit.default with the settings in `...` and the
# defaults of its signature for the others (which thus stand in one place):
# how the formula method reads the settings it passes on.
hq_fit_settings_frame <- function(...) {
  frame <- function() environment()
  formals(frame) <- formals(hq_fit.default)[-(1:2)]
  frame(...)
}

# The name under which an argument was given: the symbol itself, or the
# column named by $ or [[ (Class for d$Class or d[["Class"]]).
hq_arg_name <- function(expr) {
  if (is.name(expr)) return(as.character(expr))
  if (is.call(expr) && length(expr) == 3L &&
      (identical(expr[[1L]], as.name("$")) || identical(expr[[1L]], as.name("[[")))) {
    last <- expr[[3L]]
    if (is.name(last) || is.character(last)) return(as.character(last))
  }
  NA_character_
}

# The fit of data x (cases in rows) and classes y with the checked
# `opts` of hq_fit_options; `label` names column j of x in messages.
hq_fit_data <- function(x, y, opts, call,
                        label = function(j, names) sprintf("x: %s", hq_column_label(j, names)),
                        y_name = NA_character_, trainer = hq_run_train) {
  settings <- opts$settings
  given <- x
  intake <- hq_intake(x, y, settings$threads, missing = settings$missing)
  x <- intake$x
  ones <- intake$ones
  train <- intake$train
  hq_warn_class_copy(train, label, given, y, y_name)
  counts <- list(count0 = train$count0, count1 = train$count1, n0 = train$n0,
                 n1 = train$n1, names = train$names, levels = train$labels,
                 n_feature = train$n_feature, n0_feature = train$n0_feature,
                 n1_feature = train$n1_feature, n_missing = train$n_missing)
  fit <- hq_fit_core(counts, settings, call, trainer)
  fit$factor_ones <- ones
  if (opts$calibrate$method != "none") {
    fit$calibration <- hq_fit_own_calibration(x, train, settings, opts$calibrate)
  }
  fit
}

# The class itself left among the features (hq_fit(d, d$Class)) decides
# every training case alone.  A column is taken for it when its ones are
# exactly the cases of class 1 and it is the same vector as y, or has the
# name under which y was given; a feature of few cases that separates the
# classes by chance is not warned about.
hq_warn_class_copy <- function(train, label, x, y, y_name) {
  copy <- which(train$count1 == train$n1 & train$count0 == 0L)
  plain <- function(v) {
    attributes(v)[setdiff(names(attributes(v)), c("levels", "class"))] <- NULL
    v
  }
  copy <- copy[vapply(copy, function(j) {
    (!is.na(y_name) && identical(train$names[j], y_name)) ||
      (is.data.frame(x) && identical(plain(x[[j]]), plain(y)))
  }, logical(1L))]
  if (length(copy) > 0L) {
    warning(sprintf(paste0("%s is identical to the class (a one exactly in the cases of class '%s'); ",
                           "if it is the class itself, leave it out of the features%s"),
                    label(copy[1L], train$names), train$labels[2L],
                    if (length(copy) > 1L) sprintf(" (%d such columns)", length(copy)) else ""),
            call. = FALSE)
  }
}

hq_fit.formula <- function(formula, data, subset, na.action,
                           missing = c("integrate", "fail"), ...) {
  call <- match.call()
  call[[1L]] <- as.name("hq_fit")
  hq_refuse_data_args(list(...))
  opts <- hq_fit_options(hq_fit_settings_frame(missing = missing, ...))
  frame <- hq_formula_data(match.call(expand.dots = FALSE), parent.frame(),
                           opts$settings$missing)
  fit <- hq_fit_data(frame$x, frame$y, opts, call,
                     label = function(j, names) sprintf("the variable '%s'", names[j]),
                     y_name = frame$response)
  hq_fit_add_formula(fit, frame)
}

# x and y are what the formula gives: refused among the settings.
hq_refuse_data_args <- function(dots) {
  clash <- intersect(names(dots), c("x", "y"))
  if (length(clash) > 0L) {
    hq_stop("%s is taken from the formula and data; it cannot be given as well", clash[1L])
  }
}

hq_fit_add_formula <- function(fit, frame) {
  fit$formula <- frame$formula
  fit$terms <- frame$terms
  fit$na.action <- frame$na.action
  fit
}

# The model frame of a formula as glm builds it: the call's formula, data,
# subset and na.action evaluated by model.frame in the caller's frame `env`
# (variables not in data come from the formula's environment).  The
# features are the terms of the formula, minus terms taken away; the checks
# word their messages by the user's variables.  With missing = "integrate"
# the model integrates out a missing feature, so the frame keeps every case
# and na.action (by default getOption("na.action")) governs a missing class
# alone; with "fail" it governs the whole frame, features included, as for
# glm.
hq_formula_data <- function(mcall, env, missing = "integrate") {
  if (is.null(mcall$formula)) hq_stop("formula is missing")
  formula <- eval(mcall$formula, env)
  if (!inherits(formula, "formula")) hq_stop("formula must be a formula, as in Class ~ .")
  data <- if (!is.null(mcall$data)) eval(mcall$data, env) else NULL
  if (!is.null(data) && !is.data.frame(data) && !is.environment(data) &&
      !(is.list(data) && !is.null(names(data)))) {
    hq_stop("data must be a data frame holding the variables of the formula")
  }
  m <- match(c("formula", "data", "subset", "na.action"), names(mcall), 0L)
  mf <- mcall[c(1L, m)]
  mf$formula <- formula
  if (!is.null(data)) mf$data <- data
  mf[[1L]] <- quote(stats::model.frame)
  tt <- if (is.data.frame(data)) {
    stats::terms(formula, data = data)
  } else {
    stats::terms(formula)
  }
  if (attr(tt, "response") == 0L) {
    hq_stop("formula must name the class on its left-hand side, as in Class ~ .")
  }
  if (any(attr(tt, "order") > 1L)) {
    hq_stop("formula: interactions are not features; give the features one by one")
  }
  if (!is.null(attr(tt, "offset"))) hq_stop("formula: an offset is not a feature")
  mf$formula <- tt
  integrate <- identical(missing, "integrate")
  if (integrate) {
    na_action <- hq_na_action(mcall$na.action, env)
    mf$na.action <- stats::na.pass
  }
  frame <- eval(mf, env)
  response <- names(frame)[1L]
  y <- stats::model.response(frame)
  x <- hq_term_columns(frame, tt)
  cases <- rownames(frame)
  omitted <- attr(frame, "na.action")
  if (integrate) {
    kept <- hq_class_cases(frame, na_action)
    omitted <- attr(kept, "na.action")
    if (length(kept) < length(cases)) {
      y <- y[kept]
      x <- x[kept, , drop = FALSE]
      cases <- cases[kept]
    }
  }
  hq_check_formula_class(y, response, cases)
  for (j in seq_along(x)) {
    hq_check_formula_feature(x[[j]], names(x)[j], cases, integrate)
  }
  list(x = x, y = y, response = response, formula = formula, terms = tt,
       na.action = omitted)
}

# The na.action of a formula call as model.frame takes it: the expression
# `expr` of the call evaluated in `env`, else getOption("na.action"); a
# function, the name of one, or NULL for none.
hq_na_action <- function(expr, env) {
  action <- if (is.null(expr)) getOption("na.action") else eval(expr, env)
  if (is.null(action)) return(NULL)
  if (is.character(action) && length(action) == 1L) {
    return(match.fun(action))
  }
  if (!is.function(action)) {
    hq_stop("na.action must be a function, such as na.omit, or the name of one")
  }
  action
}

# The cases of a model frame that the na.action keeps when it sees the
# class alone (the frame's first column): their row numbers, with the
# na.action's record of the cases left out (as na.omit makes it) in the
# attribute "na.action".
hq_class_cases <- function(frame, na_action) {
  all_cases <- seq_len(nrow(frame))
  if (is.null(na_action)) return(all_cases)
  class_frame <- data.frame(frame[[1L]], row.names = row.names(frame))
  names(class_frame) <- names(frame)[1L]
  kept_frame <- na_action(class_frame)
  kept <- match(row.names(kept_frame), row.names(frame))
  if (!is.data.frame(kept_frame) || anyNA(kept)) {
    hq_stop("na.action must return the cases it keeps, as na.omit does")
  }
  structure(kept, na.action = attr(kept_frame, "na.action"))
}

# The columns of a model frame that hold the terms of tt (all of order 1),
# in the order of the terms: one variable each.
hq_term_columns <- function(frame, tt) {
  fac <- attr(tt, "factors")
  if (length(fac) == 0L) return(frame[integer(0)])
  x <- frame[apply(fac, 2L, function(col) which(col > 0)[1L])]
  attr(x, "terms") <- NULL
  x
}

# The class of the formula's left-hand side: two values, no NA.
hq_check_formula_class <- function(y, name, cases) {
  na <- which(is.na(y))
  if (length(na) > 0L) {
    hq_stop("the class '%s' has NA (case '%s'); na.action = na.omit leaves such cases out",
            name, cases[na[1L]])
  }
  if (is.numeric(y) && !is.factor(y)) {
    other <- which(y != 0 & y != 1)
    if (length(other) > 0L) {
      hq_stop("the class '%s' must be coded 0 and 1 (or be a factor or character); case '%s' has %s",
              name, cases[other[1L]], format(y[other[1L]]))
    }
  }
  values <- if (is.factor(y)) levels(droplevels(y)) else sort(unique(as.character(y)))
  if (length(values) != 2L) {
    hq_stop("the class '%s' must have two values; it has %d%s", name, length(values),
            if (length(values) > 0L) {
              sprintf(" (%s)", paste(utils::head(values, 5L), collapse = ", "))
            } else "")
  }
}

# One feature of the formula: logical, 0/1 numbers or a two-level factor;
# an NA only when the model integrates missing values out.
hq_check_formula_feature <- function(v, name, cases, integrate = TRUE) {
  if (is.character(v) && is.null(dim(v))) {
    v <- hq_text_feature(v, sprintf("the variable '%s'", name))
  }
  if (is.factor(v)) {
    lev <- levels(v)
    if (!(length(lev) == 2L || (length(lev) == 1L && lev %in% c("0", "1", "FALSE", "TRUE")))) {
      hq_stop("the variable '%s' is a factor with %s; a factor feature needs two levels (the second is taken as 1)",
              name, hq_count(length(lev), "level"))
    }
  } else if (!(is.logical(v) || is.numeric(v)) || !is.null(dim(v))) {
    hq_stop("the variable '%s' is of class %s; features must be logical, 0/1 numbers or two-level factors (a term - %s in the formula leaves it out)",
            name, class(v)[1L], name)
  }
  na <- which(is.na(v))
  if (!integrate && length(na) > 0L) {
    hq_stop("the variable '%s' has NA (case '%s'); the model takes no missing values in the features (na.action = na.omit leaves such cases out)",
            name, cases[na[1L]])
  }
  if (is.numeric(v)) {
    bad <- which(v != 0 & v != 1)
    if (length(bad) > 0L) {
      hq_stop("the variable '%s' must hold only 0 and 1; case '%s' has %s", name,
              cases[bad[1L]], format(v[bad[1L]]))
    }
  }
}

# Arguments that no method takes are refused by name rather than ignored.
hq_no_dots <- function(...) {
  if (...length() > 0L) {
    extra <- names(list(...))
    hq_stop_unknown(if (is.null(extra) || !all(nzchar(extra))) "unnamed values" else extra)
  }
}

# The error for arguments (their names, `extra`) that the function does not take.
hq_stop_unknown <- function(extra) {
  hq_stop("unknown argument%s: %s", if (length(extra) > 1L) "s" else "",
          paste(extra, collapse = ", "))
}

# The model settings, checked and converted once for every way in: the
# selection and the threads beside the numerical settings of hq_control.
hq_fit_settings <- function(threshold, n_select, control, threads) {
  list(threshold = threshold, n_select = n_select, alpha = control$alpha,
       log_prior = control$log_prior, theta_range = control$theta_range,
       n_half = control$n_half, order = control$order,
       threads = hq_check_threads(threads))
}

# One engine call of the training entry.  n0_feature and n1_feature are the
# observed class sizes of the features passed (cases of each class where the
# feature is not missing), NULL when no value is missing: every feature then
# has n0 and n1.
hq_run_train <- function(n0, n1, count0, count1, log_prior, settings,
                         n0_feature = NULL, n1_feature = NULL) {
  if (is.null(n0_feature) != is.null(n1_feature)) {
    hq_stop("n0_feature and n1_feature must both be given or both be NULL")
  }
  if (!is.null(n0_feature)) {
    n0_feature <- as.integer(n0_feature)
    n1_feature <- as.integer(n1_feature)
  }
  hq_check_memory(hq_train_bytes(n0, n1, count0, count1, settings, n0_feature, n1_feature),
                  threads = settings$threads)
  state <- .Call("hq_train", n0, n1, count0, count1, settings$alpha, log_prior,
                 settings$theta_range, settings$n_half, settings$order,
                 settings$threads, n0_feature, n1_feature, PACKAGE = "halvorquinte")
  hq_check_engine_result(state$log_post, NULL, settings$alpha, settings$theta_range,
                         settings$n_half, settings$order, state$log_norm)
  state
}

# The constant part of each feature's log marginal, per alpha point, with
# the engine's operations in the engine's order.
hq_alpha_const <- function(alpha, n0, n1) {
  2 * lgamma(alpha) - lgamma(n0 + alpha) - lgamma(n1 + alpha)
}

# The sum over n_feature features of the constant parts of their marginals,
# per alpha point, as the engine forms it (const_sum of the state): with no
# observed sizes, n_feature hq_alpha_const(alpha, n0, n1); with them, per
# distinct size (n0_j, n1_j) in increasing order of n0_j, then n1_j, its
# number of features times its constant, added from the first size's on.
hq_alpha_const_sum <- function(alpha, n0, n1, n_feature, n0_feature = NULL,
                               n1_feature = NULL) {
  if (is.null(n0_feature) || length(n0_feature) == 0L) {
    return(n_feature * hq_alpha_const(alpha, n0, n1))
  }
  sizes <- hq_distinct_sizes(n0_feature, n1_feature)
  hq_size_const_sum(hq_size_consts(alpha, sizes), sizes$of, length(alpha))
}

# The distinct observed sizes (n0_j, n1_j) of features, in increasing order
# of n0_j, then n1_j (s0, s1), and the position of each feature's size
# among them (of).
hq_distinct_sizes <- function(n0_feature, n1_feature) {
  key <- as.double(n0_feature) * 2^32 + as.double(n1_feature)
  size <- sort(unique(key))
  s0 <- size %/% 2^32
  list(s0 = s0, s1 = size - s0 * 2^32, of = match(key, size))
}

# hq_alpha_const of every size of sizes at every alpha point, a column per
# size: every size's constants at once (elementwise, the same operations).
hq_size_consts <- function(alpha, sizes) {
  n_alpha <- length(alpha)
  const <- hq_alpha_const(rep(alpha, length(sizes$s0)), rep(sizes$s0, each = n_alpha),
                          rep(sizes$s1, each = n_alpha))
  dim(const) <- c(n_alpha, length(sizes$s0))
  const
}

# The const_sum of the features whose sizes are at positions of (increasing
# positions stand for increasing sizes) among the columns of const: per size
# present, its number of features times its constant, added to 0 in the
# order of the sizes; 0 + the first term is that term (a constant is never
# -0: a difference of equal numbers is +0).
hq_size_const_sum <- function(const, of, n_alpha) {
  m <- tabulate(of, ncol(const))
  present <- which(m > 0L)
  .Call("hq_weighted_column_sum", const, as.integer(n_alpha), as.double(m[present]),
        present, PACKAGE = "halvorquinte")
}

# log(exp(v[1]) + ... + exp(v[n])) with the largest element factored out, the
# terms added in increasing order: the engine's log-sum-exp.
hq_log_sum_exp_ordered <- function(v) {
  m <- v[1L]
  for (value in v[-1L]) if (!is.na(value) && !is.na(m) && value > m) m <- value
  s <- 0
  for (value in v) s <- s + exp(value - m)
  log(s) + m
}

# The posterior of alpha from the kept features with the prior as given,
# derived from the fitted state: the engine's training sum repeated with the
# uncorrected prior, feature after feature in increasing order, from the
# per-pair theta sums the state holds.  The constants of the features'
# marginals are the state's const_sum (their sum over the features with
# their own observed sizes); a state without it (format 1 or 2, fitted
# without missing values) has n_used features of sizes n0, n1.
hq_uncorrected_log_post <- function(state, alpha, log_prior, n_used) {
  n_alpha <- length(alpha)
  pair_sums <- matrix(state$pair_sums, nrow = n_alpha)
  const_sum <- if (is.double(state$const_sum) && length(state$const_sum) == n_alpha) {
    state$const_sum
  } else {
    n_used * hq_alpha_const(alpha, state$n0, state$n1)
  }
  lp <- const_sum + log_prior
  for (p in state$pair_of) lp <- lp + pair_sums[, p + 1L]
  lp - hq_log_sum_exp_ordered(lp)
}

# The correction of the prior of alpha for the features that the selection
# sel leaves out: list(log_correction, prob_low (marginal), given
# (conditional: the pooled counts, their numbers of features and
# log P(low | e, alpha), alpha points in rows), sizes (marginal, with
# missing values: the distinct observed class sizes of the left-out
# features, one column of prob_low each)).  Each left-out feature
# contributes the probability of low correlation of its own observed class
# sizes (R/select.R states the sums and their order).
hq_correct_selection <- function(counts, sel, settings) {
  out <- rep(TRUE, counts$n_feature)
  out[sel$kept] <- FALSE
  out <- which(out)
  switch(settings$correction,
    marginal = {
      hq_marginal_correction(counts, out, length(settings$alpha), function(n0, n1, check) {
        hq_prob_low_size(n0, n1, sel$threshold, settings$alpha, settings$theta_range,
                         settings$n_half, settings$threads, check)
      })
    },
    conditional = {
      given <- hq_prob_low_given(counts$n0, counts$n1, sel$threshold, counts$count0[out],
                                 counts$count1[out], settings$alpha,
                                 settings$theta_range, settings$n_half, settings$threads,
                                 counts$n0_feature[out], counts$n1_feature[out])
      hq_check_given(given$log_correction, settings$alpha, settings$theta_range,
                     settings$n_half)
      list(log_correction = given$log_correction,
           given = given[intersect(c("pooled", "n_features", "log_prob_low", "n0", "n1"),
                                   names(given))])
    },
    none = list(log_correction = rep(0, length(settings$alpha))))
}

# Everything that follows from the counts and the settings.  counts is
# list(count0, count1, n0, n1, names, levels, n_feature) with, when values
# are missing, n0_feature and n1_feature (every feature's observed class
# sizes) and n_missing (the number of missing values); settings the
# checked list of hq_fit_settings with the checked correction (the
# conditional one when it has none).  train is hq_run_train, or a function
# of its arguments that gives the same state (hq_cv's refits derive theirs
# from one shared training).
hq_fit_core <- function(counts, settings, call, train = hq_run_train) {
  n0 <- counts$n0
  n1 <- counts$n1
  n_feature <- counts$n_feature
  log_prior <- settings$log_prior
  if (is.null(settings$correction)) settings$correction <- hq_corrections[1L]
  selecting <- !is.null(settings$threshold) || !is.null(settings$n_select)
  selection <- NULL
  if (selecting) {
    sel <- hq_selection_core(counts, settings$threshold, settings$n_select)
    kept <- sel$kept
    n_left_out <- n_feature - length(kept)
    correction <- hq_correct_selection(counts, sel, settings)
    # With nothing left out the prior stays as it is (0 * log 0 would be NaN).
    log_prior_used <- if (n_left_out > 0L && settings$correction != "none") {
      log_prior + correction$log_correction
    } else {
      log_prior
    }
    if (!any(is.finite(log_prior_used))) {
      hq_stop("the selection correction leaves no alpha point with a finite prior weight")
    }
    state <- train(n0, n1, counts$count0[kept], counts$count1[kept],
                   log_prior_used, settings, n0_feature = counts$n0_feature[kept],
                   n1_feature = counts$n1_feature[kept])
    log_post_plain <- hq_uncorrected_log_post(state, settings$alpha, log_prior,
                                              length(kept))
    selection <- list(threshold = sel$threshold, correlation = sel$correlation,
                      correction = settings$correction,
                      prob_low = correction$prob_low, given = correction$given,
                      n_left_out = n_left_out,
                      log_prior_corrected = log_prior_used,
                      log_post_uncorrected = log_post_plain,
                      post_uncorrected = exp(log_post_plain))
    if (!is.null(correction$sizes)) selection$sizes <- correction$sizes
  } else {
    kept <- seq_len(n_feature)
    state <- train(n0, n1, counts$count0, counts$count1, log_prior, settings,
                   n0_feature = counts$n0_feature, n1_feature = counts$n1_feature)
  }
  post <- exp(state$log_post)
  # The correction is part of the likelihood: the posterior is compared with
  # the prior as given.
  hq_warn_edges(settings$alpha, post, log_prior,
                if (selecting && settings$correction != "none") "corrected posterior"
                else "posterior")
  fit <- structure(list(call = call, alpha = settings$alpha, log_prior = log_prior,
                 theta_range = settings$theta_range, n_half = settings$n_half,
                 order = settings$order, threads = settings$threads,
                 levels = counts$levels, n0 = n0, n1 = n1, n_feature = n_feature,
                 feature_names = counts$names, count0 = counts$count0,
                 count1 = counts$count1, n0_feature = counts$n0_feature,
                 n1_feature = counts$n1_feature,
                 n_missing = if (is.null(counts$n_missing)) 0 else counts$n_missing,
                 kept = kept, state = state,
                 log_post = state$log_post, post = post, selection = selection,
                 range_note = hq_range_note(counts$count0, counts$count1, n0, n1,
                                            settings$theta_range)),
            class = "hq_fit")
  hq_seal_fit(fit)
}
