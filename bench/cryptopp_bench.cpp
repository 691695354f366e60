// IDEA, RC5 and MD2 beside Crypto++ (the one peer that has all three), on
// the same 16 KiB buffer. Built only where Crypto++ is installed.
//
// Each side is keyed once before the loop, as a long message is: our
// exports continue with newkey 0 and the chaining value they write back,
// Crypto++'s mode objects keep their own. Before timing, each pair checks
// that both sides give the same bytes from the same key and IV and skips
// with an error if not. Counters: ours_MBps, theirs_MBps and ratio = our
// throughput / theirs.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <benchmark/benchmark.h>
#include <cryptopp/algparam.h>
#include <cryptopp/argnames.h>
#include <cryptopp/idea.h>
#include <cryptopp/md2.h>
#include <cryptopp/modes.h>
#include <cryptopp/rc5.h>

#include <algorithm>
#include <vector>

#include "qel.h"
#include "side_by_side.h"

namespace qel {
namespace {

constexpr u32 kSize = kBufferSize;
const u8 kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const u8 kIv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF};
const u16 kNew = 1, kKeep = 0;
constexpr int kRc5Rounds = 12;

// Crypto++'s side of a cipher: a mode object keyed once.
template <class Mode>
struct TheirCipher {
  Mode mode;
  TheirCipher(bool withIv, int rounds) {
    CryptoPP::AlgorithmParameters params;
    if (rounds) params(CryptoPP::Name::Rounds(), rounds);
    if (withIv) params(CryptoPP::Name::IV(), CryptoPP::ConstByteArrayParameter(kIv, 8));
    mode.SetKey(kKey, 16, params);
  }
  void Run(const u8* in, u8* out, size_t n) { mode.ProcessData(out, in, n); }
};

// Ours: one export call over the buffer with a fixed key, mode and IV.
using OurCall = void (*)(const u8* in, u8* out, u32 len, const u16* newkey, u8* iv, u16 mode);

void OurIdeaEcb(const u8* in, u8* out, u32 len, const u16* newkey, u8*, u16 mode) {
  u16 status;
  IDEAECB(in, out, &len, newkey, kKey, &mode, &status);
}
void OurIdeaCbc(const u8* in, u8* out, u32 len, const u16* newkey, u8* iv, u16 mode) {
  u16 status;
  IDEACBC(in, out, &len, newkey, kKey, &mode, iv, &status);
}
void OurRc5Cbc(const u8* in, u8* out, u32 len, const u16* newkey, u8* iv, u16 mode) {
  u16 status, keylen = 16, rounds = kRc5Rounds;
  RC5CBC(in, out, &len, newkey, kKey, &keylen, &rounds, iv, &mode, &status);
}

template <class Mode>
void CipherPair(benchmark::State& state, OurCall ours, u16 mode, bool withIv, int rounds) {
  std::vector<u8> a(kSize), b(kSize);
  u8 iv[8];
  std::copy(kIv, kIv + 8, iv);
  TheirCipher<Mode> theirs(withIv, rounds);
  ours(Buffer().data(), a.data(), kSize, &kNew, iv, mode);
  theirs.Run(Buffer().data(), b.data(), kSize);
  if (a != b) {
    state.SkipWithError("outputs differ from Crypto++'s");
    return;
  }
  Ratio(
      state, [&] { ours(Buffer().data(), a.data(), kSize, &kKeep, iv, mode); },
      [&] { theirs.Run(Buffer().data(), b.data(), kSize); }, kSize);
}

void IdeaEcbEncipher(benchmark::State& s) {
  CipherPair<CryptoPP::ECB_Mode<CryptoPP::IDEA>::Encryption>(s, OurIdeaEcb, 0, false, 0);
}
void IdeaEcbDecipher(benchmark::State& s) {
  CipherPair<CryptoPP::ECB_Mode<CryptoPP::IDEA>::Decryption>(s, OurIdeaEcb, 1, false, 0);
}
void IdeaCbcEncipher(benchmark::State& s) {
  CipherPair<CryptoPP::CBC_Mode<CryptoPP::IDEA>::Encryption>(s, OurIdeaCbc, 0, true, 0);
}
void IdeaCbcDecipher(benchmark::State& s) {
  CipherPair<CryptoPP::CBC_Mode<CryptoPP::IDEA>::Decryption>(s, OurIdeaCbc, 1, true, 0);
}
void Rc5CbcEncipher(benchmark::State& s) {
  CipherPair<CryptoPP::CBC_Mode<CryptoPP::RC5>::Encryption>(s, OurRc5Cbc, 0, true, kRc5Rounds);
}
void Rc5CbcDecipher(benchmark::State& s) {
  CipherPair<CryptoPP::CBC_Mode<CryptoPP::RC5>::Decryption>(s, OurRc5Cbc, 1, true, kRc5Rounds);
}

void Md2Pair(benchmark::State& state) {
  u8 ours[16], theirs[16];
  u32 len = kSize;
  u16 yes = 1, status = 0;
  CryptoPP::Weak::MD2 md2;
  MD2(Buffer().data(), &len, &yes, &yes, ours, &status);
  md2.CalculateDigest(theirs, Buffer().data(), kSize);
  if (status || !std::equal(ours, ours + 16, theirs)) {
    state.SkipWithError("digest differs from Crypto++'s");
    return;
  }
  Ratio(
      state, [&] { MD2(Buffer().data(), &len, &yes, &yes, ours, &status); },
      [&] { md2.CalculateDigest(theirs, Buffer().data(), kSize); }, kSize);
}

BENCHMARK(IdeaEcbEncipher)->Name("CryptoPP/Ratio/IDEAECB_encipher");
BENCHMARK(IdeaEcbDecipher)->Name("CryptoPP/Ratio/IDEAECB_decipher");
BENCHMARK(IdeaCbcEncipher)->Name("CryptoPP/Ratio/IDEACBC_encipher");
BENCHMARK(IdeaCbcDecipher)->Name("CryptoPP/Ratio/IDEACBC_decipher");
BENCHMARK(Rc5CbcEncipher)->Name("CryptoPP/Ratio/RC5CBC_12_rounds_encipher");
BENCHMARK(Rc5CbcDecipher)->Name("CryptoPP/Ratio/RC5CBC_12_rounds_decipher");
BENCHMARK(Md2Pair)->Name("CryptoPP/Ratio/MD2");

}  // namespace
}  // namespace qel
