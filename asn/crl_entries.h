// The entries of a loaded revocation list (ADDCRL, DELCRL, FINDCRL): which
// entry revokes a certificate, and the UTC date of a count of seconds.
//
// An entry stands for a certificate when its userCertificate holds the
// certificate's serial number octet for octet and the issuer it names is
// the certificate's issuer. The certificate's issuer is the directoryName
// of its issuerAltName when it has one, else its issuer Name (none when
// that holds no RDN), with the e-mail of its issuerAltName. The entry names
// its issuer by the directoryName and e-mail of its certificateIssuer; an
// entry without either stands for the list's issuer: the directoryName and
// e-mail of the list's issuerAltName, else the list's issuer Name. Names
// are compared with NameEqual (same RDNs, neither a subset nor a superset),
// e-mails octet for octet, and two absent ones agree.
#pragma once

#include "asn/node.h"
#include "qel.h"

namespace qel {

// The certificate must have passed CrtCheck, the list CrlCheck.
bool CrlEntrySerialMatch(AsnNode* entry, AsnNode* certificate);
bool CrlEntryIssuerMatch(AsnNode* crl, AsnNode* certificate, AsnNode* entry);

// The UTC calendar date and time of a count of seconds since 1970-01-01
// 00:00:00 (Gregorian leap years: 2100 is none).
void CrlDateFromSecs(u32 secs, u32* year, u32* month, u32* day, u32* hour, u32* minute, u32* second);

}  // namespace qel
