// What the benchmarks that run our exports beside OpenSSL's or zlib's
// functions share: the input buffer, one side's work as a callable, a side
// timed alone, and both sides timed in turn (with the ratio of their speeds).
//
// A Ratio/... benchmark runs both sides in turn in every iteration and
// reports ours_MBps, theirs_MBps and ratio = our throughput / theirs (above
// 1: ours is faster).
#pragma once

#include <openssl/provider.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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
