# The tests run on at most two threads.
options(halvorquinte.threads = 2L)
