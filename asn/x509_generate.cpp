// GENREQ, GENCRT and GENCRL: a certification request, a certificate and a
// revocation list generated from a configuration file (asn/x509_config.h)
// and RSA keys, signed, and written as DER into the caller's buffer. The
// layouts are in asn/tbs_builders.h.
//
// Keys come as the numbers of RSAPACK: bit length (256 to 16384, a multiple
// of 64), e (a count of 0 means 65537), n, d, p, q, dP, dQ, qInv, each an
// MpNum of at most 1025 digits. No output is longer than QEL_GENERATED_MAX
// octets, the room the caller's buffer must have; a larger object is
// refused with alert 6 on the output argument and nothing is written.
#include <cstdlib>
#include <cstring>

#include "asn/der.h"
#include "asn/object_table.h"
#include "asn/rsa_key.h"
#include "asn/tbs_builders.h"
#include "asn/x509_config.h"
#include "crypto/cipher.h"
#include "support/alerts.h"
#include "support/trace.h"

namespace qel {
namespace {

constexpr u32 kNameMax = 255;
// The buffers the authority certificate file is read into.
constexpr u32 kCrtCaFileRoom = 16384;
constexpr u32 kCrlCaFileRoom = 1500000;
// Key identifiers are hexadecimal slots of at most 255 digits.
constexpr u32 kKeyIdRoom = 128;
// A hexadecimal serial number: at most 200 digits, 100 octets.
constexpr u32 kSerialHexDigits = 200;
constexpr u32 kSerialOctets = kSerialHexDigits / 2;

bool BadKeyBits(const u16* nbits) { return *nbits < 256 || *nbits > 16384 || *nbits % 64 != 0; }

// The position among `count` numbers of the first longer than a key slot,
// or -1.
int TooLong(const u16* const* numbers, int count) {
  for (int i = 0; i < count; ++i)
    if (numbers[i][0] > kRsaSlotDigits) return i;
  return -1;
}

// A name of n characters (checked to be at most 255) as a C text.
void CopyName(char (&out)[kNameMax + 1], const u8* name, u32 n) {
  std::memcpy(out, name, n);
  out[n] = '\0';
}

// Ends an export with an alert found in its work (a pending one stands).
u16 EndWith(Frame& frame, u16 code) {
  AlertRaise(code);
  return frame.done();
}

// The octets of a hexadecimal key identifier slot; 0 or EHEX's alert, with
// the configuration's note.
u16 KeyIdOf(const char* slot, const char* which, u8* out, u32* n) {
  const u32 digits = static_cast<u32>(std::strlen(slot));
  u16 status = 0;
  const u16 code = EHEX(slot, &digits, out, n, &status);
  if (code) AlertWhy(kAlertBadConfiguration, "ERRORE IN CONFIG: %skeyIdentifier='%s' non esadecimale", which, slot);
  return code;
}

// The authority certificate of a configuration slot, read whole into a
// buffer of `room` octets and parsed; NULL with the alert raised.
AsnNode* LoadCaCertificate(const char* fileName, u32 room) {
  AsnBlock<u8> buffer(static_cast<u8*>(std::malloc(room)));
  if (!buffer) {
    AlertRaise(kAlertNoMemory);
    return nullptr;
  }
  u32 length = 0;
  if (FileReadAll(fileName, buffer.get(), &room, &length) != 0) {
    AlertWhy(kAlertCannotOpenCertificate, "ERRORE I/O LEN = [ %lu ] FILE CERTIFICATO DESTINATARIO [ %s ] ",
             static_cast<unsigned long>(length), fileName);
    return nullptr;
  }
  AsnNode* certificate = DERparse(buffer.get(), length);
  if (!certificate) AlertWhy(kAlertAsnParse, "ERRORE NEL FORMATO DEL CERTIFICATO DELLA CA");
  return certificate;
}

// The DER of a generated object into the caller's buffer, at most
// QEL_GENERATED_MAX octets (else alert 6 on `outParam`); 0 or the alert.
u16 WriteObject(AsnNode* object, u8* out, u32* outLen, u16 outParam, bool wipe) {
  u32 size = 0;
  AsnBlock<u8> der(AsnEncode(object, &size));
  if (!der) return AlertRaise(kAlertNoMemory);
  u16 code = 0;
  if (size > QEL_GENERATED_MAX) {
    code = AlertArg(kAlertBadOutputLength, outParam);
  } else {
    std::memcpy(out, der.get(), size);
    *outLen = size;
  }
  if (wipe) Wipe(der.get(), size);
  return code;
}

// The configuration records hold the challenge password: wiped when they go.
template <class Record>
struct WipedRecord {
  Record record{};
  ~WipedRecord() { Wipe(&record, sizeof record); }
};

}  // namespace
}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL GENREQ(const u8* cfgName, const u32* cfgNameLen, const u16* pubBits, const u16* pubE,
                           const u16* pubN, const u16* nbits, const u16* e, const u16* n, const u16* d, const u16* p,
                           const u16* q, const u16* dP, const u16* dQ, const u16* qInv, const u8* password,
                           const u32* passwordLen, u8* out, u32* outLen, u16* status) {
  Frame frame(94, status, cfgName, cfgNameLen, pubBits, pubE, pubN, nbits, e, n, d, p, q, dP, dQ, qInv, password,
              passwordLen, out, outLen, status);
  if (!cfgName) return frame.bad(2, 1);
  if (!cfgNameLen) return frame.bad(2, 2);
  if (!nbits) return frame.bad(2, 6);
  if (BadKeyBits(nbits)) return frame.bad(12, 6);
  if (!e) return frame.bad(2, 7);
  if (!n) return frame.bad(3, 8);
  if (!d) return frame.bad(3, 9);
  if (!p) return frame.bad(3, 10);
  if (!q) return frame.bad(3, 11);
  if (!dP) return frame.bad(3, 12);
  if (!dQ) return frame.bad(3, 13);
  if (!qInv) return frame.bad(3, 14);
  if (password && !passwordLen) return frame.bad(3, 16);
  if (!out) return frame.bad(3, 17);
  if (!outLen) return frame.bad(3, 18);
  if (*cfgNameLen > kNameMax) return frame.bad(5, 2);
  if (password && *passwordLen > kCfgSlotText) return frame.bad(5, 16);

  char name[kNameMax + 1];
  CopyName(name, cfgName, *cfgNameLen);
  WipedRecord<CfgReqRec> cfg;
  u32 lines = 0;
  if (CfgReadReq(name, &cfg.record, &lines) != 0) return EndWith(frame, kAlertBadConfiguration);
  // Without the password itself a length says nothing.
  if (password) {
    std::memcpy(cfg.record.slot[kReqChallengePassword], password, *passwordLen);
    cfg.record.slot[kReqChallengePassword][*passwordLen] = '\0';
  }
  // The keys go through RSAPACK, which checks them, and come straight out
  // of the object table again.
  RsaKeyPtr publicKey, signingKey;
  u32 handle = 0;
  u16 code = 0;
  if (pubBits && pubE && pubN) {
    if (RSAPACK(pubBits, pubE, pubN, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &handle, &code) != 0)
      return frame.done();
    publicKey.reset(static_cast<RsaKeyRecord*>(ObjTake(handle, kObjRsaKey)));
  }
  if (RSAPACK(nbits, e, n, d, p, q, dP, dQ, qInv, &handle, &code) != 0) return frame.done();
  signingKey.reset(static_cast<RsaKeyRecord*>(ObjTake(handle, kObjRsaKey)));
  if (!signingKey || (pubBits && pubE && pubN && !publicKey)) return EndWith(frame, kAlertNoMemory);
  // The request carries the challenge password in the clear: the digest and
  // signature calls on it show nothing in the trace.
  AsnSecretTree request;
  {
    TraceSecretScope secret;
    request.reset(ReqBuildTbs(&cfg.record, publicKey.get(), signingKey.get()));
  }
  if (!request) return EndWith(frame, kAlertNoMemory);
  WriteObject(request.get(), out, outLen, 17, true);
  return frame.done();
}

QEL_API u16 QELCALL GENCRT(const u8* cfgName, const u32* cfgNameLen, const u8* req, const u32* reqLen,
                           const u8* serial, const u32* serialLen, const u16* nbits, const u16* e, const u16* n,
                           const u16* d, const u16* p, const u16* q, const u16* dP, const u16* dQ, const u16* qInv,
                           u8* out, u32* outLen, u16* status) {
  Frame frame(100, status, cfgName, cfgNameLen, req, reqLen, serial, serialLen, nbits, e, n, d, p, q, dP, dQ, qInv,
              out, outLen, status);
  if (!cfgName) return frame.bad(2, 1);
  if (!cfgNameLen) return frame.bad(2, 2);
  if (*cfgNameLen == 0) return frame.bad(5, 2);
  if (!req) return frame.bad(2, 3);
  if (!reqLen) return frame.bad(2, 4);
  if (*reqLen == 0) return frame.bad(5, 4);
  if (!serial) return frame.bad(2, 5);
  if (!serialLen) return frame.bad(2, 6);
  if (*serialLen == 0) return frame.bad(5, 6);
  if (!nbits) return frame.bad(2, 7);
  if (BadKeyBits(nbits)) return frame.bad(12, 7);
  const u16* const numbers[8] = {e, n, d, p, q, dP, dQ, qInv};
  for (u16 i = 0; i < 8; ++i)
    if (!numbers[i]) return frame.bad(2, static_cast<u16>(8 + i));
  if (!out) return frame.bad(3, 16);
  if (!outLen) return frame.bad(3, 17);
  // The serial number: "X" and hexadecimal digits, or at most ten decimal
  // digits not above 2147483647.
  u8 serialOctets[kSerialOctets];
  u32 serialCount = 0;
  if (serial[0] == 'X' || serial[0] == 'x') {
    const u32 digits = *serialLen - 1;
    if (digits > kSerialHexDigits) return frame.bad(5, 6);
    u16 hexStatus = 0;
    if (const u16 code = EHEX(reinterpret_cast<const char*>(serial + 1), &digits, serialOctets, &serialCount,
                              &hexStatus))
      return frame.bad(code, 5);
  } else {
    const u32 digits = *serialLen;
    if (digits > 10) return frame.bad(2, 5);
    u32 value = 0;
    for (u32 i = 0; i < digits; ++i) {
      if (serial[i] < '0' || serial[i] > '9') return frame.bad(2, 5);
      value = value * 10 + (serial[i] - '0');
    }
    if (digits == 10 && std::memcmp(serial, "2147483647", 10) > 0) return frame.bad(2, 5);
    for (int i = 0; i < 4; ++i) serialOctets[i] = static_cast<u8>(value >> (24 - 8 * i));
    serialCount = 4;
  }
  if (*cfgNameLen > kNameMax) return frame.bad(5, 2);
  if (const int i = TooLong(numbers, 8); i >= 0) return frame.bad(23, static_cast<u16>(8 + i));

  char name[kNameMax + 1];
  CopyName(name, cfgName, *cfgNameLen);
  CfgCrtRec cfg;
  u32 lines = 0;
  if (CfgReadCrt(name, &cfg, &lines) != 0) return EndWith(frame, kAlertBadConfiguration);
  RsaKeyPtr caKey(RsaKeyFromNumbers(*nbits, numbers));
  if (!caKey) return EndWith(frame, kAlertNoMemory);
  // The request is checked by the builder; its signature is not verified
  // here (a request may carry a key other than the one that signed it).
  AsnTree request(DERparse(req, *reqLen));
  if (!request) return EndWith(frame, kAlertAsnParse);
  u8 aki[kKeyIdRoom], ski[kKeyIdRoom];
  u32 akiLen = 0, skiLen = 0;
  if (cfg.slot[kCrtAkiKeyId][0] && KeyIdOf(cfg.slot[kCrtAkiKeyId], "AKI", aki, &akiLen) != 0) return frame.done();
  const bool computeSki = std::strcmp(cfg.slot[kCrtSubjectKeyId], "calcit") == 0;
  if (!computeSki && cfg.slot[kCrtSubjectKeyId][0] && KeyIdOf(cfg.slot[kCrtSubjectKeyId], "SKI", ski, &skiLen) != 0)
    return frame.done();
  AsnTree caCert;
  if (cfg.slot[kCrtAkiCertFile][0]) {
    caCert.reset(LoadCaCertificate(cfg.slot[kCrtAkiCertFile], kCrtCaFileRoom));
    if (!caCert) return frame.done();
  }
  AsnTree certificate(CrtBuildTbs(&cfg, request.get(), caKey.get(), serialOctets, serialCount,
                                  skiLen ? ski : nullptr, skiLen, akiLen ? aki : nullptr, akiLen, caCert.get(),
                                  computeSki));
  if (!certificate) return EndWith(frame, kAlertNoMemory);
  WriteObject(certificate.get(), out, outLen, 16, false);
  return frame.done();
}

QEL_API u16 QELCALL GENCRL(const u8* cfgName, const u32* cfgNameLen, const u8* number, const u32* numberLen,
                           const u16* nbits, const u16* e, const u16* n, const u16* d, const u16* p, const u16* q,
                           const u16* dP, const u16* dQ, const u16* qInv, u8* out, u32* outLen, u16* status) {
  Frame frame(107, status, cfgName, cfgNameLen, number, numberLen, nbits, e, n, d, p, q, dP, dQ, qInv, out, outLen,
              status);
  if (!cfgName) return frame.bad(2, 1);
  if (!cfgNameLen) return frame.bad(2, 2);
  if (*cfgNameLen == 0) return frame.bad(5, 2);
  if (!number) return frame.bad(5, 3);
  if (!numberLen) return frame.bad(5, 4);
  if (!nbits) return frame.bad(2, 5);
  if (BadKeyBits(nbits)) return frame.bad(12, 5);
  const u16* const numbers[8] = {e, n, d, p, q, dP, dQ, qInv};
  for (u16 i = 0; i < 8; ++i)
    if (!numbers[i]) return frame.bad(2, static_cast<u16>(6 + i));
  if (!out) return frame.bad(3, 14);
  if (!outLen) return frame.bad(3, 15);
  if (*cfgNameLen > kNameMax) return frame.bad(5, 2);
  if (*numberLen > kCfgSlotText) return frame.bad(5, 4);
  if (const int i = TooLong(numbers, 8); i >= 0) return frame.bad(23, static_cast<u16>(6 + i));

  char name[kNameMax + 1];
  CopyName(name, cfgName, *cfgNameLen);
  CfgCrlRec cfg;
  u32 lines = 0;
  if (CfgReadCrl(name, &cfg, &lines) != 0) return EndWith(frame, kAlertBadConfiguration);
  std::memcpy(cfg.slot[kCrlNumber], number, *numberLen);
  cfg.slot[kCrlNumber][*numberLen] = '\0';
  RsaKeyPtr caKey(RsaKeyFromNumbers(*nbits, numbers));
  if (!caKey) return EndWith(frame, kAlertNoMemory);
  u8 aki[kKeyIdRoom];
  u32 akiLen = 0;
  if (cfg.slot[kCrlAkiKeyId][0] && KeyIdOf(cfg.slot[kCrlAkiKeyId], "AKI", aki, &akiLen) != 0) return frame.done();
  AsnTree caCert;
  if (cfg.slot[kCrlAkiCertFile][0]) {
    caCert.reset(LoadCaCertificate(cfg.slot[kCrlAkiCertFile], kCrlCaFileRoom));
    if (!caCert) return frame.done();
  }
  AsnTree crl(CrlBuildTbs(&cfg, caKey.get(), akiLen ? aki : nullptr, akiLen, caCert.get()));
  if (!crl) return EndWith(frame, kAlertNoMemory);
  WriteObject(crl.get(), out, outLen, 14, false);
  return frame.done();
}

}  // extern "C"
