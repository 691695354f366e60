// The to-be-signed parts of generated requests, certificates and revocation
// lists, built from the configuration records (asn/generation_config.h), RSA
// key records and, for a certificate, the parsed request; and the entries a
// revocation list gains and loses. The DER of these trees is the file
// format of the objects GENREQ, GENCRT and GENCRL write.
//
// Every field is labelled as the checkers of asn/x509_check.h label a
// parsed object, so a built tree is searched by field name at once. Each
// tree is wrapped by TbsSignNew (asn/signed_object.h):
//   SEQUENCE { TBSObject, signedWith SEQUENCE { OID, NULL }, signature BIT STRING }
//
// Certification request (PKCS#10):
//   SEQUENCE {
//     version               INTEGER, the configuration's decimal value
//     subject               Name of the six subject slots, PrintableStrings
//                           (C, ST, L, O, OU, CN; empty slots left out)
//     subjectPublicKeyInfo  SEQUENCE { algorithm SEQUENCE { rsaEncryption,
//                           NULL }, subjectPublicKey BIT STRING (DER of
//                           SEQUENCE { n, e }) }
//     attributes            [0] (A0) SET OF SEQUENCE { type, SET { value } }:
//                           emailAddress IA5String, then challengePassword
//                           PrintableString, each when given; [0] is always
//                           written, empty when there is none }
//
// Certificate (X.509 v1 or v3):
//   SEQUENCE {
//     [0] { version INTEGER }  only when the configuration's version is not 0
//     serialNumber          INTEGER: the serial octets without leading zero
//                           octets, with one 00 in front of a first octet of
//                           0x80 or more, so that the serial is positive
//     signature             SEQUENCE { signedWith OID, NULL }
//     issuer                Name of the six issuer slots
//     validity              SEQUENCE { notBefore, notAfter }
//     subject               the request's subject without e-mail attributes
//     subjectPublicKeyInfo  the request's own node, shared
//     extensions            [3] (A3) { SEQUENCE OF Extension }, when any }
//
// Revocation list (X.509 v2):
//   SEQUENCE {
//     version               INTEGER 1
//     signature, issuer     as in a certificate
//     thisUpdate, nextUpdate (nextUpdate only when given)
//     revokedCertificates   SEQUENCE OF entry, added by CrlAddEntry after
//                           nextUpdate (else after thisUpdate), removed
//                           with its last entry
//     crlExtensions         [0] (A0) { SEQUENCE OF Extension }, when any }
//   entry "1", "2", ...:    SEQUENCE { userCertificate INTEGER (the serial
//                           octets as given), revocationDate, crlEntryExtensions
//                           SEQUENCE OF Extension, when any }
//
// Times. A configuration date (asn/x509_config.h) names a moment in UTC or
// with an offset; it is written in UTC with 'Z': 12 digits as a UTCTime, 14
// as a GeneralizedTime, and a 12-digit time whose UTC year falls outside
// 1950-2049 as a GeneralizedTime.
//
// The builders return a new tree (AsnFree) or NULL and raise no alert; the
// exports choose theirs. Intermediate nodes are released on every path.
#pragma once

#include "asn/generation_config.h"
#include "asn/node.h"
#include "asn/rsa_key.h"
#include "qel.h"

namespace qel {

// The signed request; a NULL pub takes priv and a NULL priv takes pub. NULL
// when algorithm or signedWith is not an exact AsnOidTable name, there is
// no key, or anything fails.
AsnNode* ReqBuildTbs(const CfgReqRec* cfg, const RsaKeyRecord* pub, const RsaKeyRecord* priv);
// subjectPublicKeyInfo of a key's public half, labelled.
AsnNode* SpkiFromKey(const RsaKeyRecord* key);
// The attributes SET (tag 0x31) of the e-mail slot and the challenge
// password slot, NULL when neither is given (or memory runs out).
AsnNode* ReqAttrBuild(const CfgReqRec* cfg);

// The signed certificate for the request, signed with caKey. ski/akiKeyId
// (and caCert) may be NULL; computeSki asks for the subject key identifier
// to be computed from the request's key. NULL when the request fails
// ReqCheck, a given caCert fails CrtCheck, a name is unknown, an extension
// asked for cannot be built, or the signing fails.
AsnNode* CrtBuildTbs(const CfgCrtRec* cfg, AsnNode* request, const RsaKeyRecord* caKey, const u8* serial,
                     u32 serialLen, const u8* ski, u32 skiLen, const u8* akiKeyId, u32 akiKeyIdLen, AsnNode* caCert,
                     bool computeSki);
// The serial number INTEGER of a certificate (labelled serialNumber), or
// NULL for no octets.
AsnNode* CrtSerialNumber(const u8* serial, u32 serialLen);

// The signed revocation list without entries. NULL as for a certificate.
AsnNode* CrlBuildTbs(const CfgCrlRec* cfg, const RsaKeyRecord* caKey, const u8* akiKeyId, u32 akiKeyIdLen,
                     AsnNode* caCert);

// A time node of a configuration date, converted to UTC as above; NULL for
// a text that names no time.
AsnNode* ConfigTimeNode(const char* text);

// Adds an entry for the serial octets (at least one) revoked at the date
// text to the list and signs it again: true when both were done. certIssuer
// (a Name, which must pass NameCheck) and certIssuerEmail may be NULL;
// when they designate the list's own issuer (CrlMatchIssuer) they are
// dropped, else they make a certificateIssuer entry extension. Since a
// certificateIssuer also holds for the entries that follow it, an entry of
// the list's own issuer added after one of another issuer gets a
// certificateIssuer naming the list's issuer (its Name and the e-mail of
// its issuerAltName). A reason of
// 6 (certificateHold) needs a hold instruction text. The list is left as it
// was when a test fails; a failed signing leaves the entry added under the
// old signature.
bool CrlAddEntry(AsnNode* crl, const u8* serial, u32 serialLen, const char* date, AsnNode* certIssuer,
                 const char* certIssuerEmail, u32 reason, const char* holdInstruction, const RsaKeyRecord* caKey);
// Removes an entry (a node of the list) and signs the list again; the
// entries after it are renumbered, and the list goes with its last entry.
bool CrlDelEntry(AsnNode* crl, AsnNode* entry, const RsaKeyRecord* caKey);

}  // namespace qel
