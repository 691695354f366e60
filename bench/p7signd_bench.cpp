// P7SIGND env and chk of a 64 MiB file beside libcrypto's CMS_sign and
// CMS_verify (pkcs7_side.cpp) on the same bytes, key and certificate
// (RSA-2048, made once): SHA-1, no signed attributes, the content inside.
//   Env   ours: P7SIGND env of the data message of the file (P7DATA env)
//         with a signing configuration naming the certificate and the key
//         file; theirs: CMS_sign of the file, saved.
//   Chk   ours: P7SIGND chk of our message with the certificate; theirs:
//         CMS_verify of theirs.
// Counters: ours_MBps, theirs_MBps and ratio = our throughput / theirs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pkcs7_side.h"
#include "qel.h"
#include "side_by_side.h"
#include "support/macro_frame.h"

namespace qel {
namespace {

constexpr size_t kContentSize = 64u << 20;

struct Setting {
  std::string dir;
  CmsPeer* peer = nullptr;
  bool ok = false;
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  ~Setting() {
    CmsPeerFree(peer);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

bool WriteFile(const std::string& path, const std::vector<u8>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

u16 Macro(MacroExport macro, const std::string& command) {
  u32 length = static_cast<u32>(command.size());
  u16 status = 0;
  return macro(command.c_str(), &length, &status);
}

void Make(Setting& s) {
  char pattern[] = "/tmp/qel_p7signd_bench_XXXXXX";
  if (!mkdtemp(pattern)) return;
  s.dir = pattern;
  std::vector<u8> content(kContentSize);
  u32 x = 0x2545F491u;
  for (u8& c : content) c = static_cast<u8>((x = x * 1664525u + 1013904223u) >> 24);
  s.peer = CmsPeerMake();
  if (!s.peer || !WriteFile(s.Path("content.bin"), content) ||
      !WriteFile(s.Path("cert.der"), CmsPeerCertificate(s.peer)) ||
      !WriteFile(s.Path("key.der"), CmsPeerPrivateKey(s.peer)))
    return;
  std::FILE* cfg = std::fopen(s.Path("sign.cfg").c_str(), "w");
  if (!cfg) return;
  std::fprintf(cfg, "hash = 2\nsenderCertificate = %s\n", s.Path("cert.der").c_str());
  if (std::fclose(cfg) != 0) return;
  s.ok = Macro(X509RSA, "cnv -fpri " + s.Path("key.der") + " -fcnv " + s.Path("key.pri")) == 0 &&
         Macro(P7DATA, "env -fin " + s.Path("content.bin") + " -fout " + s.Path("data.p7")) == 0;
}

Setting& Get() {
  static Setting s;
  static const bool made = (Make(s), true);
  (void)made;
  return s;
}

bool OurEnv(Setting& s) {
  return Macro(P7SIGND, "env -o -fin " + s.Path("data.p7") + " -fout " + s.Path("ours.p7") + " -config " +
                            s.Path("sign.cfg") + " -fpri " + s.Path("key.pri")) == 0;
}

bool OurChk(Setting& s) {
  return Macro(P7SIGND, "chk -fin " + s.Path("ours.p7") + " -fcertm " + s.Path("cert.der")) == 0;
}

void Run(benchmark::State& state, const Work& ours, const Work& theirs, bool* failed) {
  Ratio(state, ours, theirs, kContentSize);
  if (*failed) state.SkipWithError("a side failed");
}

void BM_Env(benchmark::State& state) {
  Setting& s = Get();
  if (!s.ok) return state.SkipWithError("setting not made");
  bool failed = false;
  Run(state, [&] { failed |= !OurEnv(s); },
      [&] { failed |= !CmsSignFile(s.peer, s.Path("content.bin"), s.Path("theirs.p7")); }, &failed);
}

void BM_Chk(benchmark::State& state) {
  Setting& s = Get();
  if (!s.ok || !OurEnv(s) || !CmsSignFile(s.peer, s.Path("content.bin"), s.Path("theirs.p7")))
    return state.SkipWithError("setting not made");
  bool failed = false;
  Run(state, [&] { failed |= !OurChk(s); }, [&] { failed |= !CmsVerifyFile(s.peer, s.Path("theirs.p7")); },
      &failed);
}

BENCHMARK(BM_Env)->Name("Ratio/P7SIGND_env_vs_CMS_sign_64MiB")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Chk)->Name("Ratio/P7SIGND_chk_vs_CMS_verify_64MiB")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qel
