// Field texts of requests, certificates and revocation lists: one node
// rendered as text, and the field paths of GETREQ, GETCRT and GETCRL with
// the decoding of extension values on the way.
//
// A field path is a list of labels (those the checkers write, see
// asn/x509_check.h and asn/x509_extensions.h); each is looked up with
// AsnFind under the node found for the one before, the first in the tree.
// A path that names nothing is not a failure: the text stays empty.
//
// Texts are bounded: every function here writes at most kFieldTextMax
// characters and a NUL into a text buffer of kFieldTextRoom octets (the
// hexadecimal of a 16384-bit signature fits). Character strings are cut to
// their first 255 characters. A text that would be longer (the hexadecimal
// of a larger value, a long list of notice numbers) is not written: alert 6
// is raised on the text argument of the field exports (parameter 4) and the
// text is left empty. Lengths do not count the NUL, except that the keyUsage
// and nsCertType bits give "1" or "0" with length 2, the digit and its NUL,
// as those texts have always been counted.
//
// Every function returns 0 or an alert code that it has already raised.
#pragma once

#include "asn/node.h"
#include "qel.h"

namespace qel {

constexpr u32 kFieldTextRoom = QEL_FIELD_TEXT_ROOM;
constexpr u32 kFieldTextMax = kFieldTextRoom - 1;
constexpr u32 kFieldStringMax = 255;
// The parameter number of the text argument of GETREQ, GETCRT and GETCRL,
// which a text past the bound is reported against.
constexpr u16 kFieldTextParam = 4;

// The text of one node, by kind:
//   INTEGER        up to 4 octets its signed value in decimal, longer ones
//                  their octets in upper-case hexadecimal
//   OCTET STRING   hexadecimal; other strings their text (AsnToText), cut
//                  to 255 characters; a non-string (a context tag) alert 29
//   OID            the OID-table name, else its arcs as "1-2-840-10040-2-2"
//   time           the stored text;  BIT STRING  hexadecimal of the bits
//   constructed    signedWith and algorithm the text of their OID, others ""
//   BOOLEAN        "1" or "0";  indirect  "[ indirect ]"
//   NULL, NULL node, anything else  alert 29
// An empty value shown in hexadecimal gives RHEX's alert 5.
u16 AsnValueText(const AsnNode* node, u8* text, u32* len);

// The request field of a NULL-terminated list of path parts: ReqCheck
// first (alert 31), then the path; "version" first gives "V1 (0)" for a
// version 0.
u16 AsnFieldText(AsnNode* request, const char* const* parts, u8* text, u32* len);

// The certificate field of the parts, the certificate labelled by
// CrtCheck. A path starting with "extensions" names an Extension in its
// second part, which is decoded (its critical flag written to *critical)
// and rendered by the formatter of that extension with the parts after it;
// an unknown extension, or a formatter's field missing, gives "". Other
// paths are looked up field by field; when one is missing the text is left
// as it was. "version" first gives "V1 (0)", "V2 (1)", "V3 (2)".
u16 CertGetField(AsnNode* certificate, const char* const* parts, u32* critical, u8* text, u32* len);

// The revocation list field of the parts, the list checked by CrlIsCrl.
// After "crlExtensions" or "crlEntryExtensions" the next part names an
// Extension, which is decoded (its critical flag written to *critical), and
// the path goes on inside the decoded value. When nothing is found the text
// is left as it was. "version" first as in CertGetField.
u16 CrlGetField(AsnNode* crl, const char* const* parts, u32* critical, u8* text, u32* len);

}  // namespace qel
