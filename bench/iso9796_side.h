// What the ISO/IEC 9796-2 benchmark asks of libcrypto (iso9796_side.cpp).
#pragma once

#include <vector>

namespace qel {

// An RSA key made by libcrypto, its numbers (big-endian octets, in the
// order n, e, d, p, q, dP, dQ, qInv) and a self-signed certificate of it
// (DER, signed with SHA-1); empty when it could not be made. Made once.
struct Iso9796PeerKey {
  int bits = 0;
  std::vector<std::vector<unsigned char>> numbers;
  std::vector<unsigned char> certificate;
};
const Iso9796PeerKey& Iso9796Key();

// The same work as ffd -hash 2 with libcrypto: EVP SHA-1 over the file,
// the representative, one raw RSA private-key operation, then the
// signature and the rest of the message written out. False on a failure.
bool OpensslSignFile(const char* in, const char* out);
// The same work as vfd: one raw RSA public-key operation, the trailer and
// padding read, the message written out while EVP SHA-1 digests it, the
// digests compared. False on a failure or a digest that differs.
bool OpensslRecoverFile(const char* in, const char* out);

}  // namespace qel
