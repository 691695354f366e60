// CASYM ffd and vfd on one file beside libcrypto doing the same work: for
// sealing, RIPEMD-160 over the file, one RSA public-key operation (the
// session key, 2048 bits), one private-key operation (the signature, 1024
// bits) and three-key DES in CBC mode from the file into the envelope; for
// opening, the private-key operation, DES-EDE3-CBC from the envelope into
// the restored file, RIPEMD-160 over that file read back, and the
// public-key operation. Both sides read and write files in 8000-byte
// pieces.
//
// The argument is the file's size in MiB: 256 is the measure, 4 a quick
// run (--benchmark_filter=/4).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "casym_side.h"
#include "macros/casym.h"
#include "side_by_side.h"

namespace qel {
namespace {

// The keys, certificates and key files, made once by openssl and the
// library's X509RSA cnv.
struct Fixture {
  std::string dir;
  bool ok = false;
  Fixture() {
    char pattern[] = "/tmp/qel_casym_benchXXXXXX";
    if (!mkdtemp(pattern)) return;
    dir = pattern;
    const std::string steps =
        "cd '" + dir + "' && openssl genrsa -traditional -out s.pem 1024 && openssl genrsa -traditional -out r.pem 2048"
        " && openssl req -x509 -key s.pem -subj /CN=s -days 9 -outform DER -out s.crt"
        " && openssl req -x509 -key r.pem -subj /CN=r -days 9 -outform DER -out r.crt"
        " && openssl rsa -in s.pem -traditional -outform DER -out s.der"
        " && openssl rsa -in r.pem -traditional -outform DER -out r.der";
    ok = std::system((steps + " >/dev/null 2>&1").c_str()) == 0 && Convert("s") && Convert("r");
  }
  ~Fixture() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  bool Convert(const std::string& key) const {
    const std::string command = "cnv -fpri " + dir + "/" + key + ".der -fcnv " + dir + "/" + key + ".pri";
    u32 n = static_cast<u32>(command.size());
    u16 status = 0;
    return X509RSA(command.c_str(), &n, &status) == 0;
  }
  std::string P(const std::string& name) const { return dir + "/" + name; }
  // The input of `mib` MiB, written once.
  std::string Input(int mib) const {
    const std::string name = P("in" + std::to_string(mib));
    if (access(name.c_str(), F_OK) == 0) return name;
    FILE* f = std::fopen(name.c_str(), "wb");
    const std::vector<u8>& block = Buffer();
    for (size_t done = 0; done < static_cast<size_t>(mib) << 20; done += block.size())
      std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
    return name;
  }
};

Fixture& Keys() {
  static Fixture fixture;
  return fixture;
}

const u8 kSeed[24] = {'s', 'e', 'e', 'd', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
const u8 kIv[8] = {'i', 'v', 0, 1, 2, 3, 4, 5};

void Seal(benchmark::State& state) {
  Fixture& k = Keys();
  if (!k.ok) {
    state.SkipWithError("no keys");
    return;
  }
  const int mib = static_cast<int>(state.range(0));
  const std::string in = k.Input(mib), envelope = k.P("env"), theirs = k.P("theirs.env");
  CasymPeerKey* sender = CasymPeerLoad(k.P("s.pem"));
  CasymPeerKey* recipient = CasymPeerLoad(k.P("r.pem"));
  const u16 plain = kCasymPlain;
  CasymOutput replace;
  replace.replace = true;
  const Work ours = [&] {
    u16 status = 0;
    FFD(&plain, kSeed, kIv, in.c_str(), envelope.c_str(), k.P("s.crt").c_str(), k.P("r.crt").c_str(),
        k.P("s.pri").c_str(), nullptr, nullptr, nullptr, &status, replace);
    if (status) state.SkipWithError("ffd failed");
  };
  const Work peer = [&] {
    CasymPeerDigest(in);
    CasymPeerRsa(recipient, CasymRsa::Public);
    CasymPeerRsa(sender, CasymRsa::Private);
    CasymPeerCipher(in, theirs, true);
  };
  Ratio(state, ours, peer, static_cast<size_t>(mib) << 20);
  CasymPeerFree(sender);
  CasymPeerFree(recipient);
}

void Open(benchmark::State& state) {
  Fixture& k = Keys();
  if (!k.ok) {
    state.SkipWithError("no keys");
    return;
  }
  const int mib = static_cast<int>(state.range(0));
  const std::string in = k.Input(mib), envelope = k.P("open.env"), restored = k.P("restored"),
                    theirs = k.P("theirs.out");
  const u16 plain = kCasymPlain;
  u16 status = 0;
  CasymOutput replace;
  replace.replace = true;
  FFD(&plain, kSeed, kIv, in.c_str(), envelope.c_str(), k.P("s.crt").c_str(), k.P("r.crt").c_str(),
      k.P("s.pri").c_str(), nullptr, nullptr, nullptr, &status, replace);
  if (status) {
    state.SkipWithError("ffd failed");
    return;
  }
  CasymPeerKey* sender = CasymPeerLoad(k.P("s.pem"));
  CasymPeerKey* recipient = CasymPeerLoad(k.P("r.pem"));
  const u16 binary = 0;
  const Work ours = [&] {
    u16 result = 0;
    VFD(envelope.c_str(), restored.c_str(), k.P("r.pri").c_str(), nullptr, nullptr, nullptr, &binary, &result,
        replace);
    if (result) state.SkipWithError("vfd failed");
  };
  const Work peer = [&] {
    CasymPeerRsa(recipient, CasymRsa::Private);
    CasymPeerCipher(envelope, theirs, false);
    CasymPeerDigest(theirs);
    CasymPeerRsa(sender, CasymRsa::Recover);
  };
  Ratio(state, ours, peer, static_cast<size_t>(mib) << 20);
  CasymPeerFree(sender);
  CasymPeerFree(recipient);
}

BENCHMARK(Seal)->Name("Ratio/CasymFfd_vs_libcrypto")->Arg(4)->Arg(256)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Open)->Name("Ratio/CasymVfd_vs_libcrypto")->Arg(4)->Arg(256)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace qel
