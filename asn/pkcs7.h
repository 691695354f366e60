// PKCS#7 (version 1.5) messages: building them from a content source,
// saving them as DER, opening them again, their parts, the digest and
// signature checks and the deciphering of their content. The PKCS#7 macro
// commands, the reader exports (READP7 ... GETP7CL) and the text dump stand
// on this interface; the structure checkers that name a message's fields
// are in asn/pkcs7_check.h.
//
// A message is a ContentInfo:
//
//   ContentInfo ::= SEQUENCE { contentType OID, content [0] EXPLICIT ANY OPTIONAL }
//
// with one of six content types, the P7Obj types:
//
//   type  content type             contentType row   content
//      1  data                     44                OCTET STRING
//      2  digestedData             48                SEQUENCE { INTEGER 0, digestAlgorithm,
//                                                      contentInfo, digest OCTET STRING }
//      3  encryptedData            49                SEQUENCE { INTEGER 0, EncryptedContentInfo }
//      4  signedData               45                SEQUENCE { INTEGER 1, digestAlgorithms,
//                                                      contentInfo, [0] certificates, [1] crls,
//                                                      signerInfos }
//      5  envelopedData            46                SEQUENCE { INTEGER 0, recipientInfos,
//                                                      EncryptedContentInfo }
//      6  signedAndEnvelopedData   47                SEQUENCE { INTEGER 1, recipientInfos,
//                                                      digestAlgorithms, EncryptedContentInfo,
//                                                      [0] certificates, [1] crls, signerInfos }
//
//   EncryptedContentInfo ::= SEQUENCE { contentType OID (of the inner content),
//                                       contentEncryptionAlgorithm, [0] IMPLICIT encryptedContent }
//   SignerInfo ::= SEQUENCE { INTEGER 1, issuerAndSerialNumber, digestAlgorithm,
//                             [0] IMPLICIT authenticatedAttributes OPTIONAL,
//                             digestEncryptionAlgorithm { rsaEncryption, NULL },
//                             encryptedDigest OCTET STRING,
//                             [1] IMPLICIT unauthenticatedAttributes OPTIONAL }
//   RecipientInfo ::= SEQUENCE { INTEGER 0, issuerAndSerialNumber,
//                                keyEncryptionAlgorithm { rsaEncryption, NULL },
//                                encryptedKey OCTET STRING }
//
// The sets are written in the order their elements were added, except the
// authenticated attributes, which are DER (sorted) as their signature needs.
//
// What is digested and enciphered ("the content octets of a content"): for
// a content that is an OCTET STRING (data) the octets of its value, for any
// other content (a structure: a nested message) the contents octets of its
// DER encoding, without its own identifier and length octets. The content
// node handed to these functions is the [0] of a ContentInfo (whose first
// child is the content), or a node that is itself the content (an OCTET
// STRING, an encryptedDigest). Older messages of this library digested
// every content as the values of its primitive descendants one after the
// other; the checks accept that form too.
//
// Authenticated attributes are signed as the DER of the attribute SET with
// its universal identifier 0x31 (not the [0] it is written with) and its
// elements in DER order. Older messages signed the values of the
// attributes' primitive descendants; the signer check accepts both.
//
// Ownership. A P7Src is owned by its creator (P7SrcFree), a P7Obj by its
// creator (P7Free). Every node pointer of a P7Obj holds one reference of its
// own (AsnShare), so P7Free releases each pointer and the root on their
// own. Functions that return a node "with a reference" hand the caller one
// that it releases with AsnFree; the others (P7Root, P7Content, the
// finders) lend the node. Functions that take a node never consume the
// caller's reference.
//
// Content taken from a file stays in the file (an indirect node read in
// pieces of 4096 octets whenever it is digested, enciphered or saved) and
// enciphered content goes to temporaries of AlgTempDir() that go with
// their nodes, so messages larger than memory can be built and read; the
// source's file must stay as it is until the object is released.
//
// Nothing here raises an alert of its own: failures are NULL, false or 0,
// and the alerts raised underneath (file layer, decoder, algorithm
// descriptors) stay in the status word. The callers choose their alerts.
#pragma once

#include "asn/algorithm.h"
#include "asn/node.h"
#include "qel.h"

namespace qel {

// --- Content sources.

enum : u32 { kP7SrcMemory = 1, kP7SrcFile = 2 };

struct P7Src {
  u32 kind;        // kP7SrcMemory or kP7SrcFile
  u8* data;        // memory: a private copy of the bytes
  u32 offset;      // file: where a ContentInfo is parsed
  char* fileName;  // file: a private copy of the name
  u32 length;      // content octets (file: its size when 0 was given)
};

// A source of the file. With length 0 the file is opened (binary, mode
// 0x101) for its size; a size of 0, or a file that cannot be opened (the
// file layer's alert raised), gives NULL.
P7Src* P7SrcFile(const char* fileName, u32 offset, u32 length);
// A source of a copy of the bytes; NULL for length 0.
P7Src* P7SrcMem(const u8* data, u32 length);
// NULL is ignored.
void P7SrcFree(P7Src* src);

// --- Objects.

enum : u32 {
  kP7Other = 0,  // opened: a content type outside the six
  kP7Data = 1,
  kP7Digested = 2,
  kP7Encrypted = 3,
  kP7Signed = 4,
  kP7Enveloped = 5,
  kP7SignedEnveloped = 6,
};

struct P7Obj {
  u32 type;
  // Built: type 1 the OCTET STRING of the data, types 2 to 6 the inner
  // ContentInfo. Opened: type 1 the OCTET STRING, type 4 the inner
  // ContentInfo, others NULL.
  AsnNode* content;
  AsnNode* root;  // the outer ContentInfo, once built or opened
  // SETs (0x31; certificates and crls become [0] and [1] when written),
  // created empty on first use; an opened message's own, when it has them.
  AsnNode* recipientInfos;
  AsnNode* signerInfos;
  AsnNode* digestAlgorithms;
  AsnNode* certificates;
  AsnNode* crls;
};

// A new object of type 1 to 6 (else NULL) with its content:
//  - no source: type 1 none, types 2 to 6 an empty data ContentInfo;
//  - memory: type 1 an OCTET STRING of a copy of the bytes, types 2 to 6
//    the DER of a ContentInfo;
//  - file: type 1 an indirect OCTET STRING of the file's first length
//    octets, types 2 to 6 the ContentInfo parsed at the source's offset.
// A ContentInfo must pass P7IsContentInfo (which names it). Type 4 gets
// its empty signerInfos and digestAlgorithms at once.
P7Obj* P7New(u32 type, P7Src* src);
// Releases the root and every part; NULL is ignored.
void P7Free(P7Obj* obj);
// The type, 0 for NULL.
u32 P7Type(const P7Obj* obj);
// The root and the content, lent (NULL for NULL).
AsnNode* P7Root(const P7Obj* obj);
AsnNode* P7Content(const P7Obj* obj);
// Writes the root's DER as the whole of the file (AsnSaveFile: through a
// temporary renamed over it, so an output that is also the input loses
// nothing). False without a root, on a write failure or an empty file.
bool P7Save(const char* fileName, P7Obj* obj);

// --- Parts. Each returns true on success; the caller keeps its reference.

// Creates the certificates SET if needed, then appends the certificate
// when CrtCheck accepts it (a refused one leaves the empty SET, written
// A0 00).
bool P7AddCert(P7Obj* obj, AsnNode* certificate);
// The same with the crls SET and CrlCheck.
bool P7AddCrl(P7Obj* obj, AsnNode* crl);
// Type 4 or 6; the SignerInfo must pass P7ChkSignerInfo and its digest
// algorithm join the digestAlgorithms (P7AddDigestAlg).
bool P7AddSignerInfo(P7Obj* obj, AsnNode* signerInfo);
// Appends SEQUENCE { OID of the row, NULL } unless an element has that
// row already; row -1 fails.
bool P7AddDigestAlg(P7Obj* obj, i32 row);
// Appends the RecipientInfo; neither type nor shape is checked.
bool P7AddRecipInfo(P7Obj* obj, AsnNode* recipientInfo);

// A new SignerInfo of the content, signed with the private key of the
// signer, whose certificate must pass CrtCheck. Its authenticated
// attributes: none when extraAuthAttrs is NULL and contentTypeRow is -1 or
// 44 (data signed without extras); else the contentType attribute (unless
// contentTypeRow is -1), the messageDigest of the content and the children
// of extraAuthAttrs (Attribute SEQUENCEs), shared. unauthAttrs (a SET of
// attributes) may be NULL; it is re-tagged [1] in place and shared.
AsnNode* P7NewSignerInfo(AlgRec* digest, AlgRec* rsaPrivate, AsnNode* signerCert, AsnNode* extraAuthAttrs,
                         AsnNode* unauthAttrs, AsnNode* content, i32 contentTypeRow);
// A new RecipientInfo: the content cipher's key enciphered with the public
// key of the certificate (which must pass CrtCheck). NULL when the key
// cannot be had or enciphered.
AsnNode* P7NewRecipInfo(AlgRec* contentCipher, AsnNode* recipientCert);

// --- Builders: each replaces the root (the object has none until the new
// one exists, and none after a failure) and returns true when it was made.

// Type 1: ContentInfo { data, [0] the OCTET STRING }, or ContentInfo
// { data } without content.
bool P7BuildData(P7Obj* obj);
// Type 2 whose inner ContentInfo has content.
bool P7BuildDigested(P7Obj* obj, AlgRec* digest);
// Type 3 with inner content, a symmetric cipher.
bool P7BuildEncrypted(P7Obj* obj, AlgRec* contentCipher);
// Type 5 with inner content and recipientInfos.
bool P7BuildEnveloped(P7Obj* obj, AlgRec* contentCipher);
// Type 4 with inner content, signerInfos (may be empty) and
// digestAlgorithms.
bool P7BuildSigned(P7Obj* obj);
// Type 4 with inner content, at least one signer, recipientInfos and
// digestAlgorithms; when these hold (else nothing changes) the object
// becomes type 6, every encryptedDigest is enciphered with the content
// cipher (P7EncryptDigests) and the content too. After a failure past the
// checks the object can only be released.
bool P7BuildSignedEnveloped(P7Obj* obj, AlgRec* contentCipher);

// --- The builders' steps.

// SEQUENCE { OID of the row, [0] EXPLICIT content }; the content's
// reference moves into the tree. NULL content: SEQUENCE { OID } alone.
AsnNode* P7ContentInfo(i32 row, AsnNode* content);
// The authenticated attributes of P7NewSignerInfo as a SET (0x31) in DER
// order; NULL when there are none or on failure (*none tells them apart).
AsnNode* P7AuthAttrs(AlgRec* digest, AsnNode* extraAuthAttrs, AsnNode* content, i32 contentTypeRow, bool* none);
// The encryptedDigest (an OCTET STRING): the private key's signature of
// the DigestInfo of the attributes when given, else of the content.
AsnNode* P7SignDigest(AlgRec* digest, AlgRec* rsaPrivate, AsnNode* attrs, AsnNode* content);
// SEQUENCE { inner contentType, contentEncryptionAlgorithm, [0] IMPLICIT
// the enciphered content octets of the inner content }; NULL when the
// inner ContentInfo has no content.
AsnNode* P7EncContentInfo(AlgRec* contentCipher, AsnNode* innerContentInfo);
// Replaces every SignerInfo's encryptedDigest by its encipherment.
bool P7EncryptDigests(P7Obj* obj, AlgRec* contentCipher);
// The public RSA descriptor of the certificate's subjectPublicKey, or NULL.
AlgRec* P7CrtPubAlg(AsnNode* certificate);
// The content cipher's key enciphered with the RSA key: the encryptedKey.
AsnNode* P7WrapKey(AlgRec* contentCipher, AlgRec* rsa);

// --- Content octets (see the top of this file), shared by the builders
// and the checks.

// The algorithm over the content octets of a content: a digest's OCTET
// STRING, a cipher's indirect OCTET STRING. NULL on failure.
AsnNode* P7ApplyContent(AlgRec* alg, AsnNode* content);
// True when the older form of the content's octets (its primitive
// descendants' values) differs from the content octets.
bool P7HasLeafForm(AsnNode* content);
// The digest of authenticated attributes as signed: the DER of the SET with
// identifier 0x31 and its elements in DER order, whatever the tag and order
// they have in the message.
AsnNode* P7DigestAttrs(AlgRec* digest, AsnNode* attrs);
// Sorts the elements of a constructed node in DER order (by their
// encodings); false when an element cannot be encoded.
bool P7SortDer(AsnNode* set);

// --- Reading.

// The message of the source, whatever its content type: a ContentInfo that
// passes P7IsContentInfo (named), whose type comes from its contentType
// and whose parts are looked up in the message's own structure (never in a
// message nested in it):
//   data             content (the OCTET STRING)
//   signedData and signedAndEnvelopedData
//                    signerInfos, certificates, crls, digestAlgorithms,
//                    recipientInfos, content (signedData: the inner
//                    ContentInfo)
//   envelopedData    recipientInfos
// Another content type opens as type 0, which every typed operation
// refuses. NULL (and no tree left) when the source is NULL or does not
// hold such a message.
P7Obj* P7Open(P7Src* src);
bool P7IsData(const P7Obj* obj);
// With a reference: type 1 the root's content [0]; type 2 and type 4 the
// inner ContentInfo. NULL for another type or a message without it.
AsnNode* P7DataContent(P7Obj* obj);
AsnNode* P7DigestedContentInfo(P7Obj* obj);
AsnNode* P7SignedContentInfo(P7Obj* obj);
// Type 2: the stored digest equals the digest (by the message's digest
// algorithm) of the inner content's octets, in either form.
bool P7DigestedVerify(P7Obj* obj);
// Type 3: the content deciphered with the caller's cipher (its keys and
// IV; the message's parameters are not used), which must be of the kind
// the message names. An OCTET STRING in a temporary, with a reference.
AsnNode* P7DecryptEncrypted(P7Obj* obj, AlgRec* contentCipher);
// The first element of a SET of SignerInfos or RecipientInfos whose
// issuerAndSerialNumber names the certificate: the serial numbers equal
// octet for octet, the issuers by NameEqual, where the certificate's
// issuer also matches with the RDNs of the directoryName of its
// issuerAltName appended (older messages named it so). Lent; NULL when
// none matches.
AsnNode* P7FindByIssuerSerial(AsnNode* set, AsnNode* certificate);
// The object's RecipientInfo or SignerInfo of a certificate that passes
// CrtCheck; lent, NULL when none.
AsnNode* P7FindRecipient(P7Obj* obj, AsnNode* certificate);
AsnNode* P7FindSigner(P7Obj* obj, AsnNode* certificate);
// Types 5 and 6: the content deciphered for the recipient of the
// certificate, whose private key (an RSA descriptor marked private) opens
// the content key. An OCTET STRING in a temporary, with a reference.
AsnNode* P7OpenEnveloped(P7Obj* obj, AsnNode* recipientCert, AlgRec* rsaPrivate);
// The same; with contentCipher given it also receives (to AlgFree) the
// content cipher with its key, which opens the signers' encryptedDigests
// (P7SignerCheck).
AsnNode* P7OpenSignedEnveloped(P7Obj* obj, AsnNode* recipientCert, AlgRec* rsaPrivate,
                               AlgRec** contentCipher = nullptr);

// --- The signer check.
//
// One SignerInfo (named by P7ChkSignerInfo) against the signer's public key
// and the content it signs (the inner ContentInfo's [0], a deciphered
// content, or the encryptedDigest a countersignature signs):
//  1. its encryptedDigest, first deciphered with contentCipher when one is
//     given (signedAndEnvelopedData), is opened with the public key and
//     must hold a DigestInfo of a known digest;
//  2. the block must be, octet for octet, the PKCS#1 type-1 block of the
//     DigestInfo this side computes with the SignerInfo's digestAlgorithm
//     over its authenticated attributes (as signed) when it has them, else
//     over the content octets (so a DigestInfo naming another digest
//     fails);
//  3. with authenticated attributes, the first value of the first
//     messageDigest attribute must equal the digest of the content.
// The older forms (leaf values) of attributes and content are accepted.
// The results are the alert codes the macros report.
enum P7SignerResult : u16 {
  kP7SignerGood = 0,
  kP7SignerMalformed = 29,     // a part missing or unreadable
  kP7SignerUnopened = 15,      // the encryptedDigest does not open
  kP7SignerNoDigest = 10,      // a digest could not be computed
  kP7SignerMismatch = 251,     // signature or messageDigest do not agree
};
P7SignerResult P7SignerCheck(AsnNode* signerInfo, AlgRec* publicKey, AsnNode* content,
                             AlgRec* contentCipher = nullptr);

// --- Texts of the reader exports and the text dump.

// The text of one node, a new block (std::free):
//   INTEGER       up to 4 octets its signed value in decimal, longer ones
//                 upper-case hexadecimal
//   OCTET STRING  (tag number 4) upper-case hexadecimal; other strings and
//                 primitives their text (AsnToText; other classes their
//                 octets up to the first NUL)
//   OID           its table name, else its arcs in decimal joined by "-"
//   time          the stored text;  BIT STRING  hexadecimal of the bits
//   constructed   "CLASSEQ";  BOOLEAN  "1" or "0";  indirect  "[file]"
//   NULL and anything else: no text, alert 29.
// No memory: alert 10. Alerts go to the status word and to *status (when
// given); the result is then NULL.
char* AsnNodeText(AsnNode* node, u16* status);

}  // namespace qel
