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

#include "macros/x509_shared.h"
#include "support/alert_codes.h"
#include "support/alerts.h"

namespace qel {

namespace {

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

// gen waits for the certificate generator, dump for the text dumps;
// neither is in this build yet.
const SubCmdRow X509CrtCommands[] = {
    {"gen", kGenOptions, X509NotInThisBuild, "emette un certificato da una richiesta"},
    {"dump", kDumpOptions, X509NotInThisBuild, "dump di un certificato"},
    {"chk", kChkOptions, M509CrtChk, "verifica la firma di un certificato"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL X509CRT(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(405, qel::X509CrtCommands, command, length, status);
}

}  // extern "C"
