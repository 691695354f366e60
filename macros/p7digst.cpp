// P7DIGST: PKCS#7 digestedData messages made from a PKCS#7 message and
// checked again.
//
// A digestedData message carries a whole ContentInfo (usually a data
// message made by P7DATA env) with the digest of its content:
//
//   SEQUENCE { OID digestedData (1.2.840.113549.1.7.5), [0] EXPLICIT
//     SEQUENCE { INTEGER 0, digestAlgorithm, contentInfo, digest OCTET STRING } }
//
// The digest runs over the content octets of the inner content: the value
// of a data message's OCTET STRING, or for a nested message of another
// type the contents octets of its DER. The `hash` option chooses the
// digest: 0 MD2, 1 MD5, 2 SHA-1.
//
//   env   the message fin into the digestedData message fout
//   dev   the inner ContentInfo of the digestedData message fin, as one
//         DER file fout (a data message that P7DATA dev opens)
//   chk   the digest of fin agrees with its content (251 when not)
//   dump  the text dump of any PKCS#7 message fin into fdump
#include "asn/pkcs7.h"
#include "asn/text_dumps.h"
#include "macros/pkcs7_shared.h"
#include "macros/x509_shared.h"
#include "support/alert_codes.h"
#include "support/alerts.h"
#include "support/file_layer.h"
#include "support/macro_frame.h"

namespace qel {

namespace {

AlgRec* DigestOfCode(i32 hash) {
  switch (hash) {
    case 0: return AlgNewMd2();
    case 1: return AlgNewMd5();
    case 2: return AlgNewSha1();
    default: return nullptr;
  }
}

u16 P7DigstEnv(OptRow* rows) {
  Conversion conv(rows);
  if (u16 code = conv.Open("fout")) return code;
  const char* in = P7Text(rows, "fin");
  if (!UfExists(in)) return AlertSet(kAlertCannotOpenInput);
  if (!P7FileCheck(in)) return AlertSet(kAlertBadP7);
  P7File message;
  if (u16 code = message.New(in, kP7Digested, kAlertBadP7)) return code;
  const i32 hash = P7Number(rows, "hash");
  if (hash < 0 || hash > 2) return AlertSet(kAlertBadValue);
  AlgPtr digest(DigestOfCode(hash));
  if (!digest) return AlertSet(kAlertNoMemory);
  if (!P7BuildDigested(message.get(), digest.get())) return AlertSet(kAlertNoMemory);
  return P7SaveMessage(rows, "fout", conv.get(), message.get(), kAlertNoMemory);
}

u16 P7DigstDev(OptRow* rows) {
  Conversion conv(rows);
  if (u16 code = conv.Open("fout")) return code;
  P7File message;
  if (u16 code = P7OpenInput(rows, &message, kP7Digested)) return code;
  AsnTree inner(P7DigestedContentInfo(message.get()));
  if (!inner) return AlertSet(kAlertAsnParse);
  return P7WriteContent(rows, "fout", conv.get(), inner.get(), kP7Digested);
}

u16 P7DigstChk(OptRow* rows) {
  P7File message;
  if (u16 code = P7OpenInput(rows, &message, kP7Digested)) return code;
  return P7DigestedVerify(message.get()) ? 0 : AlertSet(kAlertHashIncongruous);
}

constexpr OptRow kFin = OptDef("fin", kValString, 1, "file di input");
constexpr OptRow kFout = OptDef("fout", kValString, 1, "file di output");

constexpr OptRow kEnvOptions[] = {
    kFin, kFout, OptDef("hash", kValShort, 1, "impronta: 0 MD2, 1 MD5, 2 SHA-1"), OptEnd(),
};
constexpr OptRow kDevOptions[] = {kFin, kFout, OptEnd()};
constexpr OptRow kChkOptions[] = {kFin, OptEnd()};

}  // namespace

const SubCmdRow P7DigstCommands[] = {
    {"env", kEnvOptions, P7DigstEnv, "imbusta un messaggio pkcs7 in un pkcs7 digestedData"},
    {"dev", kDevOptions, P7DigstDev, "estrae il contenuto di un messaggio pkcs7 digestedData"},
    {"chk", kChkOptions, P7DigstChk, "verifica l'impronta di un messaggio pkcs7 digestedData"},
    {"dump", P7DumpOptions, P7Dump, "dump testuale di un messaggio pkcs7"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL P7DIGST(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(419, qel::P7DigstCommands, command, length, status);
}

}  // extern "C"
