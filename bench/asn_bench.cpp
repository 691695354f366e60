// DERparse and AsnFree beside OpenSSL's d2i_X509 and X509_free on the same
// batch of 2048-bit RSA certificates.
//
// The batch is 16 certificates made with libcrypto on one key
// (x509_side.cpp), each with its own subject and a usual set of v3
// extensions (basic constraints, key usage, extended key usage, key
// identifiers, alternative names, distribution points, access
// information). Every iteration parses and releases the whole batch on
// each side, each side timed on its own. OpenSSL's side builds its full
// certificate objects, ours the plain tree the library works on.
// Counters: ours_MBps, theirs_MBps and ratio = our throughput / theirs
// (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include <vector>

#include "asn/der.h"
#include "asn/node.h"
#include "side_by_side.h"
#include "x509_side.h"

namespace qel {
namespace {

using Der = std::vector<u8>;

const std::vector<Der>& Batch() {
  static const std::vector<Der> batch = MakeCertificates(16);
  return batch;
}

void BM_ParseCertificates(benchmark::State& state) {
  const std::vector<Der>& batch = Batch();
  size_t bytes = 0;
  for (const Der& d : batch) {
    if (d.empty()) {
      state.SkipWithError("certificate not made");
      return;
    }
    bytes += d.size();
  }
  bool failed = false;
  Ratio(
      state,
      [&] {
        for (const Der& d : batch) {
          AsnNode* tree = DERparse(d.data(), static_cast<u32>(d.size()));
          failed |= tree == nullptr;
          AsnFree(tree);
        }
      },
      [&] {
        for (const Der& d : batch) failed |= !OpensslParseAndFree(d);
      },
      bytes);
  if (failed) state.SkipWithError("a certificate did not parse");
}

BENCHMARK(BM_ParseCertificates);

}  // namespace
}  // namespace qel
