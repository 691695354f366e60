// libcrypto's readings of Extensions and names (see x509_peer.h). No tests
// of its own.
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "x509_peer.h"

namespace qel {

// Fields fill in as decoding proceeds: DER that does not parse returns the defaults, while an
// extension that parses but cannot be printed still reports its name and critical flag with ok
// false.
PeerExtension PeerDecodeExtension(const std::vector<unsigned char>& der) {
  PeerExtension result;
  const unsigned char* p = der.data();
  X509_EXTENSION* extension = d2i_X509_EXTENSION(nullptr, &p, static_cast<long>(der.size()));
  if (!extension) return result;
  // d2i moves p past what it consumed, so stopping short of the end means trailing bytes, which
  // are refused.
  if (p != der.data() + der.size()) {
    X509_EXTENSION_free(extension);
    return result;
  }
  result.name = OBJ_nid2sn(OBJ_obj2nid(X509_EXTENSION_get_object(extension)));
  result.critical = X509_EXTENSION_get_critical(extension) != 0;
  BIO* out = BIO_new(BIO_s_mem());
  result.ok = X509V3_EXT_print(out, extension, 0, 0) == 1;
  // libcrypto decodes a hold instruction but does not print one.
  if (!result.ok && OBJ_obj2nid(X509_EXTENSION_get_object(extension)) == NID_hold_instruction_code) {
    if (auto* code = static_cast<ASN1_OBJECT*>(X509V3_EXT_d2i(extension))) {
      result.ok = BIO_puts(out, OBJ_nid2ln(OBJ_obj2nid(code))) > 0;
      ASN1_OBJECT_free(code);
    }
  }
  BUF_MEM* text = nullptr;
  BIO_get_mem_ptr(out, &text);
  // The buffer belongs to the BIO and has no terminating NUL, so it is copied by length before
  // BIO_free.
  if (text) result.text.assign(text->data, text->length);
  BIO_free(out);
  X509_EXTENSION_free(extension);
  return result;
}

std::string PeerNameText(const std::vector<unsigned char>& der) {
  const unsigned char* p = der.data();
  X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
  if (!name) return "<bad>";
  char text[1024];
  // Given a buffer, libcrypto allocates nothing and cuts longer names to 1023 characters plus the
  // NUL.
  X509_NAME_oneline(name, text, sizeof text);
  X509_NAME_free(name);
  return text;
}

}  // namespace qel
