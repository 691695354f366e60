// What the CASYM benchmark asks of libcrypto (casym_side.cpp).
#pragma once

#include <string>

namespace qel {

// An RSA private key from a PEM file; nullptr when it cannot be read.
struct CasymPeerKey;
CasymPeerKey* CasymPeerLoad(const std::string& pem);
void CasymPeerFree(CasymPeerKey* key);
// One raw RSA operation on a block as long as the modulus: the public-key
// operation, the private-key one, or the public one that recovers a signed
// block.
enum class CasymRsa { Public, Private, Recover };
void CasymPeerRsa(CasymPeerKey* key, CasymRsa op);
// RIPEMD-160 of a file read in 8000-byte pieces.
void CasymPeerDigest(const std::string& name);
// DES-EDE3-CBC from one file into another in 8000-byte pieces.
void CasymPeerCipher(const std::string& from, const std::string& to, bool encipher);

}  // namespace qel
