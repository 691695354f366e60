// X.509 v3 extensions: building them for certificates, revocation lists and
// their entries, decoding a parsed Extension's value into a labelled tree,
// and three lookups that go through extensions.
//
//   Extension ::= SEQUENCE { extnID OID, critical BOOLEAN (only when TRUE),
//                            extnValue OCTET STRING (the DER of the value) }
//
// An Extension node is labelled after its extnID's AsnOidTable name, as
// ExtListCheck labels parsed ones. The extensions this code knows, by row:
//
//   21 basicConstraints   SEQUENCE { cA BOOLEAN TRUE, pathLenConstraint }, or
//                         SEQUENCE {} for an end entity; always critical
//   22 subjectAltName     GeneralNames { [1] e-mail }; critical when the
//                         subject is empty
//   23 issuerAltName      GeneralNames { [1] e-mail }; never critical
//   24 keyUsage           BIT STRING of 2 octets, 7 unused bits; critical
//   25 certificatePolicy  certificatePolicies; critical
//   26 nsCertType         BIT STRING of 1 octet, 0 unused bits
//   27-33 nsBaseUrl, nsRevocationUrl, nsCARevocationUrl, nsRenewalUrl,
//         nsPolicyUrl, nsSSLServerName, nsComment: IA5String
//   36 cRLNumber          INTEGER
//   37 deltaCRLIndicator  INTEGER; critical
//   38 certificateIssuer  GeneralNames { [1] e-mail, [4] directoryName };
//                         critical
//   39 reasonCode         ENUMERATED
//   40 holdInstruction    OBJECT IDENTIFIER
//   41 subjectKeyIdentifier    OCTET STRING
//   42 authorityKeyIdentifier  SEQUENCE { [0] keyIdentifier } or
//                              SEQUENCE { [1] GeneralNames, [2] serial }
//   43 privateKeyUsagePeriod   SEQUENCE { [0] notBefore, [1] notAfter },
//                              GeneralizedTime texts in UTC ('Z')
//
// GeneralNames: a SEQUENCE of entries told apart by their context tag: [1]
// (0x81) an e-mail address in IA5 characters; [4] (0xA4) a directory name,
// written in the standard EXPLICIT form A4 { 30 { RDNs } } and read in that
// form or with the RDNs directly under the tag; other entries are carried
// along unread.
//
// Labels written into a decoded value by ExtParseValue:
//   basicConstraints        isCA, pathLenConstraint
//   the alternative names   emailAddress ([1], retagged IA5String),
//   and certificateIssuer   directoryName ([4]; its values labelled as in a
//                           Name)
//   certificatePolicy       poliID, cPSuri, explicitText, organization,
//                           noticeNumbers
//   authorityKeyIdentifier  keyIdentifier ([0] retagged OCTET STRING),
//                           authorityCertIssuer ([1]),
//                           authorityCertSerialNumber ([2] made an INTEGER)
//   privateKeyUsagePeriod   notBefore, notAfter (made time nodes)
// A reasonCode value is made an INTEGER, so it renders as its number.
//
// Nothing here raises an alert; failures are NULL, false or 0.
#pragma once

#include "asn/generation_config.h"
#include "asn/node.h"
#include "qel.h"

namespace qel {

// --- Building.

// The Extension of a value (encoded; the caller keeps the value), labelled
// after the row. NULL for a NULL value, an unknown row, or no memory.
AsnNode* ExtNew(i32 row, bool critical, AsnNode* value);
// The Extension whose value is an IA5String of the text.
AsnNode* ExtNewIa5(i32 row, bool critical, const char* text);

// The certificate's Extensions built from a configuration record, in this
// order: subjectKeyIdentifier (computed from spkiForKeyId when it is given,
// else the keyId octets when there are any), authorityKeyIdentifier (the
// akiKeyId octets, else the CA certificate's issuer and serial number),
// basicConstraints, subjectAltName (the first emailAddress of the request's
// TBS part), issuerAltName, keyUsage, certificatePolicy, nsCertType,
// privateKeyUsagePeriod and the seven Netscape texts, each when its slots
// ask for it. caCert may be NULL; when given it must pass CrtCheck.
// True with *list the SEQUENCE of Extensions, or NULL when none is asked
// for; false (and *list NULL) when one that is asked for cannot be built:
// an unreadable policy OID, a bad date text, no memory. A certificate is
// never issued without an extension its configuration asks for.
bool ExtBuildCrt(const CfgCrtRec* cfg, AsnNode* requestTbs, AsnNode* spkiForKeyId, const u8* keyId, u32 keyIdLen,
                 const u8* akiKeyId, u32 akiKeyIdLen, AsnNode* caCert, AsnNode** list);
// The revocation list's Extensions: authorityKeyIdentifier, issuerAltName,
// cRLNumber (slot 12) and deltaCRLIndicator; as ExtBuildCrt.
bool CrlExtBuild(const CfgCrlRec* cfg, const u8* akiKeyId, u32 akiKeyIdLen, AsnNode* caCert, AsnNode** list);
// One revocation entry's Extensions: certificateIssuer when a Name or an
// e-mail is given (the whole Name, e-mail attributes too: an entry stands
// for the certificates whose issuer is exactly that Name), reasonCode when
// the reason is not 0, holdInstruction (the OID of the dash text) when the
// reason is 6 and a hold text is given; as ExtBuildCrt.
bool CrlEntryExtBuild(const AsnNode* certIssuer, const char* email, u32 reason, const char* holdInstruction,
                      AsnNode** list);

// certificatePolicies of the policy slots: SEQUENCE { SEQUENCE { poliID,
// SEQUENCE OF qualifier (cPSuri, userNotice), present even when empty } }.
// NULL when the poliID text is not an OID, or no memory.
AsnNode* ExtPolicyBuild(const CfgCrtRec* cfg);
// GeneralNames of a Name: [1] its emailAddress, [4] the rest of it (when
// that is not empty), then the entries of `generalNames` (may be NULL)
// tagged [0] to [8], in tag order. An empty SEQUENCE for a NULL Name
// without entries; NULL only when memory runs out.
AsnNode* GeneralNamesFromName(AsnNode* name, const AsnNode* generalNames);
// The 8-octet key identifier of the first subjectPublicKey under node:
// 0x40 | the low four bits of SHA-1 octet 12, then octets 13 to 19, the
// SHA-1 taken over the key's bits. NULL when there is none.
AsnNode* ExtSubjKeyId(AsnNode* node);
// The OID of decimal arcs separated by '-' ("1-3-6-1-4-1-9999-1"); blanks
// after a dash and empty arcs are skipped, and 0 arcs are arcs like any
// other ("2-5-29-32-0" is anyPolicy). NULL for fewer than 3 or more than 31
// arcs, a character other than a digit, an arc past 32 bits, or arcs that
// make no OID.
AsnNode* ExtOidFromText(const char* text);
// SEQUENCE OF INTEGER of a comma-separated list ("1, 2, 3"); blanks after a
// comma and empty elements are skipped; each element read as a decimal
// number (0 without digits).
AsnNode* NoticeNumbersFromText(const char* text);
// A VisibleString (0x1A) of the text.
AsnNode* VisibleFromText(const char* text);

// --- Decoding.

// A new labelled tree of the Extension's value (released by the caller), or
// NULL when the Extension fails ExtCheck, its value does not parse, or the
// value has not the shape of its row (alternative names and
// certificateIssuer are returned whatever GeneralNamesCheck says). The
// parsed object is never changed: the value is decoded from the DER in
// extnValue. *critical (when given) receives 1 for critical TRUE, else 0;
// *row (when given) the extnID's row, -1 when unknown or when the Extension
// fails its check.
AsnNode* ExtParseValue(AsnNode* extension, i32* row, u32* critical);

// The value checkers of ExtParseValue, each writing its labels.
bool GeneralNamesCheck(AsnNode* node);
bool AuthKeyIdCheck(AsnNode* node);
bool PoliciesCheck(AsnNode* node);
bool PolicyInfoCheck(AsnNode* node);
bool PolicyQualifierCheck(AsnNode* node);
// IA5String, VisibleString or BMPString.
bool DisplayTextCheck(AsnNode* node);
bool NoticeRefCheck(AsnNode* node);

// --- Lookups.

// A copy of the e-mail address of the certificate's subject (subject true)
// or issuer: the first emailAddress of the Name, else of the decoded
// subjectAltName (issuerAltName). NULL when the certificate fails CrtCheck
// or has none.
AsnNode* CrtEmail(AsnNode* certificate, bool subject);
// IssuerAndSerialNumber of a certificate: a new SEQUENCE { issuer,
// serialNumber }, copies of the certificate's own, labelled so. NULL when
// the certificate fails CrtCheck.
AsnNode* CrtIssuerSerial(AsnNode* certificate);
// True when the Name and the e-mail designate the revocation list's own
// issuer: the Names equal (a Name without RDNs counts as none, on both
// sides) and the e-mails agree (both absent, or equal) with the first
// emailAddress of the list's issuerAltName.
bool CrlMatchIssuer(AsnNode* crl, const AsnNode* name, const char* email);

}  // namespace qel
