#!/usr/bin/env bash
# Builds libqel and runs the qelrun host on the sample: the check value of
# the sample, then the sample enciphered with DES in CBC mode and back.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target qel qelrun
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
./build/qelrun FCS32 samples/sample.txt
./build/qelrun DEACBC 0 0123456789ABCDEF 1234567890ABCDEF samples/sample.txt "$out/sample.enc"
./build/qelrun DEACBC 1 0123456789ABCDEF 1234567890ABCDEF "$out/sample.enc" "$out/sample.dec"
cmp samples/sample.txt "$out/sample.dec"
echo "sample enciphered and deciphered back: identical"
