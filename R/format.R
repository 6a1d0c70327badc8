# Numbers and counts in messages and printed summaries.

# "1 feature", "2 features"; `plural` for the irregular ones.
hq_count <- function(n, singular, plural = paste0(singular, "s")) {
  sprintf("%s %s", format(n, scientific = FALSE), if (n == 1) singular else plural)
}

# A value to 4 significant digits, or to as many more as it takes to tell
# it from `ref` when the two would print alike (a correlation of 0.29999
# beside a threshold of 0.3 prints as 0.29999, not as 0.3).
hq_format_apart <- function(x, ref, digits = 4L) {
  for (d in digits:17) {
    a <- signif(x, d)
    if (x == ref || a != signif(ref, d)) return(format(a, digits = d))
  }
  hq_digits(x)
}
