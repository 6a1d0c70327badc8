# The calibration fits transcribed literally in R, the reference that the
# compiled fits (src/calibration.cpp) are held near: the same iterations
# with R's sum(), and the temperature's root found by uniroot().

# The derivative in tau of sum_i log plogis(s_i (p_i + tau d_i)), s_i = +1
# for class 1 and -1 for class 0: sum_i s_i d_i plogis(-s_i (p_i + tau d_i)).
literal_temperature_slope <- function(tau, sd, sp) sum(sd * stats::plogis(-(sp + tau * sd)))

literal_fit_temperature <- function(link, cls, prior) {
  s <- 2 * cls - 1
  sd <- s * (link - prior)
  sp <- s * prior
  if (literal_temperature_slope(1, sd, sp) >= 0) return(1)
  if (literal_temperature_slope(0, sd, sp) <= 0) return(0)
  stats::uniroot(literal_temperature_slope, c(0, 1), sd = sd, sp = sp, tol = 1e-12,
                 maxiter = 200L)$root
}

literal_softplus <- function(z) pmax.int(z, 0) + log1p(exp(-abs(z)))

literal_fit_platt <- function(link, cls) {
  n1 <- sum(cls == 1L)
  n0 <- length(cls) - n1
  target <- ifelse(cls == 1L, (n1 + 1) / (n1 + 2), 1 / (n0 + 2))
  spread <- stats::sd(link)
  if (!is.finite(spread) || spread == 0) spread <- 1
  z <- link / spread
  loss <- function(p) {
    eta <- p[1L] * z + p[2L]
    sum(target * literal_softplus(-eta) + (1 - target) * literal_softplus(eta))
  }
  p <- c(1, 0)
  value <- loss(p)
  for (iter in seq_len(100L)) {
    q <- stats::plogis(p[1L] * z + p[2L])
    r <- q - target
    grad <- c(sum(r * z), sum(r))
    w <- q * (1 - q)
    hess <- matrix(c(sum(w * z * z), sum(w * z), sum(w * z), sum(w)), 2L, 2L)
    step <- tryCatch(solve(hess + diag(1e-12, 2L), grad), error = function(e) grad)
    t <- 1
    repeat {
      cand <- p - t * step
      cand_value <- loss(cand)
      if (cand_value <= value || t < 1e-10) break
      t <- t / 2
    }
    done <- abs(value - cand_value) <= 1e-12 * (1 + abs(value))
    if (cand_value <= value) {
      p <- cand
      value <- cand_value
    }
    if (done) break
  }
  if (p[1L] < 0) p <- c(0, stats::qlogis(mean(target)))
  c(scale = p[1L] / spread, shift = p[2L])
}

# The map of method on the finite log-odds: c(scale, shift).
literal_fit_map <- function(method, link, cls, prior, prior_fit) {
  ok <- is.finite(link)
  if (method == "temperature") {
    tau <- literal_fit_temperature(link[ok], cls[ok], prior[ok])
    c(scale = tau, shift = (1 - tau) * prior_fit)
  } else {
    literal_fit_platt(link[ok], cls[ok])
  }
}

# Each case's log-loss after the map fitted on the other folds' cases.
literal_nested_loss <- function(method, link, cls, fold, n_fold, prior) {
  loss <- numeric(length(cls))
  for (k in seq_len(n_fold)) {
    held <- fold == k
    map <- literal_fit_map(method, link[!held], cls[!held], prior[!held], 0)
    mapped <- if (map[["scale"]] == 1 && map[["shift"]] == 0) {
      link[held]
    } else if (method == "temperature") {
      prior[held] + map[["scale"]] * (link[held] - prior[held])
    } else {
      map[["scale"]] * link[held] + map[["shift"]]
    }
    loss[held] <- literal_softplus(-(2 * cls[held] - 1) * mapped)
  }
  loss
}
