// DES modes beside OpenSSL's EVP ciphers on the same 16 KiB buffer, and the
// check values FCS32 beside zlib's crc32 and FCS16 beside a byte-at-a-time
// table loop at several lengths.
//
// Each Ours/... and Theirs/... benchmark reports its throughput.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <vector>

#include "qel.h"
#include "side_by_side.h"

namespace qel {
namespace {

// Pairs our DES and check value exports with a peer doing the same work on the same input. The
// Our... functions and Evp::Run each wrap one pass over the buffer in a Work closure, and
// CipherPair hands the two to OursTheirsOrRatio. The Fcs pairs do the same with lambdas over an
// input of chosen length. The closures hold references to buffers and contexts owned by the
// calling benchmark, which must outlive them.
constexpr size_t kSize = kBufferSize;
// The three keys differ from each other: with two equal neighbours, encipher-decipher-encipher
// would shrink to single DES.
const u8 kKey1[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
const u8 kKey2[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const u8 kKey3[8] = {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
const u8 kIv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF};

Work OurEcb(std::vector<u8>& out) {
  // Static, so the closure can take their addresses without capturing them and after this function
  // has returned. With newkey at 1, every pass hands over its key as a new one.
  static const u16 newkey = 1, mode = 0;
  return [&out] {
    u32 len = kSize;
    u16 status;
    DEAECB(Buffer().data(), out.data(), &len, &newkey, kKey1, &mode, &status);
  };
}
Work OurCbc(std::vector<u8>& out) {
  static const u16 newkey = 1, mode = 0;
  return [&out] {
    u32 len = kSize;
    u16 status;
    // kIv is constant, so each pass starts its chain from the same value.
    DEACBC(Buffer().data(), out.data(), &len, &newkey, kKey1, kIv, &mode, &status);
  };
}
Work Our3Cbc(std::vector<u8>& out) {
  static const u16 newkey = 1, mode = 0;
  return [&out] {
    u32 len = kSize;
    u16 status;
    DEA3CBC(Buffer().data(), out.data(), &len, &newkey, kKey1, kKey2, kKey3, kIv, &mode, &status);
  };
}
// An EVP cipher context enciphering without padding; DES itself is in the
// legacy provider.
class Evp {
 public:
  explicit Evp(const char* name) {
    // Must come before the fetch, which finds DES only once the legacy provider is loaded.
    LoadLegacyProvider();
    cipher_ = EVP_CIPHER_fetch(nullptr, name, nullptr);
    ctx_ = EVP_CIPHER_CTX_new();
    // Room for the three keys of EDE3. The single DES ciphers read just the first 8 bytes, which
    // are kKey1, the key our side uses; ECB ignores the IV.
    u8 key[24];
    std::copy(kKey1, kKey1 + 8, key);
    std::copy(kKey2, kKey2 + 8, key + 8);
    std::copy(kKey3, kKey3 + 8, key + 16);
    ok_ = cipher_ && ctx_ && EVP_EncryptInit_ex(ctx_, cipher_, nullptr, key, kIv) == 1;
    if (ok_) EVP_CIPHER_CTX_set_padding(ctx_, 0);
    if (!ok_) std::fprintf(stderr, "des_bench: OpenSSL has no %s here\n", name);
  }
  // Both calls accept null, so this also works after a constructor that failed half way.
  ~Evp() {
    EVP_CIPHER_CTX_free(ctx_);
    EVP_CIPHER_free(cipher_);
  }
  bool ok() const { return ok_; }
  Work Run(std::vector<u8>& out) {
    return [this, &out] {
      int n = 0;
      // The buffer is a whole number of 8-byte blocks, so all the output comes from this call and
      // no final call is needed. The context is keyed once, so in the CBC modes each pass chains
      // on from the last block of the one before.
      EVP_EncryptUpdate(ctx_, out.data(), &n, Buffer().data(), static_cast<int>(kSize));
    };
  }

 private:
  EVP_CIPHER* cipher_ = nullptr;
  EVP_CIPHER_CTX* ctx_ = nullptr;
  bool ok_ = false;
};

// which picks what is run: 0 ours, 1 theirs, 2 both with their ratio. The Evp is built in every
// case, so a missing OpenSSL cipher skips our benchmark too.
void CipherPair(benchmark::State& state, Work (*ours)(std::vector<u8>&), const char* evpName, int which) {
  std::vector<u8> a(kSize), b(kSize);
  Evp evp(evpName);
  if (!evp.ok()) {
    state.SkipWithError("OpenSSL cipher not available");
    return;
  }
  OursTheirsOrRatio(state, which, ours(a), evp.Run(b), kSize);
}

// The check values on state.range(0) bytes of the fixed pattern: FCS32
// beside zlib's crc32, FCS16 beside the classic byte-at-a-time table loop.
std::vector<u8> CrcInput(size_t n) {
  std::vector<u8> data(n);
  // Repeats the shared buffer as often as needed: 64 bytes take just its start, 1 MiB takes 64
  // copies.
  for (size_t i = 0; i < n; ++i) data[i] = Buffer()[i % kSize];
  return data;
}

void Fcs32Pair(benchmark::State& state, int which) {
  const std::vector<u8> data = CrcInput(static_cast<size_t>(state.range(0)));
  u32 a = 0, b = 0, len = static_cast<u32>(data.size());
  const u16 fresh = 1;
  u16 status = 0;
  OursTheirsOrRatio(
      state, which, [&] { FCS32(data.data(), &len, &a, &fresh, &status); },
      [&] { b = static_cast<u32>(crc32(0L, data.data(), static_cast<uInt>(len))); }, data.size());
  // Makes the compiler treat the results as used, so that it cannot drop the work that produced
  // them.
  benchmark::DoNotOptimize(a);
  benchmark::DoNotOptimize(b);
}

// The reference: CRC-16/X.25 one table look-up per byte.
u16 Fcs16ByteTable(const u8* p, size_t n) {
  // Built once, on the first call. Entry i is i after eight shifts to the right, with 0x8408 mixed
  // in whenever a 1 drops out: 0x80 shifts down to 1 in seven steps, and the eighth gives 0x8408.
  static const auto table = [] {
    std::array<u16, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      u16 r = static_cast<u16>(i);
      for (int bit = 0; bit < 8; ++bit) r = static_cast<u16>((r & 1) ? (r >> 1) ^ 0x8408 : r >> 1);
      t[i] = r;
    }
    return t;
  }();
  // Starts from all ones and is inverted at the end, as X.25 requires; an empty input therefore
  // gives 0.
  u16 r = 0xFFFF;
  while (n--) r = static_cast<u16>(table[(r ^ *p++) & 0xFF] ^ (r >> 8));
  return static_cast<u16>(~r);
}

void Fcs16Pair(benchmark::State& state, int which) {
  const std::vector<u8> data = CrcInput(static_cast<size_t>(state.range(0)));
  u32 len = static_cast<u32>(data.size());
  u16 a = 0, b = 0, status = 0;
  const u16 fresh = 1;
  OursTheirsOrRatio(
      state, which, [&] { FCS16(data.data(), &len, &a, &fresh, &status); },
      [&] { b = Fcs16ByteTable(data.data(), data.size()); }, data.size());
  benchmark::DoNotOptimize(a);
  benchmark::DoNotOptimize(b);
}

// The export and the EVP name must stand for the same mode, since the outputs are not compared
// here.
BENCHMARK_CAPTURE(CipherPair, Ours/DEAECB, OurEcb, "DES-ECB", 0);
BENCHMARK_CAPTURE(CipherPair, Theirs/EVP_DES_ECB, OurEcb, "DES-ECB", 1);
BENCHMARK_CAPTURE(CipherPair, Ratio/DEAECB_vs_EVP_DES_ECB, OurEcb, "DES-ECB", 2);
BENCHMARK_CAPTURE(CipherPair, Ours/DEACBC, OurCbc, "DES-CBC", 0);
BENCHMARK_CAPTURE(CipherPair, Theirs/EVP_DES_CBC, OurCbc, "DES-CBC", 1);
BENCHMARK_CAPTURE(CipherPair, Ratio/DEACBC_vs_EVP_DES_CBC, OurCbc, "DES-CBC", 2);
BENCHMARK_CAPTURE(CipherPair, Ours/DEA3CBC, Our3Cbc, "DES-EDE3-CBC", 0);
BENCHMARK_CAPTURE(CipherPair, Theirs/EVP_DES_EDE3_CBC, Our3Cbc, "DES-EDE3-CBC", 1);
BENCHMARK_CAPTURE(CipherPair, Ratio/DEA3CBC_vs_EVP_DES_EDE3_CBC, Our3Cbc, "DES-EDE3-CBC", 2);
BENCHMARK_CAPTURE(Fcs32Pair, Ours/FCS32, 0)->Arg(16 << 10);
BENCHMARK_CAPTURE(Fcs32Pair, Theirs/zlib_crc32, 1)->Arg(16 << 10);
BENCHMARK_CAPTURE(Fcs32Pair, Ratio/FCS32_vs_zlib_crc32, 2)->Arg(64)->Arg(4 << 10)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(Fcs16Pair, Ratio/FCS16_vs_byte_table, 2)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);

}  // namespace
}  // namespace qel
