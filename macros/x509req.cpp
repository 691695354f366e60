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

#include "asn/text_dumps.h"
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

// The PIN buffer, wiped when it goes.
struct PinBuffer {
  u8 bytes[kReqPinRoom] = {};
  ~PinBuffer() { X509Wipe(bytes, sizeof bytes); }
};

// Buffers 0-7 hold the signer's key; with fpub, the key to certify has its
// e and n in buffers 8 and 9 (its other numbers pass through 2-7, which the
// signer's key then overwrites).
u16 M509ReqGen(OptRow* rows) {
  const u32 configLen = X509TextLength(rows, "config");
  PinBuffer pinBuffer;
  u32 pinLen = kReqPinRoom;
  const u8* pin = M509ReqPin(rows, pinBuffer.bytes, &pinLen);
  Conversion conv(rows);
  KeySlots keys;
  NumberTable numbers;
  WipedBlock file, out;
  u16 result = conv.Open("freq");
  if (!result) result = keys.Read(rows);
  if (!result) result = numbers.Alloc(10);
  if (!result) result = out.Alloc(kGeneratedRoom);
  if (result) return result;
  u16 pubBits = 0;
  const bool other = X509Given(rows, "fpub");
  if (other) {
    u16* const k[kKeyNumbers] = {numbers[8], numbers[9], numbers[2], numbers[3],
                                 numbers[4], numbers[5], numbers[6], numbers[7]};
    result = file.Read(rows, "fpub", conv.get());
    if (!result) KeyFileNumbers(file, nullptr, nullptr, nullptr, &pubBits, k, &result);
    if (result) return result;
  }
  u16* k[kKeyNumbers];
  numbers.Key(0, k);
  u16 nbits = 0;
  result = file.Read(rows, "fpri", conv.get());
  if (!result) KeyFileNumbers(file, keys[0], keys[1], keys[2], &nbits, k, &result);
  if (result) return result;
  out.length = out.size();
  GENREQ(reinterpret_cast<const u8*>(X509Text(rows, "config")), &configLen, &pubBits, other ? numbers[8] : nullptr,
         other ? numbers[9] : nullptr, &nbits, k[kE], k[kN], k[kD], k[kP], k[kQ], k[kDP], k[kDQ], k[kQInv], pin,
         &pinLen, out.get(), &out.length, &result);
  if (!result) result = WriteBlock(rows, "freq", conv, out);
  return result;
}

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

// dump is the request dump of the text dumps.
const SubCmdRow X509ReqCommands[] = {
    {"gen", kGenOptions, M509ReqGen, "genera una richiesta di certificato"},
    {"dump", kDumpOptions, ReqDump, "dump di una richiesta"},
    {"chk", kChkOptions, M509ReqChk, "verifica la firma di una richiesta"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL X509REQ(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(404, qel::X509ReqCommands, command, length, status);
}

}  // extern "C"
