#!/usr/bin/env bash
# Measures one change on a SOFTWARE hive of about 125 MB against cp + sync of
# the same hive (see README, "Enrolling an offline Windows image"). Needs some
# 600 MB of temporary space; the hive is made once and kept in build-bench.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTRENLIST_TESTS=OFF >/dev/null
cmake --build build-bench --target hive_benchmark -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
mkdir -p build-bench/hive
build-bench/bench/hive_benchmark build-bench/hive
