# Interim definitions of checking helpers whose full versions live with the
# argument checks (R/validate.R, R/select.R, R/checks.R).  The fitting code
# calls them with their final signatures; these keep it working on the
# checks as they stand and are to be removed when the full versions are in.

# n_half with the order of the transform beside it.
hq_check_n_half <- function(n_half, order = 1L) {
  hq_whole(n_half, "n_half", 1, (hq_int_max - 1) %/% 2)
}

# Probability of |correlation| < threshold per alpha point.  Takes the call
# with the boundaries computed here (n0, n1, threshold, alpha, theta_range,
# n_half) and the older one with first_count1 and bounds passed in; the
# interim computation counts each tail as the upper one and so needs a
# range symmetric about 1/2.
hq_prob_low <- function(n0, n1, threshold, alpha, theta_range, n_half, ...) {
  old <- list(...)
  if (length(old) > 0L) {
    # hq_prob_low(n0, n1, threshold, first_count1, bounds, alpha, theta_range, n_half)
    first_count1 <- alpha
    bounds <- theta_range
    alpha <- n_half
    theta_range <- old[[1L]]
    n_half <- old[[2L]]
  } else {
    hq_check_symmetric(theta_range)
    first_count1 <- hq_first_count1(n0, n1, threshold)
    bounds <- hq_bounds(n0, n1, threshold, first_count1)
  }
  n_alpha <- length(alpha)
  if (is.na(first_count1)) return(rep(1, n_alpha))
  prob_low <- .C("prob_lowcor", as.integer(n_half), as.integer(n0), as.integer(n1),
                 as.integer(n_alpha), as.integer(length(bounds)), as.integer(bounds),
                 as.integer(first_count1), as.integer(n0), as.double(alpha),
                 as.double(theta_range), prob_low = double(n_alpha),
                 NAOK = TRUE, PACKAGE = "halvorquinte")$prob_low
  bad <- which(!is.finite(prob_low) | prob_low < 0)
  if (length(bad) > 0L) {
    hq_stop(paste0("the probability of low correlation is %s at alpha = %s ",
                   "(n_half = %d, theta_range (%s, %s)); a different n_half ",
                   "or theta_range may avoid it"),
            format(prob_low[bad[1L]]), format(alpha[bad[1L]]), n_half,
            format(theta_range[1L]), format(theta_range[2L]))
  }
  prob_low
}

# Warn when more than 1% of the posterior mass sits on an end of the grid.
hq_warn_edges <- function(alpha, post, log_prior = NULL, what = "posterior") {
  if (length(alpha) < 2L) return(invisible(FALSE))
  ends <- c(lower = sum(post[alpha == min(alpha)]),
            upper = sum(post[alpha == max(alpha)]))
  cut <- ends > 0.01
  if (any(cut)) {
    side <- names(ends)[cut][1L]
    warning(sprintf(paste0("%.1f%% of the %s mass of alpha sits on the %s end ",
                           "of the grid (alpha = %s); widen the alpha grid"),
                    100 * ends[[side]], what, side,
                    format(if (side == "lower") min(alpha) else max(alpha))),
            call. = FALSE)
  }
  invisible(any(cut))
}

# Bytes the training and scoring entries take.
hq_engine_bytes <- function(n_alpha, n_feature, n_pair, max_group_pairs, n_half,
                            n_test, threads) {
  n_alpha <- as.double(n_alpha)
  8 * (threads * (2 * as.double(n_half) + 1) * (3 * as.double(max_group_pairs) + 4) +
         5 * n_alpha * n_pair + 2 * as.double(n_feature) +
         2 * n_alpha * n_test + 4 * as.double(n_test))
}

# Stop before a call whose memory the machine does not have.
hq_check_memory <- function(bytes, lower = "n_half, alpha or the number of features") {
  avail <- NA_real_
  if (file.exists("/proc/meminfo")) {
    info <- readLines("/proc/meminfo", warn = FALSE)
    line <- grep("^MemAvailable:", info, value = TRUE)
    if (length(line) == 1L) {
      avail <- 1024 * as.double(sub("^MemAvailable: *([0-9]+).*$", "\\1", line))
    }
  }
  if (is.na(avail)) avail <- 2^52
  if (bytes > avail) {
    hq_stop("the computation needs about %.1f GB, more than the %.1f GB available; lower %s",
            bytes / 1e9, avail / 1e9, lower)
  }
  invisible(bytes)
}

# After the engine: a normalised posterior and finite results.
hq_check_engine_result <- function(log_post, link_or_prob, alpha, ...) {
  if (anyNA(log_post) || any(log_post == Inf) || anyNA(link_or_prob)) {
    hq_stop(paste0("the prediction gave numbers that are not finite; ",
                   "check theta_range, n_half and order"))
  }
  invisible(TRUE)
}

# A note on theta_range for data whose frequencies of ones use little of it.
hq_range_note <- function(count0, count1, n0, n1, theta_range) NULL
