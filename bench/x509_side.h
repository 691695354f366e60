// What the certificate benchmark asks of libcrypto (x509_side.cpp).
#pragma once

#include <vector>

namespace qel {

// `count` DER certificates, each with its own subject and a usual set of v3
// extensions, signed with one 2048-bit RSA key; empty entries where one
// could not be made.
std::vector<std::vector<unsigned char>> MakeCertificates(int count);
// d2i_X509 and X509_free of one certificate; false when it did not parse.
bool OpensslParseAndFree(const std::vector<unsigned char>& der);

// A self-signed certificate of a new 2048-bit RSA key, signed with SHA-1,
// with its key's modulus and public exponent (big-endian octets); empty
// when it could not be made.
struct Sha1Certificate {
  std::vector<unsigned char> der, modulus, exponent;
};
Sha1Certificate MakeSha1Certificate();
// The certificate parsed once, with its public key, for X509_verify; NULL
// when it does not parse. Released with OpensslCertificateFree.
struct OpensslCertificate;
OpensslCertificate* OpensslCertificateLoad(const std::vector<unsigned char>& der);
// X509_verify of the certificate with its key: true when it verifies.
bool OpensslCertificateVerify(OpensslCertificate* cert);
void OpensslCertificateFree(OpensslCertificate* cert);

}  // namespace qel
