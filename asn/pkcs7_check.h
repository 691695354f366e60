// Structure checkers of PKCS#7 (version 1.5) messages.
//
// A parsed tree carries no field names. Each checker verifies that a tree
// has the shape of its structure and, when it does, writes the field names
// into its nodes: the vocabulary of everything that later finds a field by
// name (the builders and readers of asn/pkcs7.h, the field paths of GETP7,
// the text dump). Certificates and revocation lists inside a message are
// checked and named by CrtCheck and CrlCheck, issuer Names by NameCheck
// (asn/x509_check.h, asn/x509_name.h).
//
// The structures, children in order with their names (? optional, named
// only when present; "..." further children not examined):
//
//   ContentInfo          contentType OID, content [0] { the content, ... }?
//                        The content is checked by the contentType: data an
//                        OCTET STRING named "data", signedData ...
//                        encryptedData by their checkers; other types are
//                        not examined. A [0] without a child fails.
//   SignedData           version INTEGER, digestAlgorithms SET OF AlgId,
//                        contentInfo ContentInfo, certificates [0]?, crls
//                        [1]?, signerInfos SET OF SignerInfo
//   EnvelopedData        version, recipientInfos SET OF RecipientInfo,
//                        encryptedContentInfo
//   SignedAndEnvelopedData  version, recipientInfos, digestAlgorithms,
//                        encryptedContentInfo, certificates [0]?, crls [1]?,
//                        signerInfos
//   DigestedData         version, digestAlgorithm AlgId, contentInfo,
//                        digest OCTET STRING
//   EncryptedData        version, encryptedContentInfo
//   EncryptedContentInfo contentType OID, contentEncryptionAlgorithm AlgId,
//                        encryptedContent (context class, number 0,
//                        primitive or constructed)?
//   SignerInfo           version, issuerAndSerialNumber, digestAlgorithm,
//                        authenticatedAttributes [0] SET OF Attribute?,
//                        digestEncryptionAlgorithm, encryptedDigest OCTET
//                        STRING, unauthenticatedAttributes [1]?
//   RecipientInfo        version, issuerAndSerialNumber,
//                        keyEncryptionAlgorithm, encryptedKey OCTET STRING
//   IssuerAndSerialNumber  issuer Name, serialNumber INTEGER
//   AlgorithmIdentifier  algorithmId OID, parameter?, ...: des-ecb and
//                        des-ede3-ecb want a NULL, des-cbc and des-ede3-cbc
//                        an OCTET STRING (the IV), rc2CBC RC2 parameters;
//                        anything (or nothing) for other algorithms
//   RC2 parameters       rc2ParameterVersion INTEGER, iv OCTET STRING, ...
//   Attribute            attributeType OID, attributeValue NULL or SET; the
//                        values of a SET by type: emailAddress IA5String,
//                        contentType OID, messageDigest OCTET STRING,
//                        signingTime UTCTime or GeneralizedTime,
//                        countersignature SignerInfo, sMIMECapabilities
//                        SEQUENCE OF SMIMECapability; other types not
//                        examined. Values are not named.
//   SMIMECapability      algorithmId OID, parameter?: none for the four DES
//                        identifiers, exactly one INTEGER for rc2CBC
//
// Set elements are named "algorithm.%d", "recipientInfo.%d",
// "signerInfo.%d", "certificate.%d", "crl.%d", "attribute.%d" and
// "capability.%d", numbered from 1; every element must be a SEQUENCE of its
// structure, and an empty set passes.
//
// Forms are tested by class and tag number (the constructed bit is not
// looked at), except that [0] and [1] mean the identifier octets 0xA0 and
// 0xA1 exactly, an OBJECT IDENTIFIER must be one (its table row is read),
// and a structure with children must be constructed. An inner structure is
// named as soon as it passes, so it keeps its names when a later test of
// the structure around it fails; a structure's own names are written only
// once all its tests passed. A checker may run again on a tree: it writes
// the same names. Nothing is allocated or freed, and no alert is raised:
// callers choose theirs (198 in LOADP7).
#pragma once

#include "asn/node.h"
#include "qel.h"

namespace qel {

// The entry point: the node is a SEQUENCE that P7ChkContentInfo accepts.
bool P7IsContentInfo(AsnNode* node);

// Each takes the node of its structure; true when it has the shape above.
bool P7ChkContentInfo(AsnNode* node);
bool P7ChkSigned(AsnNode* node);
bool P7ChkEnveloped(AsnNode* node);
bool P7ChkSignedEnveloped(AsnNode* node);
bool P7ChkDigested(AsnNode* node);
bool P7ChkEncrypted(AsnNode* node);
bool P7ChkEncContentInfo(AsnNode* node);
bool P7ChkSignerInfo(AsnNode* node);
bool P7ChkRecipInfo(AsnNode* node);
bool P7ChkIssuerSerial(AsnNode* node);
bool P7ChkAlgId(AsnNode* node);
bool P7ChkRc2Params(AsnNode* node);
bool P7ChkAttribute(AsnNode* node);
bool P7ChkCapability(AsnNode* node);

// The set checkers, over the SET (or the [0]/[1] that stands for one).
bool P7ChkDigestAlgs(AsnNode* set);
bool P7ChkRecipInfos(AsnNode* set);
bool P7ChkSignerInfos(AsnNode* set);
bool P7ChkCerts(AsnNode* set);
bool P7ChkCrls(AsnNode* set);
bool P7ChkAttributes(AsnNode* set);
bool P7ChkCapabilities(AsnNode* sequence);

// True when the node's first child is an OCTET STRING, which is named
// "data"; further children are not examined. Offered for callers holding
// the [0] of a data ContentInfo; the ContentInfo check applies the same
// rule itself.
bool P7ChkData(AsnNode* node);

}  // namespace qel
