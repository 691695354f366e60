// The digest exports beside OpenSSL's EVP digests on the same buffers.
//
// Each iteration hashes the buffer once with our export (one call, both
// flags set) and once with EVP (a reused context and a fetched digest, so
// neither side pays a set-up the other does not), timing each separately.
// Counters: ours_MBps, theirs_MBps and ratio = our throughput / theirs.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "qel.h"

namespace {

using DigestExport = u16 (*)(const u8*, const u32*, const u16*, const u16*, u8*, u16*);
using Clock = std::chrono::steady_clock;

void Compare(benchmark::State& state, DigestExport ours, const char* evpName) {
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");  // MD4
  static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
  (void)legacy, (void)standard;
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<u8> buffer(n);
  std::mt19937 rng(1);
  for (u8& b : buffer) b = static_cast<u8>(rng());

  EVP_MD* md = EVP_MD_fetch(nullptr, evpName, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!md || !ctx) {
    state.SkipWithError("OpenSSL digest not available");
    return;
  }
  u8 digest[EVP_MAX_MD_SIZE];
  u32 len = static_cast<u32>(n);
  u16 yes = 1, status = 0;
  double oursSeconds = 0, theirsSeconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    ours(buffer.data(), &len, &yes, &yes, digest, &status);
    benchmark::DoNotOptimize(digest);
    auto t1 = Clock::now();
    unsigned out = 0;
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, buffer.data(), n);
    EVP_DigestFinal_ex(ctx, digest, &out);
    benchmark::DoNotOptimize(digest);
    auto t2 = Clock::now();
    oursSeconds += std::chrono::duration<double>(t1 - t0).count();
    theirsSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  if (status) state.SkipWithError("export failed");
  double bytes = static_cast<double>(n) * static_cast<double>(state.iterations());
  state.counters["ours_MBps"] = bytes / oursSeconds / 1e6;
  state.counters["theirs_MBps"] = bytes / theirsSeconds / 1e6;
  state.counters["ratio"] = theirsSeconds / oursSeconds;
  state.SetBytesProcessed(static_cast<int64_t>(2 * bytes));
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}

void BM_MD5(benchmark::State& state) { Compare(state, MD5, "MD5"); }
void BM_SHA1(benchmark::State& state) { Compare(state, SHA1, "SHA1"); }
void BM_RIPEMD(benchmark::State& state) { Compare(state, RIPEMD, "RIPEMD160"); }
void BM_MD4(benchmark::State& state) { Compare(state, MD4, "MD4"); }

BENCHMARK(BM_MD5)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_SHA1)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_RIPEMD)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_MD4)->Arg(16 << 10)->Arg(1 << 20);

}  // namespace
