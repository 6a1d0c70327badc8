# Checks around the compiled engine: the memory a call will take, measured
# against what the machine can give before anything is allocated; the
# soundness of what the engine returns; warnings about the ends of the alpha
# grid; and a note when theta_range lies mostly where no feature is.

# ---- Memory ---------------------------------------------------------------

# Where the system does not report its available memory (no MemAvailable in
# /proc/meminfo, as on macOS or Windows), a call may take at most this much.
# The option halvorquinte.memory (bytes) replaces both.
hq_memory_cap <- 8 * 2^30

# The bytes of memory the machine can give a call now.
hq_memory_available <- function() {
  opt <- getOption("halvorquinte.memory")
  if (!is.null(opt)) {
    if (!is.numeric(opt) || length(opt) != 1L || is.na(opt) || opt <= 0) {
      hq_stop("option halvorquinte.memory must be a positive number of bytes")
    }
    return(as.double(opt))
  }
  info <- if (file.exists("/proc/meminfo")) {
    tryCatch(readLines("/proc/meminfo", warn = FALSE), error = function(e) NULL)
  }
  line <- grep("^MemAvailable:", info, value = TRUE)
  if (length(line) == 1L) {
    kb <- suppressWarnings(as.double(sub("^MemAvailable:[[:space:]]*([0-9]+).*$",
                                         "\\1", line)))
    if (is.finite(kb) && kb > 0) return(1024 * kb)
  }
  hq_memory_cap
}

# Bytes the engine takes for a call, beyond its inputs, as the header
# comments of src/train.cpp and src/score.cpp state them.  Training: the
# fitted state (7 n_alpha values per distinct (count0, count1) pair: the
# theta sums and the differences a one makes; 4 n_alpha more), the orders
# and buckets of the counting sorts of the features (the buckets span the
# pooled counts 0..n_train, or a comparison sort takes none when they would
# be more than twice the features), the grouping per pair and per pooled
# count (bounded by the pairs), and per thread the scratch of one pooled
# count, three values per grid point and pair of the largest group of pairs
# that share a pooled count.  Scoring, when there are test cases:
# hq_score_bytes.  Threads count as many as the compiled code runs, at most
# the cores.
hq_engine_bytes <- function(n_alpha, n_feature, n_pair, max_group_pairs, n_half,
                            n_test, threads, n_train = 0, sparse = FALSE) {
  n_alpha <- as.double(n_alpha)
  n_pair <- as.double(n_pair)
  n_feature <- as.double(n_feature)
  max_group_pairs <- as.double(max_group_pairs)
  threads <- hq_engine_threads(threads)
  n_theta <- 2 * as.double(n_half) + 1
  buckets <- min(as.double(n_train) + 1, 2 * n_feature + 65536)
  training <- 8 * (7 * n_alpha * n_pair + 4 * n_alpha + n_theta) +
    16 * n_feature + 8 * buckets + 152 * n_pair +
    threads * 8 * (n_theta * (3 * max_group_pairs + 3) + 5 * max_group_pairs)
  training + hq_score_bytes(n_alpha, n_feature, n_test, sparse, threads)
}

# Bytes of scoring n_test cases (score.cpp): three results a case; per
# thread the running sums of a block of cases (128 dense, 2048 sparse),
# their lists of 32 pairs, and for sparse newdata a cursor per feature; with
# few cases (fewer than 32 a thread) the running sums of all of them.
hq_score_bytes <- function(n_alpha, n_feature, n_test, sparse, threads) {
  n_test <- as.double(n_test)
  if (n_test <= 0) return(0)
  n_alpha <- as.double(n_alpha)
  threads <- hq_engine_threads(threads)
  block <- if (sparse) 2048 else 128
  few <- if (n_test < 32 * threads) 16 * n_alpha * n_test else 0
  24 * n_test + few +
    threads * (16 * block * n_alpha + 132 * block +
                 if (sparse) 4 * as.double(n_feature) else 0)
}

# The threads the compiled code runs for a request: at most the cores.
hq_engine_threads <- function(threads) {
  cores <- parallel::detectCores()
  threads <- as.double(threads)
  if (!is.na(cores) && cores >= 1) min(threads, cores) else threads
}

# The number of distinct (count0, count1) pairs, and the largest number of
# them that share one pooled count e = count0 + count1.  A pair is (e, count0),
# numbered e (max count0 + 1) + count0, exact in a double while that stays
# below 2^53 (counts below 9e7 or so); beyond, the pairs are compared as rows.
hq_count_pairs <- function(count0, count1) {
  if (length(count0) == 0L) return(c(n_pair = 0, max_group_pairs = 0))
  e <- as.double(count0) + count1
  width <- max(count0) + 1
  if ((max(e) + 1) * width < 2^53) {
    first <- !duplicated(e * width + count0)
  } else {
    first <- !duplicated(data.frame(count0, count1))
  }
  pooled <- e[first]
  group <- tabulate(match(pooled, unique(pooled)))
  c(n_pair = as.double(sum(first)), max_group_pairs = as.double(max(group)))
}

hq_format_bytes <- function(bytes) {
  if (bytes >= 2^30) sprintf("%.1f GB", bytes / 2^30)
  else if (bytes >= 2^20) sprintf("%.1f MB", bytes / 2^20)
  else sprintf("%.0f kB", bytes / 2^10)
}

# Stop before the engine allocates when the call needs more than the machine
# has.
hq_check_memory <- function(bytes, lower = "n_half, alpha or the number of features") {
  available <- hq_memory_available()
  if (!(bytes <= available)) {
    hq_stop("this call needs about %s of memory but %s is available; lower %s",
            hq_format_bytes(bytes), hq_format_bytes(available), lower)
  }
  invisible(bytes)
}

# ---- After the engine -------------------------------------------------------

# log(sum(exp(x))) with the largest value factored out; -Inf when every value is.
hq_log_sum_exp <- function(x) {
  top <- max(x)
  if (!is.finite(top)) return(top)
  top + log(sum(exp(x - top)))
}

# The posterior of alpha must be finite (or -Inf at points of prior weight
# zero) and normalised, and the probabilities (or log-odds) not NaN.  A point
# where the posterior is not a number or +Inf while others are finite points
# at alpha itself (its log-gamma terms out of range); a posterior that is
# wrong at every point, or does not sum to one, points at the theta grid:
# every feature's theta sum came out zero, as when every grid point is
# impossible for the feature's counts.
hq_check_engine_result <- function(log_post, values = NULL, alpha, theta_range,
                                   n_half, order) {
  grid <- sprintf("theta_range (%s, %s), n_half %d and order %d",
                  format(theta_range[1L]), format(theta_range[2L]),
                  as.integer(n_half), as.integer(order))
  bad <- which(is.na(log_post) | log_post == Inf)
  if (length(bad) > 0L) {
    if (length(bad) < length(log_post)) {
      hq_stop(paste0("alpha: the posterior of alpha is not finite at alpha = %s; ",
                     "its log-gamma terms are out of range there (alpha within ",
                     "[%s, %s] keeps them finite)"),
              format(alpha[bad[1L]]), format(hq_alpha_range[1L]),
              format(hq_alpha_range[2L]))
    }
    hq_stop("the posterior of alpha is not finite at any point; check %s", grid)
  }
  total <- hq_log_sum_exp(log_post)
  if (!(abs(total) <= 1e-8)) {
    hq_stop(paste0("the posterior of alpha is not normalised (its weights sum to %s): ",
                   "the theta sums of the features vanish on this grid; check %s"),
            format(exp(total), digits = 4), grid)
  }
  if (!is.null(values) && anyNA(values)) {
    hq_stop("the prediction gave numbers that are not finite; check %s", grid)
  }
  invisible(TRUE)
}

# ---- Ends of the alpha grid -------------------------------------------------

# Posterior mass on an end of the alpha grid above which the grid is taken to
# cut the posterior off.
hq_edge_mass <- 0.01

# An end is cut off only where the data moved the posterior there away from
# the prior: with no feature, or one case per class, the likelihood does not
# depend on alpha and the posterior is the prior (to rounding).
hq_edge_moved <- 1e-6

# Upper end.  As alpha grows both classes' probabilities of a one approach
# the feature's theta, and the log-likelihood approaches a finite limit like
# -c / alpha.  Its slope in log alpha at the top of the grid, c / alpha, is
# then the rise still to come: below one the likelihood at the largest alpha
# is within a factor e of that of no class difference at all, and a wider
# grid only moves the mass further up.
hq_plateau_slope <- 1

hq_warn_edges <- function(alpha, post, log_prior = rep(0, length(alpha)),
                          what = "posterior") {
  if (length(unique(alpha)) < 2L) return(invisible(FALSE))
  prior <- exp(log_prior - hq_log_sum_exp(log_prior))
  cut <- c(lower = FALSE, upper = FALSE)
  for (side in c("lower", "upper")) {
    end <- if (side == "lower") min(alpha) else max(alpha)
    at <- alpha == end
    mass <- sum(post[at])
    if (!(mass > hq_edge_mass && mass > sum(prior[at]) * (1 + hq_edge_moved))) next
    cut[[side]] <- TRUE
    advice <- if (side == "lower") {
      "; widen the alpha grid downwards"
    } else if (hq_upper_plateau(alpha, post, log_prior)) {
      paste0(": the data show no class difference up to the largest alpha, and ",
             "a wider grid only moves this mass further up")
    } else {
      "; widen the alpha grid upwards"
    }
    warning(sprintf("%.1f%% of the %s mass of alpha sits on the %s end of the grid (alpha = %s)%s",
                    100 * mass, what, side, format(end), advice),
            call. = FALSE)
  }
  invisible(any(cut))
}

# TRUE when the log-likelihood of alpha (log posterior less log prior) rises
# by less than hq_plateau_slope per unit of log alpha between the two largest
# grid points.
hq_upper_plateau <- function(alpha, post, log_prior) {
  top <- sort(unique(alpha), decreasing = TRUE)[1:2]
  i <- match(top, alpha)
  loglik <- log(post[i]) - log_prior[i]
  if (!all(is.finite(loglik))) return(FALSE)
  (loglik[1L] - loglik[2L]) / log(top[1L] / top[2L]) < hq_plateau_slope
}

# ---- theta_range against the data -------------------------------------------

# The note is given when the pooled frequencies of ones of all features lie
# within this fraction of theta_range, and there are at least hq_note_features
# features (with fewer, the range has little weight in the posterior).
hq_note_share <- 0.1
hq_note_features <- 10L

# Round x up (down) to two significant digits.
hq_ceiling2 <- function(x) {
  if (x <= 0) return(0)
  p <- 10^(floor(log10(x)) - 1)
  ceiling(x / p - 1e-9) * p
}

hq_floor2 <- function(x) 1 - hq_ceiling2(1 - x)

# NULL, or a one-line note: theta has a uniform prior on theta_range, so a
# range mostly away from every feature's frequency of ones pulls the
# posterior of alpha low (the features look more different between the
# classes than they are) and makes the probabilities overconfident.
hq_range_note <- function(count0, count1, n0, n1, theta_range) {
  if (length(count0) < hq_note_features) return(NULL)
  freq <- (as.double(count0) + count1) / (as.double(n0) + n1)
  lo <- theta_range[1L]
  hi <- theta_range[2L]
  f_lo <- min(freq)
  f_hi <- max(freq)
  if (!(f_hi - f_lo <= hq_note_share * (hi - lo))) return(NULL)
  pad <- max(f_hi - f_lo, 0.01 * (hi - lo))
  new_lo <- max(lo, hq_floor2(max(0, f_lo - pad)))
  new_hi <- min(hi, hq_ceiling2(min(1, f_hi + pad)))
  if (new_lo <= lo && new_hi >= hi) return(NULL)
  sprintf(paste0("note: the features' frequencies of ones all lie in [%s, %s], ",
                 "%.0f%% of theta_range (%s, %s); a range such as c(%s, %s) may ",
                 "fit better (compare the fits with logLik)"),
          format(signif(f_lo, 3)), format(signif(f_hi, 3)),
          100 * (f_hi - f_lo) / (hi - lo), format(lo), format(hi),
          format(new_lo), format(new_hi))
}
