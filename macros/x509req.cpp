// X509REQ: certification requests.
//
// A request file is the DER of a signed PKCS #10 certification request as
// the request code writes it: the subject's name and public key and the
// attributes, the PIN given to gen as its challengePassword, signed with
// the private key of fpri. The key certified is fpri's own, or, when fpub
// is given, the key of that public key file: a request for another key,
// signed with fpri's.
//
//   gen   GENREQ from the configuration file, the key to certify, the
//         signer's key and the PIN (a pin of more than 16 characters is
//         cut to its first 16).
//   dump  the text dump of the request.
//   chk   CHKREQ verifies the request's signature with the key of a
//         certificate (fcert), of a public key file (fpub) or, with
//         neither, the request's own.
//
// The key slots, the number buffers, the PIN and the key files read are
// wiped before they are released; the frame keeps the key texts and the
// PIN out of the trace.
#include "macros/x509req.h"

#include <algorithm>
#include <cstring>

#include "macros/x509_shared.h"
#include "support/alert_codes.h"
#include "support/alerts.h"

namespace qel {

u8* M509ReqPin(const OptRow* rows, u8* buffer, u32* length) {
  const char* pin = X509Text(rows, "pin");
  if (!pin) {
    *length = 0;
    return nullptr;
  }
  const u32 n = std::min(X509TextLength(rows, "pin"), *length);
  std::memcpy(buffer, pin, n);
  *length = n;
  return buffer;
}

namespace {

// The key is the certificate's (fcert), the public key file's (fpub) or,
// with neither, the request's own, so that its self-signature is checked.
u16 M509ReqChk(OptRow* rows) {
  Conversion conv(rows);
  NumberTable numbers;
  WipedBlock request;
  u16 result = conv.Open(nullptr);
  if (!result) result = numbers.Alloc(kKeyNumbers);
  if (!result && X509Given(rows, "fpub") && X509Given(rows, "fcert")) result = AlertSet(kAlertBadOption);
  if (!result) result = request.Read(rows, "freq", conv.get());
  if (result) return result;
  u16* k[kKeyNumbers];
  numbers.Key(0, k);
  u16 nbits = 0;
  if (X509Given(rows, "fpub") || X509Given(rows, "fcert"))
    VerifyingKey(rows, "fcert", conv.get(), &nbits, k, &result);
  else
    GETREQPK(request.get(), &request.length, &nbits, k[kE], k[kN], &result);
  if (!result) CHKREQ(request.get(), &request.length, &nbits, k[kE], k[kN], &result);
  return result;
}

constexpr OptRow kFreq = OptDef("freq", kValString, 1, "file della richiesta");

constexpr OptRow kGenOptions[] = {
    OptDef("config", kValString, 1, "configurazione della richiesta"),
    OptDef("fpri", kValString, 1, "chiave privata del firmatario"),
    OptDef("fpub", kValString, 0, "chiave pubblica da certificare"),
    OptDef("key1", kValString, 0, "chiave 1"),
    OptDef("key2", kValString, 0, "chiave 2"),
    OptDef("key3", kValString, 0, "chiave 3"),
    OptDef("krc5", kValString, 0, "chiave RC5"),
    OptDef("freq", kValString, 1, "richiesta generata"),
    OptDef("pin", kValString, 0, "PIN della richiesta"),
    OptEnd(),
};
constexpr OptRow kDumpOptions[] = {kFreq, OptDef("fdump", kValString, 1, "file di dump"), OptEnd()};
constexpr OptRow kChkOptions[] = {
    kFreq,
    OptDef("fpub", kValString, 0, "chiave pubblica di verifica"),
    OptDef("fcert", kValString, 0, "certificato di verifica"),
    OptEnd(),
};

}  // namespace

// gen waits for the request generator, dump for the text dumps; neither
// is in this build yet.
const SubCmdRow X509ReqCommands[] = {
    {"gen", kGenOptions, X509NotInThisBuild, "genera una richiesta di certificato"},
    {"dump", kDumpOptions, X509NotInThisBuild, "dump di una richiesta"},
    {"chk", kChkOptions, M509ReqChk, "verifica la firma di una richiesta"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL X509REQ(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(404, qel::X509ReqCommands, command, length, status);
}

}  // extern "C"
