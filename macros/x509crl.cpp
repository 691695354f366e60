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

#include "asn/object_table.h"
#include "asn/text_dumps.h"
#include "asn/x509_fields.h"
#include "asn/x509_objects.h"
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

// Lists are written as they are, bytes with no conversion.
constexpr u32 kBinary = 8;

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

u16 M509SaveHandle(const char* name, OptRow* rows, const u32* handle) {
  u32 size = 0;
  u16 result = 0;
  DERSIZE(handle, &size, &result);
  WipedBlock out;
  if (!result) result = out.Alloc(size);
  if (!result) {
    out.length = size;
    DERCREA(handle, out.get(), &out.length, &result);
  }
  if (result) return result;
  if (OptRow* o = OptGet(rows, "o")) o->present = 1;
  return OptWriteFile(rows, name, kBinary, nullptr, out.get(), out.length);
}

u16 M509CrlAddEntry(OptRow* rows, const u8* certificate, u32 certificateLen, const u32* handle,
                    u16* const k[kKeyNumbers], u16 nbits) {
  const u8* date = reinterpret_cast<const u8*>(X509Text(rows, "rdate"));
  const u32 dateLen = X509TextLength(rows, "rdate");
  const bool hasReason = X509Given(rows, "reason");
  const u32 reason = static_cast<u32>(X509Number(rows, "reason"));
  const u8* hold = reinterpret_cast<const u8*>(X509Text(rows, "hold"));
  const u32 holdLen = X509TextLength(rows, "hold");
  if (hold && !(hasReason && reason == 6)) return AlertSet(kAlertBadOption);
  u16 result = 0;
  ADDCRL(handle, certificate, &certificateLen, date, date ? &dateLen : nullptr, hasReason ? &reason : nullptr, hold,
         hold ? &holdLen : nullptr, &nbits, k[kE], k[kN], k[kD], k[kP], k[kQ], k[kDP], k[kDQ], k[kQInv], &result);
  if (!result) result = M509SaveHandle("fcrl", rows, handle);
  return result;
}

namespace {

// A loaded list, released by FREECRL when it goes.
class LoadedList {
 public:
  LoadedList() = default;
  ~LoadedList() {
    u16 scratch = 0;
    if (handle) FREECRL(&handle, &scratch);
  }
  LoadedList(const LoadedList&) = delete;
  LoadedList& operator=(const LoadedList&) = delete;

  // LOADCRL of the list file: 0 or the alert.
  u16 Load(const WipedBlock& file) {
    u16 result = 0;
    LOADCRL(file.get(), &file.length, &handle, &result);
    return result;
  }
  // FREECRL at the end of a call: its status stands only when the call
  // succeeded.
  u16 Release(u16 result) {
    u16 scratch = 0;
    FREECRL(&handle, result ? &scratch : &result);
    handle = 0;
    return result;
  }

  u32 handle = 0;
};

// The entry of the list that revokes the certificate: 0 when FINDCRL finds
// it (its number through *entry), else FINDCRL's alert (37 when it is not
// listed).
u16 FindEntry(const LoadedList& list, const WipedBlock& certificate, u32* entry) {
  u32 unused = 0;
  u16 status = 0;
  return FINDCRL(&list.handle, certificate.get(), &certificate.length, entry, &unused, &status);
}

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

// The certificate is revoked unless the list already names it (219).
u16 M509CrlAdd(OptRow* rows) {
  Conversion conv(rows);
  KeySlots keys;
  NumberTable numbers;
  WipedBlock certificate, file, listFile;
  LoadedList list;
  u16 result = conv.Open(nullptr);
  if (!result) result = keys.Read(rows);
  if (!result) result = numbers.Alloc(kKeyNumbers);
  if (!result) result = certificate.Read(rows, "fcert", conv.get());
  if (!result) result = file.Read(rows, "fpri", conv.get());
  if (result) return result;
  u16* k[kKeyNumbers];
  numbers.Key(0, k);
  u16 nbits = 0;
  KeyFileNumbers(file, keys[0], keys[1], keys[2], &nbits, k, &result);
  if (!result) result = listFile.Read(rows, "fcrl", conv.get());
  if (!result) result = list.Load(listFile);
  if (result) return result;
  u32 entry = 0;
  const u16 found = FindEntry(list, certificate, &entry);
  if (found == 0)
    result = AlertSet(kAlertAlreadyInCrl);
  else if (found != kAlertNotInCrl)
    result = found;
  else
    result = M509CrlAddEntry(rows, certificate.get(), certificate.length, &list.handle, k, nbits);
  return list.Release(result);
}

// The entry numbered seqnum, or the one that revokes fcert, goes.
u16 M509CrlDel(OptRow* rows) {
  Conversion conv(rows);
  KeySlots keys;
  NumberTable numbers;
  WipedBlock listFile, file, certificate;
  LoadedList list;
  const bool bySeqnum = X509Given(rows, "seqnum"), byCertificate = X509Given(rows, "fcert");
  u16 result = conv.Open(nullptr);
  if (!result) result = keys.Read(rows);
  if (!result) result = numbers.Alloc(kKeyNumbers);
  if (!result && !bySeqnum && !byCertificate) result = AlertSet(kAlertMissingOption);
  if (!result && bySeqnum && byCertificate) result = AlertSet(kAlertBadOption);
  if (!result) result = listFile.Read(rows, "fcrl", conv.get());
  if (!result) result = list.Load(listFile);
  if (!result) result = file.Read(rows, "fpri", conv.get());
  if (result) return result;
  u16* k[kKeyNumbers];
  numbers.Key(0, k);
  u16 nbits = 0;
  KeyFileNumbers(file, keys[0], keys[1], keys[2], &nbits, k, &result);
  u32 entry = 0;
  if (!result && bySeqnum) {
    // Entries are numbered from 1: a negative number names none.
    const i32 seqnum = X509Number(rows, "seqnum");
    if (seqnum < 0)
      result = AlertSet(kAlertNotInCrl);
    else
      entry = static_cast<u32>(seqnum);
  } else if (!result) {
    result = certificate.Read(rows, "fcert", conv.get());
    if (!result) result = FindEntry(list, certificate, &entry);
  }
  if (!result) DELCRL(&list.handle, &entry, &nbits, k[kE], k[kN], k[kD], k[kP], k[kQ], k[kDP], k[kDQ], k[kQInv], &result);
  if (!result) result = M509SaveHandle("fcrl", rows, &list.handle);
  return list.Release(result);
}

// An entry block's field texts: GETCRL on the list behind the handle.
u16 ListField(void* job, const char* path, char* text, u32* length) {
  const u32* handle = static_cast<const u32*>(job);
  const u32 pathLen = static_cast<u32>(std::strlen(path));
  u32 critical = 0;
  u16 status = 0;
  return GETCRL(handle, reinterpret_cast<const u8*>(path), &pathLen, reinterpret_cast<u8*>(text), length, &critical,
                &status);
}

// The listing: the list's dump in its box, the count of its entries and
// their blocks (all, the one of seqnum, or the one that revokes fcert).
u16 M509CrlDump(OptRow* rows) {
  Conversion conv(rows);
  WipedBlock listFile, certificate;
  LoadedList list;
  const bool bySeqnum = X509Given(rows, "seqnum"), byCertificate = X509Given(rows, "fcert");
  u16 result = conv.Open("fdump");
  if (!result && bySeqnum && byCertificate) result = AlertSet(kAlertBadOption);
  if (!result) result = listFile.Read(rows, "fcrl", conv.get());
  if (!result) result = list.Load(listFile);
  if (result) return result;
  UfFile* out = OptOpenFile(rows, "fdump", kUfWrite | kUfText, conv.get(), &result);
  if (!out) return list.Release(result);
  PrintBox(out, "X509 certificate revocation list");
  result = CrlDumpTree(out, ObjTree(list.handle, kObjCrl), nullptr);
  Wrote(UfPuts(out, kCrlListingTotal), &result);
  const AsnNode* revoked = result ? nullptr : CrlRevokedList(list.handle);
  if (revoked && revoked->count) {
    const u32 count = revoked->count;
    Wrote(UfPrintf(out, "%lu\n", static_cast<unsigned long>(count)), &result);
    if (!result && bySeqnum) {
      result = CrlWriteEntryBlock(out, static_cast<u32>(X509Number(rows, "seqnum")), nullptr, ListField, &list.handle);
    } else if (!result && byCertificate) {
      // A certificate the list does not name writes no block and is no
      // failure.
      u32 entry = 0;
      result = certificate.Read(rows, "fcert", conv.get());
      const u16 found = result ? 0 : FindEntry(list, certificate, &entry);
      if (!result && found == 0)
        result = CrlWriteEntryBlock(out, entry, nullptr, ListField, &list.handle);
      else if (!result && found != kAlertNotInCrl)
        result = found;
    } else {
      for (u32 entry = 1; entry <= count && !result; ++entry)
        result = CrlWriteEntryBlock(out, entry, nullptr, ListField, &list.handle);
    }
  } else {
    Wrote(UfPuts(out, "0\n"), &result);
  }
  PrintBox(out, nullptr);
  const u16 closed = UfClose(out);
  if (!result) result = closed;
  return list.Release(result);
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

const SubCmdRow X509CrlCommands[] = {
    {"gen", kGenOptions, M509CrlGen, "genera una lista di revoca"},
    {"chk", kChkOptions, M509CrlChk, "verifica la firma di una lista"},
    {"add", kAddOptions, M509CrlAdd, "revoca un certificato nella lista"},
    {"del", kDelOptions, M509CrlDel, "toglie una voce dalla lista"},
    {"dump", kDumpOptions, M509CrlDump, "elenco testuale della lista"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL X509CRL(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(406, qel::X509CrlCommands, command, length, status);
}

}  // extern "C"
