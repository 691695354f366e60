// The signing configuration file of P7SIGND, the record it is read into,
// the signing time of the `date` option and the two attribute sets a
// signer adds beside its contentType and messageDigest.
//
// The file is a text of lines (LF or CR LF) of at most 255 characters. An
// empty line, or one starting with '#' or '/', is skipped. Every other line
// is "label = value": the first '=' splits it; the label is the text before
// it less the blanks that end it (blanks at the start of a line stay part
// of the label, which then is unknown); the value is the text after it less
// the blanks that start and end it. A line without '=', with '=' first, or
// with an empty value ends the reading with alert 36.
//
// Labels are dotted paths, compared exactly (case matters):
//
//   label                        code    value
//   hash                         0       digest: 0 MD2, 1 MD5, 2 SHA-1
//   senderCertificate            1       the sender's DER certificate file
//                                        (a later line replaces an earlier one)
//   certificateToBeEnveloped     2       a DER certificate file to carry; one a line
//   crlToBeEnveloped             3       a DER revocation list file to carry
//   authenticated                4       no value of its own (alert 116)
//   authenticated.emailAddress   0x400   1 the sender's e-mail address goes into the
//                                        signed attributes, 0 into the unsigned ones
//   authenticated.signingTime    0x401   the same for the signing time; any number
//                                        other than 0 counts as 1
//   userTranslationTable         5       a file name, kept; no table is loaded
//
// The code of a path: each name's row index in its level is added; when
// another name follows, the row must have a sub-level (else the label is
// unknown), the code is shifted left by 8 and the sub-level is searched.
// An unknown label ends the reading with alert 36 ("ERRORE IN CONFIG:
// label-tag inesistente" in the trace log). The numeric values must start
// with a digit and are read as decimal numbers; a bad one gives 36 and the
// reading goes on. Of all alerts of a file the first stands.
//
// Signing times. The `date` option "0" is the current time; any other text
// is one of the four forms YYMMDDhhmmssZ, YYYYMMDDhhmmssZ, YYMMDDhhmmss+hhmm
// and YYYYMMDDhhmmss+hhmm (or -hhmm: the offset of the written local time
// from UTC). Two-digit years 50-99 are 19xx, 00-49 20xx. The time is kept
// as the UTC time it names, written as a DER time: UTCTime YYMMDDhhmmssZ
// for the years 1950 to 2049, GeneralizedTime YYYYMMDDhhmmssZ outside them.
#pragma once

#include <string>
#include <vector>

#include "asn/algorithm.h"
#include "asn/node.h"
#include "asn/rsa_key.h"
#include "qel.h"
#include "support/option_parser.h"

namespace qel {

struct UfFile;

// The label codes.
enum SignCfgCode : u32 {
  kSignCfgHash = 0,
  kSignCfgSender = 1,
  kSignCfgCertificate = 2,
  kSignCfgCrl = 3,
  kSignCfgAuthenticated = 4,
  kSignCfgXlatFile = 5,
  kSignCfgAuthEmail = 0x400,
  kSignCfgAuthTime = 0x401,
};

// What a signing sub-command works with: the file's settings, then what
// the handler adds (signing time, the sender's certificate, address, key
// and digest). Texts are empty when absent.
struct SignCfg {
  i32 hash = -1;  // -1 without a hash line
  std::string senderCertFile;
  std::vector<std::string> certFiles;
  std::vector<std::string> crlFiles;
  i32 emailFlag = -1;  // -1 not given, else 0 (unsigned) or 1 (signed)
  i32 timeFlag = -1;
  u32 mode = 0;  // 0 sign, 1 countersign
  std::string xlatFile;
  std::string signingTime;  // a DER time text (see above)
  std::string email;
  const u8* xlatTable = nullptr;  // always none
  AsnTree senderCert;
  RsaKeyPtr key;
  AlgPtr digest;
  u32 countersignatures = 0;  // added by the countersigning
};

// Reads the file named by the string option into a fresh record: 0, or the
// first alert (200 the file cannot be opened, 36, 116, 105 it cannot be
// closed, 10); on an alert the record is released.
u16 SignCfgRead(const OptRow* rows, const char* option, SignCfg* record);
// Releases everything the record holds and makes it fresh.
void SignCfgFree(SignCfg* record);
// One line of at most size - 1 characters without its line feed; NULL at
// the end of the file.
char* SignCfgGetLine(UfFile* file, char* buffer, u32 size);
// The code of a label path (cut at its dots in place): 0, or 3 with alert
// 36 raised for a name its level does not hold.
u16 SignCfgLabelCode(char* label, u32* code);
// The translation table: none. 0.
u16 SignCfgLoadTable(SignCfg* record);
// The signing time of the `date` option: none without it; 0, or 117 for a
// text that is neither "0" nor a valid time (or names a UTC time outside
// the years 0 to 9999).
u16 SignCfgTime(const OptRow* rows, SignCfg* record);
// The e-mail address of the record's sender certificate, empty for none.
std::string SignCfgEmail(const SignCfg* record);

// True for one of the four time forms with every field in range.
bool P7DateCheck(const char* text);
// The UTC time of the seconds since 1970 as a DER time text: UTCTime
// "YYMMDDhhmmssZ" up to 2049, GeneralizedTime after.
std::string P7UtcNow(u32 seconds);

// The extra signed attributes: a SET (0x31) of the e-mail address
// (emailAddress, an IA5String) and the signing time (signingTime), each
// when the record has it and its flag is 1, in that order; NULL when none
// goes in, or when the set cannot be built (then *failed is true).
AsnNode* P7AuthAttrsExtra(const SignCfg* record, bool* failed = nullptr);
// The same for the flags 0: the unsigned attributes.
AsnNode* P7UnauthAttrs(const SignCfg* record, bool* failed = nullptr);

}  // namespace qel
