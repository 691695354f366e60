// IDEA, RC2, RC4, RC5 and QDEA throughput on a 16 KiB buffer, with RC2 and
// RC4 beside OpenSSL's own functions (RC2_cbc_encrypt, and libcrypto's RC4
// looked up in libcrypto since the name RC4 is ours in this program).
//
// Every keyed export is keyed once before the loop and then continued with
// newkey 0, as a long message is; OpenSSL's side likewise keeps its key.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <openssl/rc2.h>

#include <type_traits>
#include <vector>

#include "qel.h"
#include "side_by_side.h"

extern "C" {
// Declared by hand because openssl/rc4.h would also bring in a function named RC4, with other
// parameters than the one used here. C linkage lets RC4_set_key bind to libcrypto's symbol.
struct rc4_key_st;
void RC4_set_key(rc4_key_st* key, int len, const unsigned char* data);
}

namespace qel {
namespace {

constexpr u32 kSize = kBufferSize;
const u8 kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const u8 kIv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF};
const u16 kNew = 1, kKeep = 0, kEnc = 0;

// ---- Ours ---------------------------------------------------------------------

void IdeaCbc(benchmark::State& state) {
  std::vector<u8> out(kSize);
  u8 iv[8];
  std::copy(kIv, kIv + 8, iv);
  u32 len = kSize;
  u16 status;
  IDEACBC(Buffer().data(), out.data(), &len, &kNew, kKey, &kEnc, iv, &status);
  Throughput(state, [&] { IDEACBC(Buffer().data(), out.data(), &len, &kKeep, kKey, &kEnc, iv, &status); }, kSize);
}

void Rc5Cbc(benchmark::State& state) {
  std::vector<u8> out(kSize);
  u8 iv[8];
  std::copy(kIv, kIv + 8, iv);
  u32 len = kSize;
  u16 keylen = 16, rounds = 12, status;
  RC5CBC(Buffer().data(), out.data(), &len, &kNew, kKey, &keylen, &rounds, iv, &kEnc, &status);
  Throughput(
      state, [&] { RC5CBC(Buffer().data(), out.data(), &len, &kKeep, kKey, &keylen, &rounds, iv, &kEnc, &status); },
      kSize);
}

void Qdea(benchmark::State& state) {
  std::vector<u8> out(kSize);
  u32 len = kSize, keylen = 16;
  // Later calls pass 2 as newkey, where the other exports here are continued with 0. keylen is a
  // u32 for QDEA but a u16 for RC5, RC2 and RC4, which matters because it goes by address.
  u16 status, next = 2;
  QDEA(Buffer().data(), out.data(), &len, &kNew, kKey, &keylen, &kEnc, &status);
  Throughput(state, [&] { QDEA(Buffer().data(), out.data(), &len, &next, kKey, &keylen, &kEnc, &status); }, kSize);
}

// ---- Side by side with OpenSSL ------------------------------------------------

struct Rc2Pair {
  std::vector<u8> a = std::vector<u8>(kSize), b = std::vector<u8>(kSize);
  // One chaining value for each side: RC2_cbc_encrypt writes its last cipher block back into
  // theirIv, so successive calls run on as one long message.
  u8 ourIv[8], theirIv[8];
  u32 len = kSize;
  u16 keylen = 16, effbits = 128, status = 0;
  RC2_KEY theirKey;

  Rc2Pair() {
    std::copy(kIv, kIv + 8, ourIv);
    std::copy(kIv, kIv + 8, theirIv);
    RC2CBC(Buffer().data(), a.data(), &len, &kNew, kKey, &keylen, &effbits, ourIv, &kEnc, &status);
    // The same 16 key bytes and 128 effective bits as keylen and effbits; another effective length
    // would give a different key schedule.
    RC2_set_key(&theirKey, 16, kKey, 128);
  }
  // The lambda holds this, so the pair must stay in place until the timing is over.
  Work Ours() {
    return [this] { RC2CBC(Buffer().data(), a.data(), &len, &kKeep, kKey, &keylen, &effbits, ourIv, &kEnc, &status); };
  }
  Work Theirs() {
    return [this] { RC2_cbc_encrypt(Buffer().data(), b.data(), kSize, &theirKey, theirIv, RC2_ENCRYPT); };
  }
};

using TheirRc4Fn = void (*)(rc4_key_st*, size_t, const unsigned char*, unsigned char*);

struct Rc4Pair {
  std::vector<u8> a = std::vector<u8>(kSize), b = std::vector<u8>(kSize);
  u32 len = kSize;
  u16 keylen = 16, status = 0;
  // Raw storage, since the incomplete struct has no known size here. libcrypto's key is two
  // indices and a 256-entry table, 1032 bytes with 4-byte entries.
  alignas(16) unsigned char theirKey[4096];
  TheirRc4Fn theirRc4 = nullptr;

  Rc4Pair() {
    RC4(Buffer().data(), a.data(), &len, &kNew, kKey, &keylen, &kEnc, &status);
    RC4_set_key(key(), 16, kKey);
    // RTLD_NOLOAD yields a handle only if this library is already in the process; otherwise
    // theirRc4 stays null and Side skips the run. Searching through the handle finds libcrypto's
    // RC4 instead of the program's own.
    if (void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD))
      theirRc4 = reinterpret_cast<TheirRc4Fn>(dlsym(lib, "RC4"));
  }
  rc4_key_st* key() { return reinterpret_cast<rc4_key_st*>(theirKey); }
  Work Ours() {
    return [this] { RC4(Buffer().data(), a.data(), &len, &kKeep, kKey, &keylen, &kEnc, &status); };
  }
  Work Theirs() {
    return [this] { theirRc4(key(), kSize, Buffer().data(), b.data()); };
  }
};

template <class Pair>
void Side(benchmark::State& state, int which) {
  Pair pair;
  // Needs to be if constexpr: Rc2Pair has no theirRc4, so a plain if would not compile for it.
  if constexpr (std::is_same_v<Pair, Rc4Pair>) {
    if (!pair.theirRc4) {
      state.SkipWithError("libcrypto's RC4 not found");
      return;
    }
  }
  OursTheirsOrRatio(state, which, pair.Ours(), pair.Theirs(), kSize);
}

BENCHMARK(IdeaCbc)->Name("Ours/IDEACBC");
BENCHMARK(Rc5Cbc)->Name("Ours/RC5CBC_12_rounds");
BENCHMARK(Qdea)->Name("Ours/QDEA");
void Rc2Side(benchmark::State& state, int which) { Side<Rc2Pair>(state, which); }
void Rc4Side(benchmark::State& state, int which) { Side<Rc4Pair>(state, which); }

// The macro joins its first two arguments into the listed name, here Rc2Side/Ours/RC2CBC, and
// passes the last as which: 0 ours, 1 theirs, 2 the ratio.
BENCHMARK_CAPTURE(Rc2Side, Ours/RC2CBC, 0);
BENCHMARK_CAPTURE(Rc2Side, Theirs/RC2_cbc_encrypt, 1);
BENCHMARK_CAPTURE(Rc2Side, Ratio/RC2CBC_vs_RC2_cbc_encrypt, 2);
BENCHMARK_CAPTURE(Rc4Side, Ours/RC4, 0);
BENCHMARK_CAPTURE(Rc4Side, Theirs/libcrypto_RC4, 1);
BENCHMARK_CAPTURE(Rc4Side, Ratio/RC4_vs_libcrypto_RC4, 2);

}  // namespace
}  // namespace qel
