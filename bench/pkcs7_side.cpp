// The OpenSSL side of the PKCS#7 benchmark (pkcs7_bench.cpp): a key and a
// certificate made with libcrypto, CMS_sign, CMS_verify and CMS_encrypt
// over files. A file of its own: libcrypto's headers declare a SHA1 of
// their own, which cannot meet the one of qel.h.
#include "pkcs7_side.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace qel {

// Keeps an RSA key with its self-signed certificate and runs CMS operations with them from file to
// file. A peer comes from CmsPeerMake, serves the other calls and ends in CmsPeerFree; the DER
// exports give the same key and certificate to code that cannot use libcrypto's types. The file
// operations chain their steps so that a failed open or parse ends in false, and they free their
// own objects on success and failure alike.
struct CmsPeer {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

CmsPeer* CmsPeerMake() {
  CmsPeer* peer = new CmsPeer;
  peer->key = EVP_RSA_gen(2048);
  peer->cert = X509_new();
  X509* cert = peer->cert;
  bool ok = peer->key && cert;
  if (ok) {
    // The version field counts from zero: 2 means v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x7001);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("IT"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("P7 Bench"), -1, -1,
                               0);
    // Issuer and subject are the same name, and signing comes last because the signature covers
    // the fields set before it.
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, peer->key);
    ok = X509_sign(cert, peer->key, EVP_sha1()) > 0;
  }
  // A half-made peer can go to CmsPeerFree, since libcrypto's free functions accept null.
  if (!ok) {
    CmsPeerFree(peer);
    return nullptr;
  }
  return peer;
}

void CmsPeerFree(CmsPeer* peer) {
  if (!peer) return;
  EVP_PKEY_free(peer->key);
  X509_free(peer->cert);
  delete peer;
}

std::vector<unsigned char> CmsPeerCertificate(const CmsPeer* peer) {
  unsigned char* out = nullptr;
  // With `out` null, i2d allocates the buffer itself; on failure n is not positive and the vector
  // stays empty.
  const int n = i2d_X509(peer->cert, &out);
  std::vector<unsigned char> der;
  if (n > 0) der.assign(out, out + n);
  OPENSSL_free(out);
  return der;
}

std::vector<unsigned char> CmsPeerPrivateKey(const CmsPeer* peer) {
  unsigned char* out = nullptr;
  const int n = i2d_PrivateKey(peer->key, &out);  // RSAPrivateKey for RSA
  std::vector<unsigned char> der;
  if (n > 0) der.assign(out, out + n);
  OPENSSL_free(out);
  return der;
}

namespace {

bool WriteMessage(CMS_ContentInfo* cms, const std::string& out) {
  BIO* file = BIO_new_file(out.c_str(), "wb");
  const bool ok = file && i2d_CMS_bio(file, cms) == 1;
  BIO_free(file);
  return ok;
}

}  // namespace

bool CmsSignFile(CmsPeer* peer, const std::string& in, const std::string& out) {
  BIO* data = BIO_new_file(in.c_str(), "rb");
  // CMS_PARTIAL keeps the message open so that a signer with a chosen digest can be added before
  // CMS_final reads the content. CMS_BINARY prevents line-end translation, which would change the
  // signed bytes.
  const unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_NOATTR | CMS_NOSMIMECAP;
  CMS_ContentInfo* cms = data ? CMS_sign(nullptr, nullptr, nullptr, nullptr, flags) : nullptr;
  bool ok = cms && CMS_add1_signer(cms, peer->cert, peer->key, EVP_sha1(), flags) &&
            CMS_final(cms, data, nullptr, CMS_BINARY) == 1 && WriteMessage(cms, out);
  CMS_ContentInfo_free(cms);
  BIO_free(data);
  return ok;
}

bool CmsVerifyFile(CmsPeer* peer, const std::string& in) {
  BIO* file = BIO_new_file(in.c_str(), "rb");
  CMS_ContentInfo* cms = file ? d2i_CMS_bio(file, nullptr) : nullptr;
  BIO* sink = BIO_new(BIO_s_null());
  STACK_OF(X509)* certs = sk_X509_new_null();
  // The stack borrows the certificate without taking a reference, so sk_X509_free must release the
  // stack alone.
  sk_X509_push(certs, peer->cert);
  const bool ok = cms && CMS_verify(cms, certs, nullptr, nullptr, sink, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
  sk_X509_free(certs);
  BIO_free(sink);
  CMS_ContentInfo_free(cms);
  BIO_free(file);
  return ok;
}

bool CmsEncryptFile(CmsPeer* peer, const std::string& in, const std::string& out) {
  BIO* data = BIO_new_file(in.c_str(), "rb");
  STACK_OF(X509)* certs = sk_X509_new_null();
  sk_X509_push(certs, peer->cert);
  // Without a streaming flag, the whole content is encrypted before CMS_encrypt returns.
  CMS_ContentInfo* cms = data ? CMS_encrypt(certs, data, EVP_des_ede3_cbc(), CMS_BINARY) : nullptr;
  const bool ok = cms && WriteMessage(cms, out);
  CMS_ContentInfo_free(cms);
  sk_X509_free(certs);
  BIO_free(data);
  return ok;
}

bool CmsDecryptFile(CmsPeer* peer, const std::string& in, const std::string& out) {
  BIO* file = BIO_new_file(in.c_str(), "rb");
  CMS_ContentInfo* cms = file ? d2i_CMS_bio(file, nullptr) : nullptr;
  // The output is opened only once the message has parsed; a later decryption failure still leaves
  // that file behind.
  BIO* sink = cms ? BIO_new_file(out.c_str(), "wb") : nullptr;
  const bool ok = sink && CMS_decrypt(cms, peer->key, peer->cert, nullptr, sink, CMS_BINARY) == 1;
  BIO_free(sink);
  CMS_ContentInfo_free(cms);
  BIO_free(file);
  return ok;
}

}  // namespace qel
