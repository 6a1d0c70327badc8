library(testthat)
library(halvorquinte)

test_check("halvorquinte")
