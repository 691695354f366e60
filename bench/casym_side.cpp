// The libcrypto side of the CASYM benchmark (casym_side.h).
#include "casym_side.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <vector>

namespace qel {

namespace {
// A multiple of DES's 8-byte block (1000 of them), so a full read leaves no part of a block over
// for the cipher.
constexpr size_t kPiece = 8000;
}

struct CasymPeerKey {
  EVP_PKEY* key;
};

// The PEM must hold a private key; as that also carries the public values, one handle serves all
// three operations of CasymPeerRsa. The caller owns the result and gives it back through
// CasymPeerFree.
CasymPeerKey* CasymPeerLoad(const std::string& pem) {
  FILE* f = std::fopen(pem.c_str(), "r");
  if (!f) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return key ? new CasymPeerKey{key} : nullptr;
}

void CasymPeerFree(CasymPeerKey* key) {
  if (!key) return;
  EVP_PKEY_free(key->key);
  delete key;
}

void CasymPeerRsa(CasymPeerKey* key, CasymRsa op) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key->key, nullptr);
  std::vector<unsigned char> in(EVP_PKEY_get_size(key->key), 0x5A), out(in.size());
  // Without padding the block is the number itself and must be below the modulus. A leading 0x4B
  // is under 0x80, the least first byte of a modulus that uses its full bit length, so the
  // 128-byte block of a 1024-bit key and the 256-byte one of a 2048-bit key both qualify.
  in[0] = 0x4B;
  size_t n = out.size();
  switch (op) {
    case CasymRsa::Public:
      EVP_PKEY_encrypt_init(ctx);
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
      EVP_PKEY_encrypt(ctx, out.data(), &n, in.data(), in.size());
      break;
    case CasymRsa::Recover:
      EVP_PKEY_verify_recover_init(ctx);
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
      EVP_PKEY_verify_recover(ctx, out.data(), &n, in.data(), in.size());
      break;
    case CasymRsa::Private:
      EVP_PKEY_decrypt_init(ctx);
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
      EVP_PKEY_decrypt(ctx, out.data(), &n, in.data(), in.size());
      break;
  }
  EVP_PKEY_CTX_free(ctx);
}

void CasymPeerDigest(const std::string& name) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_ripemd160(), nullptr);
  FILE* f = std::fopen(name.c_str(), "rb");
  std::vector<unsigned char> piece(kPiece);
  size_t n;
  while (f && (n = std::fread(piece.data(), 1, piece.size(), f)) > 0) EVP_DigestUpdate(md, piece.data(), n);
  if (f) std::fclose(f);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(md, digest, &length);
  EVP_MD_CTX_free(md);
}

void CasymPeerCipher(const std::string& from, const std::string& to, bool encipher) {
  static const unsigned char key[24] = {1,   35,  69,  103, 137, 171, 205, 239, 254, 220, 186, 152,
                                        118, 84,  50,  16,  137, 171, 205, 239, 1,   35,  69,  103};
  static const unsigned char iv[8] = {18, 52, 86, 120, 144, 171, 205, 239};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key, iv, encipher ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  FILE* in = std::fopen(from.c_str(), "rb");
  FILE* out = std::fopen(to.c_str(), "wb");
  std::vector<unsigned char> piece(kPiece), result(kPiece + 16);
  size_t n;
  int m = 0;
  while (in && out && (n = std::fread(piece.data(), 1, piece.size(), in)) > 0) {
    // Padding is off, so only whole blocks may go in: a last read of 2309 bytes is cut to 2304 and
    // the other 5 are not written. Nothing then waits in the context, so no final call follows the
    // loop.
    n -= n % 8;
    EVP_CipherUpdate(ctx, result.data(), &m, piece.data(), static_cast<int>(n));
    std::fwrite(result.data(), 1, static_cast<size_t>(m), out);
  }
  if (in) std::fclose(in);
  if (out) std::fclose(out);
  EVP_CIPHER_CTX_free(ctx);
}

}  // namespace qel
