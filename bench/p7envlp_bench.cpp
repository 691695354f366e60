// P7ENVLP env and dev of a 64 MiB file beside libcrypto's CMS_encrypt and
// CMS_decrypt (pkcs7_side.cpp) on the same bytes, key and certificate
// (RSA-2048, made once), three-key DES in CBC mode on both sides:
//   Envelope  ours: P7ENVLP env of the file's data message for the
//             certificate (sym 3, the key from a seed), written to a file;
//             theirs: CMS_encrypt of the file, written as DER.
//   Open      each side's own message opened for the certificate's key and
//             its content written to a file (ours: P7ENVLP dev with the
//             certificate and the key file).
// Every command runs whole, as a caller runs it: options parsed, the
// certificate and key files read, the content streamed through its files.
// Counters: ours_MBps, theirs_MBps and ratio = our throughput / theirs
// (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "qel.h"
#include "pkcs7_side.h"
#include "side_by_side.h"

namespace qel {
namespace {

constexpr size_t kContentSize = 64u << 20;

struct Setting {
  std::string dir, raw, data, cert, bare, key, list;
  CmsPeer* peer = nullptr;
  bool ok = false;
  ~Setting() {
    CmsPeerFree(peer);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

void WriteFile(const std::string& path, const std::vector<u8>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

u16 Macro(u16(QELCALL* macro)(const char*, const u32*, u16*), const std::string& command) {
  const u32 length = static_cast<u32>(command.size());
  u16 status = 0;
  return macro(command.c_str(), &length, &status);
}

void Make(Setting& s) {
  char pattern[] = "/tmp/qel_p7envlp_bench_XXXXXX";
  if (!mkdtemp(pattern)) return;
  s.dir = pattern;
  s.raw = s.dir + "/content.bin";
  s.data = s.dir + "/data.p7";
  s.cert = s.dir + "/cert.der";
  s.bare = s.dir + "/key.der";
  s.key = s.dir + "/key.pri";
  s.list = s.dir + "/recipients";
  std::vector<u8> content(kContentSize);
  u32 x = 0x2545F491u;
  for (u8& c : content) c = static_cast<u8>((x = x * 1664525u + 1013904223u) >> 24);
  WriteFile(s.raw, content);
  s.peer = CmsPeerMake();
  if (!s.peer) return;
  WriteFile(s.cert, CmsPeerCertificate(s.peer));
  WriteFile(s.bare, CmsPeerPrivateKey(s.peer));
  WriteFile(s.list, std::vector<u8>(s.cert.begin(), s.cert.end()));
  s.ok = Macro(X509RSA, "cnv -fpri " + s.bare + " -fcnv " + s.key) == 0 &&
         Macro(P7DATA, "env -fin " + s.raw + " -fout " + s.data) == 0;
}

Setting& Get() {
  static Setting s;
  static const bool made = (Make(s), true);
  (void)made;
  return s;
}

bool OurEnvelope(Setting& s, const std::string& out) {
  return Macro(P7ENVLP, "env -o -sym 3 -seed bench -fin " + s.data + " -fout " + out + " -lcertd " + s.list) == 0;
}

bool OurOpen(Setting& s, const std::string& in, const std::string& out) {
  return Macro(P7ENVLP, "dev -o -fin " + in + " -fout " + out + " -fcertd " + s.cert + " -fpri " + s.key) == 0;
}

void Run(benchmark::State& state, const Work& ours, const Work& theirs, bool* failed) {
  Ratio(state, ours, theirs, kContentSize);
  if (*failed) state.SkipWithError("a side failed");
}

void BM_Envelope(benchmark::State& state) {
  Setting& s = Get();
  if (!s.ok) return state.SkipWithError("setting not made");
  LoadLegacyProvider();
  bool failed = false;
  Run(state, [&] { failed |= !OurEnvelope(s, s.dir + "/ours.p7"); },
      [&] { failed |= !CmsEncryptFile(s.peer, s.raw, s.dir + "/theirs.p7"); }, &failed);
}

void BM_Open(benchmark::State& state) {
  Setting& s = Get();
  LoadLegacyProvider();
  if (!s.ok || !OurEnvelope(s, s.dir + "/ours.p7") || !CmsEncryptFile(s.peer, s.raw, s.dir + "/theirs.p7"))
    return state.SkipWithError("setting not made");
  bool failed = false;
  Run(state, [&] { failed |= !OurOpen(s, s.dir + "/ours.p7", s.dir + "/ours.out"); },
      [&] { failed |= !CmsDecryptFile(s.peer, s.dir + "/theirs.p7", s.dir + "/theirs.out"); }, &failed);
}

BENCHMARK(BM_Envelope)->Name("Ratio/P7ENVLP_env_vs_CMS_encrypt_3DES_64MiB")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Open)->Name("Ratio/P7ENVLP_dev_vs_CMS_decrypt_3DES_64MiB")->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace qel
