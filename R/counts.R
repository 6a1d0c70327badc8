# Fitting from counts computed elsewhere (a database, a cluster): the class
# sizes and the per-feature counts of ones in each class are all the model
# reads from the training data, so a fit from them is the fit from the data.
# With missing values the model reads as well each feature's observed class
# sizes n0_feature, n1_feature (its cases of each class where it is not
# missing), its counts being the ones among those cases.

# A vector of counts of ones between 0 and the class size, as integers.
hq_check_counts <- function(count, arg, n_class, class_arg) {
  if (!is.numeric(count) || !is.null(dim(count))) {
    hq_stop("%s must be a numeric vector of counts of ones, one per feature", arg)
  }
  hq_check_whole_range(count, arg, n_class, class_arg)
  as.integer(count)
}

# The rule of counts in a class of n cases (of ones, or of observed cases):
# whole numbers from 0 to n.  hq_check_whole_range words what breaks it for
# an argument; a fitted object's counts are held to the same test
# (hq_check_fit).
hq_is_counts <- function(v, n) {
  !anyNA(v) && (length(v) == 0L ||
                  (min(v) >= 0 && max(v) <= n && (is.integer(v) || all(v == round(v)))))
}

# Refuses a value of v (arg) that is not a whole number between 0 and the
# class size n_class (class_arg), naming the first.
hq_check_whole_range <- function(v, arg, n_class, class_arg) {
  if (hq_is_counts(v, n_class)) return(invisible(v))
  bad <- which(is.na(v) | !is.finite(v) | v != round(v))
  if (length(bad) > 0L) {
    hq_stop("%s must hold whole numbers; %s[%d] is %s", arg, arg, bad[1L],
            format(v[bad[1L]]))
  }
  bad <- which(v < 0 | v > n_class)
  if (length(bad) > 0L) {
    hq_stop("%s must lie between 0 and %s = %d; %s[%d] is %s", arg, class_arg,
            n_class, arg, bad[1L], format(v[bad[1L]]))
  }
}

# The observed class sizes of the features, n_c_j (arg), as integers: whole
# numbers with count_c[j] <= n_c_j <= n_c (the class size, class_arg), one
# per feature; NULL when not given.
hq_check_sizes <- function(size, arg, count, count_arg, n_class, class_arg) {
  if (is.null(size)) return(NULL)
  if (!is.numeric(size) || !is.null(dim(size))) {
    hq_stop("%s must be a numeric vector of observed class sizes, one per feature", arg)
  }
  if (length(size) != length(count)) {
    hq_stop("%s must have one size per feature (%d); it has %d", arg, length(count),
            length(size))
  }
  hq_check_whole_range(size, arg, n_class, class_arg)
  bad <- which(count > size)
  if (length(bad) > 0L) {
    hq_stop("%s[%d] is %s, more than the %s observed cases that %s[%d] gives", count_arg,
            bad[1L], format(count[bad[1L]]), format(size[bad[1L]]), arg, bad[1L])
  }
  as.integer(size)
}

# The counts list's observed class sizes: n0_feature and n1_feature (a
# feature without a size in one class is observed in all its cases) and the
# number of missing values, or nothing when no value is missing.
hq_counts_sizes <- function(n0_feature, n1_feature, n0, n1, n_feature) {
  if (is.null(n0_feature) && is.null(n1_feature)) return(list())
  if (is.null(n0_feature)) n0_feature <- rep(n0, n_feature)
  if (is.null(n1_feature)) n1_feature <- rep(n1, n_feature)
  n_missing <- sum(n0 - as.double(n0_feature)) + sum(n1 - as.double(n1_feature))
  if (n_missing == 0) return(list())
  list(n0_feature = n0_feature, n1_feature = n1_feature, n_missing = n_missing)
}

hq_check_levels <- function(levels) {
  if (!(is.character(levels) || is.numeric(levels) || is.logical(levels)) ||
      length(levels) != 2L || anyNA(levels)) {
    hq_stop("levels must be two labels, class 0 first")
  }
  levels <- as.character(levels)
  if (levels[1L] == levels[2L]) hq_stop("levels must be two different labels")
  levels
}

# The counts as users bring them: two vectors; a data frame with the columns
# count0 and count1 (feature names from a column `feature` or the row
# names); a two-column table or matrix of counts, features in rows and the
# classes in columns, class 0 first (its column names become the levels
# unless levels are given); or a list with the elements of hq_fit_counts'
# arguments, as hq_counts_sql returns it.
hq_counts_input <- function(count0, count1, n0, n1, names, levels, n0_feature = NULL,
                            n1_feature = NULL) {
  given <- list(n0 = n0, n1 = n1, names = names, levels = levels, n0_feature = n0_feature,
                n1_feature = n1_feature)
  from <- NULL
  if (is.list(count0) && !is.data.frame(count0)) {
    unknown <- setdiff(base::names(count0), c("count0", "count1", "n0", "n1", "names", "levels",
                                              "n0_feature", "n1_feature"))
    if (is.null(base::names(count0)) || length(unknown) > 0L ||
        !all(c("count0", "count1") %in% base::names(count0))) {
      hq_stop("count0: a list of counts must hold count0 and count1 (and may hold n0, n1, names, levels, n0_feature, n1_feature)")
    }
    from <- count0
  } else if (is.data.frame(count0)) {
    if (!all(c("count0", "count1") %in% base::names(count0))) {
      hq_stop("count0: a data frame of counts must have the columns count0 and count1")
    }
    feature <- if ("feature" %in% base::names(count0)) {
      as.character(count0$feature)
    } else if (.row_names_info(count0) > 0L) {
      rownames(count0)
    }
    from <- list(count0 = count0$count0, count1 = count0$count1, names = feature)
    # Columns of observed class sizes, when the counts have missing values.
    for (n in c("n0_feature", "n1_feature")) {
      if (n %in% base::names(count0)) from[[n]] <- count0[[n]]
    }
  } else if (!is.null(dim(count0)) && length(dim(count0)) == 2L) {
    if (ncol(count0) != 2L) {
      hq_stop("count0: a table of counts must have two columns, class 0 then class 1; it has %d",
              ncol(count0))
    }
    from <- list(count0 = as.vector(count0[, 1L]), count1 = as.vector(count0[, 2L]),
                 names = rownames(count0))
    if (!is.null(colnames(count0))) from$levels <- colnames(count0)
  }
  if (is.null(from)) {
    if (is.null(count1)) hq_stop("count1 is missing")
    return(list(count0 = hq_counts_vector(count0), count1 = hq_counts_vector(count1),
                n0 = n0, n1 = n1, names = names, levels = levels, n0_feature = n0_feature,
                n1_feature = n1_feature))
  }
  if (!is.null(count1)) {
    hq_stop("count1 must not be given when count0 holds the counts of both classes")
  }
  for (n in base::names(given)) {
    if (!is.null(given[[n]])) from[[n]] <- given[[n]]
  }
  from$count0 <- hq_counts_vector(from$count0)
  from$count1 <- hq_counts_vector(from$count1)
  from
}

# A one-dimensional table of counts is a named vector of them.
hq_counts_vector <- function(count) {
  if (is.table(count) && length(dim(count)) == 1L) {
    count <- stats::setNames(as.vector(count), base::names(count))
  }
  count
}

hq_fit_counts <- function(count0, count1 = NULL, n0 = NULL, n1 = NULL,
                          threshold = NULL, n_select = NULL,
                          correction = c("conditional", "marginal", "none"),
                          alpha = NULL, log_prior = NULL, theta_range = NULL,
                          n_half = NULL, order = NULL, threads = hq_default_threads(),
                          names = NULL, levels = NULL, control = hq_control(),
                          calibrate = "none", n0_feature = NULL, n1_feature = NULL) {
  if (!identical(calibrate, "none")) {
    hq_stop(paste0("calibrate: counts hold no cases to hold out, so hq_fit_counts cannot ",
                   "calibrate; hq_fit(x, y, calibrate = \"temperature\") or hq_cv(x, y) ",
                   "fit a calibration from the cases"))
  }
  control <- hq_call_control(environment())
  settings <- hq_fit_settings(threshold, n_select, control, threads)
  settings$correction <- hq_check_correction(correction)
  input <- hq_counts_input(count0, count1, n0, n1, names, levels, n0_feature, n1_feature)
  if (is.null(input$n0)) hq_stop("n0 is missing: the number of class-0 cases")
  if (is.null(input$n1)) hq_stop("n1 is missing: the number of class-1 cases")
  sizes <- hq_check_class_sizes(input$n0, input$n1)
  n0 <- sizes[[1L]]
  n1 <- sizes[[2L]]
  names <- input$names
  names0 <- base::names(input$count0)
  names1 <- base::names(input$count1)
  if (length(input$count0) != length(input$count1)) {
    hq_stop("count0 and count1 must have one count per feature; they have %d and %d",
            length(input$count0), length(input$count1))
  }
  if (!is.null(names0) && !is.null(names1) && !identical(names0, names1)) {
    k <- which(names0 != names1)[1L]
    hq_stop("count0 and count1 must name the same features in the same order; feature %d is '%s' in count0 and '%s' in count1",
            k, names0[k], names1[k])
  }
  if (is.null(names)) names <- if (!is.null(names0)) names0 else names1
  count0 <- hq_check_counts(input$count0, "count0", n0, "n0")
  count1 <- hq_check_counts(input$count1, "count1", n1, "n1")
  if (length(count0) != length(count1)) {
    hq_stop("count0 and count1 must have one count per feature; they have %d and %d",
            length(count0), length(count1))
  }
  if (!is.null(names)) {
    if (!is.character(names) || length(names) != length(count0)) {
      hq_stop("names must be a character vector with one name per feature (%d)",
              length(count0))
    }
  }
  # Features with missing values: their observed class sizes.
  n0_feature <- hq_check_sizes(hq_counts_vector(input$n0_feature), "n0_feature", count0,
                               "count0", n0, "n0")
  n1_feature <- hq_check_sizes(hq_counts_vector(input$n1_feature), "n1_feature", count1,
                               "count1", n1, "n1")
  levels <- if (is.null(input$levels)) c("0", "1") else input$levels
  counts <- c(list(count0 = count0, count1 = count1, n0 = n0, n1 = n1, names = names,
                   levels = hq_check_levels(levels), n_feature = length(count0)),
              hq_counts_sizes(n0_feature, n1_feature, n0, n1, length(count0)))
  hq_fit_core(counts, settings, match.call())
}
