// Extension values on outside bytes: each value as the extnValue of every
// extension the library knows, decoded by ExtParseValue (which must leave
// the Extension as it was) and rendered through the certificate field
// formatters, each label of the decoded tree as a path.
//
// Seeds (fuzz/corpus/x509_extension) are extension values of openssl's
// certificates and lists: keyUsage, basicConstraints, subjectAltName with
// an e-mail and a directory name, certificatePolicies with CPS and
// userNotice, authorityKeyIdentifier with keyid and issuer, a CRL reason
// and a certificateIssuer.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "asn/x509_extensions.h"
#include "asn/x509_fields.h"
#include "asn/x509_tree.h"
#include "fuzz_trees.h"

using namespace qel;

namespace {

const i32 kRows[] = {kOidBasicConstraints,  kOidSubjectAltName,     kOidIssuerAltName,        kOidKeyUsage,
                     kOidCertificatePolicy, kOidNsCertType,         kOidNsComment,            kOidCRLNumber,
                     kOidCertificateIssuer, kOidReasonCode,         kOidHoldInstruction,      kOidSubjectKeyIdentifier,
                     kOidAuthorityKeyIdentifier, kOidPrivateKeyUsagePeriod};

void Labels(const AsnNode* node, std::vector<std::string>* out) {
  if (node->name[0]) out->push_back(node->name);
  for (u32 i = 0; node->kind == kAsnConstructed && i < node->count; ++i) Labels(node->kids[i], out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  for (const i32 row : kRows) {
    // A certificate as far as the formatters look: "extensions" holding the
    // Extension.
    AsnTree root(AsnNewConstructed(kAsnTagSequence));
    AsnNode* list = AsnNewConstructed(0xA3);
    if (!root || !list || !AsnAdd(root.get(), list)) {
      AsnFree(list);
      return 0;
    }
    SetLabel(list, "extensions");
    TreeBuilder extension;
    extension.add(OidOfRow(row)).add(AsnNewBool(kAsnTagBoolean, row % 2)).add(AsnNewOctets(kAsnTagOctetString, data, static_cast<u32>(size)));
    AsnNode* node = extension.take();
    if (!node || !AsnAdd(list, node)) {
      AsnFree(node);
      return 0;
    }
    LabelByRow(node, row);
    i32 gotRow = -2;
    u32 critical = 9;
    AsnTree value(ExtParseValue(node, &gotRow, &critical));
    fuzz::Check(gotRow == row && critical == static_cast<u32>(row % 2));
    fuzz::Check(node->kids[2]->len == size && (size == 0 || std::memcmp(node->kids[2]->val, data, size) == 0));
    std::vector<std::string> labels = {"", "nothing"};
    if (value) Labels(value.get(), &labels);
    // The parts after the label reach into authorityCertIssuer; the other
    // formatters read only the label.
    for (const std::string& label : labels) {
      const char* parts[] = {"extensions", node->name, label.c_str(), "directoryName", "commonName", nullptr};
      u8 text[kFieldTextRoom + 1];
      std::memset(text, 0xEE, sizeof text);
      u32 len = 0xFFFF;
      CertGetField(root.get(), parts, &critical, text, &len);
      fuzz::Check(len <= kFieldTextMax && text[kFieldTextRoom] == 0xEE && std::memchr(text, 0, kFieldTextRoom));
    }
  }
  return 0;
}
