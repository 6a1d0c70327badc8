# Property test of the seven .C entries through R's own .C: arbitrary
# argument values, inside and far outside what the R code promises (negative
# and huge counts and sizes, NA and NaN, infinities, thresholds of any sign,
# theta ranges reversed or empty, huge orders), every vector as long as its
# sizes say. Sizes that set a length stay small, and so does the work a call
# is asked for; every other value is arbitrary.
#
# Each call must return without a crash, an R error or a warning of its own
# (R's lgamma may warn of lost precision at the negative arguments that
# absurd counts give it), within a time bound, leave its inputs as they
# were, and write nothing where the library returns without writing. .C
# copies every vector between guard bytes and reports an over-run itself;
# the guard zones of the C++ property test go further.
#
# The calls run in a forked R, which the test watches: a call that crashes
# or hangs ends the fork, and the test names its arguments.
#
# Settings, from the environment:
#   HQ_PROPERTY_ITER=N        cases per entry (default 1500)
#   HQ_PROPERTY_LONG=1        25 times as many
#   HQ_PROPERTY_SEED=S        another seed
#   HQ_PROPERTY_TIME_BOUND=T  seconds a call may take (default 10)
#   HQ_PROPERTY_FORK=0        run the calls in this R (as under valgrind)

property_setting <- function(name, default) {
  value <- Sys.getenv(name)
  if (nzchar(value)) as.numeric(value) else default
}
n_cases <- local({
  n <- property_setting("HQ_PROPERTY_ITER", 0)
  if (n > 0) n else if (property_setting("HQ_PROPERTY_LONG", 0) > 0) 25 * 1500 else 1500
})
time_bound <- property_setting("HQ_PROPERTY_TIME_BOUND", 10)
base_seed <- property_setting("HQ_PROPERTY_SEED", 20261231)
use_fork <- .Platform$OS.type == "unix" && property_setting("HQ_PROPERTY_FORK", 1) != 0

int_max <- .Machine$integer.max
int_min <- NA_integer_   # INT_MIN is R's NA for integers
max_half <- (int_max - 1) %/% 2
sentinel <- -7.25e77

# ---- Draws ----

chance <- function(p) runif(1) < p
pick <- function(values) values[[sample.int(length(values), 1)]]
between <- function(lo, hi) as.integer(lo + floor(runif(1) * (hi - lo + 1)))

edge_ints <- list(0L, 1L, -1L, 2L, int_max, int_min, int_max - 1L, -int_max,
                  2^30, 2^30 - 1, -2^30, -2^30 - 1, 46341L, 65536L)
edge_doubles <- c(0, -0, 1, -1, 0.5, 2, NaN, NA, Inf, -Inf, .Machine$double.xmax,
                  -.Machine$double.xmax, .Machine$double.xmin, 4.9e-324, 1 - 2^-53,
                  1 + 2^-52, -1.7976931348623157e308, 1e-300, 1e300)

any_int <- function() {
  switch(sample.int(4, 1),
         between(-3, 12),
         as.integer(pick(edge_ints)),
         if (chance(0.02)) int_min else as.integer(sample.int(int_max, 1) * pick(c(-1, 1))),
         between(-100, 1000))
}
count_in <- function(n) {
  if (!is.na(n) && n >= 0 && chance(0.8)) between(0, n) else any_int()
}
any_double <- function() {
  switch(sample.int(5, 1),
         pick(edge_doubles),
         runif(1),
         runif(1, -2, 2),
         pick(c(-1, 1)) * exp(runif(1, -700, 700)),
         as.double(between(-5, 50)))
}
alpha_value <- function() if (chance(0.7)) exp(runif(1, log(1e-3), log(1e3))) else any_double()
theta_value <- function() {
  if (chance(0.6)) runif(1) else if (chance(0.5)) pick(edge_doubles) else any_double()
}
theta_range <- function() {
  if (chance(0.3)) return(c(0, 1))
  lo <- theta_value()
  c(lo, if (chance(0.1)) lo else theta_value())
}
threshold_value <- function() {
  if (chance(0.6)) runif(1, 0.01, 1.05)
  else if (chance(0.7)) pick(c(0, -0, -0.2, -1, 1, 1.5, NaN, NA, Inf, -Inf))
  else any_double()
}
# A size that sets a length: small, or below 1 in any way.
small_size <- function(hi) {
  if (chance(0.85)) between(-2, hi) else as.integer(pick(list(0L, -1L, int_min, -2^30 - 1, -int_max)))
}
# As C sees an int, as a double: NA is INT_MIN.
c_int <- function(x) ifelse(is.na(x), -2^31, as.double(x))
positive <- function(x) max(c_int(x), 0)

# ---- Running the calls ----

# Calls the entry with NAOK and returns .C's list, with what it printed as
# attribute "printed", or a string saying what went wrong: an R error, a
# warning of the library's own, or a call slower than the time bound.
call_entry <- function(entry, args, progress, label) {
  writeLines(label, progress)
  problem <- NULL
  result <- NULL
  started <- proc.time()[["elapsed"]]
  printed <- capture.output(withCallingHandlers(
    tryCatch(result <- do.call(.C, c(list(entry), args, NAOK = TRUE,
                                     PACKAGE = "halvorquinte")),
             error = function(e) problem <<- paste("R error:", conditionMessage(e))),
    warning = function(w) {
      if (!grepl("full precision may not have been achieved in 'lgamma'",
                 conditionMessage(w), fixed = TRUE))
        problem <<- paste("warning:", conditionMessage(w))
      invokeRestart("muffleWarning")
    }))
  took <- proc.time()[["elapsed"]] - started
  if (is.null(problem) && took >= time_bound) problem <- sprintf("took %.1f s", took)
  if (!is.null(problem)) return(paste(problem, "in", label))
  structure(result, printed = printed)
}

describe_args <- function(entry, args) {
  show <- vapply(names(args), function(n) {
    paste0(n, " = ", paste(format(args[[n]], digits = 17), collapse = ", "))
  }, "")
  paste0(entry, "(", paste(show, collapse = "; "), ")")
}

# Runs n cases, each made by make_args() and judged by judge(args, result),
# which returns NULL or what is wrong. Returns every problem found.
run_cases <- function(entry, seed, make_args, judge, progress) {
  set.seed(seed)
  problems <- character(0)
  for (k in seq_len(n_cases)) {
    args <- make_args()
    label <- describe_args(entry, args)
    result <- call_entry(entry, args, progress, label)
    if (is.character(result)) {
      problems <- c(problems, result)
    } else {
      inputs <- names(args)[!names(args) %in% attr(args, "outputs")]
      for (n in inputs)
        if (!identical(result[[n]], args[[n]]))
          problems <- c(problems, paste("input", n, "changed in", label))
      if (!startsWith(entry, "tfm_") && length(attr(result, "printed")) > 0)
        problems <- c(problems, paste("printed", attr(result, "printed")[1], "in", label))
      verdict <- judge(args, result)
      if (!is.null(verdict)) problems <- c(problems, paste(verdict, "in", label))
    }
    if (length(problems) >= 5) break
  }
  problems
}

# Runs the cases in a forked R and watches it: a fork that ends without
# an answer crashed, one whose current call has run for three time bounds
# hangs. Returns the problems found.
watched <- function(entry, seed, make_args, judge) {
  progress <- tempfile("property-")
  on.exit(unlink(progress))
  writeLines("(before the first call)", progress)
  limited <- function() {
    mem.maxVSize(4096)   # an absurd allocation fails at once
    run_cases(entry, seed, make_args, judge, progress)
  }
  if (!use_fork) {
    old <- mem.maxVSize()
    on.exit(mem.maxVSize(old), add = TRUE)
    return(limited())
  }
  job <- parallel::mcparallel(limited(), silent = FALSE)
  repeat {
    answer <- suppressWarnings(parallel::mccollect(job, wait = FALSE, timeout = 0.5))
    if (!is.null(answer)) break
    idle <- as.numeric(Sys.time()) - as.numeric(file.mtime(progress))
    if (idle > 3 * time_bound) {
      tools::pskill(job$pid, tools::SIGKILL)
      suppressWarnings(parallel::mccollect(job, wait = TRUE))
      return(paste("a call did not return in", round(idle), "s:", readLines(progress)))
    }
  }
  out <- answer[[1]]
  if (is.null(out)) return(paste("the forked R ended during", readLines(progress)))
  if (inherits(out, "try-error")) return(paste("the test itself failed:", out))
  out
}

expect_no_problems <- function(problems) {
  expect(length(problems) == 0,
         paste(c(sprintf("%d problem(s):", length(problems)), problems), collapse = "\n"))
}

outputs <- function(args, names) structure(args, outputs = names)

# ---- The power transform's printing entries ----

test_that("the printing entries print one line for any x, centre and order", {
  entries <- c("tfm_unif2", "tfm_unif_inv2", "tfm_unif_dir2")
  for (entry in entries) {
    make_args <- function() {
      list(x = if (chance(0.5)) theta_value() else any_double(),
           centre = if (chance(0.5)) theta_value() else any_double(),
           order = if (chance(0.5)) between(0, 8) else any_int())
    }
    judge <- function(args, result) {
      if (length(attr(result, "printed")) != 1) return("not one line printed")
      NULL
    }
    expect_no_problems(watched(entry, base_seed + match(entry, entries), make_args, judge))
  }
})

# ---- Selection boundaries ----

test_that("select_bd returns for any arguments, its walks within 0..n0", {
  make_args <- function() {
    threshold <- threshold_value()
    repeat {
      n1 <- if (chance(0.5)) between(-3, 60) else any_int()
      want <- small_size(40)
      first <- c_int(n1) - c_int(want) + 1
      first <- if (abs(first) <= int_max && chance(0.8)) as.integer(first) else any_int()
      n_bound <- c_int(n1) - c_int(first) + 1
      if (n_bound <= 41) break
    }
    short_walk <- !is.na(threshold) && threshold >= 0.05 && c_int(n1) >= 1 && c_int(n1) <= 1000
    n0 <- if (short_walk || n_bound < 1) {
      if (chance(0.5)) any_int() else between(-3, 3000)
    } else between(-3, 3000)
    outputs(list(n0 = n0, n1 = n1, cor_threshold = threshold, first_count1 = first,
                 bounds = rep(-555555555L, max(n_bound, 0))), "bounds")
  }
  judge <- function(args, result) {
    b <- result$bounds
    if (length(b) != length(args$bounds)) return("bounds changed length")
    if (length(b) == 0) return(NULL)
    if (anyNA(b)) return("a bound of INT_MIN")
    if (any(b < 0 | b > positive(args$n0))) return("a bound outside 0..n0")
    if (any(diff(b) < 0)) return("bounds that decrease")
    NULL
  }
  expect_no_problems(watched("select_bd", base_seed + 10, make_args, judge))
})

# ---- Probability of low correlation ----

test_that("prob_lowcor returns for any arguments and writes every alpha point or none", {
  make_args <- function() {
    n0 <- if (chance(0.6)) between(-2, 60) else any_int()
    n1 <- if (chance(0.6)) between(-2, 60) else any_int()
    n_bound <- small_size(30)
    first <- if (chance(0.6)) between(-2, positive(n1)) else any_int()
    last <- if (chance(0.5)) n0 else if (chance(0.5)) count_in(n0) else any_int()
    bounds <- vapply(seq_len(positive(n_bound)), function(i) {
      if (chance(0.7)) count_in(positive(last)) else any_int()
    }, 0L)
    if (chance(0.5)) bounds <- sort(bounds, na.last = FALSE)
    # The class-0 walk runs to the smallest of the largest bound, last_count0
    # and n0: when all are large, one is made small.
    top <- max(c(0, c_int(bounds)))
    if (min(c_int(last), c_int(n0)) > 1e5 && top > 1e5) {
      if (chance(0.5)) last <- between(-2, 50) else n0 <- between(-2, 50)
    }
    n_alpha <- small_size(4)
    # n_half small, below 1, or with a grid too large to count in an int; a
    # large grid that fits is real work, and only goes with no alpha point.
    n_half <- if (chance(0.8)) between(1, 25)
              else as.integer(pick(list(0L, -1L, int_min, -2^30 - 1, 2^30, int_max)))
    if (c_int(n_alpha) < 1 && chance(0.5)) n_half <- any_int()
    outputs(list(n_half = n_half, n0 = n0, n1 = n1, n_alpha = n_alpha, n_bound = n_bound,
                 bounds = bounds, first_count1 = first, last_count0 = last,
                 alpha = vapply(seq_len(positive(n_alpha)), function(i) alpha_value(), 0),
                 theta_range = theta_range(),
                 prob_low = rep(sentinel, positive(n_alpha))), "prob_low")
  }
  judge <- function(args, result) {
    p <- result$prob_low
    if (length(p) != length(args$prob_low)) return("prob_low changed length")
    untouched <- c_int(args$n_alpha) < 1 || c_int(args$n_half) > max_half
    if (untouched && !identical(p, args$prob_low)) return("prob_low written")
    if (!untouched && any(p == sentinel, na.rm = TRUE)) return("prob_low not all written")
    if (!untouched && c_int(args$n_half) < 1 && !all(is.nan(p))) return("no NaN for n_half < 1")
    NULL
  }
  expect_no_problems(watched("prob_lowcor", base_seed + 20, make_args, judge))
})

# ---- Prediction ----

# The arguments of predict_int_c: sizes that set a length small or below 1,
# n_half small or with no int grid count when there is work, any otherwise.
prediction_args <- function() {
  n_feature <- small_size(6)
  n_test <- small_size(4)
  n_alpha <- small_size(4)
  n0 <- if (chance(0.7)) between(0, 30) else any_int()
  n1 <- if (chance(0.7)) between(0, 30) else any_int()
  n_half <- if (c_int(n_feature) >= 1 && c_int(n_alpha) >= 1) {
    if (chance(0.85)) between(-3, 6) else as.integer(pick(list(2^30, int_max, int_min, -2^30 - 1)))
  } else any_int()
  nf <- positive(n_feature)
  list(n_feature = n_feature, n_test = n_test, n0 = n0, n1 = n1, n_alpha = n_alpha,
       n_half = n_half,
       x_test = vapply(seq_len(nf * positive(n_test)),
                       function(k) if (chance(0.9)) between(0, 1) else any_int(), 0L),
       theta_range = theta_range(),
       count1 = vapply(seq_len(nf), function(i) count_in(n1), 0L),
       count0 = vapply(seq_len(nf), function(i) count_in(n0), 0L),
       log_prior_alpha = vapply(seq_len(positive(n_alpha)),
                                function(a) if (chance(0.8)) runif(1, -3, 1) else any_double(), 0),
       alpha = vapply(seq_len(positive(n_alpha)), function(a) alpha_value(), 0),
       pred_prob = rep(sentinel, positive(n_test)),
       order = if (chance(0.6)) between(0, 4) else any_int(),
       log_post_alpha = rep(sentinel, positive(n_alpha)))
}

# Whether each output is left as it came (TRUE) or written in full (FALSE).
judge_outputs <- function(args, result, untouched, names) {
  for (n in names) {
    if (untouched && !identical(result[[n]], args[[n]])) return(paste(n, "written"))
    if (!untouched && any(result[[n]] == sentinel, na.rm = TRUE))
      return(paste(n, "not all written"))
  }
  NULL
}

test_that("predict_int_c returns for any arguments and writes all or nothing", {
  make_args <- function() outputs(prediction_args(), c("pred_prob", "log_post_alpha"))
  judge <- function(args, result) {
    points <- 2 * c_int(args$n_half) + 1
    untouched <- c_int(args$n_alpha) < 1 || abs(points) > int_max ||
      (points < 1 && c_int(args$n_feature) >= 1)
    judge_outputs(args, result, untouched, c("pred_prob", "log_post_alpha"))
  }
  expect_no_problems(watched("predict_int_c", base_seed + 30, make_args, judge))
})

test_that("predict_int returns for any arguments and writes all or nothing", {
  workspaces <- c("log_integrand", "theta_grid", "log_jacobian", "pred_one0", "pred_one1")
  make_args <- function() {
    a <- prediction_args()
    n_theta <- if (chance(0.6) && c_int(a$n_half) >= 1 && c_int(a$n_half) <= 6) 2L * a$n_half + 1L
               else small_size(13)
    # n_theta is a length only with a feature.
    if (c_int(a$n_feature) < 1 && chance(0.4)) n_theta <- any_int()
    cache <- positive(a$n_alpha) * positive(n_theta) * positive(a$n_feature)
    grid <- positive(n_theta) * positive(a$n_feature)
    outputs(list(n_feature = a$n_feature, n_test = a$n_test, n0 = a$n0, n1 = a$n1,
                 n_alpha = a$n_alpha, n_half = if (chance(0.5)) a$n_half else any_int(),
                 x_test = a$x_test, theta_range = a$theta_range, count1 = a$count1,
                 count0 = a$count0, log_prior_alpha = a$log_prior_alpha, alpha = a$alpha,
                 pred_prob = a$pred_prob, n_theta = n_theta,
                 log_integrand = rep(sentinel, cache), theta_grid = rep(sentinel, grid),
                 log_jacobian = rep(sentinel, grid), pred_one0 = rep(sentinel, cache),
                 pred_one1 = rep(sentinel, cache), order = a$order,
                 log_post_alpha = a$log_post_alpha),
            c("pred_prob", workspaces, "log_post_alpha"))
  }
  judge <- function(args, result) {
    untouched <- c_int(args$n_alpha) < 1 ||
      (c_int(args$n_theta) < 1 && c_int(args$n_feature) >= 1)
    judge_outputs(args, result, untouched, c("pred_prob", workspaces, "log_post_alpha"))
  }
  expect_no_problems(watched("predict_int", base_seed + 40, make_args, judge))
})
