# The numerical settings of the model in one object, as glm.control bundles
# those of glm: the alpha grid and its prior log weights, the range of theta,
# the Simpson half-count and the order of the power transform.  Their
# defaults stand here alone: every fitting function takes
# `control = hq_control(...)`, and its own arguments of the same names
# (NULL unless given) are merged into it.  A setting given both ways is
# refused, so that no value is silently preferred over another.

hq_control_names <- c("alpha", "log_prior", "theta_range", "n_half", "order")

hq_control <- function(alpha = 10^seq(-1, 3, length.out = 40),
                       log_prior = rep(0, length(alpha)), theta_range = c(0, 1),
                       n_half = 20, order = 1) {
  here <- environment()
  given <- hq_control_names[!vapply(hq_control_names, function(n) {
    eval(call("missing", as.name(n)), here)
  }, logical(1L))]
  alpha <- hq_check_alpha(alpha)
  order <- hq_check_order(order)
  structure(list(alpha = alpha,
                 log_prior = hq_check_log_prior(log_prior, length(alpha)),
                 theta_range = hq_check_theta_range(theta_range),
                 n_half = hq_check_n_half(n_half, order), order = order),
            given = given, class = "hq_control")
}

print.hq_control <- function(x, ...) {
  cat(sprintf("Numerical settings: alpha grid of %s from %s to %s; theta_range (%s, %s); n_half %d; order %d\n",
              hq_count(length(x$alpha), "point"), format(signif(min(x$alpha), 4)),
              format(signif(max(x$alpha), 4)), format(x$theta_range[1L]),
              format(x$theta_range[2L]), x$n_half, x$order))
  invisible(x)
}

# The settings given as individual arguments to the function whose frame is
# `env`: those of its arguments named as the settings that are not NULL.
hq_given_settings <- function(env) {
  given <- mget(hq_control_names, envir = env, ifnotfound = list(NULL))
  given[!vapply(given, is.null, logical(1L))]
}

# The one hq_control of a call of a fitting function whose frame is `env`:
# its control merged with the settings given as its own arguments.  A
# control left to its default, hq_control(), is the defaults themselves,
# and is not built before the settings are merged into it.
hq_call_control <- function(env) {
  control <- if (eval(quote(missing(control)), env)) NULL else get("control", envir = env)
  hq_merge_control(control, hq_given_settings(env))
}

# One hq_control from a control object (or a list of settings, or NULL) and
# the individual settings given beside it.
hq_merge_control <- function(control, given) {
  if (is.null(control)) return(do.call(hq_control, given))
  if (inherits(control, "hq_control")) {
    explicit <- unclass(control)[attr(control, "given")]
  } else if (is.list(control)) {
    unknown <- setdiff(names(control), hq_control_names)
    if (is.null(names(control)) || length(unknown) > 0L) {
      hq_stop("control must be made by hq_control() or be a list of %s%s",
              paste(hq_control_names, collapse = ", "),
              if (length(unknown) > 0L) sprintf("; it has '%s'", unknown[1L]) else "")
    }
    explicit <- control
  } else {
    hq_stop("control must be made by hq_control()")
  }
  both <- intersect(names(given), names(explicit))
  if (length(both) > 0L) {
    hq_stop("%s is given both as an argument and in control; give it in one place",
            both[1L])
  }
  if (length(given) == 0L && inherits(control, "hq_control")) return(control)
  do.call(hq_control, c(explicit, given))
}
