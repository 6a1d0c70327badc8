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

# The selection correction counts each tail of the correlation as the upper
# one; that holds only when theta runs over a range symmetric about 1/2.  The
# tolerance admits ranges such as (0.05, 0.95), whose ends do not add up to
# exactly 1 in binary.
hq_check_symmetric <- function(theta_range) {
  if (abs(theta_range[1L] + theta_range[2L] - 1) > 1e-12) {
    hq_stop(paste0("theta_range must be symmetric about 1/2 for the selection ",
                   "correction (lower end = 1 - upper end); it is (%s, %s)"),
            format(theta_range[1L]), format(theta_range[2L]))
  }
  invisible(theta_range)
}

# n_half: at least 1, and 2 n_half + 1 grid points must fit in an int.
hq_check_n_half <- function(n_half) {
  hq_whole(n_half, "n_half", 1, (hq_int_max - 1) %/% 2)
}

# order: the transform's exponent 2 order + 1 is an int as well.
hq_check_order <- function(order) {
  if (is.numeric(order) && length(order) == 1L && !is.na(order) &&
      is.finite(order) && order < 0) {
    hq_stop("order must be a non-negative whole number; it is %s", format(order))
  }
  hq_whole(order, "order", 0, (hq_int_max - 1) %/% 2)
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

# Test data as an integer 0/1 matrix with the columns of x.  newx may be NULL
# (no test cases), a matrix or data frame with the columns of x, or a vector
# holding a single case.  Columns are matched by name when both have names.
hq_test_cases <- function(newx, n_feature, names_x) {
  if (is.null(newx)) {
    return(list(x = matrix(0L, 0L, n_feature), n_test = 0L, names = NULL))
  }
  if (is.atomic(newx) && is.null(dim(newx))) {
    newx <- matrix(newx, nrow = 1L, dimnames = list(NULL, names(newx)))
  }
  newx <- hq_dense01(newx, "newx")
  if (ncol(newx) != n_feature) {
    hq_stop("newx has %d columns but x has %d; they must have the same features",
            ncol(newx), n_feature)
  }
  names_new <- colnames(newx)
  if (!is.null(names_x) && !is.null(names_new) && !identical(names_x, names_new)) {
    if (anyDuplicated(names_x) || !setequal(names_x, names_new) ||
        anyDuplicated(names_new)) {
      missing <- setdiff(names_x, names_new)
      hq_stop("newx columns do not match those of x%s",
              if (length(missing) > 0L) {
                sprintf(" ('%s' of x is not in newx)", missing[1L])
              } else "")
    }
    newx <- newx[, names_x, drop = FALSE]
  }
  list(x = newx, n_test = nrow(newx), names = rownames(newx))
}

# The prediction entry takes its largest workspaces, n_alpha x n_feature x
# (2 n_half + 1) doubles each, from R's allocator with 64-bit element counts.
# A block is limited to 2^52 bytes, 2^49 doubles; larger requests cannot be
# represented at all. Within that limit a request the machine cannot meet
# fails in R's allocator with R's own error.
hq_workspace_max <- 2^49

hq_check_workspace <- function(n_alpha, n_feature, n_half) {
  elements <- as.double(n_alpha) * n_feature * (2 * as.double(n_half) + 1)
  if (elements > hq_workspace_max) {
    hq_stop(paste0("sizes too large: the workspace of n_alpha x n_feature x ",
                   "(2 n_half + 1) = %d x %d x %d = %.0f values exceeds %.0f; ",
                   "use fewer alpha points, features or a smaller n_half"),
            n_alpha, n_feature, 2L * n_half + 1L, elements, hq_workspace_max)
  }
  invisible(elements)
}
