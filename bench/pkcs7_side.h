// What the PKCS#7 benchmark asks of libcrypto's CMS (pkcs7_side.cpp).
#pragma once

#include <string>
#include <vector>

namespace qel {

// A self-signed certificate of a new 2048-bit RSA key signed with SHA-1,
// its DER and the DER of its private key (PKCS#1), for both sides.
struct CmsPeer;
CmsPeer* CmsPeerMake();
void CmsPeerFree(CmsPeer* peer);
std::vector<unsigned char> CmsPeerCertificate(const CmsPeer* peer);
std::vector<unsigned char> CmsPeerPrivateKey(const CmsPeer* peer);

// CMS_sign of the file's bytes with SHA-1 and no signed attributes, the
// content inside, written as DER to `out`; true when it was.
bool CmsSignFile(CmsPeer* peer, const std::string& in, const std::string& out);
// d2i of the message in the file and CMS_verify of its signer's signature
// (the certificate not checked), the content streamed to nowhere.
bool CmsVerifyFile(CmsPeer* peer, const std::string& in);
// CMS_encrypt of the file's bytes for the certificate with three-key DES
// in CBC mode, written as DER to `out`.
bool CmsEncryptFile(CmsPeer* peer, const std::string& in, const std::string& out);
// d2i of the message in the file and CMS_decrypt with the peer's key and
// certificate, the content written to `out`.
bool CmsDecryptFile(CmsPeer* peer, const std::string& in, const std::string& out);

}  // namespace qel
