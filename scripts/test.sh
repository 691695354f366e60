#!/usr/bin/env bash
# Builds and runs every test: the normal build, then the ASan+UBSan build,
# then each fuzz target for a short run. After the normal build, the
# installed tree is checked by hosts built outside it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")
bash scripts/install-test.sh build

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON -DQEL_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs")

if ls fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DQEL_FUZZ=ON \
    -DQEL_TESTS=OFF -DQEL_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j"$jobs"
  # Every target runs at once, each with a fixed seed and run count, so the
  # run is repeatable: what passed here passes in CI. The time cap only
  # guards a very slow machine.
  fuzz_one() {
    target=$1; name=$(basename "$target"); corpus=fuzz/corpus/${name%_fuzz}
    mkdir -p "build-fuzz/corpus-$name"
    args=("build-fuzz/corpus-$name"); [ -d "$corpus" ] && args+=("$corpus")
    if "$target" -seed="${QEL_FUZZ_SEED:-1}" -runs="${QEL_FUZZ_RUNS:-40000}" -max_total_time=60 \
        -rss_limit_mb=2048 "${args[@]}" >"build-fuzz/$name.log" 2>&1; then
      echo "$name: $(tail -n 1 "build-fuzz/$name.log")"
    else
      tail -n 60 "build-fuzz/$name.log"; echo "$name: FAILED"; return 1
    fi
  }
  export -f fuzz_one
  export QEL_FUZZ_SEED QEL_FUZZ_RUNS
  ls build-fuzz/fuzz/*_fuzz | xargs -P "$jobs" -I{} bash -c 'fuzz_one {}'
fi
