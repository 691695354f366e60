// X509CRT: X.509 certificates.
//
// A certificate file is the DER of a signed X.509 certificate as the
// certificate code writes it. The commands:
//
//   gen   GENCRT issues the certificate of a request's subject and key,
//         with the serial number given (decimal, or "X" and hexadecimal
//         digits) and the configuration file's fields, signed with the
//         issuer's private key file.
//   dump  the box "X509 certificate" around the certificate's field dump.
//   chk   CHKCRT verifies the certificate's signature with the key of the
//         issuer's certificate (fca), of its public key file (fpub) or,
//         with neither, the certificate's own, which only a self-issued
//         certificate may use.
#include "macros/x509crt.h"

#include "asn/der.h"
#include "asn/node.h"
#include "asn/text_dumps.h"
#include "macros/x509_shared.h"
#include "support/alert_codes.h"
#include "support/alerts.h"

namespace qel {

namespace {

u16 M509CrtGen(OptRow* rows) {
  const u32 configLen = X509TextLength(rows, "config"), serialLen = X509TextLength(rows, "sernum");
  Conversion conv(rows);
  KeySlots keys;
  NumberTable numbers;
  WipedBlock request, file, out;
  u16 result = conv.Open("fcert");
  if (!result) result = keys.Read(rows);
  if (!result) result = numbers.Alloc(kKeyNumbers);
  if (!result) result = out.Alloc(kGeneratedRoom);
  if (!result) result = request.Read(rows, "freq", conv.get());
  if (!result) result = file.Read(rows, "fpri", conv.get());
  if (result) return result;
  u16* k[kKeyNumbers];
  numbers.Key(0, k);
  u16 nbits = 0;
  KeyFileNumbers(file, keys[0], keys[1], keys[2], &nbits, k, &result);
  if (result) return result;
  out.length = out.size();
  GENCRT(reinterpret_cast<const u8*>(X509Text(rows, "config")), &configLen, request.get(), &request.length,
         reinterpret_cast<const u8*>(X509Text(rows, "sernum")), &serialLen, &nbits, k[kE], k[kN], k[kD], k[kP], k[kQ],
         k[kDP], k[kDQ], k[kQInv], out.get(), &out.length, &result);
  if (!result) result = WriteBlock(rows, "fcert", conv, out);
  return result;
}

// The dump goes into the box "X509 certificate"; DER that is no
// certificate leaves the box with its closing line and gives 32.
u16 M509CrtDump(OptRow* rows) {
  Conversion conv(rows);
  WipedBlock file;
  u16 result = conv.Open("fdump");
  if (!result) result = file.Read(rows, "fcert", conv.get());
  if (result) return result;
  AsnTree tree(DERparse(file.get(), file.length));
  if (!tree) return AlertSet(kAlertAsnParse);
  UfFile* out = OptOpenFile(rows, "fdump", kUfWrite | kUfText, conv.get(), &result);
  if (!out) return result;
  PrintBox(out, "X509 certificate");
  result = CrtDumpTree(out, tree.get(), nullptr);
  PrintBox(out, nullptr);
  const u16 closed = UfClose(out);
  return result ? result : closed;
}

// The issuer's key is its certificate's (fca) or its public key file's
// (fpub); with neither, CHKCRT takes no key and accepts only a self-issued
// certificate, verified with its own key.
u16 M509CrtChk(OptRow* rows) {
  Conversion conv(rows);
  NumberTable numbers;
  WipedBlock certificate;
  u16 result = conv.Open(nullptr);
  if (!result) result = numbers.Alloc(kKeyNumbers);
  if (!result && X509Given(rows, "fca") && X509Given(rows, "fpub")) result = AlertSet(kAlertBadOption);
  if (!result) result = certificate.Read(rows, "fcert", conv.get());
  if (result) return result;
  u16* k[kKeyNumbers];
  numbers.Key(0, k);
  u16 nbits = 0;
  if (X509Given(rows, "fca") || X509Given(rows, "fpub")) VerifyingKey(rows, "fca", conv.get(), &nbits, k, &result);
  if (result) return result;
  if (nbits)
    CHKCRT(certificate.get(), &certificate.length, &nbits, k[kE], k[kN], &result);
  else
    CHKCRT(certificate.get(), &certificate.length, nullptr, nullptr, nullptr, &result);
  return result;
}

constexpr OptRow kFcert = OptDef("fcert", kValString, 1, "file del certificato");

constexpr OptRow kGenOptions[] = {
    OptDef("config", kValString, 1, "configurazione del certificato"),
    OptDef("sernum", kValString, 1, "numero di serie"),
    OptDef("freq", kValString, 1, "file della richiesta"),
    OptDef("fpri", kValString, 1, "chiave privata dell'emittente"),
    OptDef("fcert", kValString, 1, "certificato generato"),
    OptDef("key1", kValString, 0, "chiave 1"),
    OptDef("key2", kValString, 0, "chiave 2"),
    OptDef("key3", kValString, 0, "chiave 3"),
    OptDef("krc5", kValString, 0, "chiave RC5"),
    OptEnd(),
};
constexpr OptRow kDumpOptions[] = {kFcert, OptDef("fdump", kValString, 1, "file di dump"), OptEnd()};
constexpr OptRow kChkOptions[] = {
    kFcert,
    OptDef("fca", kValString, 0, "certificato dell'emittente"),
    OptDef("fpub", kValString, 0, "chiave pubblica dell'emittente"),
    OptEnd(),
};

}  // namespace

const SubCmdRow X509CrtCommands[] = {
    {"gen", kGenOptions, M509CrtGen, "emette un certificato da una richiesta"},
    {"dump", kDumpOptions, M509CrtDump, "dump di un certificato"},
    {"chk", kChkOptions, M509CrtChk, "verifica la firma di un certificato"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL X509CRT(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(405, qel::X509CrtCommands, command, length, status);
}

}  // extern "C"
