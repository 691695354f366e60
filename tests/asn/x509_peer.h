// libcrypto as the independent reader of Extensions and names built by the
// library. Its code lives in x509_peer_test.cpp, a unit of its own: the
// X.509 headers of libcrypto declare a SHA1 that clashes with the
// library's, so no unit includes both.
#pragma once

#include <string>
#include <vector>

namespace qel {

// What libcrypto makes of an Extension's DER: whether d2i_X509_EXTENSION
// and X509V3_EXT_print take it, the extension's short name, its critical
// flag and the printed value (lines joined by '\n').
struct PeerExtension {
  bool ok = false;
  std::string name;
  bool critical = false;
  std::string text;
};
PeerExtension PeerDecodeExtension(const std::vector<unsigned char>& der);

// The one-line text of a Name's DER (X509_NAME_oneline, "/C=IT/CN=x"), or
// "<bad>" when libcrypto does not take it.
std::string PeerNameText(const std::vector<unsigned char>& der);

}  // namespace qel
