// Field texts: AsnValueText, the request, certificate and revocation-list
// field paths, and the formatters of certificate extensions.
#include "asn/x509_fields.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "asn/text.h"
#include "asn/x509_check.h"
#include "asn/x509_extensions.h"
#include "asn/x509_tree.h"
#include "support/alerts.h"

namespace qel {
namespace {

// Formatters call this before looking anything up, so that a path naming nothing can return 0 at
// once and still leave a valid empty text.
void Empty(u8* text, u32* len) {
  text[0] = '\0';
  *len = 0;
}

// Writes a text that fits the bound; alert 6 on the text argument and an
// empty text for one that does not.
u16 PutText(std::string_view s, u8* text, u32* len) {
  // The bound is one less than the buffer's room, so the NUL written below always has its place.
  if (s.size() > kFieldTextMax) {
    Empty(text, len);
    return AlertArg(kAlertBadOutputLength, kFieldTextParam);
  }
  std::memcpy(text, s.data(), s.size());
  text[s.size()] = '\0';
  *len = static_cast<u32>(s.size());
  return 0;
}

// Upper-case hexadecimal by RHEX, within the bound.
u16 HexText(const u8* bytes, u32 n, u8* text, u32* len) {
  Empty(text, len);
  // The count is widened to 64 bits before doubling; in 32 bits a length of 2^31 or more would
  // wrap to a small number and pass the test.
  if (uint64_t{n} * 2 > kFieldTextMax) return AlertArg(kAlertBadOutputLength, kFieldTextParam);
  static const u8 kNothing = 0;
  u16 status = 0;
  u32 written = 0;
  // A NULL pointer is replaced by the address of a dummy octet while n goes through as it is, so
  // an empty value is left to RHEX to refuse and its alert is returned.
  if (RHEX(bytes ? bytes : &kNothing, &n, reinterpret_cast<char*>(text), &written, &status) != 0) {
    Empty(text, len);
    return status;
  }
  text[written] = '\0';
  *len = written;
  return 0;
}

// The content octets of a primitive value, cut to 255 and terminated; ""
// for a node without content octets of its own (constructed, a BIT STRING,
// one in a file).
u16 CopyContent(const AsnNode* node, u8* text, u32* len) {
  Empty(text, len);
  if (!node || !node->val || node->kind == kAsnConstructed || node->kind == kAsnIndirect) return 0;
  const u32 n = node->len < kFieldStringMax ? node->len : kFieldStringMax;
  // The octets are copied as stored, with no conversion by string type, unlike AsnValueText, which
  // goes through AsnToText.
  std::memcpy(text, node->val, n);
  text[n] = '\0';
  *len = n;
  return 0;
}

// An OID with a table row gives its name; otherwise the arcs are decoded and joined with dashes,
// the same notation ExtOidFromText reads.
u16 OidText(const AsnNode* oid, u8* text, u32* len) {
  if (oid->row >= 0) {
    char name[kFieldStringMax + 1];
    AsnOidName(oid->row, name, sizeof name);
    return PutText(name, text, len);
  }
  u32 count = 0;
  AsnBlock<u32> arcs(AsnOidDecode(oid->val, oid->len, &count));
  if (!arcs) return AlertRaise(kAlertNoMemory);
  std::string s;
  for (u32 i = 0; i < count; ++i) {
    if (i) s += '-';
    s += std::to_string(arcs.get()[i]);
  }
  return PutText(s, text, len);
}

// "V<n+1> (<n>)" for the version texts 0, 1 and 2; others stay.
void VersionText(u8* text, u32* len) {
  // Works in place on the decimal text AsnValueText has just written: "2" with length 1 becomes
  // "V3 (2)" with length 6. The new length also keeps later turns of the loop from matching again.
  static constexpr const char* kVersions[] = {"V1 (0)", "V2 (1)", "V3 (2)"};
  for (u32 v = 0; v < 3; ++v)
    if (*len == 1 && text[0] == '0' + v) {
      std::strcpy(reinterpret_cast<char*>(text), kVersions[v]);
      *len = 6;
    }
}

// The node at the end of a path from `from`, or NULL.
AsnNode* Walk(AsnNode* from, const char* const* parts) {
  // Stops at the first label not found, so AsnFind is not called on NULL. An empty path gives back
  // the starting node.
  AsnNode* node = from;
  for (const char* const* part = parts; *part && node; ++part) node = AsnFind(node, *part);
  return node;
}

// --- Formatters of decoded certificate extensions. Each gets the decoded
// value and the path parts after the extension's name.

u16 ExtKeyIdText(AsnNode* value, const char* const*, u8* text, u32* len) {
  return HexText(value->val, value->len, text, len);
}

// Reads rest[0] without a test: ExtensionText has already returned when the path ends at the
// extension's name, because this formatter's row has needsField set.
u16 ExtFieldText(AsnNode* value, const char* const* rest, u8* text, u32* len) {
  Empty(text, len);
  AsnNode* field = AsnFind(value, rest[0]);
  return field ? AsnValueText(field, text, len) : 0;
}

u16 ExtPeriodText(AsnNode* value, const char* const* rest, u8* text, u32* len) {
  return ExtFieldText(value, rest, text, len);
}

u16 ExtPolicyText(AsnNode* value, const char* const* rest, u8* text, u32* len) {
  Empty(text, len);
  AsnNode* field = AsnFind(value, rest[0]);
  if (!field) return 0;
  if (std::strcmp(rest[0], "noticeNumbers") != 0) return AsnValueText(field, text, len);
  // A noticeNumbers field that is present but is no list, or an empty one, is an alert, whereas an
  // absent field gives an empty text.
  if (field->kind != kAsnConstructed || field->count == 0) return AlertRaise(kAlertBadCertificate);
  std::string joined;
  for (u32 i = 0; i < field->count; ++i) {
    // Each number is rendered into a buffer of full size because AsnValueText may write up to
    // kFieldTextMax characters, as it does for long integers in hexadecimal.
    u8 piece[kFieldTextRoom];
    u32 n = 0;
    if (u16 code = AsnValueText(field->kids[i], piece, &n)) return code;
    if (i) joined += ',';
    joined.append(reinterpret_cast<const char*>(piece), n);
    // Past the bound the text is refused anyway, so the loop stops growing it; PutText below then
    // raises the alert.
    if (joined.size() > kFieldTextMax) break;
  }
  return PutText(joined, text, len);
}

// "1" or "0" and its NUL, length 2.
void BitText(bool set, u8* text, u32* len) {
  // A known bit that is clear gives "0" with length 2, an unknown name leaves length 0, so callers
  // can tell the two apart by the length.
  text[0] = set ? '1' : '0';
  text[1] = '\0';
  *len = 2;
}

// The length of a BIT STRING node counts the unused-bits octet, which buf does not hold, hence the
// minus one. Position 0 is the top bit of the first octet: position 5 tests 0x04 there, position 8
// tests 0x80 of the second octet.
bool BitAt(const AsnNode* bits, u32 position) {
  const u32 octets = bits->len - 1;
  return position / 8 < octets && (bits->buf[position / 8] & (0x80 >> (position % 8))) != 0;
}

u16 ExtKeyUsageBit(AsnNode* value, const char* const* rest, u8* text, u32* len) {
  static constexpr const char* kNames[] = {"digitalSignature", "nonRepudiation", "keyEncipherment",
                                           "dataEncipherment", "keyAgreement",   "keyCertSign",
                                           "cRLSign",          "encipherOnly",   "decipherOnly"};
  Empty(text, len);
  // The number of bits really present: 2 octets with 7 unused have len 3 and give 8 * 2 - 7 = 9,
  // covering all nine names. One octet with 1 unused gives 7, so encipherOnly and decipherOnly
  // stay empty instead of reading "0".
  const int64_t bitCount = int64_t{8} * (value->len - 1) - value->unused;
  for (u32 position = 0; position < 9; ++position)
    if (std::strcmp(rest[0], kNames[position]) == 0 && position < bitCount) BitText(BitAt(value, position), text, len);
  return 0;
}

u16 ExtNsCertTypeBit(AsnNode* value, const char* const* rest, u8* text, u32* len) {
  struct Bit {
    const char* name;
    u8 mask;
  };
  // The mask 0x08 has no name here, so that bit cannot be asked for.
  static constexpr Bit kBits[] = {{"client", 0x80}, {"server", 0x40},  {"sMIME", 0x20},          {"objectSigning", 0x10},
                                  {"cA", 0x04},     {"sMIMECA", 0x02}, {"objectSigningCA", 0x01}};
  Empty(text, len);
  // Without a content octet the bits count as clear, so the names in the table give "0"; keyUsage
  // leaves a bit past its end empty instead.
  const u8 first = value->len > 1 ? value->buf[0] : 0;
  for (const Bit& bit : kBits)
    if (std::strcmp(rest[0], bit.name) == 0) BitText((first & bit.mask) != 0, text, len);
  return 0;
}

// The entry must hold content octets of its own: emailAddress gives its characters, while a
// constructed entry gives an empty text.
u16 ExtAltNameText(AsnNode* value, const char* const* rest, u8* text, u32* len) {
  Empty(text, len);
  const AsnNode* entry = AsnFind(value, rest[0]);
  return entry ? CopyContent(entry, text, len) : 0;
}

u16 ExtStringText(AsnNode* value, const char* const*, u8* text, u32* len) { return CopyContent(value, text, len); }

// keyIdentifier and authorityCertSerialNumber are rendered by kind. authorityCertIssuer has no
// text of its own, so the path must go on inside it, by emailAddress or by directoryName and then
// a label within that Name.
u16 ExtAuthKeyIdText(AsnNode* value, const char* const* rest, u8* text, u32* len) {
  Empty(text, len);
  AsnNode* field = AsnFind(value, rest[0]);
  if (!field) return 0;
  if (std::strcmp(rest[0], "authorityCertIssuer") != 0) return AsnValueText(field, text, len);
  if (!rest[1] || !*rest[1]) return 0;
  AsnNode* node = AsnFind(field, rest[1]);
  if (node && std::strcmp(rest[1], "directoryName") == 0 && rest[2] && *rest[2]) node = AsnFind(node, rest[2]);
  return node ? CopyContent(node, text, len) : 0;
}

using Formatter = u16 (*)(AsnNode* value, const char* const* rest, u8* text, u32* len);
// One row ties an extension's label to its formatter. needsField must be true for a formatter that
// reads rest[0], since that pointer is NULL when the path ends at the extension.
struct FormatterRow {
  const char* extension;
  Formatter format;
  bool needsField;  // the path must name a field after the extension
};
constexpr FormatterRow kFormatters[] = {
    {"subjectKeyIdentifier", ExtKeyIdText, false},    {"basicConstraints", ExtFieldText, true},
    {"certificatePolicy", ExtPolicyText, true},       {"keyUsage", ExtKeyUsageBit, true},
    {"issuerAltName", ExtAltNameText, true},          {"subjectAltName", ExtAltNameText, true},
    {"nsCertType", ExtNsCertTypeBit, true},           {"nsBaseUrl", ExtStringText, false},
    {"nsRevocationUrl", ExtStringText, false},        {"nsCARevocationUrl", ExtStringText, false},
    {"nsRenewalUrl", ExtStringText, false},           {"nsPolicyUrl", ExtStringText, false},
    {"nsSSLServerName", ExtStringText, false},        {"nsComment", ExtStringText, false},
    {"privateKeyUsagePeriod", ExtPeriodText, true},   {"authorityKeyIdentifier", ExtAuthKeyIdText, true},
};

u16 ExtensionText(AsnNode* certificate, const char* const* parts, u32* critical, u8* text, u32* len) {
  Empty(text, len);
  AsnNode* list = AsnFind(certificate, "extensions");
  // parts[0] is known to be "extensions", so parts[1] can be read; at worst it is the terminating
  // NULL.
  if (!list || !parts[1]) return 0;
  AsnNode* extension = AsnFind(list, parts[1]);
  if (!extension) return 0;
  // The decoded tree lives until this function returns, so formatters copy their text out and keep
  // no pointer into it. The critical flag is written here, before a formatter is chosen, and is
  // thus set even when the text stays empty.
  AsnTree value(ExtParseValue(extension, nullptr, critical));
  if (!value) return AlertRaise(kAlertNoMemory);
  for (const FormatterRow& row : kFormatters) {
    if (std::strcmp(parts[1], row.extension) != 0) continue;
    if (row.needsField && !parts[2]) return 0;
    return row.format(value.get(), parts + 2, text, len);
  }
  return 0;
}

}  // namespace

u16 AsnValueText(const AsnNode* node, u8* text, u32* len) {
  Empty(text, len);
  if (!node) return AlertRaise(kAlertAsnParse);
  switch (node->kind) {
    case kAsnInteger:
      // The limit is on octets, not on magnitude: a serial number of 5 octets is shown as ten
      // hexadecimal digits.
      if (node->len <= 4) return PutText(std::to_string(node->value), text, len);
      return HexText(node->val, node->len, text, len);
    case kAsnOctets: {
      if (node->tag == kAsnTagOctetString) return HexText(node->val, node->len, text, len);
      AsnBlock<char> s(AsnToText(node));
      if (!s) return AlertRaise(kAlertAsnParse);
      const size_t n = strnlen(s.get(), kFieldStringMax);
      return PutText(std::string_view(s.get(), n), text, len);
    }
    case kAsnOid: return OidText(node, text, len);
    case kAsnTime: return PutText(std::string_view(node->text, node->len), text, len);
    // The unused-bits octet is left out, but the padding bits of the last octet are shown: a
    // 2-octet keyUsage gives four digits.
    case kAsnBits: return HexText(node->buf, node->len - 1, text, len);
    case kAsnConstructed:
      // Other constructed nodes are a success with an empty text, so a path may end on a container
      // without raising an alert.
      if (std::strcmp(node->name, "signedWith") != 0 && std::strcmp(node->name, "algorithm") != 0) return 0;
      if (node->count == 0 || node->kids[0]->kind != kAsnOid) return AlertRaise(kAlertAsnParse);
      return OidText(node->kids[0], text, len);
    case kAsnBoolean: return PutText(node->len && node->val[0] ? "1" : "0", text, len);
    case kAsnIndirect: return PutText("[ indirect ]", text, len);
    default: return AlertRaise(kAlertAsnParse);
  }
}

u16 AsnFieldText(AsnNode* request, const char* const* parts, u8* text, u32* len) {
  Empty(text, len);
  // The check comes before the walk because it writes the labels that the path parts are matched
  // against.
  if (!ReqCheck(request)) return AlertRaise(kAlertBadRequest);
  const AsnNode* node = Walk(request, parts);
  if (!node) return 0;
  if (u16 code = AsnValueText(node, text, len)) return code;
  if (parts[0] && std::strcmp(parts[0], "version") == 0) {
    // The number is copied out first, since PutText writes the new text over the same buffer.
    // Version 0 reads "0", and v + 1 makes it "V1 (0)"; unlike VersionText this handles numbers
    // above 2 as well.
    const std::string t(reinterpret_cast<const char*>(text), *len);
    const long long v = std::strtoll(t.c_str(), nullptr, 10);
    return PutText("V" + std::to_string(static_cast<u32>(v + 1)) + " (" + t + ")", text, len);
  }
  return 0;
}

u16 CertGetField(AsnNode* certificate, const char* const* parts, u32* critical, u8* text, u32* len) {
  if (parts[0] && std::strcmp(parts[0], "extensions") == 0)
    return ExtensionText(certificate, parts, critical, text, len);
  const AsnNode* node = Walk(certificate, parts);
  // Nothing has been written to the text at this point, so a caller who wants an empty result for
  // a missing field must empty the buffer beforehand.
  if (!node) return 0;
  if (u16 code = AsnValueText(node, text, len)) return code;
  if (parts[0] && std::strcmp(parts[0], "version") == 0) VersionText(text, len);
  return 0;
}

u16 CrlGetField(AsnNode* crl, const char* const* parts, u32* critical, u8* text, u32* len) {
  // Owns the decoded values until the text is written, because node may point into one of them.
  // Growing the vector moves the owners, not the trees.
  std::vector<AsnTree> decoded;  // the extension values met on the way
  AsnNode* node = crl;
  for (const char* const* part = parts; *part && node; ++part) {
    node = AsnFind(node, *part);
    const bool list = std::strcmp(*part, "crlExtensions") == 0 || std::strcmp(*part, "crlEntryExtensions") == 0;
    // When the path ends at the list itself, the list node is the result, and being constructed it
    // gives an empty text.
    if (!node || !list || !part[1]) continue;
    // Takes the extension's name here, so the loop's own step goes on to the label after it. For
    // crlEntryExtensions, reasonCode the path ends at the decoded INTEGER, and a reason of 1 gives
    // "1".
    ++part;
    AsnNode* extension = AsnFind(node, *part);
    if (!extension) {
      node = nullptr;
      break;
    }
    // A value that cannot be decoded makes node NULL, which ends the loop and counts as nothing
    // found, without an alert from this function.
    decoded.emplace_back(ExtParseValue(extension, nullptr, critical));
    node = decoded.back().get();
  }
  if (!node) return 0;
  if (u16 code = AsnValueText(node, text, len)) return code;
  if (parts[0] && std::strcmp(parts[0], "version") == 0) VersionText(text, len);
  return 0;
}

}  // namespace qel
