#!/bin/sh
# Task that ends with the exit code given as its argument.
exit "$1"
