// What the benchmarks that run our exports beside OpenSSL's or zlib's
// functions share: the input buffer, the compression corpus, one side's work
// as a callable, a side timed alone, and both sides timed in turn (with the
// ratio of their speeds).
//
// A Ratio/... benchmark runs both sides in turn in every iteration and
// reports ours_MBps, theirs_MBps and ratio = our throughput / theirs (above
// 1: ours is faster).
#pragma once

#include <openssl/provider.h>

#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qel.h"

namespace qel {

// The input of the cipher and check-value benchmarks: 16 KiB of a fixed
// pseudo-random pattern (a linear congruential sequence), the same in every
// run.
inline constexpr u32 kBufferSize = 16 * 1024;

inline const std::vector<u8>& Buffer() {
  static const std::vector<u8> buffer = [] {
    std::vector<u8> b(kBufferSize);
    u32 x = 0x9E3779B9u;
    for (u8& c : b) c = static_cast<u8>((x = x * 1664525u + 1013904223u) >> 24);
    return b;
  }();
  return buffer;
}

namespace corpus_parts {

inline void AppendFile(std::vector<u8>& out, const std::string& path, size_t limit) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  u8 buf[65536];
  size_t n;
  while (out.size() < limit && (n = std::fread(buf, 1, sizeof(buf), f)) > 0)
    out.insert(out.end(), buf, buf + std::min(n, limit - out.size()));
  std::fclose(f);
}

// Every regular file of a directory whose name ends in `suffix`, in name
// order, until `limit` bytes are gathered.
inline void AppendDirectory(std::vector<u8>& out, const std::string& dir, const std::string& suffix, size_t limit) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) AppendFile(out, dir + "/" + name, limit);
}

// Stand-in text when a part is missing: words drawn from a fixed list.
inline void Generate(std::vector<u8>& out, size_t limit, bool binary) {
  static const char* words[] = {"the ", "data ", "of ", "a ", "buffer ", "is ", "compressed ", "into ", "blocks\n"};
  u32 x = 12345;
  while (out.size() < limit) {
    x = x * 1664525u + 1013904223u;
    if (binary) {
      out.push_back(static_cast<u8>(x >> 24 & (x & 0x100 ? 0xFF : 0x0F)));
    } else {
      const char* w = words[(x >> 16) % 9];
      out.insert(out.end(), w, w + std::strlen(w));
    }
  }
  out.resize(limit);
}

}  // namespace corpus_parts

// The corpus of the compression benchmarks: 1 MiB each of text, C source
// and a program binary (files every Debian machine has, with generated
// stand-ins where one is missing), 3 MiB in all.
inline const std::vector<u8>& CompressionCorpus() {
  static const std::vector<u8> corpus = [] {
    constexpr size_t kPartSize = 1 << 20;
    std::vector<u8> all, text, source, binary;
    corpus_parts::AppendDirectory(text, "/usr/share/common-licenses", "", kPartSize);
    corpus_parts::AppendDirectory(source, "/usr/include", ".h", kPartSize);
    corpus_parts::AppendFile(binary, "/usr/bin/bash", kPartSize);
    for (std::vector<u8>* part : {&text, &source, &binary}) {
      if (part->size() < kPartSize) corpus_parts::Generate(*part, kPartSize, part == &binary);
      all.insert(all.end(), part->begin(), part->end());
    }
    return all;
  }();
  return corpus;
}

// One side of a comparison: processes its input once per call.
using Work = std::function<void()>;

// One side alone, `bytes` bytes a call.
inline void Throughput(benchmark::State& state, const Work& work, size_t bytes) {
  for (auto _ : state) {
    work();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// The seconds each side took over all iterations.
struct SideSeconds {
  double ours;
  double theirs;
};

// Both sides in turn in every iteration, each timed on its own.
inline SideSeconds TimeInTurn(benchmark::State& state, const Work& ours, const Work& theirs) {
  using Clock = std::chrono::steady_clock;
  Clock::duration ourTime{}, theirTime{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    ours();
    benchmark::ClobberMemory();
    auto t1 = Clock::now();
    theirs();
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    ourTime += t1 - t0;
    theirTime += t2 - t1;
  }
  return {std::chrono::duration<double>(ourTime).count(), std::chrono::duration<double>(theirTime).count()};
}

// Both sides in turn in every iteration, each timed on its own, `bytes`
// bytes a call.
inline void Ratio(benchmark::State& state, const Work& ours, const Work& theirs, size_t bytes) {
  const SideSeconds secs = TimeInTurn(state, ours, theirs);
  double total = static_cast<double>(state.iterations()) * static_cast<double>(bytes);
  state.counters["ours_MBps"] = total / secs.ours / 1e6;
  state.counters["theirs_MBps"] = total / secs.theirs / 1e6;
  state.counters["ratio"] = secs.theirs / secs.ours;
}

// What a benchmark registered with `which` asks for: 0 ours alone, 1 theirs
// alone, 2 both in turn.
inline void OursTheirsOrRatio(benchmark::State& state, int which, const Work& ours, const Work& theirs, size_t bytes) {
  if (which == 0) Throughput(state, ours, bytes);
  else if (which == 1) Throughput(state, theirs, bytes);
  else Ratio(state, ours, theirs, bytes);
}

// OpenSSL's legacy provider (MD4, DES) beside the default one, loaded once.
inline void LoadLegacyProvider() {
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
  (void)legacy, (void)standard;
}

}  // namespace qel
