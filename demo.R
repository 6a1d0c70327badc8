# A short demonstration of the installed package: the power transform that
# builds each feature's theta grid, at a few points.
library(halvorquinte)

show <- function(entry, value, centre, order) {
  line <- capture.output(res <- .C(entry, as.double(value), as.double(centre),
                                   as.integer(order), PACKAGE = "halvorquinte"))
  cat(sprintf("%-14s x = %-5.2f centre = %-4.2f order = %d : %s\n",
              entry, value, centre, order, line))
}

for (x in c(0, 0.25, 0.5, 0.75, 1)) show("tfm_unif2", x, 0.2, 1L)
for (x in c(0.25, 0.5)) show("tfm_unif_dir2", x, 0.5, 1L)
show("tfm_unif_inv2", 7 / 16, 0.5, 1L)
