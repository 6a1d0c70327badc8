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

# A number in a message: 4 significant digits as R prints them, unpadded
# (0.5524, 12, 1e-05, 123500).  Every message formats
# its numbers through this one helper, so that a value reads alike wherever
# it is reported; hq_format_apart adds digits where two values must be told
# apart, hq_digits (R/arguments.R) where a value must be shown exactly.
hq_num <- function(x, digits = 4L) {
  vapply(x, function(v) {
    if (is.na(v) || !is.finite(v)) return(format(v))
    format(signif(v, digits), digits = digits, trim = TRUE)
  }, character(1L), USE.NAMES = FALSE)
}

# A short description of a value given where one name or number was wanted:
# "NULL", "NA", "1", "TRUE", "character(0)", "2 values (\"a\", \"b\")".
hq_describe_value <- function(value) {
  if (is.null(value)) return("NULL")
  if (is.function(value)) return("a function")
  if (!is.atomic(value)) return(sprintf("of class %s", class(value)[1L]))
  if (length(value) == 0L) return(sprintf("%s(0)", typeof(value)))
  shown <- if (is.character(value)) {
    ifelse(is.na(value), "NA", sprintf("\"%s\"", value))
  } else {
    format(value, trim = TRUE)
  }
  if (length(value) == 1L) return(shown)
  sprintf("%s (%s%s)", hq_count(length(value), "value"),
          paste(utils::head(shown, 3L), collapse = ", "), if (length(value) > 3L) ", ..." else "")
}
