# The rules of the user's arguments, each checked here once, with its one
# message naming the argument.
#
# The R layer owns every rule a user can break, so that the compiled entries
# see only values that follow them; the entries check no more than what
# keeps memory safe (the types and lengths of the vectors they read, and
# the ranges of the sizes and indices they follow), and their errors are
# not part of what a user is told.  Conversions to the 32-bit integers of
# the entries are made explicitly, and only after the value has been found
# to be a whole number in range.

hq_stop <- function(...) stop(sprintf(...), call. = FALSE)

# The largest length of a vector passed through .C, and the largest value of
# the 32-bit signed integers that carry every count and size.
hq_int_max <- .Machine$integer.max

# "column 3 ('f3')" or "column 3" when the matrix has no column names.
hq_column_label <- function(j, names) {
  if (is.null(names) || is.na(names[j]) || !nzchar(names[j])) {
    sprintf("column %d", j)
  } else {
    sprintf("column %d ('%s')", j, names[j])
  }
}

# The error for new cases (arg) that lack a feature of ref whose name is NA
# or empty: columns are matched by name when both sides have names, and a
# feature without a name matches no column; nothing when name is a name.
hq_stop_unnamed <- function(arg, name, ref, names_ref) {
  if (is.null(names_ref) || !(is.na(name) || !nzchar(name))) return(invisible(NULL))
  j <- if (is.na(name)) which(is.na(names_ref))[1L] else which(names_ref == "")[1L]
  hq_stop(paste0("%s lacks feature %d of %s, whose name is %s: columns are matched to ",
                 "features by name, so the training data must name every column, or %s ",
                 "none (to be matched by position)"),
          arg, j, ref, if (is.na(name)) "NA" else "empty (\"\")", arg)
}

# A number with the digits that tell it from any other double (a correlation
# of 0.9999999999999998 would print as 1), but no more than needed: 0.99
# stays 0.99.
hq_digits <- function(x) {
  for (d in 15:17) {
    text <- sprintf("%.*g", d, x)
    if (as.double(text) == x) return(text)
  }
  text
}

# A choice of an argument (arg) among `choices`, matched as match.arg
# matches it: the signature's default (`default`, the choices themselves
# unless given) stands for the first choice, and one string for the choice
# it names in full or by an unambiguous beginning ("marg" for "marginal").
# Anything else is refused with the argument's name, the choices and the
# value given.
hq_match_choice <- function(value, choices, arg, default = choices) {
  if (identical(value, default)) return(choices[1L])
  k <- if (is.character(value) && length(value) == 1L && !is.na(value) && nzchar(value)) {
    pmatch(value, choices)
  } else NA_integer_
  if (is.na(k)) {
    quoted <- sprintf("\"%s\"", choices)
    listed <- if (length(choices) == 2L) {
      paste(quoted, collapse = " or ")
    } else {
      paste0("one of ", paste(quoted[-length(quoted)], collapse = ", "), " or ",
             quoted[length(quoted)])
    }
    hq_stop("%s must be %s; it is %s", arg, listed, hq_describe_value(value))
  }
  choices[k]
}

# A selection is asked for by a threshold on the absolute correlation or by
# the number of features to keep, never by both; `required`: one of them
# must be given (a fit that selects), else neither means no selection.
hq_check_selection_args <- function(threshold, n_select, required = TRUE) {
  if (!is.null(threshold) && !is.null(n_select)) {
    hq_stop("give either threshold or n_select, not both")
  }
  if (required && is.null(threshold) && is.null(n_select)) {
    hq_stop("give either threshold or n_select to select features; neither is given")
  }
  invisible(TRUE)
}

# A single whole number in [lower, upper], returned as an integer.
hq_whole <- function(value, arg, lower, upper = hq_int_max) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value) ||
      !is.finite(value) || value != round(value)) {
    hq_stop("%s must be a single whole number", arg)
  }
  if (value < lower) hq_stop("%s must be at least %s; it is %s", arg,
                             format(lower), format(value))
  if (value > upper) hq_stop("%s must be at most %s; it is %s", arg,
                             format(upper), format(value))
  as.integer(value)
}

# The class sizes n0 and n1 given as numbers: at least one case each, and
# n0 + n1 cases in all within the 32-bit counts of the engine.  Returns the
# two as integers.
hq_check_class_sizes <- function(n0, n1) {
  n0 <- hq_whole(n0, "n0", 1)
  n1 <- hq_whole(n1, "n1", 1)
  if (as.double(n0) + n1 > hq_int_max) {
    hq_stop("n0 + n1 must be at most %d", hq_int_max)
  }
  c(n0, n1)
}

# A single finite number.
hq_number <- function(value, arg) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value) ||
      !is.finite(value)) {
    hq_stop("%s must be a single finite number", arg)
  }
  as.double(value)
}

# The range of alpha within which every log-gamma term of the model is finite
# and carries its information.  Upper end: a term lgamma(k + alpha theta) is
# of size alpha log alpha, and the model's log marginal is a difference of
# such terms; at 1e8 one unit in the last place of lgamma(alpha) is 2.4e-7,
# at 1e12 it is 0.004 and the differences have lost their leading digits; from
# 2^53 (9e15) n + alpha rounds to alpha and the data have no effect at all,
# and lgamma overflows beyond 2.5e305.  Lower end: alpha theta and
# alpha (1 - theta) must not underflow to 0 (a pole of lgamma) at any grid
# theta inside (0, 1); at 1e-8 they stay above 1e-8 times the smallest such
# theta, which is at least 2^-53 on the side of 1 and, with order 1 and
# n_half at most its maximum, (range width) / 8e15 on the side of 0, far
# inside the normal doubles where lgamma(a) is -log(a) to full precision.
hq_alpha_range <- c(1e-8, 1e8)

hq_check_alpha <- function(alpha) {
  if (!is.numeric(alpha) || length(alpha) < 1L) {
    hq_stop("alpha must be a numeric vector with at least one point")
  }
  if (length(alpha) > hq_int_max) hq_stop("alpha has too many points")
  bad <- which(is.na(alpha) | !is.finite(alpha) | alpha <= 0)
  if (length(bad) > 0L) {
    hq_stop("alpha must be positive and finite; alpha[%d] is %s", bad[1L],
            format(alpha[bad[1L]]))
  }
  out <- which(alpha < hq_alpha_range[1L] | alpha > hq_alpha_range[2L])
  if (length(out) > 0L) {
    hq_stop(paste0("alpha must lie within [%s, %s], where the log-gamma terms of ",
                   "the model stay finite and accurate; alpha[%d] is %s"),
            format(hq_alpha_range[1L]), format(hq_alpha_range[2L]), out[1L],
            hq_digits(alpha[out[1L]]))
  }
  dup <- which(duplicated(alpha))
  if (length(dup) > 0L) {
    first <- match(alpha[dup[1L]], alpha)
    hq_stop(paste0("alpha must not repeat a point (it would count twice); ",
                   "alpha[%d] = alpha[%d] = %s"),
            first, dup[1L], hq_digits(alpha[dup[1L]]))
  }
  as.double(alpha)
}

# Prior log weights of the alpha points, need not be normalised; -Inf gives a
# point prior weight zero, but at least one point must keep a finite weight.
hq_check_log_prior <- function(log_prior, n_alpha) {
  if (!is.numeric(log_prior)) hq_stop("log_prior must be a numeric vector")
  if (length(log_prior) != n_alpha) {
    hq_stop("log_prior must have one value per alpha point (%d); it has %d",
            n_alpha, length(log_prior))
  }
  bad <- which(is.na(log_prior) | log_prior == Inf)
  if (length(bad) > 0L) {
    hq_stop("log_prior must be finite or -Inf; log_prior[%d] is %s", bad[1L],
            format(log_prior[bad[1L]]))
  }
  if (!any(is.finite(log_prior))) {
    hq_stop("log_prior gives every alpha point prior weight zero")
  }
  as.double(log_prior)
}

# The rule of a theta range: two numbers within [0, 1], the lower below the
# upper.  hq_check_theta_range words what breaks it for an argument; a
# fitted object's range is held to the same test (hq_check_fit).
hq_is_theta_range <- function(x) {
  is.numeric(x) && length(x) == 2L && !anyNA(x) && x[1L] >= 0 && x[1L] < x[2L] && x[2L] <= 1
}

hq_check_theta_range <- function(theta_range) {
  if (hq_is_theta_range(theta_range)) return(as.double(theta_range))
  if (!is.numeric(theta_range) || length(theta_range) != 2L ||
      anyNA(theta_range)) {
    hq_stop("theta_range must be two numbers, the lower and the upper end")
  }
  if (any(theta_range < 0 | theta_range > 1)) {
    hq_stop("theta_range must lie within [0, 1]; it is (%s, %s)",
            format(theta_range[1L]), format(theta_range[2L]))
  }
  if (!(theta_range[1L] < theta_range[2L])) {
    hq_stop("theta_range must be increasing; it is (%s, %s)",
            format(theta_range[1L]), format(theta_range[2L]))
  }
  as.double(theta_range)
}

# The largest n_half.  On peaked theta integrands (a feature with a few ones
# among 1e5 cases per class, or one that separates 500 against 500 cases)
# the results agree to about 1e-12 between n_half 1e4 and 1e5, and beyond
# that the changes are rounding in the sums over the grid, which grow with
# its 2 n_half + 1 points; the time grows in proportion.
hq_n_half_max <- 1e5

# n_half: at least 1, or at least 2 with the power transform.  With order
# >= 1 a grid of three points has the middle point at the centre of the
# transform's range, which is its pivot for a feature with centre 1/2 and
# theta_range (0, 1): the derivative is 0 there and the point adds nothing,
# while the two ends, theta 0 and 1, are impossible for a feature that is not
# constant.  Its theta sum is then zero, swallowing every other feature's.
hq_check_n_half <- function(n_half, order = 0L) {
  n_half <- hq_whole(n_half, "n_half", 1, hq_n_half_max)
  if (n_half < 2L && is.numeric(order) && isTRUE(order >= 1)) {
    hq_stop(paste0("n_half must be at least 2 when order is 1 or more (a grid of ",
                   "3 points can leave a feature no point of positive weight); ",
                   "it is 1"))
  }
  n_half
}

# The largest order.  The transform divides by N = b^d + (1 - b)^d,
# d = 2 order + 1, every power taken by R_pow_di of a base in [0, 1] (the
# pivot b, 1 - b, |x - b|), which cannot overflow but underflows.  As
# max(b, 1 - b) >= 1/2, N >= 2^(1 - d), a normal double for d <= 1023: order
# 511.  Beyond, at the centre 1/2, N is subnormal and loses precision, and
# from order 537 (2^-1075 rounds to 0) it is 0 and the transform 0/0.
hq_order_max <- 511L

hq_check_order <- function(order) {
  if (is.numeric(order) && length(order) == 1L && !is.na(order) &&
      is.finite(order) && order < 0) {
    hq_stop("order must be a non-negative whole number; it is %s", format(order))
  }
  if (is.numeric(order) && length(order) == 1L && !is.na(order) &&
      is.finite(order) && order > hq_order_max) {
    hq_stop(paste0("order must be at most %d, where the transform stays finite ",
                   "(2 order + 1 <= 1023); it is %s"), hq_order_max, format(order))
  }
  hq_whole(order, "order", 0, hq_order_max)
}

hq_check_threshold <- function(threshold) {
  threshold <- hq_number(threshold, "threshold")
  if (threshold <= 0) {
    hq_stop("threshold must be positive; it is %s", format(threshold))
  }
  threshold
}

# ---- The classes -------------------------------------------------------------

# The class vector coded as 0/1 integers, with the names of the two classes
# and their sizes.  Class 1 is the second level of a factor (unused levels
# are dropped when it has more than two), TRUE of a logical, 1 of a number,
# and the second of the two values of a character vector in sorted order.
hq_classes <- function(y, n_case) {
  if (is.null(y) || !is.atomic(y) || !is.null(dim(y))) {
    hq_stop("y must be a vector (factor, character, logical or 0/1)")
  }
  if (length(y) != n_case) {
    hq_stop("y has length %d but x has %d rows", length(y), n_case)
  }
  if (anyNA(y)) hq_stop("y has NA at case %d", which(is.na(y))[1L])
  some <- function(labels) {
    if (length(labels) > 0L) {
      sprintf(" (%s)", paste(utils::head(labels, 5L), collapse = ", "))
    } else ""
  }
  if (is.character(y)) {
    values <- sort(unique(y))
    if (length(values) != 2L) {
      hq_stop("y must have two classes; it has %d distinct value%s%s", length(values),
              if (length(values) == 1L) "" else "s", some(values))
    }
    labels <- values
    cls <- as.integer(y == values[2L])
  } else if (is.factor(y)) {
    labels <- levels(y)
    codes <- as.integer(y)
    if (length(labels) > 2L) {
      used <- which(tabulate(codes, nbins = length(labels)) > 0L)
      if (length(used) == 2L) {
        labels <- labels[used]
        codes <- match(codes, used)
      } else if (length(used) < length(labels)) {
        hq_stop("y must have two classes; %d of the factor's %d levels occur%s",
                length(used), length(labels), some(labels[used]))
      }
    }
    if (length(labels) != 2L) {
      hq_stop("y must have two classes; it is a factor with %d level%s%s", length(labels),
              if (length(labels) == 1L) "" else "s", some(labels))
    }
    cls <- codes - 1L
  } else if (is.logical(y)) {
    labels <- c("FALSE", "TRUE")
    cls <- as.integer(y)
  } else if (is.numeric(y)) {
    other <- which(y != 0 & y != 1)
    if (length(other) > 0L) {
      hq_stop("y must have two classes coded 0 and 1; y[%d] is %s",
              other[1L], format(y[other[1L]]))
    }
    labels <- c("0", "1")
    cls <- as.integer(y)
  } else {
    hq_stop("y must be a factor, a character, a logical or a 0/1 vector; it is of type %s",
            typeof(y))
  }
  n1 <- sum(cls)
  counts <- c(n_case - n1, n1)
  empty <- which(counts == 0L)
  if (length(empty) > 0L) {
    hq_stop("y: class '%s' has no cases; both classes need training cases",
            labels[empty[1L]])
  }
  list(cls = cls, labels = labels, n0 = as.integer(counts[1L]),
       n1 = as.integer(counts[2L]))
}

# The coded classes as a factor of their two labels.
hq_class_factor <- function(classes) {
  factor(classes$labels[classes$cls + 1L], levels = classes$labels)
}

# ---- Binary data ----------------------------------------------------------------

hq_is_matrix_pkg <- function(x) isS4(x) && methods::is(x, "Matrix")

# The shape of a Matrix object (x, named arg in messages) as its slots hold
# it: @Dim two whole numbers, 0 or more, and @Dimnames two parts, each NULL
# or one name per row or column.  Matrix's own functions always make them
# so; an edited slot or a foreign conversion need not, and then nrow(x) is
# NA or -1 and colnames(x) a name short, so that a fit could name features
# that are not its columns.  Checked before anything reads the shape.
hq_check_shape <- function(x, arg) {
  if (!hq_is_matrix_pkg(x)) return(invisible(x))
  what <- if (methods::is(x, "sparseMatrix")) "a valid sparse matrix" else "a valid matrix"
  d <- x@Dim
  if (length(d) != 2L || anyNA(d) || any(d < 0L)) {
    hq_stop("%s is not %s: its dimensions (@Dim) are %s; they must be two whole numbers, 0 or more",
            arg, what, if (length(d) > 0L) paste(d, collapse = ", ") else "empty")
  }
  dn <- x@Dimnames
  if (!is.list(dn) || length(dn) != 2L) {
    hq_stop("%s is not %s: its names (@Dimnames) must be a list of two parts, the row and the column names",
            arg, what)
  }
  sides <- c("row", "column")
  for (k in 1:2) {
    if (!is.null(dn[[k]]) && length(dn[[k]]) != d[k]) {
      hq_stop("%s is not %s: it has %d %s names (@Dimnames) for %d %ss", arg, what,
              length(dn[[k]]), sides[k], d[k], sides[k])
    }
  }
  invisible(x)
}

# Data of cases (arg names them) come as a matrix, a data frame or a matrix
# of the Matrix package, cases in rows.
hq_check_cases_form <- function(x, arg) {
  if (is.null(x) || !(is.data.frame(x) || is.matrix(x) || hq_is_matrix_pkg(x))) {
    hq_stop("%s must be a matrix, a data frame or a Matrix object (cases in rows)", arg)
  }
  invisible(x)
}

# Cases in rows, features in columns, in the form the compiled read takes
# without a copy: list(sparse = FALSE, values, dim, names) with the values
# of a matrix (or of a dense general matrix of the Matrix package) or the
# list of a data frame's columns, each of its own type; list(sparse = TRUE,
# matrix, dim, names) with a general compressed sparse column matrix of the
# Matrix package (other sparse forms are converted to it).  The types and
# the lengths of the parts are checked here; the values and the structure of
# a sparse matrix by the read (hq_read01).
hq_binary_data <- function(x, arg) {
  if (is.data.frame(x)) {
    kinds <- vapply(x, function(col) {
      if (is.factor(col)) {
        "factor"
      } else if ((is.logical(col) || is.numeric(col)) && is.null(dim(col))) {
        "ok"
      } else class(col)[1L]
    }, character(1L))
    bad <- which(kinds != "ok")
    if (length(bad) > 0L) {
      hq_stop("%s: %s is of class %s; columns must be logical, integer or numeric 0/1",
              arg, hq_column_label(bad[1L], names(x)), kinds[bad[1L]])
    }
    return(list(sparse = FALSE, values = x, dim = c(nrow(x), ncol(x)), names = names(x)))
  }
  hq_check_shape(x, arg)
  if (hq_is_matrix_pkg(x) && methods::is(x, "sparseMatrix")) {
    if (!requireNamespace("Matrix", quietly = TRUE)) {
      hq_stop("%s is a sparse matrix but the Matrix package is not available", arg)
    }
    if (!methods::is(x, "CsparseMatrix")) x <- methods::as(x, "CsparseMatrix")
    if (!methods::is(x, "generalMatrix")) x <- methods::as(x, "generalMatrix")
    dim <- x@Dim
    if (length(x@p) != dim[2L] + 1) {
      hq_stop("%s is not a valid sparse matrix: it has %d column pointers (@p) for %d columns",
              arg, length(x@p), dim[2L])
    }
    if (methods::.hasSlot(x, "x") && length(x@x) != length(x@i)) {
      hq_stop("%s is not a valid sparse matrix: it has %d values (@x) for %d row indices (@i)",
              arg, length(x@x), length(x@i))
    }
    return(list(sparse = TRUE, matrix = x, dim = dim, names = colnames(x)))
  }
  if (hq_is_matrix_pkg(x)) {
    if (methods::is(x, "dgeMatrix") || methods::is(x, "lgeMatrix")) {
      return(list(sparse = FALSE, values = x@x, dim = x@Dim, names = colnames(x)))
    }
    x <- as.matrix(x)
  }
  hq_check_cases_form(x, arg)
  if (!(is.logical(x) || is.numeric(x))) {
    hq_stop("%s must hold logical, integer or numeric 0/1 values; it is of type %s",
            arg, typeof(x))
  }
  list(sparse = FALSE, values = x, dim = dim(x), names = colnames(x))
}

# The error for the first value that is not 0 or 1: value in column col,
# row row.
hq_stop_bad01 <- function(arg, value, col, row, names) {
  if (is.na(value)) {
    hq_stop("%s has NA in %s (row %d)", arg, hq_column_label(col, names), row)
  }
  hq_stop("%s must hold only 0 and 1; %s holds %s (row %d)", arg,
          hq_column_label(col, names), format(value), row)
}

# The error for what the read found wrong with the data of hq_binary_data:
# a value that is not 0 or 1, or a sparse matrix whose column pointers or
# row indices do not describe a matrix (which Matrix's own functions never
# make, but an edited slot or a foreign conversion can).
hq_stop_read <- function(data, found, arg) {
  col <- found$column
  entry <- found$entry
  if (found$fault == "value") {
    if (data$sparse) {
      value <- data$matrix@x[entry]
      row <- data$matrix@i[entry] + 1L
    } else if (is.list(data$values)) {
      value <- data$values[[col]][entry]
      row <- entry
    } else {
      value <- data$values[(col - 1) * data$dim[1L] + entry]
      row <- entry
    }
    hq_stop_bad01(arg, value, col, row, data$names)
  }
  invalid <- function(fmt, ...) {
    hq_stop(paste0("%s is not a valid sparse matrix: ", fmt), arg, ...)
  }
  m <- data$matrix
  label <- hq_column_label(col, data$names)
  switch(found$fault,
    col_ptr_start = invalid("its column pointers (@p) must start at 0; the first is %d",
                            m@p[1L]),
    col_ptr_decrease = invalid("its column pointers (@p) decrease at %s", label),
    col_ptr_end = invalid(paste0("its last column pointer (@p) is %d, but it stores %d ",
                                 "row indices (@i)"), m@p[length(m@p)], length(m@i)),
    row_range = invalid("%s stores an entry at row %d, outside rows 1 to %d", label,
                        m@i[entry] + 1L, data$dim[1L]),
    row_order = if (m@i[entry] == m@i[entry - 1L]) {
      invalid("%s stores row %d twice", label, m@i[entry] + 1L)
    } else {
      invalid("the rows stored in %s are not in increasing order (row %d after row %d)",
              label, m@i[entry] + 1L, m@i[entry - 1L] + 1L)
    })
  hq_stop("%s could not be read (%s)", arg, found$fault)
}

# What a missing value (NA) is: "integrate" (a value the model integrates
# out: a feature's marginal uses its observed cases, and in a new case the
# feature drops out of the likelihood) or "fail" (an error naming the value).
hq_missing_choices <- c("integrate", "fail")

hq_check_missing <- function(missing) {
  hq_match_choice(missing, hq_missing_choices, "missing")
}

# One read of the data of hq_binary_data: the 0/1 check of every value (and,
# for a sparse matrix, of its structure) and, given the classes cls of the
# cases (0/1 integers), the counts of ones of every column in each class and
# its observed class sizes, list(count0, count1, n0_feature, n1_feature,
# n_missing).  With missing "integrate" an NA (a stored one of a sparse
# matrix too) is a missing value: n_missing counts them and n0_feature,
# n1_feature are the numbers of cases of each class where the column is not
# NA, both NULL when nothing is missing; with "fail" an NA is an error.  On
# threads over the columns; the counts are the same for any number of
# threads.
hq_read01 <- function(data, cls, threads, arg, missing = "fail") {
  allow <- identical(missing, "integrate")
  res <- if (data$sparse) {
    m <- data$matrix
    .Call("hq_count_sparse", data$dim, m@p, m@i,
          if (methods::.hasSlot(m, "x")) m@x, cls, allow, threads,
          PACKAGE = "halvorquinte")
  } else {
    .Call("hq_count_dense", data$values, data$dim, cls, allow, threads,
          PACKAGE = "halvorquinte")
  }
  if (res$fault != "none") hq_stop_read(data, res, arg)
  res[c("count0", "count1", "n0_feature", "n1_feature", "n_missing")]
}

# The check of new cases (a matrix, or a compressed sparse column matrix of
# the Matrix package) that scoring reads: every value 0 or 1 (or NA, with
# missing "integrate"), and a sparse matrix well formed, with the errors of
# the training data.  Returns the number of missing values.
hq_check_binary <- function(x, arg, threads, missing = "fail") {
  hq_read01(hq_binary_data(x, arg), NULL, threads, arg, missing)$n_missing
}

# The training data of hq_fit and hq_select as users bring it, read once
# the same way for both: a data frame's factor columns coded 0/1 by
# hq_frame01 (the labels taken as ones in `ones`, NULL without factors),
# then hq_training.  Returns list(x: the data as read, ones, train).
hq_intake <- function(x, y, threads = hq_default_threads(), missing = "integrate") {
  ones <- NULL
  if (is.data.frame(x)) {
    x <- hq_frame01(x, "x")
    ones <- attr(x, "ones")
    attr(x, "ones") <- NULL
  }
  list(x = x, ones = ones, train = hq_training(x, y, threads, missing))
}

# Training data: the classes and, per feature, the counts of ones among the
# class-0 and the class-1 cases, the observed class sizes (NULL when no
# value is missing) and the number of missing values.
hq_training <- function(x, y, threads = hq_default_threads(), missing = "integrate") {
  hq_check_cases_form(x, "x")
  missing <- hq_check_missing(missing)
  hq_check_shape(x, "x")
  classes <- hq_classes(y, nrow(x))
  data <- hq_binary_data(x, "x")
  counts <- hq_read01(data, classes$cls, threads, "x", missing)
  c(classes, counts, list(n_feature = as.integer(data$dim[2L]), names = data$names))
}
