// ISO9796 ffd and vfd of one large file beside libcrypto doing the same
// work (iso9796_side.cpp): EVP SHA-1 over the file, one raw RSA operation
// with a 2048-bit key, the signed file or the recovered message written
// out. Our side is the whole command (`ISO9796 'ffd ...'`, `'vfd ...'`),
// key file and certificate read included.
//
// The argument is the file's size in MiB: 256, and 1 for a quick run
// (--benchmark_filter='ISO9796.*/1$'). The files live in a scratch
// directory under /tmp, made once per size, each side timed over at least
// four seconds since one pass over the large file is at the mercy of the
// page cache.
// Counters: ours_MBps, theirs_MBps and ratio = our throughput / theirs
// (above 1: ours is faster). Both signers are deterministic, so the two
// signed files are compared once the timing is over.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "asn/rsa_key.h"
#include "iso9796_side.h"
#include "side_by_side.h"

namespace qel {
namespace {

struct Files {
  std::string dir, message, key, cert, ours, theirs, oursOut, theirsOut;
  bool made = false;
  ~Files() {
    std::error_code error;
    if (!dir.empty()) std::filesystem::remove_all(dir, error);
  }
};

bool Put(const std::string& path, const void* bytes, size_t n) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool wrote = n == 0 || std::fwrite(bytes, 1, n, f) == n;
  return std::fclose(f) == 0 && wrote;
}

// The key file of the peer's key (RSATODER, no keys) and its certificate.
bool KeyFiles(const Files& f) {
  const Iso9796PeerKey& peer = Iso9796Key();
  if (peer.bits == 0 || peer.certificate.empty() || peer.numbers.size() != 8) return false;
  RsaKeyPtr key(RsaKeyRecAlloc());
  if (!key) return false;
  key->nbits = static_cast<u16>(peer.bits);
  for (size_t i = 0; i < 8; ++i) {
    const u32 n = static_cast<u32>(peer.numbers[i].size());
    u16 status = 0;
    if (n == 0 || BATOUSV(peer.numbers[i].data(), &n, key.get()->*kRsaSlots[i], &status) != 0) return false;
  }
  std::vector<u8> der(QEL_KEYFILE_MAX);
  u32 len = 0;
  u16 status = 0;
  RsaKeyRecord& k = *key;
  RSATODER(&k.nbits, k.e, k.n, k.d, k.p, k.q, k.dP, k.dQ, k.qInv, nullptr, nullptr, nullptr, der.data(), &len,
           &status);
  return status == 0 && Put(f.key, der.data(), len) &&
         Put(f.cert, peer.certificate.data(), peer.certificate.size());
}

const Files& FilesOf(size_t mib) {
  static std::map<size_t, Files> all;
  Files& f = all[mib];
  if (f.made || !f.dir.empty()) return f;
  char pattern[] = "/tmp/qel_iso9796_bench_XXXXXX";
  if (!mkdtemp(pattern)) return f;
  f.dir = pattern;
  for (auto [field, name] : {std::pair{&Files::message, "message"}, {&Files::key, "signer.pri"},
                             {&Files::cert, "signer.crt"}, {&Files::ours, "ours.sig"}, {&Files::theirs, "theirs.sig"},
                             {&Files::oursOut, "ours.out"}, {&Files::theirsOut, "theirs.out"}})
    f.*field = f.dir + "/" + name;
  std::FILE* out = std::fopen(f.message.c_str(), "wb");
  if (!out) return f;
  // One MiB of a linear congruential sequence, each copy with its own
  // first bytes.
  std::vector<u8> block(1 << 20);
  u32 x = 0x9E3779B9u;
  for (u8& c : block) c = static_cast<u8>((x = x * 1664525u + 1013904223u) >> 24);
  bool wrote = true;
  for (size_t i = 0; i < mib && wrote; ++i) {
    std::memcpy(block.data(), &i, sizeof i);
    wrote = std::fwrite(block.data(), 1, block.size(), out) == block.size();
  }
  f.made = std::fclose(out) == 0 && wrote && KeyFiles(f);
  return f;
}

u16 Command(const std::string& text) {
  const u32 length = static_cast<u32>(text.size());
  u16 status = 0;
  return ISO9796(text.c_str(), &length, &status);
}

bool SameBytes(const std::string& a, const std::string& b) {
  std::FILE* x = std::fopen(a.c_str(), "rb");
  std::FILE* y = std::fopen(b.c_str(), "rb");
  bool same = x && y;
  static char one[1 << 16], two[1 << 16];
  while (same) {
    const size_t n = std::fread(one, 1, sizeof one, x);
    same = std::fread(two, 1, sizeof two, y) == n && std::memcmp(one, two, n) == 0;
    if (n == 0) break;
  }
  if (x) std::fclose(x);
  if (y) std::fclose(y);
  return same;
}

void Report(benchmark::State& state, const SideSeconds& secs, size_t bytes) {
  const double total = static_cast<double>(state.iterations()) * static_cast<double>(bytes);
  state.counters["ours_MBps"] = total / secs.ours / 1e6;
  state.counters["theirs_MBps"] = total / secs.theirs / 1e6;
  state.counters["ratio"] = secs.theirs / secs.ours;
}

void BM_Ffd(benchmark::State& state) {
  const size_t mib = static_cast<size_t>(state.range(0));
  const Files& f = FilesOf(mib);
  if (!f.made) return state.SkipWithError("files not made");
  const std::string ffd = "ffd -s -o -fin " + f.message + " -fout " + f.ours + " -fpri " + f.key + " -hash 2";
  bool failed = false;
  const SideSeconds secs = TimeInTurn(
      state, [&] { failed |= Command(ffd) != 0; },
      [&] { failed |= !OpensslSignFile(f.message.c_str(), f.theirs.c_str()); });
  if (failed) return state.SkipWithError("a side failed");
  if (!SameBytes(f.ours, f.theirs)) return state.SkipWithError("the signed files differ");
  Report(state, secs, mib << 20);
}

void BM_Vfd(benchmark::State& state) {
  const size_t mib = static_cast<size_t>(state.range(0));
  const Files& f = FilesOf(mib);
  if (!f.made) return state.SkipWithError("files not made");
  // The signed file both sides open, made once by ours.
  const std::string ffd = "ffd -s -o -fin " + f.message + " -fout " + f.ours + " -fpri " + f.key + " -hash 2";
  if (Command(ffd) != 0) return state.SkipWithError("ffd failed");
  const std::string vfd = "vfd -s -o -fin " + f.ours + " -fout " + f.oursOut + " -fcertm " + f.cert;
  bool failed = false;
  const SideSeconds secs = TimeInTurn(
      state, [&] { failed |= Command(vfd) != 0; },
      [&] { failed |= !OpensslRecoverFile(f.ours.c_str(), f.theirsOut.c_str()); });
  if (failed) return state.SkipWithError("a side failed");
  if (!SameBytes(f.oursOut, f.message) || !SameBytes(f.theirsOut, f.message))
    return state.SkipWithError("a recovered message differs");
  Report(state, secs, mib << 20);
}

BENCHMARK(BM_Ffd)->Name("Ratio/ISO9796_ffd_vs_EVP_SHA1_and_RSA2048")->Arg(1)->Arg(256)->MinTime(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vfd)->Name("Ratio/ISO9796_vfd_vs_EVP_SHA1_and_RSA2048")->Arg(1)->Arg(256)->MinTime(4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel
