#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the fuzzers need.
set -euo pipefail
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
pkgs=(build-essential cmake libssl-dev openssl zlib1g-dev libgtest-dev libgmock-dev
      libbenchmark-dev libsqlite3-dev libcrypto++-dev clang libclang-rt-14-dev lld python3 python3-crcmod python3-cryptography locales pkg-config
      libbz2-dev liblzma-dev 7zip tzdata)
missing=()
for p in "${pkgs[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y "${missing[@]}"
fi
# A locale with a decimal comma, for the tests that numbers on disk do not
# follow the locale.
if ! locale -a 2>/dev/null | grep -qiE '^it_IT\.utf-?8$'; then
  $sudo localedef -i it_IT -f UTF-8 it_IT.UTF-8 || echo "deps: it_IT.UTF-8 locale not made" >&2
fi
