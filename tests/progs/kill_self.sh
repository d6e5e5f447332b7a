#!/bin/sh
# Task that ends by SIGKILL from itself (no core dump).
kill -9 $$
