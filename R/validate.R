# Checking and conversion of the user's arguments.
#
# Every check raises an R error that names the argument, so that nothing the
# compiled routines cannot take reaches them: they validate nothing and report
# nothing.  Conversions to the 32-bit integers of .C are made explicitly, and
# only after the value has been found to be a whole number in range.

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

hq_check_theta_range <- function(theta_range) {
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

# The class vector as 0/1 integers with the names of the two classes.
# Class 1 is the second level of a factor, TRUE of a logical, 1 of a number.
hq_classes <- function(y, n_case) {
  if (is.null(y) || !is.atomic(y) || !is.null(dim(y))) {
    hq_stop("y must be a vector (factor, logical or 0/1)")
  }
  if (length(y) != n_case) {
    hq_stop("y has length %d but x has %d rows", length(y), n_case)
  }
  if (anyNA(y)) hq_stop("y has NA at case %d", which(is.na(y))[1L])
  if (is.factor(y)) {
    labels <- levels(y)
    if (length(labels) != 2L) {
      hq_stop("y must have two classes; it is a factor with %d levels%s",
              length(labels),
              if (length(labels) > 0L) {
                sprintf(" (%s)", paste(labels[seq_len(min(5L, length(labels)))],
                                       collapse = ", "))
              } else "")
    }
    cls <- as.integer(y) - 1L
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
    hq_stop("y must be a factor, a logical or a 0/1 vector; it is of type %s",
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

hq_is_matrix_pkg <- function(x) isS4(x) && methods::is(x, "Matrix")

# A dense matrix of logical, integer or numeric 0/1 values, from a matrix, a
# data frame of such columns, or a dense matrix of the Matrix package.
hq_dense01 <- function(x, arg) {
  if (is.data.frame(x)) {
    kinds <- vapply(x, function(col) {
      if (is.factor(col)) "factor" else if (is.logical(col) || is.numeric(col)) {
        "ok"
      } else class(col)[1L]
    }, character(1L))
    bad <- which(kinds != "ok")
    if (length(bad) > 0L) {
      hq_stop("%s: %s is of class %s; columns must be logical, integer or numeric 0/1",
              arg, hq_column_label(bad[1L], names(x)), kinds[bad[1L]])
    }
    names_x <- names(x)
    x <- if (ncol(x) > 0L) as.matrix(x) else matrix(0L, nrow(x), 0L)
    colnames(x) <- names_x
  } else if (hq_is_matrix_pkg(x)) {
    x <- as.matrix(x)
  }
  if (!is.matrix(x)) {
    hq_stop("%s must be a matrix or a data frame (cases in rows)", arg)
  }
  if (!(is.logical(x) || is.numeric(x))) {
    hq_stop("%s must hold logical, integer or numeric 0/1 values; it is of type %s",
            arg, typeof(x))
  }
  if (anyNA(x)) {
    where <- which(is.na(x), arr.ind = TRUE)[1L, ]
    hq_stop("%s has NA in %s (row %d)", arg,
            hq_column_label(where[[2L]], colnames(x)), where[[1L]])
  }
  if (!is.logical(x)) {
    where <- which(x != 0 & x != 1, arr.ind = TRUE)
    if (nrow(where) > 0L) {
      hq_stop("%s must hold only 0 and 1; %s holds %s (row %d)", arg,
              hq_column_label(where[1L, 2L], colnames(x)),
              format(x[where[1L, 1L], where[1L, 2L]]), where[1L, 1L])
    }
  }
  if (!is.integer(x)) storage.mode(x) <- "integer"
  x
}

# Per-feature counts of ones in the two classes from a sparse matrix of the
# Matrix package, in one pass over its stored entries: the matrix is never
# made dense.
hq_sparse_counts <- function(x, cls, arg) {
  if (!requireNamespace("Matrix", quietly = TRUE)) {
    hq_stop("%s is a sparse matrix but the Matrix package is not available", arg)
  }
  xs <- methods::as(methods::as(x, "CsparseMatrix"), "generalMatrix")
  n_feature <- ncol(xs)
  names_x <- colnames(xs)
  col_of <- rep.int(seq_len(n_feature), diff(xs@p))
  if (methods::.hasSlot(xs, "x")) {
    values <- xs@x
    na <- which(is.na(values))
    if (length(na) > 0L) {
      hq_stop("%s has NA in %s (row %d)", arg,
              hq_column_label(col_of[na[1L]], names_x), xs@i[na[1L]] + 1L)
    }
    if (!is.logical(values)) {
      bad <- which(values != 0 & values != 1)
      if (length(bad) > 0L) {
        hq_stop("%s must hold only 0 and 1; %s holds %s (row %d)", arg,
                hq_column_label(col_of[bad[1L]], names_x),
                format(values[bad[1L]]), xs@i[bad[1L]] + 1L)
      }
    }
    one <- values == 1
  } else {
    one <- rep.int(TRUE, length(xs@i))
  }
  in1 <- cls[xs@i + 1L] == 1L
  total <- tabulate(col_of[one], nbins = n_feature)
  count1 <- tabulate(col_of[one & in1], nbins = n_feature)
  list(count0 = as.integer(total - count1), count1 = as.integer(count1),
       n_feature = n_feature, names = names_x)
}

# Training data: the classes and, per feature, the counts of ones among the
# class-0 and the class-1 cases.
hq_training <- function(x, y) {
  if (is.null(x)) hq_stop("x must be a matrix or a data frame (cases in rows)")
  sparse <- hq_is_matrix_pkg(x) && methods::is(x, "sparseMatrix")
  n_case <- if (is.data.frame(x) || is.matrix(x) || hq_is_matrix_pkg(x)) {
    nrow(x)
  } else {
    hq_stop("x must be a matrix or a data frame (cases in rows)")
  }
  classes <- hq_classes(y, n_case)
  if (sparse) {
    counts <- hq_sparse_counts(x, classes$cls, "x")
  } else {
    x <- hq_dense01(x, "x")
    total <- colSums(x)
    count1 <- colSums(x[classes$cls == 1L, , drop = FALSE])
    counts <- list(count0 = as.integer(total - count1),
                   count1 = as.integer(count1), n_feature = ncol(x),
                   names = colnames(x))
  }
  c(classes, counts)
}
