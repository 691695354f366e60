// Generation configuration files of requests, certificates and revocation
// lists, and the small services the generators share with them.
//
// A configuration file is a text of lines "label-tag = value". The
// label-tag is a dotted path through the label tree of the file's kind
// ("subject.commonName", "extensions.keyUsage.digitalSignature"); the value
// runs from the first character after the '=' and its blanks to the end of
// the line, trailing blanks, CRs and LFs removed, and may hold blanks and
// further '=' characters. Empty lines and lines starting with '#' or '/'
// are skipped. Lines are read in pieces of at most 255 characters: a longer
// line is read as several (and fails, since its later pieces are no
// "label-tag = value"). CRLF files read like LF files.
//
// Label codes. Each part of a label-tag is looked up, by exact and
// case-sensitive comparison, in the current level of the tree; its index
// is added to the code, and when the part has a sub-level and another part
// follows, the code is shifted left by 8 and the sub-level becomes current.
// A part that names a leaf with parts after it leaves the level as it is:
// "version.signedWith" is the code of "signedWith". So in the certificate
// tree issuer (3) then commonName (5) is 3 * 256 + 5 = 773. The code of a
// group ("issuer" alone) has no slot. Each code with a slot stores its value
// into one 256-character slot of the record (asn/generation_config.h),
// cut to 255 characters; a later line with the same label-tag wins.
//
// Request tree (CfgReqRec):
//   version 0 -> 0, algorithm 1 -> 1, signedWith 2 -> 2,
//   subject 3 . {countryName, stateOrProvinceName, localityName,
//                organizationName, organizationalUnitName, commonName}
//              768-773 -> slots 4-9,
//   attributes 4 . emailAddress 1024 -> 10, userTranslationTable 5 -> 11.
//   Slot 3 (the challenge password) has no label: GENREQ fills it.
//   Required: version, algorithm, signedWith, and subject.commonName or
//   attributes.emailAddress.
//
// Certificate tree (CfgCrtRec):
//   version 0 -> 0, algorithm 1 -> 1, signedWith 2 -> 2,
//   issuer 3 . (the six name parts) 768-773 -> 3-8,
//   validity 4 . {notBefore, notAfter} 1024, 1025 -> 10, 11,
//   extensions 5 .
//     basicConstraints 0 . {isCA -> 40, pathLenConstraint -> 12}
//     certificatePolicy 1 . {poliID -> 41, cPSuri -> 13, organization -> 14,
//                            noticeNumbers -> 15, explicitText -> 16}
//     keyUsage 2 . {digitalSignature, nonRepudiation, keyEncipherment,
//                   dataEncipherment, keyAgreement, keyCertSign, cRLSign,
//                   encipherOnly, decipherOnly} -> 17-25
//     issuerAltName 3 . emailAddress -> 9
//     nsCertType 4 . {client, server, sMIME, objectSigning, cA, sMIMECA,
//                     objectSigningCA} -> 26-32
//     nsBaseUrl 5, nsRevocationUrl 6, nsCARevocationUrl 7, nsRenewalUrl 8,
//     nsPolicyUrl 9, nsSSLServerName 10, nsComment 11 -> 33-39
//     privateKeyUsagePeriod 12 . {notBefore, notAfter} -> 42, 43
//     subjectKeyIdentifier 13 -> 44 (hex, or "calcit")
//     authorityKeyIdentifier 14 . {keyIdentifier -> 45,
//                                  authorityCertIssuer -> 46}
//   userTranslationTable 6 -> 47.
//   Required: version, algorithm, signedWith, validity.notBefore and
//   notAfter, and issuer.commonName or the issuerAltName e-mail; the two
//   validity dates and any privateKeyUsagePeriod date must pass
//   CfgDateCheck; keyIdentifier and authorityCertIssuer exclude each other.
//
// Revocation list tree (CfgCrlRec):
//   version 0 -> 0, signedWith 1 -> 2, issuer 2 . (name parts) 512-517 ->
//   3-8, thisUpdate 3 -> 10, nextUpdate 4 -> 11,
//   crlExtensions 5 . {deltaCRLIndicator 0 -> 13,
//                      issuerAltName 1 . emailAddress -> 9,
//                      authorityKeyIdentifier 2 . {keyIdentifier -> 14,
//                                                  authorityCertIssuer -> 15}},
//   userTranslationTable 6 -> 16. Slot 12 (the CRL number) has no label:
//   GENCRL fills it. Required: version, signedWith, thisUpdate; thisUpdate
//   and a nextUpdate must pass CfgDateCheck.
//
// Every failure of a reader raises alert 36 with a reason in the trace log
// (the texts are the system's own and exact, trailing blanks included) and
// sets the result: 1 file not opened, 3 unknown label, 4 label-tag without
// slot, 5 a line not of the form label-tag = value, 6 a required value
// missing (or both authority key identifier fields), 250 a bad date text.
// Reading stops at the first failing line; the required values are tested
// afterwards in every case, each missing one adding its reason.
#pragma once

#include "asn/generation_config.h"
#include "qel.h"

namespace qel {

struct UfFile;

// Reader results besides 0.
constexpr u16 kCfgNotOpened = 1;
constexpr u16 kCfgUnknownLabel = 3;
constexpr u16 kCfgNoSlot = 4;
constexpr u16 kCfgBadLine = 5;
constexpr u16 kCfgMissing = 6;
constexpr u16 kCfgBadDate = 250;

// The label trees: rows {label, sub-level or NULL}, ended by a NULL label.
struct CfgLabelTree {
  const char* label;
  const CfgLabelTree* sub;
};
enum CfgTreeKind : u32 { kCfgTreeRequest = 0, kCfgTreeCertificate = 1, kCfgTreeCrl = 2 };
// The root of a kind's tree, or NULL for another number.
const CfgLabelTree* CfgTreeRoot(u32 tree);

// The three readers: the record zeroed and filled from the file, the lines
// read (skipped ones included) through lineCount. 0 or the code of the last
// failure, as above.
u16 CfgReadReq(const char* fileName, CfgReqRec* record, u32* lineCount);
u16 CfgReadCrt(const char* fileName, CfgCrtRec* record, u32* lineCount);
u16 CfgReadCrl(const char* fileName, CfgCrlRec* record, u32* lineCount);

// One line of at most size - 1 characters without its line feed; NULL at
// the end of the file or on a read error. The stream is a text file of the
// file layer (a CR before the line feed is dropped there).
char* CfgGetLine(char* buffer, u32 size, UfFile* stream);
// Cuts the label-tag of a line in place and points *value into the line:
// 0, or 5 for a line that is not "label-tag = value" (no '=', '=' first, an
// empty value). Raises nothing.
u16 CfgSplitLine(char* line, char** value);
// The code of a label-tag in a kind's tree; the text is cut at its dots in
// place. 0, or 3 (alert 36 raised) for a part that the level does not hold.
u16 CfgLabelCode(char* labelTag, u32* code, u32 tree);
// Stores the value (cut to 255 characters) into the code's slot: 0, or 4
// (alert 36 raised) for a code without one.
u16 CfgStoreReq(u32 code, CfgReqRec* record, const char* value);
u16 CfgStoreCrt(u32 code, CfgCrtRec* record, const char* value);
u16 CfgStoreCrl(u32 code, CfgCrlRec* record, const char* value);

// A date text of the configuration files: 12 digits YYMMDDhhmmss (YY below
// 50 is 20YY, else 19YY) or 14 digits YYYYMMDDhhmmss, then 'Z' or a sign
// and four digits hhmm of an offset (hours 0-23, minutes 0-59), nothing
// after. Year 1970-2049, month 1-12, a day of the month (February has 29
// in years divisible by 4), hour 0-23, minute and second 0-59. 0 for a
// valid text and for NULL, 250 otherwise; raises nothing.
u16 CfgDateCheck(const char* text);

// The whole of a small binary file into the buffer: 0, or 232 when the
// file cannot be opened or read or closed, is empty, or fills the whole
// capacity (a file that fits is strictly smaller than the buffer). *length
// receives the bytes read in every case. The status word is left as it was
// (the file layer's alert of a failed open is in the trace log only), so
// the caller raises its own alert.
u16 FileReadAll(const char* fileName, u8* buffer, const u32* capacity, u32* length);

// A user translation table of 256 bytes from a binary file (its first 256
// bytes; a longer file is accepted); an empty name gives the built-in
// EBCDIC-to-ASCII table. 0, or the alert raised: 207 the file cannot be
// opened, 209 it cannot be closed, 210 it is shorter than 256 bytes.
u16 CfgLoadXlat(const char* fileName, u8 table[256]);
// Converts a NUL-terminated text in place through the table (CONVALF,
// direction 0); CONVALF's status (5 for an empty text).
u16 CfgXlatText(char* text, const u8* table);

// The bit length of an MpNum (count, then digits most significant first);
// 0 for a count of 0 or a number of zero digits.
u16 MpBitLen(const u16* number);

// The 8-octet digest of an RSA key file: its root holds four elements, the
// second and third SEQUENCEs, the fourth a string of 8 octets. 0, or the
// alert raised: 29 the DER does not parse, 34 another shape.
u16 KeyFileDigest(const u8* der, u32 length, u8 digest[8]);

}  // namespace qel
