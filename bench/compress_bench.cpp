// CMP and DCP beside zlib's compress2 and uncompress on a mixed corpus of
// text, C source and a program binary (files every Debian machine has, with
// generated stand-ins where one is missing), about 3 MiB in all.
//
// Each Ratio/... benchmark runs both sides in turn in every iteration and
// reports ours_MBps, theirs_MBps, ratio = our speed / theirs (above 1: ours
// is faster) and size_ratio = our compressed size / zlib's (below 1: ours is
// smaller). CMP method 5 stands beside zlib level 6 (the two defaults),
// method 9 beside level 9; LZRW3-A is measured beside zlib level 6 too.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qel.h"
#include "side_by_side.h"

namespace {

using Bytes = std::vector<u8>;

const Bytes& Corpus() { return qel::CompressionCorpus(); }

using Clock = std::chrono::steady_clock;

struct Pair {
  std::function<void()> ours, theirs;
  std::function<void()> prepare;  // untimed, before each iteration
};

void Ratio(benchmark::State& state, const Pair& pair, double ourSize, double theirSize) {
  Clock::duration ourTime{}, theirTime{};
  for (auto _ : state) {
    if (pair.prepare) pair.prepare();
    auto t0 = Clock::now();
    pair.ours();
    benchmark::ClobberMemory();
    auto t1 = Clock::now();
    pair.theirs();
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    ourTime += t1 - t0;
    theirTime += t2 - t1;
  }
  double bytes = static_cast<double>(state.iterations()) * static_cast<double>(Corpus().size());
  double ourSecs = std::chrono::duration<double>(ourTime).count();
  double theirSecs = std::chrono::duration<double>(theirTime).count();
  state.counters["ours_MBps"] = bytes / ourSecs / 1e6;
  state.counters["theirs_MBps"] = bytes / theirSecs / 1e6;
  state.counters["ratio"] = theirSecs / ourSecs;
  state.counters["size_ratio"] = ourSize / theirSize;
}

Bytes Cmp(u16 method) {
  const Bytes& in = Corpus();
  Bytes out(in.size() + 79);
  u32 n = static_cast<u32>(in.size()), outlen = 0;
  u16 status = 0;
  CMP(in.data(), &n, out.data(), &outlen, &method, &status);
  if (status != 0) std::fprintf(stderr, "CMP failed: %u\n", status);
  out.resize(outlen);
  return out;
}

Bytes Zlib(int level) {
  const Bytes& in = Corpus();
  uLongf n = compressBound(in.size());
  Bytes out(n);
  compress2(out.data(), &n, in.data(), in.size(), level);
  out.resize(n);
  return out;
}

void Compress(benchmark::State& state, u16 method, int level) {
  const Bytes& in = Corpus();
  Bytes ours(in.size() + 79), theirs(compressBound(in.size()));
  u32 n = static_cast<u32>(in.size()), outlen = 0;
  uLongf zlen = 0;
  u16 m = method, status = 0;
  Pair pair{[&] {
              m = method;
              CMP(in.data(), &n, ours.data(), &outlen, &m, &status);
            },
            [&] {
              zlen = theirs.size();
              compress2(theirs.data(), &zlen, in.data(), in.size(), level);
            },
            nullptr};
  Ratio(state, pair, static_cast<double>(Cmp(method).size()), static_cast<double>(Zlib(level).size()));
}

void Decompress(benchmark::State& state, u16 method, int level) {
  const Bytes& in = Corpus();
  const Bytes container = Cmp(method);
  const Bytes zipped = Zlib(level);
  Bytes work(container.size()), ours(in.size()), theirs(in.size());
  u32 n = 0, outlen = 0;
  uLongf zlen = 0;
  u16 m = 0, status = 0;
  Pair pair{[&] {
              n = static_cast<u32>(work.size());
              DCP(work.data(), &n, ours.data(), &outlen, &m, &status);
            },
            [&] {
              zlen = theirs.size();
              uncompress(theirs.data(), &zlen, zipped.data(), zipped.size());
            },
            // DCP unscrambles its input in place: a fresh copy each time.
            [&] { std::memcpy(work.data(), container.data(), container.size()); }};
  Ratio(state, pair, static_cast<double>(container.size()), static_cast<double>(zipped.size()));
  if (status != 0 || ours != in) state.SkipWithError("DCP did not restore the corpus");
}

void Cmp5VsZlib6(benchmark::State& s) { Compress(s, 5, 6); }
void Cmp9VsZlib9(benchmark::State& s) { Compress(s, 9, 9); }
void Dcp5VsUncompress6(benchmark::State& s) { Decompress(s, 5, 6); }
void Dcp9VsUncompress9(benchmark::State& s) { Decompress(s, 9, 9); }
void Lzrw3aVsZlib6(benchmark::State& s) { Compress(s, 12, 6); }
void Lzrw3aVsUncompress6(benchmark::State& s) { Decompress(s, 12, 6); }

BENCHMARK(Cmp5VsZlib6)->Name("Ratio/Cmp5_vs_compress2_6")->Unit(benchmark::kMillisecond);
BENCHMARK(Cmp9VsZlib9)->Name("Ratio/Cmp9_vs_compress2_9")->Unit(benchmark::kMillisecond);
BENCHMARK(Dcp5VsUncompress6)->Name("Ratio/Dcp5_vs_uncompress_6")->Unit(benchmark::kMillisecond);
BENCHMARK(Dcp9VsUncompress9)->Name("Ratio/Dcp9_vs_uncompress_9")->Unit(benchmark::kMillisecond);
BENCHMARK(Lzrw3aVsZlib6)->Name("Ratio/CmpLzrw3a_vs_compress2_6")->Unit(benchmark::kMillisecond);
BENCHMARK(Lzrw3aVsUncompress6)->Name("Ratio/DcpLzrw3a_vs_uncompress_6")->Unit(benchmark::kMillisecond);

}  // namespace
