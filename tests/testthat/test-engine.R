# The fitted-model entries hq_train, hq_score_dense and hq_score_sparse,
# through R's own .Call: training held identical() to the
# literal transcription of the prediction (helper-literal.R), scoring near
# it, with bits of its own that are equal for dense and sparse
# newdata and any number of threads; an R error on a state or newdata that
# does not fit, and for sparse newdata whose slots do not describe a 0/1
# matrix the finding of the training data's read.

# A random problem: class sizes, counts from a Beta-binomial, test cases in
# rows (as newdata comes), a random alpha grid and settings.
engine_problem <- function(n_feature, n_test, n0, n1, n_alpha = 5L, n_half = 4L,
                           order = 1L, theta_range = c(0, 1), p_one = NULL) {
  theta <- runif(n_feature)
  p0 <- rbeta(n_feature, 3 * theta, 3 * (1 - theta))
  p1 <- rbeta(n_feature, 3 * theta, 3 * (1 - theta))
  if (!is.null(p_one)) p0 <- p1 <- rep(p_one, n_feature)
  x <- matrix(as.integer(runif(n_test * n_feature) < rep(p1, each = n_test)),
              n_test, n_feature)
  list(n0 = as.integer(n0), n1 = as.integer(n1),
       count0 = as.integer(rbinom(n_feature, n0, p0)),
       count1 = as.integer(rbinom(n_feature, n1, p1)),
       alpha = sort(exp(runif(n_alpha, log(0.2), log(200)))),
       log_prior = runif(n_alpha, -2, 1), theta_range = as.double(theta_range),
       n_half = as.integer(n_half), order = as.integer(order), x = x)
}

# The log-sum-exp of the engine, for the normaliser it reports: the maximum
# first, then the exponentials added in order.
log_sum_exp_r <- function(v) {
  m <- v[1]
  for (x in v[-1]) if (x > m) m <- x
  s <- 0
  for (x in v) s <- s + exp(x - m)
  log(s) + m
}

engine_train <- function(p, threads = 1L) {
  .Call("hq_train", p$n0, p$n1, p$count0, p$count1, p$alpha, p$log_prior,
        p$theta_range, p$n_half, p$order, as.integer(threads), NULL, NULL,
        PACKAGE = "halvorquinte")
}

# The literal transcription on the problem's counts and test cases (all of
# them, or none when only the posterior is wanted).
engine_literal <- function(p, x = p$x) {
  literal_predict_int(p$n0, p$n1, p$count0, p$count1, x, p$alpha, p$log_prior,
                      p$theta_range, p$n_half, p$order)
}

score_dense <- function(state, x, threads = 1L, missing = FALSE) {
  .Call("hq_score_dense", state, x, missing, as.integer(threads), PACKAGE = "halvorquinte")
}

score_sparse <- function(state, m, threads = 1L, pattern = FALSE, missing = FALSE,
                         used = NULL) {
  .Call("hq_score_sparse", state, nrow(m), m@p, m@i, if (pattern) NULL else m@x,
        used, missing, as.integer(threads), PACKAGE = "halvorquinte")
}

# A general (not triangular or symmetric) column-compressed matrix.
as_dgc <- function(x) {
  Matrix::sparseMatrix(i = row(x)[x != 0], j = col(x)[x != 0], x = as.double(x[x != 0]),
                       dims = dim(x))
}

test_that("training gives the literal posterior bit for bit, scoring its probabilities", {
  skip_if_not_installed("Matrix")
  set.seed(101)
  settings <- list(
    list(n_feature = 25, n_test = 7, n0 = 6, n1 = 9, order = 1L, theta_range = c(0, 1)),
    list(n_feature = 40, n_test = 40, n0 = 12, n1 = 12, order = 0L,
         theta_range = c(0.05, 0.9)),
    list(n_feature = 3, n_test = 1, n0 = 1, n1 = 0, order = 2L, theta_range = c(0, 0.5)),
    list(n_feature = 0, n_test = 3, n0 = 3, n1 = 1, order = 1L, theta_range = c(0, 1)),
    list(n_feature = 60, n_test = 0, n0 = 20, n1 = 5, order = 3L, theta_range = c(0.2, 1))
  )
  for (s in settings) {
    p <- do.call(engine_problem, s)
    label <- paste(names(s), unlist(s), collapse = " ")
    want <- engine_literal(p)
    state <- engine_train(p)
    expect_identical(state$log_post, want$log_post, label = label)
    # The normaliser: with no feature, that of the prior; the posterior sums to 1.
    if (s$n_feature == 0) {
      expect_identical(state$log_norm, log_sum_exp_r(p$log_prior))
      expect_identical(state$log_step, 0)
    }
    expect_equal(log_sum_exp_r(state$log_post), 0, tolerance = 1e-12)
    # Order 0 lays the grid evenly in theta itself.
    if (s$order == 0L) {
      step <- diff(p$theta_range) / (2 * p$n_half)
      expect_equal(state$log_step, s$n_feature * log(step / 3), tolerance = 1e-12)
    }
    expect_identical(length(state$pair_of), length(p$count0))
    n_pair <- nrow(unique(cbind(p$count0, p$count1)))
    expect_identical(length(state$test_sums), 4L * length(p$alpha) * n_pair)
    expect_identical(length(state$pair_sums), length(p$alpha) * n_pair)

    dense <- score_dense(state, p$x)
    expect_near_literal(dense$prob1, want$prob, state, label = label)
    # The state's terms of scoring by the ones.
    n_alpha <- length(p$alpha)
    sums <- array(state$test_sums, c(n_alpha, 2L, 2L, n_pair))
    expect_identical(state$one_diff, as.vector(sums[, , 2L, ] - sums[, , 1L, ]))
    zeros <- matrix(sums[, , 1L, state$pair_of + 1L], nrow = 2L * n_alpha)
    base <- rep(state$joint_start, 2L) + rowSums(zeros)
    expect_equal(state$base, base, tolerance = 1e-14, label = label)
    expect_identical(dense$prob1, 1 / (exp(-dense$link) + 1), label = label)
    expect_identical(dense$prob0, 1 / (exp(dense$link) + 1), label = label)
    # The same cases as logicals, doubles and sparse columns.
    storage.mode(p$x) <- "logical"
    expect_identical(score_dense(state, p$x), dense, label = label)
    storage.mode(p$x) <- "double"
    expect_identical(score_dense(state, p$x), dense, label = label)
    m <- as_dgc(p$x)
    expect_identical(score_sparse(state, m), dense, label = label)
    expect_identical(score_sparse(state, m, pattern = TRUE), dense, label = label)
  }
})

test_that("a value other than 1 is a zero in a dense matrix, refused in a sparse one", {
  skip_if_not_installed("Matrix")
  set.seed(7)
  p <- engine_problem(12, 9, 8, 8)
  state <- engine_train(p)
  want <- score_dense(state, p$x)
  odd <- p$x * 1.0
  odd[odd == 0][1:10] <- c(2, -1, 0.5, 7, 3, 1e9, -0.25, 4, 9, 11)
  expect_identical(score_dense(state, odd), want)
  # The sparse entry reads its values with the check of the training data
  # first: the first stored value that is neither 0 nor 1 is its finding.
  m <- as_dgc(odd)
  first <- which(m@x != 1)[1]
  expect_identical(score_sparse(state, m),
                   list(fault = "value", column = as.double(findInterval(first - 1, m@p)),
                        entry = as.double(first)))
  odd_int <- p$x
  odd_int[odd_int == 0][1:3] <- c(2L, -7L, NA)
  expect_identical(score_dense(state, odd_int), want)
})

test_that("one, two and eight threads give identical results", {
  skip_if_not_installed("Matrix")
  set.seed(33)
  # Enough pooled counts and grid points for the training to be split into
  # several units of work, and several blocks of test cases.
  p <- engine_problem(300, 150, 30, 30, n_alpha = 8L, n_half = 60L, order = 1L)
  one <- engine_train(p, threads = 1L)
  two <- engine_train(p, threads = 2L)
  expect_identical(two, one)
  expect_identical(one$log_post, engine_literal(p, p$x[0L, , drop = FALSE])$log_post)
  dense <- score_dense(one, p$x, threads = 1L)
  expect_identical(score_dense(one, p$x, threads = 2L), dense)
  expect_identical(score_sparse(one, as_dgc(p$x), threads = 2L), dense)
  # Few cases on eight threads split each case's running sums into groups
  # of alpha points; 1024 threads are capped at the processors there are.
  for (threads in c(8L, 1024L)) {
    expect_identical(engine_train(p, threads = threads), one)
    few <- p$x[1:20, ]
    expect_identical(score_dense(one, few, threads = threads),
                     score_dense(one, few, threads = 1L))
    expect_identical(score_sparse(one, as_dgc(few), threads = threads),
                     score_dense(one, few, threads = 1L))
  }
})

test_that("predict runs this machine's threads, capped, whatever the fit holds", {
  set.seed(4)
  x <- matrix(rbinom(60 * 40, 1, 0.3), 60)
  y <- rep(0:1, 30)
  fit <- suppressWarnings(hq_fit(x, y, threads = 1))
  want <- predict(fit, x, threads = 1)
  expect_identical(predict(fit, x, threads = 1024), want)
  # A fit made on a machine with many cores keeps its count as a record.
  fit$threads <- 1024L
  expect_identical(predict(fit, x), want)
  expect_identical(predict(suppressWarnings(hq_fit(x, y, threads = 1024)), x), want)
})

test_that("states of formats 1 and 2 score as the fresh state of format 3", {
  skip_if_not_installed("Matrix")
  set.seed(12)
  p <- engine_problem(80, 30, 15, 11, n_alpha = 6L)
  state <- engine_train(p)
  expect_identical(state$engine, 3L)
  x_na <- p$x * 1
  x_na[sample(length(x_na), 200)] <- NA
  m_na <- as_dgc(p$x)
  m_na@x[sample(length(m_na@x), 50)] <- NA
  for (format in 1:2) {
    old <- state[setdiff(names(state), c("na_diff", "const_sum",
                                         if (format == 1L) c("base", "one_diff")))]
    old$engine <- format
    want <- score_dense(state, p$x)
    expect_identical(score_dense(old, p$x), want)
    expect_identical(score_sparse(old, as_dgc(p$x), threads = 2L), want)
    expect_identical(score_dense(old, x_na, missing = TRUE),
                     score_dense(state, x_na, missing = TRUE))
    expect_identical(score_sparse(old, m_na, missing = TRUE),
                     score_sparse(state, m_na, missing = TRUE))
  }
})

test_that("a state or newdata that does not fit is an R error", {
  skip_if_not_installed("Matrix")
  set.seed(5)
  p <- engine_problem(6, 4, 5, 5)
  state <- engine_train(p)
  n_pair <- length(state$test_sums) / (4L * length(p$alpha))
  broken <- list(
    list(function(s) { s$engine <- 4L; s }, "engine"),
    list(function(s) { s$base <- s$base[-1]; s }, "base"),
    list(function(s) { s$one_diff <- NULL; s }, "one_diff"),
    list(function(s) { s$engine <- NULL; s }, "engine"),
    list(function(s) { s$joint_start <- as.integer(s$joint_start); s }, "joint_start"),
    list(function(s) { s$joint_start <- double(0); s }, "joint_start"),
    list(function(s) { s$test_sums <- s$test_sums[-1]; s }, "test_sums"),
    list(function(s) { s$pair_of[2] <- as.integer(n_pair); s }, "pair_of"),
    list(function(s) { s$pair_of[1] <- -1L; s }, "pair_of"),
    list(function(s) { s$pair_of[3] <- NA_integer_; s }, "pair_of"),
    list(function(s) { s$pair_of <- as.double(s$pair_of); s }, "pair_of"),
    list(function(s) { s$n0 <- NULL; s }, "n0"),
    list(function(s) { s$n1 <- c(1L, 2L); s }, "n1"),
    list(function(s) unlist(s), "state"),
    list(function(s) unname(s), "engine")
  )
  for (b in broken) {
    expect_error(score_dense(b[[1]](state), p$x), b[[2]], label = b[[2]])
    expect_error(score_sparse(b[[1]](state), as_dgc(p$x)), b[[2]], label = b[[2]])
  }
  # The terms of missing values are read (or, for format 2, derived) only
  # for cases that may hold them.
  short <- state
  short$na_diff <- short$na_diff[-1]
  expect_identical(score_dense(short, p$x), score_dense(state, p$x))
  expect_error(score_dense(short, p$x, missing = TRUE), "na_diff")
  old <- state
  old$engine <- 2L
  old$pair_sums <- old$pair_sums[-1]
  m_na <- as_dgc(p$x)
  m_na@x[1] <- NA
  expect_error(score_sparse(old, m_na, missing = TRUE), "pair_sums")
  expect_error(score_dense(state, p$x, missing = NA), "'missing'")
  # One feature more in the state than newdata has.
  wide <- state
  wide$pair_of <- c(wide$pair_of, 0L)
  expect_error(score_dense(wide, p$x), "column per feature")

  bad_x <- list(p$x[, -1], as.character(p$x), as.vector(p$x), list(1))
  for (x in bad_x) expect_error(score_dense(state, x), "'x'")
  expect_error(score_dense(state, p$x, threads = 0L), "threads")

  m <- as_dgc(p$x)
  sparse <- function(n_test = nrow(m), col_ptr = m@p, row_idx = m@i, values = m@x,
                     used = NULL, missing = FALSE)
    .Call("hq_score_sparse", state, n_test, col_ptr, row_idx, values, used, missing, 1L,
          PACKAGE = "halvorquinte")
  expect_error(sparse(col_ptr = m@p[-1]), "col_ptr")
  expect_error(sparse(col_ptr = integer(0)), "col_ptr")
  expect_error(sparse(col_ptr = as.double(m@p)), "col_ptr")
  expect_error(sparse(row_idx = as.double(m@i)), "row_idx")
  expect_error(sparse(values = m@x[-1]), "values")
  expect_error(sparse(values = as.integer(m@x)), "values")
  expect_error(sparse(n_test = -1L), "n_test")
  expect_error(sparse(used = seq_len(ncol(m) - 1L)), "'used' must have one column per")
  expect_error(sparse(used = replace(seq_len(ncol(m)), 2, ncol(m) + 1L)), "'used'\\[2\\]")
  expect_error(sparse(used = replace(seq_len(ncol(m)), 1, 0L)), "'used'\\[1\\]")
  expect_error(sparse(used = as.double(seq_len(ncol(m)))), "'used'")

  # Slots that do not describe a 0/1 matrix come back as the finding of the
  # training data's read over the same slots, before any column is scored.
  col <- which(diff(m@p) >= 2)[1]
  swapped <- m@i
  swapped[m@p[col] + 1:2] <- rev(swapped[m@p[col] + 1:2])
  faults <- list(
    list(list(col_ptr = m@p + 1L), "col_ptr_start"),
    list(list(col_ptr = replace(m@p, 2, m@p[3] + 1L)), "col_ptr_decrease"),
    list(list(col_ptr = replace(m@p, length(m@p), m@p[length(m@p)] - 1L)), "col_ptr_end"),
    list(list(row_idx = replace(m@i, 1, nrow(m))), "row_range"),
    list(list(row_idx = replace(m@i, 1, -1L)), "row_range"),
    list(list(n_test = 1L), "row_range"),
    list(list(row_idx = swapped), "row_order"),
    list(list(values = replace(m@x, 3, 2)), "value"),
    list(list(values = replace(m@x, 3, NA)), "value"),
    list(list(values = replace(m@x, 3, NaN)), "value")
  )
  for (f in faults) {
    a <- modifyList(list(n_test = nrow(m), col_ptr = m@p, row_idx = m@i, values = m@x),
                    f[[1]])
    read <- .Call("hq_count_sparse", c(a$n_test, ncol(m)), a$col_ptr, a$row_idx, a$values,
                  NULL, FALSE, 1L, PACKAGE = "halvorquinte")
    label <- paste(names(f[[1]]), f[[2]])
    expect_identical(read$fault, f[[2]], label = label)
    # The whole matrix is read whichever columns are scored.
    for (used in list(NULL, rev(seq_len(ncol(m))))) {
      expect_identical(do.call(sparse, c(a, list(used = used))),
                       read[c("fault", "column", "entry")], label = label)
    }
  }
  # The used columns, gathered, score as the same columns of a dense matrix:
  # in order, reversed, repeated empty ones, a random pick.
  nf <- ncol(p$x)
  wide <- cbind(1L - p$x, matrix(0L, nrow(p$x), 2), p$x)
  picks <- list(nf + 2L + seq_len(nf), rev(seq_len(nf)), rep(nf + 1L, nf),
                sample(ncol(wide), nf))
  for (used in picks) {
    expect_identical(score_sparse(state, as_dgc(wide), used = as.integer(used)),
                     score_dense(state, wide[, used, drop = FALSE]),
                     label = paste(used, collapse = " "))
  }
  # An NA is a missing value where missing values are allowed.
  na <- replace(m@x, 3, NA)
  expect_identical(names(sparse(values = na, missing = TRUE)), c("prob1", "prob0", "link"))
})

test_that("training arguments are checked before any work", {
  set.seed(9)
  p <- engine_problem(5, 1, 4, 4)
  call_with <- function(...) {
    q <- modifyList(p, list(...))
    .Call("hq_train", q$n0, q$n1, q$count0, q$count1, q$alpha, q$log_prior,
          q$theta_range, q$n_half, q$order, 1L, q$n0_feature, q$n1_feature,
          PACKAGE = "halvorquinte")
  }
  rows <- list(
    list(list(count0 = as.double(p$count0)), "count0"),
    list(list(count1 = p$count1[-1]), "count1"),
    list(list(count0 = replace(p$count0, 2, 5L)), "count0"),
    list(list(count1 = replace(p$count1, 1, -1L)), "count1"),
    list(list(n0 = NA_integer_), "n0"),
    list(list(n0 = 0L, n1 = 0L, count0 = 0L * p$count0, count1 = 0L * p$count1), "n0"),
    list(list(alpha = replace(p$alpha, 1, -1)), "alpha"),
    list(list(alpha = replace(p$alpha, 2, Inf)), "alpha"),
    list(list(alpha = numeric(0), log_prior = numeric(0)), "alpha"),
    list(list(log_prior = p$log_prior[-1]), "log_prior"),
    list(list(theta_range = c(0.5, 0.2)), "theta_range"),
    list(list(theta_range = c(-0.1, 1)), "theta_range"),
    list(list(n_half = 0L), "n_half"),
    list(list(n_half = 1.5), "n_half"),
    list(list(order = -1L), "order"),
    list(list(n0_feature = rep(4L, 5)), "both be NULL or both be given"),
    list(list(n0_feature = rep(4L, 4), n1_feature = rep(4L, 5)), "n0_feature"),
    list(list(n0_feature = rep(5L, 5), n1_feature = rep(4L, 5)), "n0_feature'\\[1\\]"),
    list(list(n0_feature = rep(4L, 5), n1_feature = replace(rep(4L, 5), 3, -1L)),
         "n1_feature'\\[3\\]"),
    list(list(n0_feature = rep(4, 5), n1_feature = rep(4L, 5)), "n0_feature"),
    list(list(n0_feature = replace(rep(4L, 5), which.max(p$count0), max(p$count0) - 1L),
              n1_feature = rep(4L, 5)), "n0_feature")
  )
  for (r in rows) expect_error(do.call(call_with, r[[1]]), r[[2]], label = r[[2]])
  expect_error(.Call("hq_train", p$n0, p$n1, p$count0, p$count1, p$alpha, p$log_prior,
                     p$theta_range, p$n_half, p$order, 0L, NULL, NULL,
                     PACKAGE = "halvorquinte"),
               "threads")
})

# A child R process that fits (with and without a selection, whose two
# corrections run on the threads too) and scores on two threads, then does
# the same again in four forked children (two at a time) on two threads
# each; it writes its process id first and "same" or "different" at the end. The test waits at most 60 s
# and then ends the child: a fork that waited for the parent's OpenMP
# threads would hang there for ever.
fork_script <- '
args <- commandArgs(trailingOnly = TRUE)
writeLines(as.character(Sys.getpid()), args[1])
library(halvorquinte)
set.seed(1)
x <- matrix(rbinom(300 * 400, 1, 0.2), 300)
y <- rep(0:1, 150)
fits <- function() {
  list(hq_fit(x, y, threads = 2),
       hq_fit(x, y, threshold = 0.12, correction = "conditional", threads = 2),
       hq_fit(x, y, threshold = 0.12, correction = "marginal", threads = 2))
}
fit <- fits()
p <- lapply(fit, predict, newdata = x, threads = 2)
kids <- parallel::mclapply(1:4, function(i) {
  list(lapply(fit, predict, newdata = x, threads = 2),
       lapply(fits(), predict, newdata = x, threads = 2))
}, mc.cores = 2)
same <- vapply(kids, function(k) identical(k[[1]], p) && identical(k[[2]], p),
               logical(1))
writeLines(if (length(same) == 4L && all(same)) "same" else "different", args[2])
'

test_that("forked children run single-threaded with the parent's bits", {
  skip_on_os("windows")
  dir <- tempfile("fork")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  script <- file.path(dir, "fork.R")
  pid_file <- file.path(dir, "pid")
  out_file <- file.path(dir, "out")
  writeLines(fork_script, script)
  rscript <- file.path(R.home("bin"), "Rscript")
  env <- paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))
  system2(rscript, c("--vanilla", shQuote(script), shQuote(pid_file), shQuote(out_file)),
          env = env, wait = FALSE, stdout = FALSE, stderr = FALSE)
  deadline <- Sys.time() + 60
  while (!file.exists(out_file) && Sys.time() < deadline) Sys.sleep(0.2)
  finished <- file.exists(out_file)
  if (!finished && file.exists(pid_file)) {
    # The child and the children it forked.
    pid <- as.integer(readLines(pid_file))
    kids <- suppressWarnings(system2("ps", c("-o", "pid=", "--ppid", pid), stdout = TRUE))
    for (p in c(as.integer(kids), pid)) tools::pskill(p, tools::SIGKILL)
  }
  expect_true(finished, label = "the forked children returned within 60 s")
  if (finished) {
    Sys.sleep(0.2)
    expect_identical(readLines(out_file), "same")
  }
})
