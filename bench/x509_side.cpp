// The OpenSSL side of the certificate benchmarks (asn_bench.cpp,
// signed_object_bench.cpp): the certificates made with libcrypto, d2i_X509
// with X509_free, and X509_verify.
// A file of its own: libcrypto's headers declare a SHA1 of their own,
// which cannot meet the one of qel.h.
#include "x509_side.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <utility>

namespace qel {
namespace {

// Makes X.509 certificates with new RSA keys as DER bytes, and parses and verifies such bytes with
// libcrypto. MakeCertificates signs a series with one key, building each certificate's names and
// extensions before its signature, while MakeSha1Certificate makes a single one without extensions
// and also exports its public numbers. Makers copy bytes out and free their libcrypto objects; a
// loaded certificate instead stays behind a handle, which the caller verifies with and then frees.
bool AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// The index makes each certificate distinct: i = 3 gives serial 0x10003, unit "Unit 3" and common
// name host3.example.com. An extension or signing failure gives an empty vector.
std::vector<unsigned char> MakeCertificate(EVP_PKEY* key, int i) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x10000 + i);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  const std::string cn = "host" + std::to_string(i) + ".example.com";
  const std::pair<const char*, std::string> fields[] = {
      {"C", "IT"}, {"ST", "Lazio"}, {"L", "Roma"}, {"O", "Qel Benchmark"}, {"OU", "Unit " + std::to_string(i)},
      {"CN", cn}};
  // Length -1 means a null-terminated value, position -1 appends, and set 0 starts a new name
  // component, so the fields keep the array's order.
  for (const auto& [field, value] : fields)
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value.c_str()), -1,
                               -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  X509V3_CTX ctx;
  // The context starts as uninitialised stack memory, so its configuration database pointer has to
  // be cleared too.
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is its own issuer here. "hash" is computed from its public key and
  // "keyid:always" takes the subject key identifier already added, so the key must be set first
  // and those two extensions must keep their order.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  const std::string san = "DNS:" + cn + ",DNS:www." + cn + ",email:admin@" + cn;
  bool ok = AddExtension(cert, &ctx, NID_basic_constraints, "critical,CA:FALSE") &&
            AddExtension(cert, &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
            AddExtension(cert, &ctx, NID_ext_key_usage, "serverAuth,clientAuth") &&
            AddExtension(cert, &ctx, NID_subject_key_identifier, "hash") &&
            AddExtension(cert, &ctx, NID_authority_key_identifier, "keyid:always") &&
            AddExtension(cert, &ctx, NID_subject_alt_name, san.c_str()) &&
            AddExtension(cert, &ctx, NID_crl_distribution_points, "URI:http://crl.example/ca.crl") &&
            AddExtension(cert, &ctx, NID_info_access, "OCSP;URI:http://ocsp.example");
  // Signing follows the last extension, since a later change would not be covered by the
  // signature.
  ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
  std::vector<unsigned char> der;
  unsigned char* out = nullptr;
  const int n = ok ? i2d_X509(cert, &out) : 0;
  if (n > 0) der.assign(out, out + n);
  OPENSSL_free(out);
  X509_free(cert);
  return der;
}


}  // namespace

std::vector<std::vector<unsigned char>> MakeCertificates(int count) {
  std::vector<std::vector<unsigned char>> certs;
  EVP_PKEY* key = EVP_RSA_gen(2048);
  // Without a key, or with a count of zero or less, the loop does not run and the list is empty.
  for (int i = 0; key && i < count; ++i) certs.push_back(MakeCertificate(key, i));
  EVP_PKEY_free(key);
  return certs;
}

Sha1Certificate MakeSha1Certificate() {
  Sha1Certificate made;
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = key ? X509_new() : nullptr;
  if (!cert) {
    EVP_PKEY_free(key);
    return made;
  }
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x5A1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("IT"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Qel SHA-1 Benchmark"), -1,
                             -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  // Starting from null makes EVP_PKEY_get_bn_param allocate the numbers, which are then freed
  // here, and keeps the frees valid when signing fails.
  BIGNUM *n = nullptr, *e = nullptr;
  unsigned char* out = nullptr;
  const int len = X509_sign(cert, key, EVP_sha1()) > 0 ? i2d_X509(cert, &out) : 0;
  // The result is filled only when the encoding and both numbers are at hand, so an empty `der`
  // means the other two are empty as well.
  if (len > 0 && EVP_PKEY_get_bn_param(key, "n", &n) && EVP_PKEY_get_bn_param(key, "e", &e)) {
    made.der.assign(out, out + len);
    // BN_num_bytes leaves out leading zeros: a 2048-bit modulus takes 256 octets, and an exponent
    // of 65537 takes three, 01 00 01.
    made.modulus.resize(BN_num_bytes(n));
    BN_bn2bin(n, made.modulus.data());
    made.exponent.resize(BN_num_bytes(e));
    BN_bn2bin(e, made.exponent.data());
  }
  BN_free(n);
  BN_free(e);
  OPENSSL_free(out);
  X509_free(cert);
  EVP_PKEY_free(key);
  return made;
}

struct OpensslCertificate {
  X509* cert;
  EVP_PKEY* key;
};

OpensslCertificate* OpensslCertificateLoad(const std::vector<unsigned char>& der) {
  // d2i_X509 advances the pointer it is given, hence a local copy.
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  // X509_get_pubkey returns a reference of its own, so the handle owns both key and certificate
  // and must free both.
  EVP_PKEY* key = cert ? X509_get_pubkey(cert) : nullptr;
  if (!key) {
    X509_free(cert);
    return nullptr;
  }
  return new OpensslCertificate{cert, key};
}

// X509_verify can also return a negative error code, so only exactly 1 counts as verified.
bool OpensslCertificateVerify(OpensslCertificate* cert) { return X509_verify(cert->cert, cert->key) == 1; }

void OpensslCertificateFree(OpensslCertificate* cert) {
  if (!cert) return;
  EVP_PKEY_free(cert->key);
  X509_free(cert->cert);
  delete cert;
}

bool OpensslParseAndFree(const std::vector<unsigned char>& der) {
  const unsigned char* p = der.data();
  // A null first argument asks for a new object, so each call covers allocation and release as
  // well as parsing.
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  X509_free(cert);
  return cert != nullptr;
}

}  // namespace qel
