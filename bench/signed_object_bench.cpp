// TbsVerify beside OpenSSL's X509_verify on the same certificate: a
// self-signed RSA-2048 certificate signed with SHA-1, made with libcrypto
// (x509_side.cpp). Each side has its object parsed and its key at hand
// before the clock runs; an iteration verifies the signature once on each
// side: the TBS part's encoding, its SHA-1, the public-key operation and
// the comparison of the PKCS#1 block.
// Counters: ours_per_s, theirs_per_s and ratio = our rate / theirs (above 1:
// ours is faster).
#include <benchmark/benchmark.h>

#include <vector>

#include "asn/der.h"
#include "asn/node.h"
#include "asn/rsa_key.h"
#include "asn/signed_object.h"
#include "side_by_side.h"
#include "x509_side.h"

namespace qel {
namespace {

// A slot of a record from big-endian octets.
bool ToSlot(const std::vector<unsigned char>& octets, u16* slot) {
  const u32 n = static_cast<u32>(octets.size());
  u16 status;
  return n > 0 && BATOUSV(octets.data(), &n, slot, &status) == 0;
}

void BM_VerifyCertificate(benchmark::State& state) {
  static const Sha1Certificate made = MakeSha1Certificate();
  if (made.der.empty()) {
    state.SkipWithError("certificate not made");
    return;
  }
  AsnTree tree(DERparse(made.der.data(), static_cast<u32>(made.der.size())));
  RsaKeyPtr key(RsaKeyRecAlloc());
  OpensslCertificate* theirs = OpensslCertificateLoad(made.der);
  if (!tree || !key || !theirs || !ToSlot(made.modulus, key->n) || !ToSlot(made.exponent, key->e)) {
    OpensslCertificateFree(theirs);
    state.SkipWithError("certificate or key not loaded");
    return;
  }
  key->nbits = static_cast<u16>(NumBitLen(made.modulus.data(), static_cast<u32>(made.modulus.size())));
  bool failed = false;
  const SideSeconds secs = TimeInTurn(
      state, [&] { failed |= TbsVerify(tree.get(), key.get()) != 0; },
      [&] { failed |= !OpensslCertificateVerify(theirs); });
  OpensslCertificateFree(theirs);
  if (failed) state.SkipWithError("a signature did not verify");
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_per_s"] = n / secs.ours;
  state.counters["theirs_per_s"] = n / secs.theirs;
  state.counters["ratio"] = secs.theirs / secs.ours;
}

BENCHMARK(BM_VerifyCertificate)->Name("Ratio/TbsVerify_vs_X509_verify_RSA2048_SHA1");

}  // namespace
}  // namespace qel
