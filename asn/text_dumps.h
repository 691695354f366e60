// Text dumps: human-readable reports of certificates, revocation lists,
// certification requests, RSA key files and PKCS#7 messages.
//
// A report is not a sequence of calls: what it shows is a static field
// list (a tree of TreeRow), one per kind of object, and the tree walker
// visits the list and hands every row to the kind's callback, which looks
// the field up and writes one line. A row with children is a heading and is
// written whatever the object holds; a leaf is looked up by its path (the
// names of its ancestors and its own, joined by ".") and written as its
// text, "<unset>" when there is none. Labels sit in a column of a fixed
// width per kind: 35 for certificates, revocation lists and PKCS#7
// messages, 28 for requests, 14 for key files (10 for the hexadecimal dump
// of a key file that cannot be read). Leaves of names and of other free
// texts (flag bit 0 clear) pass through the dump's translation table, when
// there is one; numbers, identifiers and hexadecimal are written as they
// are.
//
// Field texts are those of the certificate, list and request paths
// (asn/x509_fields.h), at most kFieldTextMax characters; a longer one ends
// the dump with alert 6 and what was written stays in the file.
//
// Dumps are text files with LF line ends. The output of a private key
// dump is created readable by its owner only, also when it replaces a file
// (the o switch): it holds the key in the clear.
#pragma once

#include "asn/node.h"
#include "qel.h"
#include "support/file_layer.h"
#include "support/option_parser.h"

namespace qel {

// Label column widths.
constexpr u32 kDumpWidthCertificate = 35;
constexpr u32 kDumpWidthRequest = 28;
constexpr u32 kDumpWidthKey = 14;
constexpr u32 kDumpWidthEncryptedKey = 10;

// The field-by-field dump of a certificate tree: 32 when CrtCheck refuses
// it, 29 when its public key cannot be read (nothing written in either
// case); else 0 or the first alert of a field. `table`: 256 bytes that the
// text fields are translated through, or nullptr.
u16 CrtDumpTree(UfFile* out, AsnNode* certificate, const u8* table);
// The dump of a certificate's DER: 29, and nothing written, when it does
// not parse; else as CrtDumpTree.
u16 CrtDumpDer(UfFile* out, const u8* der, u32 length, const u8* table);
// The dump of a revocation list tree; a tree that is no list gives 0 and
// nothing written.
u16 CrlDumpTree(UfFile* out, AsnNode* crl, const u8* table);

// Sub-command handlers (the parsed option rows in, an alert code out).
//
// ReqDump: freq*, fdump*. The request under the title "X509 request".
u16 ReqDump(OptRow* rows);
// RsaKeyDump: fpri*, fdump*, key1, key2, key3, krc5. A private key file
// (key-file or bare layout) with its numbers and, for a key file, its
// digest as "hash". A key file that cannot be read for want of the right
// keys or for damage (35, 4, 29, 34, 14) is written whole in hexadecimal
// under "RSA key (encrypted)" instead, and its alert is the result.
u16 RsaKeyDump(OptRow* rows);
// RsaPubDump: fpub*, fdump*. A public key file, as RsaKeyDump.
u16 RsaPubDump(OptRow* rows);
// RsaDump: any options; writes nothing and gives alert 1.
u16 RsaDump(OptRow* rows);
// The hexadecimal dump of a whole key file into the file named by the
// option; 0 or the alert of opening or closing it.
u16 RsaEncDump(const char* option, const OptRow* rows, const u8* bytes, u32 length);

// P7Dump: fin*, fdump*. Any PKCS#7 message under "PKCS#7 - General
// Information", then its countersignatures under "CounterSignatures
// Information": 200 when fin does not exist, 29 when it does not parse,
// 198 when it is no ContentInfo, 195 for a content type other than the six
// of PKCS#7 (the title box written, no field line).
u16 P7Dump(OptRow* rows);

// The field list of a Name: countryName, stateOrProvinceName,
// localityName, organizationName, organizationalUnitName, commonName,
// emailAddress; translated leaves.
extern const TreeRow DumpNameList[7];

// The translation of a text in place through a 256-byte table (nullptr:
// unchanged), as the "Universal conversion" filter translates what it
// passes.
void DumpTranslate(char* text, const u8* table);

}  // namespace qel
