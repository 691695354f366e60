// PKCS#7 messages of a 16 MiB file beside libcrypto's CMS (pkcs7_side.cpp)
// on the same bytes, key and certificate (RSA-2048, made once):
//   Sign      ours: a data message file opened as the content of a signed
//             message, signed with SHA-1 without attributes and saved;
//             theirs: CMS_sign of the file without attributes, saved.
//   Verify    each side's own signed message read from its file and its
//             signer's signature checked over the content.
//   Envelope  ours: the data message enveloped for the certificate with
//             three-key DES in CBC mode and saved; theirs: CMS_encrypt.
// Every side reads and writes files; the content stays in its file on our
// side (streamed in pieces). Counters: ours_MBps, theirs_MBps and ratio =
// our throughput / theirs (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "asn/algorithm.h"
#include "asn/der.h"
#include "asn/node.h"
#include "asn/pkcs7.h"
#include "asn/rsa_key.h"
#include "asn/x509_check.h"
#include "pkcs7_side.h"
#include "side_by_side.h"

namespace qel {
namespace {

constexpr size_t kContentSize = 16u << 20;

struct Setting {
  std::string dir, raw, data;
  CmsPeer* peer = nullptr;
  AsnTree cert;
  AlgPtr privateKey, publicKey;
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

void Make(Setting& s) {
  {
    char pattern[] = "/tmp/qel_p7_bench_XXXXXX";
    if (!mkdtemp(pattern)) return;
    s.dir = pattern;
    s.raw = s.dir + "/content.bin";
    s.data = s.dir + "/data.der";
    std::vector<u8> content(kContentSize);
    u32 x = 0x2545F491u;
    for (u8& c : content) c = static_cast<u8>((x = x * 1664525u + 1013904223u) >> 24);
    WriteFile(s.raw, content);
    s.peer = CmsPeerMake();
    if (!s.peer) return;
    const std::vector<u8> cert = CmsPeerCertificate(s.peer), key = CmsPeerPrivateKey(s.peer);
    s.cert.reset(DERparse(cert.data(), static_cast<u32>(cert.size())));
    AsnTree keyTree(DERparse(key.data(), static_cast<u32>(key.size())));
    RsaKeyPtr record(keyTree ? KeyTreeToRsa(keyTree.get()) : nullptr);
    if (!s.cert || !CrtCheck(s.cert.get()) || !record) return;
    s.privateKey.reset(AlgNewRsa(record.get(), 1));
    s.publicKey.reset(P7CrtPubAlg(s.cert.get()));
    P7Src* src = P7SrcFile(s.raw.c_str(), 0, 0);
    P7Obj* obj = src ? P7New(kP7Data, src) : nullptr;
    s.ok = obj && P7BuildData(obj) && P7Save(s.data.c_str(), obj) && s.privateKey && s.publicKey;
    P7Free(obj);
    P7SrcFree(src);
  }
}

Setting& Get() {
  static Setting s;
  static const bool made = (Make(s), true);
  (void)made;
  return s;
}

bool OurSign(Setting& s, const std::string& out) {
  P7Src* src = P7SrcFile(s.data.c_str(), 0, 0);
  P7Obj* obj = src ? P7New(kP7Signed, src) : nullptr;
  AlgPtr sha1(AlgNewSha1());
  AsnNode* inner = P7Content(obj);
  AsnTree si(obj ? P7NewSignerInfo(sha1.get(), s.privateKey.get(), s.cert.get(), nullptr, nullptr,
                                   AsnFind(inner, "content"), kOidData)
                 : nullptr);
  const bool ok = si && P7AddCert(obj, s.cert.get()) && P7AddSignerInfo(obj, si.get()) && P7BuildSigned(obj) &&
                  P7Save(out.c_str(), obj);
  P7Free(obj);
  P7SrcFree(src);
  return ok;
}

bool OurVerify(Setting& s, const std::string& in) {
  P7Src* src = P7SrcFile(in.c_str(), 0, 0);
  P7Obj* obj = src ? P7Open(src) : nullptr;
  AsnNode* si = obj ? P7FindSigner(obj, s.cert.get()) : nullptr;
  const bool ok = si && P7SignerCheck(si, s.publicKey.get(), AsnFind(P7Content(obj), "content")) == kP7SignerGood;
  P7Free(obj);
  P7SrcFree(src);
  return ok;
}

bool OurEnvelope(Setting& s, const std::string& out) {
  static const u8 iv[8] = {1, 2, 3, 4, 5, 6, 7, 8}, k1[8] = {0x13, 0x57}, k2[8] = {0x24, 0x68}, k3[8] = {0x35, 0x79};
  AlgPtr cipher(AlgNewDes3Cbc(iv, k1, k2, k3));
  P7Src* src = P7SrcFile(s.data.c_str(), 0, 0);
  P7Obj* obj = src ? P7New(kP7Enveloped, src) : nullptr;
  AsnTree ri(obj ? P7NewRecipInfo(cipher.get(), s.cert.get()) : nullptr);
  const bool ok = ri && P7AddRecipInfo(obj, ri.get()) && P7BuildEnveloped(obj, cipher.get()) &&
                  P7Save(out.c_str(), obj);
  P7Free(obj);
  P7SrcFree(src);
  return ok;
}

void Run(benchmark::State& state, const Work& ours, const Work& theirs, bool* failed) {
  Ratio(state, ours, theirs, kContentSize);
  if (*failed) state.SkipWithError("a side failed");
}

void BM_Sign(benchmark::State& state) {
  Setting& s = Get();
  if (!s.ok) return state.SkipWithError("setting not made");
  bool failed = false;
  Run(state, [&] { failed |= !OurSign(s, s.dir + "/ours-signed.der"); },
      [&] { failed |= !CmsSignFile(s.peer, s.raw, s.dir + "/theirs-signed.der"); }, &failed);
}

void BM_Verify(benchmark::State& state) {
  Setting& s = Get();
  if (!s.ok || !OurSign(s, s.dir + "/ours-signed.der") ||
      !CmsSignFile(s.peer, s.raw, s.dir + "/theirs-signed.der"))
    return state.SkipWithError("setting not made");
  bool failed = false;
  Run(state, [&] { failed |= !OurVerify(s, s.dir + "/ours-signed.der"); },
      [&] { failed |= !CmsVerifyFile(s.peer, s.dir + "/theirs-signed.der"); }, &failed);
}

void BM_Envelope(benchmark::State& state) {
  Setting& s = Get();
  if (!s.ok) return state.SkipWithError("setting not made");
  LoadLegacyProvider();
  bool failed = false;
  Run(state, [&] { failed |= !OurEnvelope(s, s.dir + "/ours-enveloped.der"); },
      [&] { failed |= !CmsEncryptFile(s.peer, s.raw, s.dir + "/theirs-enveloped.der"); }, &failed);
}

BENCHMARK(BM_Sign)->Name("Ratio/P7SignSha1_vs_CMS_sign_16MiB")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Verify)->Name("Ratio/P7SignerCheck_vs_CMS_verify_16MiB")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Envelope)->Name("Ratio/P7EnvelopDes3_vs_CMS_encrypt_16MiB")->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace qel
