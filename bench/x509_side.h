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

}  // namespace qel
