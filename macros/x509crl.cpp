// X509CRL: certificate revocation lists kept in files.
//
// A list file is the DER of a signed X.509 CRL, as the revocation-list
// code writes and reads it; its entries are numbered from 1 in the order
// of the list. The commands:
//
//   gen   GENCRL makes and signs a list from its configuration file, the
//         list number and the issuer's private key file.
//   chk   CHKCRL verifies the list's signature with the issuer's key,
//         taken from exactly one of its certificate (fca) or its public
//         key file (fpub).
//   add   the certificate fcert is revoked: unless FINDCRL already finds
//         it in the list (219), ADDCRL adds its entry with the revocation
//         date, reason and hold instruction given and signs the list
//         again; the list file is then rewritten.
//   del   the entry numbered seqnum, or the entry of the certificate
//         fcert, is removed by DELCRL and the list signed again and
//         rewritten.
//   dump  the text listing below.
//
// add and del rewrite the list file whatever `o` says: the new list goes
// to an exclusive temporary beside the file that replaces it only when the
// whole call succeeded, so a list that cannot be written stays as it was.
//
// The listing, a text file with LF line ends:
//
//   the box "X509 certificate revocation list" and the list's field dump;
//   "\n", "+", 76 "-", "+", "\n", "\n", "Total\n", "entries   : ";
//   the number of entries and "\n" ("0\n" for a list without entries or
//   whose dump failed);
//   the entry blocks: all, or the one of seqnum, or the one that revokes
//   fcert (none when fcert is not listed); each block is one line per
//   field of the entry field table that the entry has,
//
//     "%-10lu: " with the entry number before the first line written,
//     12 blanks before the others, then "%-42s = %s\n" with the field's
//     path in the table and its text,
//
//   and a blank line after a block that has a line;
//   the closing line of the box.
#include "macros/x509crl.h"

#include <cstdio>
#include <cstring>

#include "asn/x509_fields.h"
#include "macros/x509_shared.h"
#include "support/alert_codes.h"
#include "support/alerts.h"
#include "support/file_layer.h"

namespace qel {

const CrlEntryField CrlEntryFields[kCrlEntryFieldCount] = {
    {"userCertificate", true},
    {"revocationDate", false},
    {"crlEntryExtensions.certificateIssuer.countryName", false},
    {"crlEntryExtensions.certificateIssuer.stateOrProvinceName", false},
    {"crlEntryExtensions.certificateIssuer.localityName", false},
    {"crlEntryExtensions.certificateIssuer.organizationName", false},
    {"crlEntryExtensions.certificateIssuer.organizationalUnitName", false},
    {"crlEntryExtensions.certificateIssuer.commonName", false},
    {"crlEntryExtensions.certificateIssuer.emailAddress", false},
    {"crlEntryExtensions.reasonCode", true},
    {"crlEntryExtensions.holdInstruction", false},
};

const char kCrlListingTotal[] =
    "\n+----------------------------------------------------------------------------+\n\nTotal\nentries   : ";
static_assert(sizeof kCrlListingTotal == 1 + 78 + 1 + 1 + 6 + 12 + 1, "the separator's rule is 78 wide");

namespace {

// The first failure of a write stands.
void Wrote(u16 code, u16* result) {
  if (code && !*result) *result = code;
  AlertRaise(code);
}

}  // namespace

u16 CrlWriteEntryBlock(UfFile* file, u32 entry, const u8* table, CrlFieldSource source, void* job) {
  WipedBlock text;
  u16 result = text.Alloc(kFieldTextRoom);
  char* t = reinterpret_cast<char*>(text.get());
  bool wrote = false;
  for (u32 row = 0; row < kCrlEntryFieldCount && !result; ++row) {
    char path[512];
    std::snprintf(path, sizeof path, "revokedCertificates.%lu.%s", static_cast<unsigned long>(entry),
                  CrlEntryFields[row].path);
    u32 length = 0;
    t[0] = '\0';
    result = source(job, path, t, &length);
    if (result) break;
    if (length >= kFieldTextRoom) length = kFieldTextRoom - 1;
    t[length] = '\0';
    if (length == 0) continue;
    if (!CrlEntryFields[row].raw && table)
      for (u32 i = 0; i < length; ++i) t[i] = static_cast<char>(table[static_cast<u8>(t[i])]);
    if (!wrote)
      Wrote(UfPrintf(file, "%-10lu: ", static_cast<unsigned long>(entry)), &result);
    else
      Wrote(UfPuts(file, "            "), &result);
    Wrote(UfPrintf(file, "%-42s = %s\n", CrlEntryFields[row].path, t), &result);
    wrote = true;
  }
  if (wrote) Wrote(UfPuts(file, "\n"), &result);
  return result;
}

namespace {

u16 M509CrlGen(OptRow* rows) {
  const u32 configLen = X509TextLength(rows, "config"), numberLen = X509TextLength(rows, "crlnum");
  Conversion conv(rows);
  KeySlots keys;
  NumberTable numbers;
  WipedBlock file, out;
  u16 result = conv.Open("fcrl");
  if (!result) result = keys.Read(rows);
  if (!result) result = numbers.Alloc(kKeyNumbers);
  if (!result) result = out.Alloc(kGeneratedRoom);
  if (!result) result = file.Read(rows, "fpri", conv.get());
  if (result) return result;
  u16* k[kKeyNumbers];
  numbers.Key(0, k);
  u16 nbits = 0;
  KeyFileNumbers(file, keys[0], keys[1], keys[2], &nbits, k, &result);
  if (result) return result;
  out.length = out.size();
  GENCRL(reinterpret_cast<const u8*>(X509Text(rows, "config")), &configLen,
         reinterpret_cast<const u8*>(X509Text(rows, "crlnum")), &numberLen, &nbits, k[kE], k[kN], k[kD], k[kP],
         k[kQ], k[kDP], k[kDQ], k[kQInv], out.get(), &out.length, &result);
  if (!result) result = WriteBlock(rows, "fcrl", conv, out);
  return result;
}

// Exactly one of the issuer's certificate (fca) and its public key file
// (fpub) gives the key.
u16 M509CrlChk(OptRow* rows) {
  Conversion conv(rows);
  NumberTable numbers;
  WipedBlock list;
  const bool ca = X509Given(rows, "fca"), pub = X509Given(rows, "fpub");
  u16 result = conv.Open(nullptr);
  if (!result) result = numbers.Alloc(kKeyNumbers);
  if (!result && !ca && !pub) result = AlertSet(kAlertMissingOption);
  if (!result && ca && pub) result = AlertSet(kAlertBadOption);
  if (!result) result = list.Read(rows, "fcrl", conv.get());
  if (result) return result;
  u16* k[kKeyNumbers];
  numbers.Key(0, k);
  u16 nbits = 0;
  VerifyingKey(rows, "fca", conv.get(), &nbits, k, &result);
  if (!result) CHKCRL(list.get(), &list.length, &nbits, k[kE], k[kN], &result);
  return result;
}

constexpr OptRow kFcrl = OptDef("fcrl", kValString, 1, "file della lista");
constexpr OptRow kFpri = OptDef("fpri", kValString, 1, "chiave privata dell'emittente");
constexpr OptRow kKey1 = OptDef("key1", kValString, 0, "chiave 1");
constexpr OptRow kKey2 = OptDef("key2", kValString, 0, "chiave 2");
constexpr OptRow kKey3 = OptDef("key3", kValString, 0, "chiave 3");
constexpr OptRow kKrc5 = OptDef("krc5", kValString, 0, "chiave RC5");

constexpr OptRow kGenOptions[] = {
    OptDef("config", kValString, 1, "configurazione della lista"),
    OptDef("fcrl", kValString, 1, "lista generata"),
    OptDef("crlnum", kValString, 1, "numero della lista"),
    kFpri, kKey1, kKey2, kKey3, kKrc5, OptEnd(),
};
constexpr OptRow kChkOptions[] = {
    kFcrl,
    OptDef("fpub", kValString, 0, "chiave pubblica dell'emittente"),
    OptDef("fca", kValString, 0, "certificato dell'emittente"),
    OptEnd(),
};
constexpr OptRow kAddOptions[] = {
    kFcrl,
    OptDef("fcert", kValString, 1, "certificato da revocare"),
    OptDef("reason", kValLong, 0, "codice del motivo (0-8)"),
    OptDef("hold", kValString, 0, "istruzione di sospensione"),
    OptDef("rdate", kValString, 0, "data di revoca"),
    kFpri, kKey1, kKey2, kKey3, kKrc5, OptEnd(),
};
constexpr OptRow kDelOptions[] = {
    kFcrl,
    OptDef("seqnum", kValLong, 0, "numero della voce"),
    OptDef("fcert", kValString, 0, "certificato da togliere"),
    kFpri, kKey1, kKey2, kKey3, kKrc5, OptEnd(),
};
constexpr OptRow kDumpOptions[] = {
    kFcrl,
    OptDef("seqnum", kValLong | kValUnsigned, 0, "numero della voce"),
    OptDef("fcert", kValString, 0, "certificato da cercare"),
    OptDef("fdump", kValString, 1, "file di dump"),
    OptEnd(),
};

}  // namespace

// add, del and dump (which finds the entry of fcert) wait for the entry
// exports (ADDCRL, DELCRL, FINDCRL), which this build does not hold yet.
const SubCmdRow X509CrlCommands[] = {
    {"gen", kGenOptions, M509CrlGen, "genera una lista di revoca"},
    {"chk", kChkOptions, M509CrlChk, "verifica la firma di una lista"},
    {"add", kAddOptions, X509NotInThisBuild, "revoca un certificato nella lista"},
    {"del", kDelOptions, X509NotInThisBuild, "toglie una voce dalla lista"},
    {"dump", kDumpOptions, X509NotInThisBuild, "elenco testuale della lista"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL X509CRL(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(406, qel::X509CrlCommands, command, length, status);
}

}  // extern "C"
