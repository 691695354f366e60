// The text dumps of certificates, revocation lists, requests and RSA key
// files: their field lists, the callback that writes one field, the tree
// entry points and the sub-command handlers.
#include "asn/text_dumps.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "asn/der.h"
#include "asn/key_file.h"
#include "asn/object_table.h"
#include "asn/rsa_key.h"
#include "asn/x509_check.h"
#include "asn/x509_config.h"
#include "asn/x509_fields.h"
#include "asn/x509_objects.h"
#include "crypto/cipher.h"
#include "support/alert_codes.h"
#include "support/alerts.h"
#include "support/macro_frame.h"
#include "support/memory.h"

namespace qel {
namespace {

// Row flags: bit 0 set, the value is written as it is.
constexpr u32 kAsIs = 1;
constexpr u32 kTranslated = 0;

// The job kinds.
constexpr u16 kKindCertificate = 103;
constexpr u16 kKindCrl = 110;
constexpr u16 kKindRequest = 97;
constexpr u16 kKindKey = 0;

// The row `i` of a level of `n` rows, linked to the row after it.
constexpr TreeRow Row(const TreeRow* level, size_t i, size_t n, const char* name, u32 flags,
                      const TreeRow* child = nullptr) {
  return TreeRow{name, child, i + 1 < n ? level + i + 1 : nullptr, flags};
}

}  // namespace

constexpr TreeRow DumpNameList[7] = {
    Row(DumpNameList, 0, 7, "countryName", kTranslated),
    Row(DumpNameList, 1, 7, "stateOrProvinceName", kTranslated),
    Row(DumpNameList, 2, 7, "localityName", kTranslated),
    Row(DumpNameList, 3, 7, "organizationName", kTranslated),
    Row(DumpNameList, 4, 7, "organizationalUnitName", kTranslated),
    Row(DumpNameList, 5, 7, "commonName", kTranslated),
    Row(DumpNameList, 6, 7, "emailAddress", kTranslated),
};

namespace {

// --- Field lists -----------------------------------------------------------
//
// Each level is one array whose rows are siblings in order; a row's child
// is the first row of another level. A level may serve several parents (the
// Name list serves subject, issuer and authorityCertIssuer).

constexpr const TreeRow* kNameList = DumpNameList;

constexpr TreeRow kPublicKeyList[2] = {
    Row(kPublicKeyList, 0, 2, "modulus", kAsIs),
    Row(kPublicKeyList, 1, 2, "exponent", kAsIs),
};

constexpr TreeRow kValidityList[2] = {
    Row(kValidityList, 0, 2, "notBefore", kTranslated),
    Row(kValidityList, 1, 2, "notAfter", kTranslated),
};

constexpr TreeRow kBasicConstraintsList[2] = {
    Row(kBasicConstraintsList, 0, 2, "isCA", kAsIs),
    Row(kBasicConstraintsList, 1, 2, "pathLenConstraint", kAsIs),
};

constexpr TreeRow kPolicyList[5] = {
    Row(kPolicyList, 0, 5, "poliID", kAsIs),
    Row(kPolicyList, 1, 5, "cPSuri", kTranslated),
    Row(kPolicyList, 2, 5, "organization", kTranslated),
    Row(kPolicyList, 3, 5, "noticeNumbers", kTranslated),
    Row(kPolicyList, 4, 5, "explicitText", kTranslated),
};

constexpr TreeRow kKeyUsageList[9] = {
    Row(kKeyUsageList, 0, 9, "digitalSignature", kAsIs), Row(kKeyUsageList, 1, 9, "nonRepudiation", kAsIs),
    Row(kKeyUsageList, 2, 9, "keyEncipherment", kAsIs),  Row(kKeyUsageList, 3, 9, "dataEncipherment", kAsIs),
    Row(kKeyUsageList, 4, 9, "keyAgreement", kAsIs),     Row(kKeyUsageList, 5, 9, "keyCertSign", kAsIs),
    Row(kKeyUsageList, 6, 9, "cRLSign", kAsIs),          Row(kKeyUsageList, 7, 9, "encipherOnly", kAsIs),
    Row(kKeyUsageList, 8, 9, "decipherOnly", kAsIs),
};

constexpr TreeRow kNsCertTypeList[7] = {
    Row(kNsCertTypeList, 0, 7, "client", kAsIs),  Row(kNsCertTypeList, 1, 7, "server", kAsIs),
    Row(kNsCertTypeList, 2, 7, "sMIME", kAsIs),   Row(kNsCertTypeList, 3, 7, "objectSigning", kAsIs),
    Row(kNsCertTypeList, 4, 7, "cA", kAsIs),      Row(kNsCertTypeList, 5, 7, "sMIMECA", kAsIs),
    Row(kNsCertTypeList, 6, 7, "objectSigningCA", kAsIs),
};

constexpr TreeRow kAuthorityKeyIdList[3] = {
    Row(kAuthorityKeyIdList, 0, 3, "keyIdentifier", kAsIs),
    Row(kAuthorityKeyIdList, 1, 3, "authorityCertIssuer", kAsIs, kNameList),
    Row(kAuthorityKeyIdList, 2, 3, "authorityCertSerialNumber", kAsIs),
};

constexpr TreeRow kExtensionList[14] = {
    Row(kExtensionList, 0, 14, "subjectKeyIdentifier", kAsIs),
    Row(kExtensionList, 1, 14, "basicConstraints", kAsIs, kBasicConstraintsList),
    Row(kExtensionList, 2, 14, "certificatePolicy", kAsIs, kPolicyList),
    Row(kExtensionList, 3, 14, "keyUsage", kAsIs, kKeyUsageList),
    Row(kExtensionList, 4, 14, "privateKeyUsagePeriod", kAsIs, kValidityList),
    Row(kExtensionList, 5, 14, "nsCertType", kAsIs, kNsCertTypeList),
    Row(kExtensionList, 6, 14, "nsBaseUrl", kTranslated),
    Row(kExtensionList, 7, 14, "nsRevocationUrl", kTranslated),
    Row(kExtensionList, 8, 14, "nsCARevocationUrl", kTranslated),
    Row(kExtensionList, 9, 14, "nsRenewalUrl", kTranslated),
    Row(kExtensionList, 10, 14, "nsPolicyUrl", kTranslated),
    Row(kExtensionList, 11, 14, "nsSSLServerName", kTranslated),
    Row(kExtensionList, 12, 14, "nsComment", kTranslated),
    Row(kExtensionList, 13, 14, "authorityKeyIdentifier", kAsIs, kAuthorityKeyIdList),
};

constexpr TreeRow kCertificateList[11] = {
    Row(kCertificateList, 0, 11, "version", kAsIs),
    Row(kCertificateList, 1, 11, "serialNumber", kAsIs),
    Row(kCertificateList, 2, 11, "subject", kAsIs, kNameList),
    Row(kCertificateList, 3, 11, "nbits", kAsIs),
    Row(kCertificateList, 4, 11, "algorithm", kAsIs),
    Row(kCertificateList, 5, 11, "signedWith", kAsIs),
    Row(kCertificateList, 6, 11, "publicKey", kAsIs, kPublicKeyList),
    Row(kCertificateList, 7, 11, "validity", kAsIs, kValidityList),
    Row(kCertificateList, 8, 11, "issuer", kAsIs, kNameList),
    Row(kCertificateList, 9, 11, "extensions", kAsIs, kExtensionList),
    Row(kCertificateList, 10, 11, "signature", kAsIs),
};

constexpr TreeRow kCrlExtensionList[2] = {
    Row(kCrlExtensionList, 0, 2, "cRLNumber", kAsIs),
    Row(kCrlExtensionList, 1, 2, "authorityKeyIdentifier", kAsIs, kAuthorityKeyIdList),
};

constexpr TreeRow kCrlList[7] = {
    Row(kCrlList, 0, 7, "version", kAsIs),
    Row(kCrlList, 1, 7, "crlExtensions", kAsIs, kCrlExtensionList),
    Row(kCrlList, 2, 7, "thisUpdate", kAsIs),
    Row(kCrlList, 3, 7, "nextUpdate", kAsIs),
    Row(kCrlList, 4, 7, "signedWith", kAsIs),
    Row(kCrlList, 5, 7, "issuer", kAsIs, kNameList),
    Row(kCrlList, 6, 7, "signature", kAsIs),
};

constexpr TreeRow kRequestAttributeList[2] = {
    Row(kRequestAttributeList, 0, 2, "emailAddress", kTranslated),
    Row(kRequestAttributeList, 1, 2, "challengePassword", kTranslated),
};

constexpr TreeRow kRequestList[7] = {
    Row(kRequestList, 0, 7, "version", kAsIs),
    Row(kRequestList, 1, 7, "subject", kAsIs, kNameList),
    Row(kRequestList, 2, 7, "attributes", kAsIs, kRequestAttributeList),
    Row(kRequestList, 3, 7, "algorithm", kAsIs),
    Row(kRequestList, 4, 7, "signedWith", kAsIs),
    Row(kRequestList, 5, 7, "nbits", kAsIs),
    Row(kRequestList, 6, 7, "publicKey", kAsIs, kPublicKeyList),
};

constexpr TreeRow kPrivateNumberList[6] = {
    Row(kPrivateNumberList, 0, 6, "d", kAsIs),    Row(kPrivateNumberList, 1, 6, "p", kAsIs),
    Row(kPrivateNumberList, 2, 6, "q", kAsIs),    Row(kPrivateNumberList, 3, 6, "exp1", kAsIs),
    Row(kPrivateNumberList, 4, 6, "exp2", kAsIs), Row(kPrivateNumberList, 5, 6, "crt", kAsIs),
};

constexpr TreeRow kPrivateKeyList[3] = {
    Row(kPrivateKeyList, 0, 3, "nbits", kAsIs),
    Row(kPrivateKeyList, 1, 3, "publicKey", kAsIs, kPublicKeyList),
    Row(kPrivateKeyList, 2, 3, "privateKey", kAsIs, kPrivateNumberList),
};

constexpr TreeRow kPublicKeyFileList[2] = {
    Row(kPublicKeyFileList, 0, 2, "nbits", kAsIs),
    Row(kPublicKeyFileList, 1, 2, "publicKey", kAsIs, kPublicKeyList),
};


// --- The field callback ----------------------------------------------------

// What DumpFieldLine needs of one dump. The numbers, in the order public
// exponent, modulus, d, p, q, exp1, exp2, crt, stand for the paths below;
// a certificate or request has the first two.
struct DumpJob {
  UfFile* out;
  u16 kind;
  const u8* table;
  const u16* number[8];
  u16 nbits;
  u32 width;
  AsnNode* tree;
  u16 status;  // the callback's last result, told apart from the walker's own
};

constexpr const char* kNumberPaths[8] = {
    "publicKey.exponent", "publicKey.modulus", "privateKey.d",    "privateKey.p",
    "privateKey.q",       "privateKey.exp1",   "privateKey.exp2", "privateKey.crt",
};
// A text wiped when it goes (the text of a private number, a key file in
// hexadecimal).
struct WipedText {
  std::string text;
  ~WipedText() { Wipe(text.data(), text.size()); }
};

// Upper-case hexadecimal of n octets. The dumps make their hexadecimal
// here rather than through the conversion exports, which a level-2 trace
// records with their arguments: a private number must not reach the log.
void HexOf(const u8* bytes, u32 n, std::string& out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.reserve(out.size() + 2 * size_t{n});
  for (u32 i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
}

// The text of an MpNum as UsvToText gives it: four digits a word, and the
// value in decimal for a number of one or two words.
void NumberText(const u16* number, std::string& out) {
  const u32 words = number ? number[0] : 0;
  for (u32 i = 1; i <= words; ++i) {
    const u8 octets[2] = {static_cast<u8>(number[i] >> 8), static_cast<u8>(number[i])};
    HexOf(octets, 2, out);
  }
  if (words == 0 || words > 2) return;
  unsigned long value = 0;
  for (u32 i = 1; i <= words; ++i) value = (value << 16) | number[i];
  out += " (" + std::to_string(value) + ")";
}

// The text of a field path by the formatter of the job's kind, into
// `text` (kFieldTextRoom octets); 0 or the formatter's alert.
u16 FormatField(const DumpJob& job, const std::vector<std::string>& parts, u8* text) {
  std::vector<const char*> list;
  for (const std::string& part : parts) list.push_back(part.c_str());
  list.push_back(nullptr);
  u32 critical = 0, len = 0;
  std::memset(text, 0, kFieldTextRoom);
  switch (job.kind) {
    case kKindCertificate: return CertGetField(job.tree, list.data(), &critical, text, &len);
    case kKindCrl: return CrlGetField(job.tree, list.data(), &critical, text, &len);
    case kKindRequest: return AsnFieldText(job.tree, list.data(), text, &len);
    default: return 0;  // key files have no other paths
  }
}

u16 FieldLine(Stack* path, TreeRow* row, DumpJob& job) {
  const u32 depth = StkCount(path);
  if (row->child) return HexDumpLine(job.out, depth, row->name, job.width, nullptr);

  // The path, outermost ancestor first (element 0 of the stack is the
  // nearest one).
  std::vector<std::string> parts;
  for (u32 i = depth; i-- > 0;) parts.emplace_back(static_cast<TreeRow*>(StkPeek(path, i))->name);
  parts.emplace_back(row->name);
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : ".") + part;

  // The e-mail address of a certificate's or list's names is the one of
  // its alternative name. A request has no extensions: its subject's
  // address is the Name's own.
  const bool extended = job.kind == kKindCertificate || job.kind == kKindCrl;
  const char* extensions = job.kind == kKindCrl ? "crlExtensions" : "extensions";
  if (extended && joined == "issuer.emailAddress") parts = {extensions, "issuerAltName", "emailAddress"};
  if (extended && joined == "subject.emailAddress") parts = {extensions, "subjectAltName", "emailAddress"};

  for (u32 i = 0; i < 8; ++i) {
    if (joined != kNumberPaths[i]) continue;
    WipedText number;
    NumberText(job.number[i], number.text);
    return HexDumpLine(job.out, depth, row->name, job.width, number.text.empty() ? "<unset>" : number.text.c_str());
  }
  if (joined == "nbits") {
    char bits[16];
    std::snprintf(bits, sizeof bits, "%d", job.nbits);
    return HexDumpLine(job.out, depth, row->name, job.width, bits);
  }

  u8 text[kFieldTextRoom];
  if (u16 code = FormatField(job, parts, text)) return code;
  if (!(row->flags & kAsIs)) DumpTranslate(reinterpret_cast<char*>(text), job.table);
  const char* shown = text[0] ? reinterpret_cast<const char*>(text) : "<unset>";
  return HexDumpLine(job.out, depth, row->name, job.width, shown);
}

u16 DumpFieldLine(Stack* path, TreeRow* row, void* argument) {
  DumpJob& job = *static_cast<DumpJob*>(argument);
  job.status = FieldLine(path, row, job);
  return job.status;
}

// Walks a field list for a job: 0, the callback's alert, or 10 when the
// walk could not be made.
u16 WalkList(const TreeRow* list, DumpJob& job) {
  WalkDesc desc{list, DumpFieldLine, &job, {}, 0};
  job.status = 0;
  const u16 stop = TreeWalk(&desc);
  if (stop && stop != job.status) return AlertRaise(kAlertNoMemory), kAlertNoMemory;
  return stop;
}

u16 Refuse(u16 code) {
  AlertRaise(code);
  return code;
}

}  // namespace

void DumpTranslate(char* text, const u8* table) {
  if (!table) return;
  for (u8* p = reinterpret_cast<u8*>(text); *p; ++p) *p = table[*p];
}

// --- Certificates and revocation lists -------------------------------------

u16 CrtDumpTree(UfFile* out, AsnNode* certificate, const u8* table) {
  if (!CrtCheck(certificate)) return Refuse(kAlertBadCertificate);
  RsaKeyPtr key(CrtPubKey(certificate));
  if (!key) return Refuse(kAlertAsnParse);
  DumpJob job{out, kKindCertificate, table, {key->e, key->n}, key->nbits, kDumpWidthCertificate, certificate, 0};
  return WalkList(kCertificateList, job);
}

u16 CrtDumpDer(UfFile* out, const u8* der, u32 length, const u8* table) {
  AsnTree tree(DERparse(der, length));
  if (!tree) return Refuse(kAlertAsnParse);
  return CrtDumpTree(out, tree.get(), table);
}

u16 CrlDumpTree(UfFile* out, AsnNode* crl, const u8* table) {
  if (!CrlIsCrl(crl)) return 0;
  DumpJob job{out, kKindCrl, table, {}, 0, kDumpWidthCertificate, crl, 0};
  return WalkList(kCrlList, job);
}


// --- Sub-command handlers ----------------------------------------------------

namespace {

constexpr u32 kBinaryFile = 8;
constexpr u32 kDumpFile = kUfText | kUfWrite;

// The conversion record of OptXtbl, released when it goes.
class DumpConversion {
 public:
  explicit DumpConversion(const OptRow* rows) : rows_(rows) {}
  ~DumpConversion() { XtblFree(rows_, conv_); }
  DumpConversion(const DumpConversion&) = delete;
  DumpConversion& operator=(const DumpConversion&) = delete;
  u16 Open(const char* output) { return OptXtbl(rows_, output, &conv_); }
  const UfConv* get() const { return conv_; }
  const u8* table() const { return conv_ ? conv_->table : nullptr; }

 private:
  const OptRow* rows_;
  UfConv* conv_ = nullptr;
};

// A whole file read by its option, wiped when it goes (it may be a key).
class FileBytes {
 public:
  ~FileBytes() {
    if (!data_) return;
    Wipe(data_, length);
    ObjDelete(data_);
  }
  u16 Read(const OptRow* rows, const char* name) {
    u16 code = 0;
    data_ = static_cast<u8*>(OptReadFile(rows, name, kBinaryFile, nullptr, &length, &code));
    return data_ ? 0 : code;
  }
  const u8* get() const { return data_; }
  u32 length = 0;

 private:
  u8* data_ = nullptr;
};

// The key slots of OptKeys, wiped when they go.
class DumpKeys {
 public:
  ~DumpKeys() { Wipe(store_, sizeof store_); }
  u16 Read(OptRow* rows) { return OptKeys(rows, keys_, store_, 8); }
  const u8* operator[](u32 i) const { return keys_[i]; }

 private:
  u8* keys_[6] = {};
  u8 store_[48] = {};
};

// The output of a dump, closed (if still open) when it goes.
class DumpOutput {
 public:
  ~DumpOutput() { Close(); }
  u16 Open(const OptRow* rows, const char* name, u32 extraMode, const UfConv* conv) {
    u16 code = 0;
    file_ = OptOpenFile(rows, name, kDumpFile | extraMode, conv, &code);
    return file_ ? 0 : code;
  }
  UfFile* get() const { return file_; }
  // 0 or the alert of closing.
  u16 Close() {
    UfFile* f = file_;
    file_ = nullptr;
    return f ? UfClose(f) : 0;
  }

 private:
  UfFile* file_ = nullptr;
};

// The key-read alerts after which a key file is dumped in hexadecimal.
bool DumpedWhole(u16 code) {
  return code == kAlertRsaKeyDamaged || code == kAlertNoPassword || code == kAlertAsnParse ||
         code == kAlertBadRsaKey || code == kAlertBadPaddingLength;
}

// The title of a private key by the key slots filled (and the layout: the
// bare layout is never enciphered).
const char* PrivateTitle(const DumpKeys& keys, u16 layout) {
  if (layout == 1 && keys[2]) return "3DEAECB encrypted RSA key (public and private)";
  if (layout == 1 && keys[1]) return "RC5ECB encrypted RSA key (public and private)";
  if (layout == 1 && keys[0]) return "DES encrypted RSA key (public and private)";
  return "RSA key (public and private)";
}

// The dump of one key file, public or private.
u16 KeyDump(OptRow* rows, bool isPrivate) {
  const char* input = isPrivate ? "fpri" : "fpub";
  // A private key is written in the clear: its dump is its owner's only.
  const u32 outMode = isPrivate ? kUfOwnerOnly : 0;
  DumpConversion conv(rows);
  DumpKeys keys;
  RsaKeyPtr key(RsaKeyRecAlloc());
  FileBytes file;
  u16 result = conv.Open("fdump");
  if (!result && isPrivate) result = keys.Read(rows);
  if (!result && !key) result = Refuse(kAlertNoMemory);
  if (!result) result = file.Read(rows, input);
  if (result) return result;

  u16 layout = 0;
  u32 length = file.length;
  const u16 unknownLayout = KeyDerLayout(file.get(), &length, &layout);
  result = unknownLayout;
  if (!result) {
    u16* n[8] = {key->e, key->n, key->d, key->p, key->q, key->dP, key->dQ, key->qInv};
    if (layout == 1)
      DERTORSA(file.get(), &length, keys[0], keys[1], keys[2], &key->nbits, n[0], n[1], n[2], n[3], n[4], n[5], n[6],
               n[7], &result);
    else
      AltDerToKeyRec(file.get(), &length, &key->nbits, n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], &result);
  }
  if (result) {
    // A public key file is dumped whole after any failure; a private one
    // only when it was not read for want of its keys or for damage.
    if (isPrivate ? !unknownLayout && DumpedWhole(result) : true) RsaEncDump("fdump", rows, file.get(), file.length);
    return Refuse(result);
  }

  DumpOutput out;
  if ((result = out.Open(rows, "fdump", outMode, nullptr))) return result;
  PrintBox(out.get(), isPrivate ? PrivateTitle(keys, layout) : "RSA key (public)");
  DumpJob job{out.get(), kKindKey, nullptr, {key->e, key->n, key->d, key->p, key->q, key->dP, key->dQ, key->qInv},
              key->nbits, kDumpWidthKey, nullptr, 0};
  result = WalkList(isPrivate ? kPrivateKeyList : kPublicKeyFileList, job);
  if (!result && layout == 1) {
    u8 digest[kKeyDigestLen];
    result = KeyFileDigest(file.get(), file.length, digest);
    if (!result) result = PrintHexField(out.get(), "hash", digest, kKeyDigestLen, kDumpWidthKey);
  }
  PrintBox(out.get(), nullptr);
  const u16 closed = out.Close();
  return result ? result : closed;
}

}  // namespace

u16 RsaEncDump(const char* option, const OptRow* rows, const u8* bytes, u32 length) {
  // The bytes may be a plain private key that failed to read.
  DumpOutput out;
  if (u16 code = out.Open(rows, option, kUfOwnerOnly, nullptr)) return code;
  PrintBox(out.get(), "RSA key (encrypted)");
  WipedText hex;
  HexOf(bytes, length, hex.text);
  HexDumpLine(out.get(), 0, "rsaKey", kDumpWidthEncryptedKey, hex.text.c_str());
  PrintBox(out.get(), nullptr);
  return out.Close();
}

u16 RsaKeyDump(OptRow* rows) { return KeyDump(rows, true); }

u16 RsaPubDump(OptRow* rows) { return KeyDump(rows, false); }

u16 RsaDump(OptRow*) { return Refuse(kAlertBadMode); }

u16 ReqDump(OptRow* rows) {
  DumpConversion conv(rows);
  RsaKeyPtr key(RsaKeyRecAlloc());
  FileBytes file;
  u16 result = conv.Open("fdump");
  if (!result && !key) result = Refuse(kAlertNoMemory);
  if (!result) result = file.Read(rows, "freq");
  if (result) return result;
  u32 length = file.length;
  u32 handle = 0;
  GETREQPK(file.get(), &length, &key->nbits, key->e, key->n, &result);
  if (!result) LOADREQ(file.get(), &length, &handle, &result);
  if (result) return result;

  DumpOutput out;
  result = out.Open(rows, "fdump", 0, conv.get());
  if (!result) {
    PrintBox(out.get(), "X509 request");
    DumpJob job{out.get(), kKindRequest, conv.table(), {key->e, key->n}, key->nbits, kDumpWidthRequest,
                ObjTree(handle, kObjRequest), 0};
    result = WalkList(kRequestList, job);
    PrintBox(out.get(), nullptr);
    const u16 closed = out.Close();
    if (!result) result = closed;
  }
  u16 freed = 0;
  FREEREQ(&handle, &freed);
  return result;
}

}  // namespace qel
