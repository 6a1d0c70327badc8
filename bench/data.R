# The real data of the accuracy benchmarks (realdata.R, average.R,
# frameworks.R), their command-line settings and their stratified splits,
# sourced by each script from its own folder:
#   source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
#                                                     value = TRUE)[1L])), "data.R"))
# Every loader returns list(x, y): x the 0/1 features (a matrix, or a
# dgCMatrix for the novels), y a factor whose second level is class 1.

# The value of key=value among the command-line arguments, split at commas;
# default when the key is not given (the last one counts when it is given
# twice).
arg_value <- function(args, key, default) {
  hit <- grep(sprintf("^%s=", key), args, value = TRUE)
  if (length(hit) == 0L) return(default)
  strsplit(sub(sprintf("^%s=", key), "", hit[length(hit)]), ",")[[1L]]
}

# ---- Data sets of mlbench and kernlab --------------------------------------

# A data frame of 0/1, logical and two-level factor columns as a 0/1 matrix:
# a factor's level "1", "y" or "TRUE" is 1, every other level 0.
as01 <- function(frame) {
  m <- vapply(frame, function(col) {
    if (is.factor(col)) as.double(as.character(col) %in% c("1", "y", "TRUE"))
    else as.double(col)
  }, double(nrow(frame)))
  matrix(m, nrow(frame), dimnames = list(NULL, names(frame)))
}

# mlbench's DNA, its 180 binary features: "ei" against "ie" (the "n" cases
# left out), or with rest = TRUE "ei" against all the other cases.
load_dna <- function(rest = FALSE) {
  utils::data("DNA", package = "mlbench", envir = environment())
  d <- if (rest) DNA else DNA[DNA$Class %in% c("ei", "ie"), ]
  y <- if (rest) factor(ifelse(d$Class == "ei", "ei", "rest"), levels = c("rest", "ei")) else {
    factor(d$Class, levels = c("ei", "ie"))
  }
  list(x = as01(d[names(d) != "Class"]), y = y)
}

# mlbench's HouseVotes84, complete cases, votes y = 1 and n = 0: democrat
# against republican.
load_votes <- function() {
  utils::data("HouseVotes84", package = "mlbench", envir = environment())
  d <- HouseVotes84[stats::complete.cases(HouseVotes84), ]
  list(x = as01(d[names(d) != "Class"]), y = droplevels(d$Class))
}

# kernlab's spam, the 54 word and character frequencies as > 0 (the three
# capital-run lengths left out): nonspam against spam.
load_spam <- function() {
  utils::data("spam", package = "kernlab", envir = environment())
  freq <- spam[, 1:54]
  stopifnot(!any(grepl("^capital", names(freq))))
  list(x = as01(as.data.frame(freq > 0)), y = factor(spam$type, levels = c("nonspam", "spam")))
}

# mlbench's Zoo, the 15 logical columns and legs as legs > 0: the animals of
# one type against the rest.
load_zoo <- function(kind = "mammal") {
  utils::data("Zoo", package = "mlbench", envir = environment())
  d <- Zoo
  d$legs <- d$legs > 0
  list(x = as01(d[names(d) != "type"]),
       y = factor(ifelse(d$type == kind, kind, "other"), levels = c("other", kind)))
}

# ---- Word presence in janeaustenr's novels ---------------------------------

# The text of one novel in chunks of ten lines.
austen_chunks <- function(book, lines = janeaustenr::austen_books()) {
  text <- lines$text[lines$book == book]
  chunk <- (seq_along(text) - 1L) %/% 10L
  vapply(split(text, chunk), paste, character(1L), collapse = " ")
}

# The words of each text: lower case, split at every character that is not a
# letter or an apostrophe.
split_words <- function(text) {
  lapply(strsplit(tolower(text), "[^a-z']+"), function(w) w[nzchar(w)])
}

# The chunks of the novels books0 (class 0) and book1 (class 1) with a
# feature per word that occurs in at least min_chunks chunks, 1 when the
# chunk holds it; chunks without words are left out.  The vocabulary comes
# from all chunks before any split and looks at no class.  tokenize maps
# texts to their words (split_words, or tokenizers::tokenize_words); labels
# name the two classes (class 0 is "rest" when books0 are several novels).
# With dense = TRUE x is an integer matrix whose column names formulas can
# take ("w_" before each word); otherwise a dgCMatrix named by the words.
load_austen <- function(books0, book1, tokenize = split_words, min_chunks = 2L,
                        labels = c(if (length(books0) == 1L) books0 else "rest", book1),
                        dense = FALSE) {
  lines <- janeaustenr::austen_books()
  chunks0 <- unlist(lapply(books0, austen_chunks, lines = lines))
  chunks1 <- austen_chunks(book1, lines)
  words <- lapply(tokenize(c(chunks0, chunks1)), unique)
  cls <- rep(0:1, c(length(chunks0), length(chunks1)))
  has_words <- lengths(words) > 0L
  words <- words[has_words]
  cls <- cls[has_words]
  vocab <- sort(unique(unlist(words)))
  x <- Matrix::sparseMatrix(i = rep(seq_along(words), lengths(words)),
                            j = match(unlist(words), vocab), x = 1,
                            dims = c(length(words), length(vocab)),
                            dimnames = list(NULL, vocab))
  x <- x[, Matrix::colSums(x) >= min_chunks]
  if (dense) {
    words_kept <- colnames(x)
    x <- as.matrix(x)
    storage.mode(x) <- "integer"
    dimnames(x) <- list(NULL, paste0("w_", make.names(words_kept, unique = TRUE)))
  }
  list(x = x, y = factor(labels[cls + 1L], levels = labels))
}

# ---- Splits ----------------------------------------------------------------

# n training cases drawn at random, each class its share of n rounded and at
# least min_class of them (the largest class takes what rounding leaves);
# the held-out cases are the rest, at most max_test of them drawn at random.
stratified_split <- function(y, n, max_test, min_class = 0L) {
  share <- table(y) / length(y)
  n_class <- pmax(min_class, round(n * share))
  n_class[which.max(n_class)] <- n - sum(n_class[-which.max(n_class)])
  train <- unlist(lapply(seq_along(n_class), function(k) {
    members <- which(as.integer(y) == k)
    members[sample.int(length(members), n_class[k])]
  }))
  rest <- setdiff(seq_along(y), train)
  test <- if (length(rest) > max_test) rest[sample.int(length(rest), max_test)] else rest
  list(train = sort(train), test = sort(test))
}
