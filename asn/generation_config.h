// The records that the generation configuration files of requests,
// certificates and revocation lists fill: fixed slots of 256 characters,
// each a NUL-terminated text of at most 255 characters (an empty slot
// starts with NUL). The readers of the files fill them; the TBS and
// extension builders read them by the slot numbers below.
#pragma once

#include "qel.h"

namespace qel {

constexpr u32 kCfgSlotSize = 256;
constexpr u32 kCfgSlotText = kCfgSlotSize - 1;

// Six consecutive name slots: countryName, stateOrProvinceName,
// localityName, organizationName, organizationalUnitName, commonName.
using CfgSlot = char[kCfgSlotSize];
constexpr u32 kCfgNameSlots = 6;

// Request: slots 4-9 the subject; 3 the challenge password, which only
// GENREQ's argument fills.
struct CfgReqRec {
  CfgSlot slot[12];
};
enum CfgReqSlot : u32 {
  kReqVersion = 0,
  kReqAlgorithm = 1,
  kReqSignedWith = 2,
  kReqChallengePassword = 3,
  kReqSubject = 4,  // to 9
  kReqEmailAddress = 10,
  kReqTranslationTable = 11,
};

struct CfgCrtRec {
  CfgSlot slot[48];
};
enum CfgCrtSlot : u32 {
  kCrtVersion = 0,
  kCrtAlgorithm = 1,
  kCrtSignedWith = 2,
  kCrtIssuer = 3,  // to 8
  kCrtIssuerAltEmail = 9,
  kCrtNotBefore = 10,
  kCrtNotAfter = 11,
  kCrtPathLen = 12,
  kCrtCpsUri = 13,
  kCrtNoticeOrganization = 14,
  kCrtNoticeNumbers = 15,
  kCrtExplicitText = 16,
  kCrtKeyUsage = 17,    // to 25: digitalSignature ... decipherOnly
  kCrtNsCertType = 26,  // to 32: client, server, sMIME, objectSigning, cA, sMIMECA, objectSigningCA
  kCrtNsStrings = 33,   // to 39: nsBaseUrl ... nsComment
  kCrtIsCA = 40,
  kCrtPoliID = 41,
  kCrtPkupNotBefore = 42,
  kCrtPkupNotAfter = 43,
  kCrtSubjectKeyId = 44,
  kCrtAkiKeyId = 45,
  kCrtAkiCertFile = 46,
  kCrtTranslationTable = 47,
};

// Revocation list: slot 1 is never written; 12 holds the CRL number that
// GENCRL copies from its argument.
struct CfgCrlRec {
  CfgSlot slot[17];
};
enum CfgCrlSlot : u32 {
  kCrlVersion = 0,
  kCrlSignedWith = 2,
  kCrlIssuer = 3,  // to 8
  kCrlIssuerAltEmail = 9,
  kCrlThisUpdate = 10,
  kCrlNextUpdate = 11,
  kCrlNumber = 12,
  kCrlDeltaIndicator = 13,
  kCrlAkiKeyId = 14,
  kCrlAkiCertFile = 15,
  kCrlTranslationTable = 16,
};

}  // namespace qel
