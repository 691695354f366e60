// The digest exports beside OpenSSL's EVP digests on the same buffers.
//
// Each iteration hashes the buffer once with our export (one call, both
// flags set) and once with EVP (a reused context and a fetched digest, so
// neither side pays a set-up the other does not), timing each separately.
// Counters: ours_MBps, theirs_MBps and ratio = our throughput / theirs.
#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "qel.h"
#include "side_by_side.h"

namespace qel {
namespace {

using DigestExport = u16 (*)(const u8*, const u32*, const u16*, const u16*, u8*, u16*);

void Compare(benchmark::State& state, DigestExport ours, const char* evpName) {
  LoadLegacyProvider();  // MD4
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
  Ratio(
      state,
      [&] {
        ours(buffer.data(), &len, &yes, &yes, digest, &status);
        benchmark::DoNotOptimize(digest);
      },
      [&] {
        unsigned out = 0;
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, buffer.data(), n);
        EVP_DigestFinal_ex(ctx, digest, &out);
        benchmark::DoNotOptimize(digest);
      },
      n);
  if (status) state.SkipWithError("export failed");
  double bytes = static_cast<double>(n) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(2 * bytes));  // both sides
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
}  // namespace qel
