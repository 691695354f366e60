// The libcrypto side of the ISO/IEC 9796-2 benchmark (iso9796_bench.cpp):
// the key and its certificate, and both file operations done with EVP
// SHA-1 and the raw RSA operations (no padding), with stdio for the files.
// A file of its own: libcrypto's headers declare a SHA1 of their own,
// which cannot meet the one of qel.h.
#include "iso9796_side.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qel {
namespace {

// 2048 bits make the signature and the representative 256 bytes each. kSha1 and kExplicit end the
// representative in that order; recovery refuses any other ending.
constexpr int kBits = 2048;
constexpr size_t kChunk = 64 * 1024;
constexpr unsigned kSha1 = 0x33, kExplicit = 0xCC;

// Generated once and kept for the rest of the process, so certificate, signing and recovery share
// one pair. A failed generation stays as a null pointer.
EVP_PKEY* Key() {
  static EVP_PKEY* key = EVP_RSA_gen(kBits);
  return key;
}

// libcrypto allocates the number since bn starts null, hence the BN_free. Leading zeros are
// dropped: 65537 gives 01 00 01. Empty on failure.
std::vector<unsigned char> Octets(const char* name) {
  BIGNUM* bn = nullptr;
  std::vector<unsigned char> out;
  if (EVP_PKEY_get_bn_param(Key(), name, &bn) == 1) {
    out.resize(BN_num_bytes(bn));
    BN_bn2bin(bn, out.data());
  }
  BN_free(bn);
  return out;
}

// X509_sign comes last because it covers the fields set before it. Version 2 means v3, one name is
// both subject and issuer, and the validity is one day from now. Empty if a step fails.
std::vector<unsigned char> Certificate() {
  std::vector<unsigned char> der;
  X509* cert = X509_new();
  X509_NAME* name = X509_NAME_new();
  if (cert && name && X509_set_version(cert, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) == 1 &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Signer"), -1,
                                 -1, 0) == 1 &&
      X509_set_subject_name(cert, name) == 1 && X509_set_issuer_name(cert, name) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(cert), 0) && X509_gmtime_adj(X509_getm_notAfter(cert), 86400) &&
      X509_set_pubkey(cert, Key()) == 1 && X509_sign(cert, Key(), EVP_sha1()) > 0) {
    const int n = i2d_X509(cert, nullptr);
    if (n > 0) {
      der.resize(n);
      unsigned char* at = der.data();
      i2d_X509(cert, &at);
    }
  }
  X509_NAME_free(name);
  X509_free(cert);
  return der;
}

// Drops the result of fclose, so the writers below release the file and close it themselves to see
// a failed flush.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
struct MdFreer {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyCtxFreer {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// Copies the rest of `from` to `to`, digesting it when `md` is given.
bool CopyRest(std::FILE* from, std::FILE* to, EVP_MD_CTX* md) {
  static unsigned char buffer[kChunk];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, from)) > 0) {
    if (md && EVP_DigestUpdate(md, buffer, n) != 1) return false;
    if (std::fwrite(buffer, 1, n, to) != n) return false;
  }
  // fread returns 0 at the end and on an error alike; ferror tells them apart.
  return !std::ferror(from);
}

}  // namespace

const Iso9796PeerKey& Iso9796Key() {
  static const Iso9796PeerKey made = [] {
    Iso9796PeerKey k;
    if (!Key()) return k;
    k.bits = EVP_PKEY_get_bits(Key());
    for (const char* name : {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
                             OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
                             OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1})
      k.numbers.push_back(Octets(name));
    k.certificate = Certificate();
    return k;
  }();
  return made;
}

// Reads the input twice, so it must be seekable: to the end for digest and length, then from the
// start for the recoverable part. The output is opened only once the signature is made.
bool OpensslSignFile(const char* in, const char* out) {
  File input(std::fopen(in, "rb"));
  if (!input) return false;
  std::unique_ptr<EVP_MD_CTX, MdFreer> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr) != 1) return false;
  static unsigned char buffer[kChunk];
  size_t n, length = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, input.get())) > 0) {
    if (EVP_DigestUpdate(md.get(), buffer, n) != 1) return false;
    length += n;
  }
  // room is 256 - 20 - 3 = 233 bytes for padding and message. A 1 MiB file gives r = 233 and p =
  // 0; 100 bytes give r = 100 and p = 133: BB 132 times, BA at index 133, the message from 134.
  // The digest starts at 234 either way.
  const size_t k = kBits / 8, h = 20, room = k - h - 3, r = std::min(length, room), p = room - r;
  unsigned char rep[k], sig[k];
  // 0x40 when the whole message fits, 0x60 when a rest follows the signature. The clear top bit
  // keeps the representative below the 2048-bit modulus, as raw RSA needs.
  const unsigned char header = length <= room ? 0x40 : 0x60;
  if (p == 0) {
    rep[0] = header | 0x0A;
  } else {
    rep[0] = header | 0x0B;
    std::memset(rep + 1, 0xBB, p - 1);
    rep[p] = 0xBA;
  }
  std::rewind(input.get());
  if (std::fread(rep + p + 1, 1, r, input.get()) != r) return false;
  if (EVP_DigestFinal_ex(md.get(), rep + p + 1 + r, nullptr) != 1) return false;
  rep[k - 2] = kSha1;
  rep[k - 1] = kExplicit;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFreer> ctx(EVP_PKEY_CTX_new(Key(), nullptr));
  size_t sigLen = k;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_sign(ctx.get(), sig, &sigLen, rep, k) != 1 || sigLen != k)
    return false;
  File output(std::fopen(out, "wb"));
  if (!output || std::fwrite(sig, 1, k, output.get()) != k || !CopyRest(input.get(), output.get(), nullptr))
    return false;
  return std::fclose(output.release()) == 0;
}

bool OpensslRecoverFile(const char* in, const char* out) {
  File input(std::fopen(in, "rb"));
  const size_t k = kBits / 8, h = 20;
  unsigned char sig[k], rep[k];
  if (!input || std::fread(sig, 1, k, input.get()) != k) return false;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFreer> ctx(EVP_PKEY_CTX_new(Key(), nullptr));
  size_t repLen = k;
  if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_verify_recover(ctx.get(), rep, &repLen, sig, k) != 1 || repLen != k)
    return false;
  if (rep[k - 1] != kExplicit || rep[k - 2] != kSha1) return false;
  // Ends as the index of the first message byte: 1 without padding (r = 233), 134 for a message of
  // 100 bytes (r = 100).
  size_t pad = 1;
  if ((rep[0] & 0x0F) == 0x0B) {
    while (pad < k - h - 2 && rep[pad] == 0xBB) ++pad;
    if (rep[pad++] != 0xBA) return false;
  }
  std::unique_ptr<EVP_MD_CTX, MdFreer> md(EVP_MD_CTX_new());
  File output(std::fopen(out, "wb"));
  const size_t r = k - h - 2 - pad;
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr) != 1 || !output ||
      EVP_DigestUpdate(md.get(), rep + pad, r) != 1 || std::fwrite(rep + pad, 1, r, output.get()) != r ||
      !CopyRest(input.get(), output.get(), md.get()))
    return false;
  unsigned char digest[20];
  if (EVP_DigestFinal_ex(md.get(), digest, nullptr) != 1 || std::fclose(output.release()) != 0) return false;
  // The message is already written out by now, so a caller that gets false must not use the output
  // file.
  return std::memcmp(digest, rep + k - h - 2, h) == 0;
}

}  // namespace qel
