# Fitting from counts computed elsewhere (a database, a cluster): the class
# sizes and the per-feature counts of ones in each class are all the model
# reads from the training data, so a fit from them is the fit from the data.

# A vector of counts of ones between 0 and the class size, as integers.
hq_check_counts <- function(count, arg, n_class, class_arg) {
  if (!is.numeric(count) || !is.null(dim(count))) {
    hq_stop("%s must be a numeric vector of counts of ones, one per feature", arg)
  }
  bad <- which(is.na(count) | !is.finite(count) | count != round(count))
  if (length(bad) > 0L) {
    hq_stop("%s must hold whole numbers; %s[%d] is %s", arg, arg, bad[1L],
            format(count[bad[1L]]))
  }
  bad <- which(count < 0 | count > n_class)
  if (length(bad) > 0L) {
    hq_stop("%s must lie between 0 and %s = %d; %s[%d] is %s", arg, class_arg,
            n_class, arg, bad[1L], format(count[bad[1L]]))
  }
  as.integer(count)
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

hq_fit_counts <- function(count0, count1, n0, n1, threshold = NULL, n_select = NULL,
                          correction = c("conditional", "marginal", "none"),
                          alpha = 10^seq(-1, 3, length.out = 40),
                          log_prior = rep(0, length(alpha)), theta_range = c(0, 1),
                          n_half = 20, order = 1, threads = hq_default_threads(),
                          names = NULL, levels = c("0", "1")) {
  settings <- hq_fit_settings(threshold, n_select, alpha, log_prior, theta_range,
                              n_half, order, threads)
  settings$correction <- hq_check_correction(correction)
  n0 <- hq_whole(n0, "n0", 1)
  n1 <- hq_whole(n1, "n1", 1)
  if (as.double(n0) + n1 > hq_int_max) {
    hq_stop("n0 + n1 must be at most %d", hq_int_max)
  }
  if (is.null(names)) names <- names(count0)
  count0 <- hq_check_counts(count0, "count0", n0, "n0")
  count1 <- hq_check_counts(count1, "count1", n1, "n1")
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
  counts <- list(count0 = count0, count1 = count1, n0 = n0, n1 = n1, names = names,
                 levels = hq_check_levels(levels), n_feature = length(count0))
  hq_fit_core(counts, settings, match.call())
}
