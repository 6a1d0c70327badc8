# Held-out log-loss of hq_fit with calibrate = "none", "temperature" and
# "platt" on kernlab's spam (the 57 word and character frequencies > 0)
# and mlbench's HouseVotes84 (complete cases, "y" as one), over 5
# stratified splits of n training cases, the rest held out; tau the
# fitted temperature.
#   R_LIBS=.lib Rscript bench/calibrate.R > bench/calibrate.out
library(halvorquinte)
data(spam, package = "kernlab")
xs <- as.matrix(spam[, 1:57] > 0) * 1L
ys <- spam$type
data(HouseVotes84, package = "mlbench")
hv <- HouseVotes84[complete.cases(HouseVotes84), ]
xv <- sapply(hv[-1], function(v) as.integer(v == "y"))
yv <- hv$Class
sets <- list(list(name = "spam (binarised > 0), n = 200", x = xs, y = ys, n = 200),
             list(name = "HouseVotes84 (complete), n = 50", x = xv, y = yv, n = 50))
logloss <- function(p1, y) {
  p <- ifelse(y == levels(y)[2], p1, 1 - p1)
  mean(-log(pmax(p, 1e-300)))
}
for (s in sets) {
  res <- matrix(NA, 5, 4, dimnames = list(NULL, c("none", "temperature", "platt", "tau")))
  for (r in 1:5) {
    set.seed(100 + r)
    cls <- as.integer(s$y) - 1L
    frac <- s$n / length(cls)
    train <- unlist(lapply(split(seq_along(cls), cls), function(i) sample(i, round(frac * length(i)))))
    for (m in c("none", "temperature", "platt")) {
      set.seed(200 + r)
      f <- suppressWarnings(hq_fit(s$x[train, ], s$y[train], calibrate = m, threads = 4))
      p1 <- predict(f, s$x[-train, ])[, 2]
      res[r, m] <- logloss(p1, s$y[-train])
      if (m == "temperature") res[r, "tau"] <- f$calibration$scale
    }
  }
  cat(s$name, "\n"); print(round(res, 4)); cat("mean: "); print(round(colMeans(res), 4))
}
