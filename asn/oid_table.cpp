// The object identifiers the library knows, one row each, in row order.
//
// A row number names an algorithm, attribute, extension or content type
// everywhere in the library (AsnBuild's OidRow entry, the `row` of parsed
// OID nodes, the algorithm descriptors, configuration files and field
// paths), so rows are never reordered; new ones would go at the end.
//
// Each row is written as its dotted arcs and turned into DER content octets
// at compile time: the first two arcs as one subidentifier 40 x a + b, each
// subidentifier in base 128, most significant group first, the top bit set
// on every octet but the last of a subidentifier.
#include <cstring>
#include <initializer_list>

#include "asn/node.h"

namespace qel {

namespace {

// Writes v in base 128 at out[at] and returns the index after its last octet, so calls can be
// chained. For 840 there are two groups, 6 and 72, written as 86 48; 113549 takes three and
// becomes 86 F7 0D. The caller must leave enough room in out.
constexpr u32 Put(u8* out, u32 at, u32 v) {
  // Starting at one group makes the value 0 take one octet, 00, as the arc 0 in mod-cms needs.
  u32 groups = 1;
  for (u32 t = v >> 7; t; t >>= 7) ++groups;
  // g is unsigned, so it is tested before it is decremented; the body sees groups - 1 down to 0.
  // Only g == 0, the last octet, goes out without the top bit.
  for (u32 g = groups; g-- > 0;) out[at++] = static_cast<u8>(((v >> (7 * g)) & 0x7F) | (g ? 0x80 : 0));
  return at;
}

// Needs at least two arcs, since a[0] and a[1] are read unchecked. For commonName, {2, 5, 4, 3}
// gives 40 x 2 + 5 = 85, so the content is 55 04 03 and the length 3. The name is kept as a
// pointer, which suits the string literals used here.
constexpr AsnOidRow Row(const char* name, std::initializer_list<u32> arcs) {
  AsnOidRow row{};
  const u32* a = arcs.begin();
  u32 at = Put(row.content, 0, 40 * a[0] + a[1]);
  // Starts at the third arc because the first two already share one subidentifier. at carries the
  // write position from arc to arc and ends as the content length.
  for (const u32* p = a + 2; p != arcs.end(); ++p) at = Put(row.content, at, *p);
  row.length = at;
  row.name = name;
  return row;
}

}  // namespace

// Being constexpr, the table is worked out by the compiler, so an encoding that overran its row's
// content array would stop the build. kAsnOidRows must match the number of rows: the searches
// below visit that many and AsnOidByName compares each name, so every row needs one.
constexpr AsnOidRow AsnOidTable[kAsnOidRows] = {
    Row("countryName", {2, 5, 4, 6}),
    Row("stateOrProvinceName", {2, 5, 4, 8}),
    Row("localityName", {2, 5, 4, 7}),
    Row("organizationName", {2, 5, 4, 10}),
    Row("organizationalUnitName", {2, 5, 4, 11}),
    Row("commonName", {2, 5, 4, 3}),
    Row("rsa", {2, 5, 8, 1, 1}),
    Row("md5WithRSAEncryption", {1, 2, 840, 113549, 1, 1, 4}),
    Row("rsaEncryption", {1, 2, 840, 113549, 1, 1, 1}),
    Row("emailAddress", {1, 2, 840, 113549, 1, 9, 1}),
    Row("md2WithRSAEncryption", {1, 2, 840, 113549, 1, 1, 2}),
    Row("sha1WithRSAEncryption", {1, 2, 840, 113549, 1, 1, 5}),
    Row("md2", {1, 2, 840, 113549, 2, 2}),
    Row("md5", {1, 2, 840, 113549, 2, 5}),
    Row("sha1", {1, 3, 14, 3, 2, 26}),
    Row("mdc2", {2, 5, 8, 3, 101}),
    Row("des-ecb", {1, 3, 14, 3, 2, 6}),
    Row("des-cbc", {1, 3, 14, 3, 2, 7}),
    Row("des-ede3-ecb", {1, 3, 14, 3, 2, 17}),
    Row("des-ede3-cbc", {1, 2, 840, 113549, 3, 7}),
    Row("challengePassword", {1, 2, 840, 113549, 1, 9, 7}),
    Row("basicConstraints", {2, 5, 29, 19}),
    Row("subjectAltName", {2, 5, 29, 17}),
    Row("issuerAltName", {2, 5, 29, 18}),
    Row("keyUsage", {2, 5, 29, 15}),
    Row("certificatePolicy", {2, 5, 29, 32}),
    Row("nsCertType", {2, 16, 840, 1, 113730, 1, 1}),
    Row("nsBaseUrl", {2, 16, 840, 1, 113730, 1, 2}),
    Row("nsRevocationUrl", {2, 16, 840, 1, 113730, 1, 3}),
    Row("nsCARevocationUrl", {2, 16, 840, 1, 113730, 1, 4}),
    Row("nsRenewalUrl", {2, 16, 840, 1, 113730, 1, 7}),
    Row("nsPolicyUrl", {2, 16, 840, 1, 113730, 1, 8}),
    Row("nsSSLServerName", {2, 16, 840, 1, 113730, 1, 12}),
    Row("nsComment", {2, 16, 840, 1, 113730, 1, 13}),
    Row("cPSuri", {1, 3, 6, 1, 5, 5, 7, 2, 1}),
    Row("userNotice", {1, 3, 6, 1, 5, 5, 7, 2, 2}),
    Row("cRLNumber", {2, 5, 29, 20}),
    Row("deltaCRLIndicator", {2, 5, 29, 27}),
    Row("certificateIssuer", {2, 5, 29, 29}),
    Row("reasonCode", {2, 5, 29, 21}),
    Row("holdInstruction", {2, 5, 29, 23}),
    Row("subjectKeyIdentifier", {2, 5, 29, 14}),
    Row("authorityKeyIdentifier", {2, 5, 29, 35}),
    Row("privateKeyUsagePeriod", {2, 5, 29, 16}),
    Row("data", {1, 2, 840, 113549, 1, 7, 1}),
    Row("signedData", {1, 2, 840, 113549, 1, 7, 2}),
    Row("envelopedData", {1, 2, 840, 113549, 1, 7, 3}),
    Row("signedAndEnvelopedData", {1, 2, 840, 113549, 1, 7, 4}),
    Row("digestedData", {1, 2, 840, 113549, 1, 7, 5}),
    Row("encryptedData", {1, 2, 840, 113549, 1, 7, 6}),
    Row("dataWithAttributes", {1, 2, 840, 113549, 1, 7, 7}),
    Row("encryptedPrivateKeyInfo", {1, 2, 840, 113549, 1, 7, 8}),
    Row("rc5ECB", {1, 2, 840, 113549, 3, 11}),
    Row("contentType", {1, 2, 840, 113549, 1, 9, 3}),
    Row("messageDigest", {1, 2, 840, 113549, 1, 9, 4}),
    Row("signingTime", {1, 2, 840, 113549, 1, 9, 5}),
    Row("countersignature", {1, 2, 840, 113549, 1, 9, 6}),
    Row("rc2CBC", {1, 2, 840, 113549, 3, 2}),
    Row("rc5CBCPad", {1, 2, 840, 113549, 3, 9}),
    Row("cast3CBC", {1, 2, 840, 113533, 7, 66, 3}),
    Row("cast5CBC", {1, 2, 840, 113533, 7, 66, 10}),
    Row("dsa-with-sha1", {1, 2, 840, 10040, 4, 3}),
    Row("dsa", {1, 2, 840, 10040, 4, 1}),
    Row("preferSignedData", {1, 2, 840, 113549, 1, 9, 15, 1}),
    Row("canNotDecryptAny", {1, 2, 840, 113549, 1, 9, 15, 2}),
    Row("mod-cms", {1, 2, 840, 113549, 1, 9, 16, 0, 1}),
    Row("mod-ess", {1, 2, 840, 113549, 1, 9, 16, 0, 2}),
    Row("mod-oid", {1, 2, 840, 113549, 1, 9, 16, 0, 3}),
    Row("ct-receipt", {1, 2, 840, 113549, 1, 9, 16, 1, 1}),
    Row("ct-authData", {1, 2, 840, 113549, 1, 9, 16, 1, 2}),
    Row("ct-publishCert", {1, 2, 840, 113549, 1, 9, 16, 1, 3}),
    Row("aa-receiptRequest", {1, 2, 840, 113549, 1, 9, 16, 2, 1}),
    Row("aa-securityLabel", {1, 2, 840, 113549, 1, 9, 16, 2, 2}),
    Row("aa-mlExpandHistory", {1, 2, 840, 113549, 1, 9, 16, 2, 3}),
    Row("aa-contentHint", {1, 2, 840, 113549, 1, 9, 16, 2, 4}),
    Row("aa-msgSigDigest", {1, 2, 840, 113549, 1, 9, 16, 2, 5}),
    Row("aa-encapContentType", {1, 2, 840, 113549, 1, 9, 16, 2, 6}),
    Row("aa-contentIdentifier", {1, 2, 840, 113549, 1, 9, 16, 2, 7}),
    Row("aa-macValue", {1, 2, 840, 113549, 1, 9, 16, 2, 8}),
    Row("aa-equivalentLabels", {1, 2, 840, 113549, 1, 9, 16, 2, 9}),
    Row("aa-contentReference", {1, 2, 840, 113549, 1, 9, 16, 2, 10}),
    Row("aa-encrypKeyPref", {1, 2, 840, 113549, 1, 9, 16, 2, 11}),
    Row("aa-signingCertificate", {1, 2, 840, 113549, 1, 9, 16, 2, 12}),
    Row("aa-smimeEncrypCerts", {1, 2, 840, 113549, 1, 9, 16, 2, 13}),
    Row("alg-ESDHwith3DES", {1, 2, 840, 113549, 1, 9, 16, 3, 1}),
    Row("alg-ESDHwithRC2", {1, 2, 840, 113549, 1, 9, 16, 3, 2}),
    Row("alg-3DESwrap", {1, 2, 840, 113549, 1, 9, 16, 3, 3}),
    Row("alg-RC2wrap", {1, 2, 840, 113549, 1, 9, 16, 3, 4}),
    Row("alg-ESDH", {1, 2, 840, 113549, 1, 9, 16, 3, 5}),
    Row("sMIMECapabilities", {1, 2, 840, 113549, 1, 9, 15}),
};

// Takes the content octets alone, without identifier and length octets, and returns the row
// number. Null, empty or overlong input and an unknown identifier all give -1, so callers must
// test for a negative result before indexing the table.
i32 AsnOidFind(const u8* content, u32 n) {
  if (!content || n == 0 || n > kAsnOidRowMax) return -1;
  for (i32 row = 0; row < kAsnOidRows; ++row) {
    const AsnOidRow& r = AsnOidTable[row];
    // The lengths must agree before the octets are compared. sMIMECapabilities (9 octets) is a
    // prefix of preferSignedData (10), and a comparison of the shorter length alone would confuse
    // them. Equal lengths also keep memcmp within the octets the row uses.
    if (r.length == n && std::memcmp(r.content, content, n) == 0) return row;
  }
  return -1;
}

// The whole name must match, including case: "dsa" finds its own row and not dsa-with-sha1. A null
// or unknown name gives -1, the same result as in AsnOidFind.
i32 AsnOidByName(const char* name) {
  if (!name) return -1;
  for (i32 row = 0; row < kAsnOidRows; ++row)
    if (std::strcmp(AsnOidTable[row].name, name) == 0) return row;
  return -1;
}

// Writes the name into the caller's buffer, cut to size - 1 characters if it is longer. A cut name
// may belong to another row: with size 4, row 8 (rsaEncryption) gives "rsa", which AsnOidByName
// resolves to row 6. Use a buffer that holds the longest name if the text will be looked up again.
void AsnOidName(i32 row, char* out, u32 size) {
  if (!out || size == 0) return;
  // Clearing comes before the row check, so a row out of range leaves an empty string and not the
  // buffer's old text.
  std::memset(out, 0, size);
  if (row < 0 || row >= kAsnOidRows) return;
  // strncpy adds no terminator when the name fills the count. Stopping at size - 1 keeps the final
  // zero from the memset; with size 1 nothing is copied and the result is empty.
  std::strncpy(out, AsnOidTable[row].name, size - 1);
}

}  // namespace qel
