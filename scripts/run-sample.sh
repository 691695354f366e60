#!/usr/bin/env bash
# Builds libqel and runs the qelrun host on the sample: the check value of
# the sample, then the CSYM command enciphers the sample with DES in CBC mode
# and deciphers it back.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target qel qelrun
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Key and IV texts: each character is a byte, "/" and two hex digits spell one.
key='/01/23/45/67/89/AB/CD/EF'
iv='/12/34/56/78/90/AB/CD/EF'
./build/qelrun FCS32 samples/sample.txt
./build/qelrun CSYM "deacbc -fin samples/sample.txt -fout $out/sample.enc -mode 0 -key1 $key -iv $iv -padt 0"
./build/qelrun CSYM "deacbc -fin $out/sample.enc -fout $out/sample.dec -mode 1 -key1 $key -iv $iv -padt 0"
cmp samples/sample.txt "$out/sample.dec"
echo "sample enciphered and deciphered back by CSYM deacbc: identical"
