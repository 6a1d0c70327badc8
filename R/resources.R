# The machine around the compiled engine: the memory a call will take,
# measured against what the machine can give before anything is allocated,
# and the cores and threads a call runs on.  What the engine returns is
# checked in R/engine-result.R.

# ---- Memory ---------------------------------------------------------------

# Where the system does not report its available memory (no MemAvailable in
# /proc/meminfo, as on macOS or Windows), a call may take at most this much.
# The option halvorquinte.memory (bytes) replaces both.
hq_memory_cap <- 8 * 2^30

# The limits of the process from the compiled query: its address-space limit
# (Inf when there is none), the address space it maps at the call, and a new
# thread's default stack size (NA where the system does not tell).
hq_memory_limits <- function() {
  v <- .Call("hq_memory_limits", PACKAGE = "halvorquinte")
  c(address_space = v[1L], mapped = v[2L], thread_stack = v[3L])
}

# The bytes of free memory the machine reports (MemAvailable), the option
# halvorquinte.memory in its place, or the cap where neither is known.
hq_memory_free <- function() {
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

# The address space the process may still map: its limit less what it maps
# (Inf without a limit).  A limit whose current mapping is unknown counts in
# full.
hq_address_room <- function(limits = hq_memory_limits()) {
  limit <- limits[["address_space"]]
  if (is.na(limit) || limit == Inf) return(Inf)
  mapped <- limits[["mapped"]]
  max(0, limit - if (is.na(mapped)) 0 else mapped)
}

# The bytes of memory the machine can give a call: the smaller of the
# free memory and the room left in the process's address space.
hq_memory_available <- function(limits = hq_memory_limits()) {
  min(hq_memory_free(), hq_address_room(limits))
}

# The stack size of a thread of the OpenMP runtime: OMP_STACKSIZE when it is
# set (a number with an optional unit B, K, M or G, K when none is given),
# else the system's default for a new thread, else 8 MB.
hq_thread_stack <- function(limits = hq_memory_limits()) {
  text <- toupper(gsub("[[:space:]]", "", Sys.getenv("OMP_STACKSIZE", "")))
  if (grepl("^[0-9]+[BKMG]?$", text)) {
    unit <- sub("^[0-9]+", "", text)
    scale <- c(B = 1, K = 2^10, M = 2^20, G = 2^30)[[if (nzchar(unit)) unit else "K"]]
    return(as.double(sub("[BKMG]$", "", text)) * scale)
  }
  stack <- limits[["thread_stack"]]
  if (is.finite(stack) && stack > 0) stack else 8 * 2^20
}

# Bytes the stacks of a call on `threads` threads add: of the threads the
# compiled code runs (hq_engine_threads), the main thread has its own, each
# of the others maps one.
hq_stack_bytes <- function(threads, limits = hq_memory_limits()) {
  (max(1, hq_engine_threads(threads)) - 1) * hq_thread_stack(limits)
}

# Bytes the engine takes for a call, beyond its inputs: training (the
# fitted state, the grouping of the features, the per-thread scratch) and,
# when there are test cases, scoring.  The compiled code states the formula
# (hq_memory_estimate); n_size is the number of distinct observed sizes, 0
# when no value is missing.  Threads count as many as the compiled code
# runs, at most the cores.
hq_engine_bytes <- function(n_alpha, n_feature, n_pair, max_group_pairs, n_half,
                            n_test, threads, n_train = 0, sparse = FALSE,
                            n_size = 0) {
  bytes <- hq_memory_estimate(n_alpha, n_feature, n_pair, max_group_pairs, n_half,
                              n_test, threads, n_train, sparse, n_size)
  bytes[["training"]] + bytes[["scoring"]]
}

# Bytes of scoring n_test cases: three results a case and the engine's
# per-thread scratch (hq_memory_estimate).
hq_score_bytes <- function(n_alpha, n_feature, n_test, sparse, threads) {
  hq_memory_estimate(n_alpha, n_feature, 0, 0, 0, n_test, threads, 0, sparse,
                     0)[["scoring"]]
}

# The engine's estimate, c(training, scoring), every size passed as a double.
hq_memory_estimate <- function(n_alpha, n_feature, n_pair, max_group_pairs, n_half,
                               n_test, threads, n_train, sparse, n_size) {
  .Call("hq_memory_estimate", as.double(n_alpha), as.double(n_feature),
        as.double(n_pair), as.double(max_group_pairs), as.double(n_half),
        as.double(n_test), hq_engine_threads(threads), as.double(n_train),
        isTRUE(sparse), as.double(n_size), PACKAGE = "halvorquinte")
}

# The processors the process may run on (its affinity mask, at least 1),
# as the compiled code counts them, and with machine = TRUE those the
# system has (what parallel::detectCores() reports, without its shell
# command): system calls of a few microseconds, cheap enough for every
# call.
hq_cores <- function(machine = FALSE) {
  .Call("hq_processors", PACKAGE = "halvorquinte")[[if (machine) 1L else 2L]]
}

# The threads the compiled code runs for a request: at most the cores.
hq_engine_threads <- function(threads, cores = hq_cores()) {
  min(as.double(threads), cores)
}

# The bytes of a training call.  Its bound, every feature a pair of its
# own, is taken when it stays below hq_memory_floor, where free memory is
# not read; above it the engine's grouping (a pass over the features) gives
# the numbers of pairs and sizes.
hq_train_bytes <- function(n0, n1, count0, count1, settings, n0_feature = NULL,
                           n1_feature = NULL) {
  n_feature <- length(count0)
  n_train <- as.double(n0) + n1
  bytes <- function(n_pair, max_group_pairs, n_size) {
    hq_engine_bytes(length(settings$alpha), n_feature, n_pair, max_group_pairs,
                    settings$n_half, 0, settings$threads, n_train = n_train,
                    n_size = n_size)
  }
  missing <- !is.null(n0_feature)
  bound <- bytes(n_feature, min(n_feature, n_train + 1), if (missing) n_feature else 0)
  if (bound < hq_memory_floor && is.null(getOption("halvorquinte.memory"))) return(bound)
  sizes <- hq_count_pairs(count0, count1, n0_feature, n1_feature)
  bytes(sizes[["n_pair"]], sizes[["max_group_pairs"]], if (missing) sizes[["n_size"]] else 0)
}

# The number of distinct count pairs of the engine, the largest number of
# them in one group, and, given observed sizes, the number of distinct
# ones, from the engine's own grouping (hq_group_counts, linear in the
# features).  A pair is (size, pooled count e = count0 + count1, count0), a
# group (size, e); without sizes every feature has one.
hq_count_pairs <- function(count0, count1, n0_feature = NULL, n1_feature = NULL) {
  g <- hq_run_group_counts(count0, count1, n0_feature, n1_feature)
  v <- c(n_pair = g$n_pair, max_group_pairs = g$max_group_pairs)
  if (is.null(n0_feature)) v else c(v, n_size = g$n_size)
}

# The engine's grouping of the features by their counts and observed sizes
# (NULL: none missing): list(pair_of, n_pair, max_group_pairs, n_size).
hq_run_group_counts <- function(count0, count1, n0_feature = NULL, n1_feature = NULL) {
  as_int <- function(v) if (is.null(v) || is.integer(v)) v else as.integer(v)
  .Call("hq_group_counts", as_int(count0), as_int(count1), as_int(n0_feature),
        as_int(n1_feature), PACKAGE = "halvorquinte")
}

hq_format_bytes <- function(bytes) {
  if (bytes >= 2^30) sprintf("%.1f GB", bytes / 2^30)
  else if (bytes >= 2^20) sprintf("%.1f MB", bytes / 2^20)
  else sprintf("%.0f kB", bytes / 2^10)
}

# Stop before the engine allocates when the call needs more than the machine
# has: `bytes` of data and scratch, and the stacks of its `threads` threads.
# The message says how much is needed, how much there is, and what to lower
# (`lower`, and the number of threads when their stacks are part of it).
# Free memory is read (a read of /proc/meminfo, some milliseconds) only
# when the call needs at least hq_memory_floor bytes: below that R's own
# allocations would fail first, and a small call pays for no read.  The
# option halvorquinte.memory and a limit on the address space are checked
# at every size.
hq_memory_floor <- 2^28

hq_check_memory <- function(bytes, lower = "n_half, alpha or the number of features",
                            threads = 1L) {
  limits <- hq_memory_limits()
  stacks <- hq_stack_bytes(threads, limits)
  need <- as.double(bytes) + stacks
  available <- if (need >= hq_memory_floor || !is.null(getOption("halvorquinte.memory"))) {
    hq_memory_available(limits)
  } else {
    hq_address_room(limits)
  }
  if (!(need <= available)) {
    if (stacks > 0) {
      hq_stop(paste0("this call needs about %s of memory (%s of it the stacks of %d ",
                     "threads) but %s is available; lower %s, or threads"),
              hq_format_bytes(need), hq_format_bytes(stacks),
              as.integer(hq_engine_threads(threads)),
              hq_format_bytes(available), lower)
    }
    hq_stop("this call needs about %s of memory but %s is available; lower %s",
            hq_format_bytes(need), hq_format_bytes(available), lower)
  }
  invisible(need)
}

# Bytes a scoring call takes beyond the fit and newdata as given: the
# engine's scratch and its three results per case (hq_score_bytes); the
# copies of newdata that R makes: a data frame or a dense Matrix object made a matrix (a data frame
# twice, its model frame and the matrix, 8 bytes a value), the columns of a
# dense matrix that the fit uses or another order of them, a sparse matrix
# made column-compressed and general, its columns taken and its values made
# doubles; and the caller's result, predict's two columns of n_test doubles
# built through c(), twice 16 bytes a case.
hq_predict_bytes <- function(fit, newdata, threads) {
  n_test <- as.double(NROW(newdata))
  n_alpha <- length(fit$alpha)
  n_feature <- length(fit$kept)
  sparse <- hq_is_matrix_pkg(newdata) && methods::is(newdata, "sparseMatrix")
  engine <- hq_score_bytes(n_alpha, n_feature, n_test, sparse, threads)
  all_in_order <- length(fit$kept) == fit$n_feature &&
    (is.null(fit$feature_names) || is.null(colnames(newdata)) ||
       identical(colnames(newdata), fit$feature_names))
  n_value <- n_test * as.double(NCOL(newdata))
  copy <- if (is.data.frame(newdata)) {
    16 * n_value + if (all_in_order) 0 else 8 * n_test * n_feature
  } else if (hq_is_matrix_pkg(newdata) && !sparse) {
    8 * n_value + if (all_in_order) 0 else 8 * n_test * n_feature
  } else if (sparse) {
    n_entry <- if (methods::.hasSlot(newdata, "i")) {
      as.double(length(newdata@i))
    } else if (methods::.hasSlot(newdata, "x")) {
      as.double(length(newdata@x))
    } else 0
    per_copy <- 12 * n_entry + 4 * (as.double(NCOL(newdata)) + 1)
    copies <- (!methods::is(newdata, "CsparseMatrix")) +
      (!methods::is(newdata, "generalMatrix")) + (!all_in_order)
    as_double <- if (methods::.hasSlot(newdata, "x") && !is.double(newdata@x)) 8 * n_entry else 0
    copies * per_copy + as_double
  } else if (!all_in_order) {
    n_test * n_feature * (if (is.double(newdata)) 8 else 4)
  } else 0
  engine + copy + 32 * n_test
}
