# Ctrl-C stops long calls outside the engine within about a second, and R
# goes on (the interrupt is an R condition the caller can catch).

test_that("a simulation of many features stops at Ctrl-C", {
  skip_child_r()
  # About 10 s of work without the signal.
  res <- expect_interrupted("hq_simulate(n0 = 20, n1 = 20, p = 5e6, alpha = 5)",
                            setup = "set.seed(1)")
  expect_lt(res$seconds, 3)
})

test_that("the helper tells a finished call from an interrupted one", {
  skip_child_r()
  expect_identical(interrupt_child("1 + 1", after = 0.5)$outcome, "finished")
  expect_identical(interrupt_child("stop('no')", after = 0.5)$outcome, "error: no")
  # A sleep is interrupted at once.
  res <- interrupt_child("Sys.sleep(30)", after = 0.5)
  expect_identical(res$outcome, "interrupted")
  expect_lt(res$seconds, 2)
})
