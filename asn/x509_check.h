// Structure checkers of certification requests, certificates and
// revocation lists.
//
// DER carries no field names, so a parsed tree is unlabelled. Each checker
// verifies that a tree has the shape of its structure and, when it does,
// writes the field names into the nodes: the vocabulary of the field paths
// of GETREQ, GETCRT and GETCRL, of the text dumps and of the builders, which
// find fields with AsnFind. A checker may run any number of times on a tree;
// it only writes the same names again. A failed check may leave some names
// written; its tree is refused by the caller anyway.
//
// Labels (the outer three, TBSObject, signedWith and signature, come from
// TbsCheck, which the three top-level checkers run first):
//
//   request       TBSObject { version, subject (a Name), subjectPublicKeyInfo
//                 { algorithm, subjectPublicKey }, attributes ([0], optional:
//                 each attribute's first primitive value labelled after its
//                 type, as emailAddress or challengePassword) }
//   certificate   TBSObject { version (the INTEGER inside [0], absent in
//                 version 1), serialNumber, signature, issuer, validity
//                 { notBefore, notAfter }, subject, subjectPublicKeyInfo
//                 { algorithm, subjectPublicKey }, issuerUniqueID,
//                 subjectUniqueID, extensions ([3]; its SEQUENCE unlabelled;
//                 each Extension labelled after its extnID and holding
//                 extnID, critical, extnValue) }
//   CRL           TBSObject { version, signature, issuer, thisUpdate,
//                 nextUpdate, revokedCertificates { "1", "2", ... each
//                 { userCertificate, revocationDate, crlEntryExtensions } },
//                 crlExtensions ([0]) }
//
// Every checker takes NULL (and fails), reads no child before it knows the
// child is there, and raises no alert: the exports choose theirs (31, 32,
// 33, or 29 where they say so).
#pragma once

#include "asn/node.h"
#include "qel.h"

namespace qel {

bool ReqCheck(AsnNode* tree);
bool CrtCheck(AsnNode* tree);
bool CrlCheck(AsnNode* tree);
// True at once for a tree that went through CrlCheck before (it holds a
// node labelled thisUpdate), else CrlCheck.
bool CrlIsCrl(AsnNode* tree);
// revokedCertificates: SEQUENCE OF SEQUENCE { INTEGER, time, Extensions
// optional }; the entries are labelled "1", "2", ... in order.
bool CrlEntryCheck(AsnNode* list);

// SubjectPublicKeyInfo: exactly { SEQUENCE { OID, ... }, BIT STRING }.
bool SpkiCheck(AsnNode* node);
// The request attributes: every element a SEQUENCE { OID, ... }. The value
// of an attribute of a known type, found from its second element down
// through first children, is labelled: both {type, value} and the standard
// {type, SET {value}} are read.
bool ReqAttrCheck(AsnNode* node);
// One Extension: SEQUENCE { OID, BOOLEAN, OCTET STRING } or { OID, OCTET
// STRING }.
bool ExtCheck(AsnNode* node);
// SEQUENCE OF Extension (an empty one passes); each Extension labelled after
// the OID-table name of its extnID.
bool ExtListCheck(AsnNode* node);

}  // namespace qel
