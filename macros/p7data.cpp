// P7DATA: a file wrapped into a PKCS#7 data message and taken out again.
//
// A data message is the ContentInfo
//
//   SEQUENCE { OID data (1.2.840.113549.1.7.1), [0] EXPLICIT OCTET STRING }
//
// whose OCTET STRING holds the file's bytes as they are; any file can be
// wrapped, and an empty one gives an empty OCTET STRING. The content of a
// large file is not held in memory: the message is written from the file
// in pieces, and read back the same way.
//
//   env   fin into the data message fout
//   dev   the content octets of the data message fin into fout
//   chk   fin is a well-formed data message (nothing is written)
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

u16 P7DataEnv(OptRow* rows) {
  Conversion conv(rows);
  if (u16 code = conv.Open("fout")) return code;
  const char* in = P7Text(rows, "fin");
  if (!UfExists(in)) return AlertSet(kAlertCannotOpenInput);
  P7File message;
  if (u16 code = message.New(in, kP7Data, kAlertNoMemory)) return code;
  if (!P7BuildData(message.get())) return AlertSet(kAlertNoMemory);
  return P7SaveMessage(rows, "fout", conv.get(), message.get(), kAlertNoMemory);
}

u16 P7DataDev(OptRow* rows) {
  Conversion conv(rows);
  if (u16 code = conv.Open("fout")) return code;
  P7File message;
  if (u16 code = P7OpenInput(rows, &message, kP7Data)) return code;
  AsnTree content(P7DataContent(message.get()));
  if (!content) return AlertSet(kAlertAsnParse);
  return P7WriteContent(rows, "fout", conv.get(), content.get(), kP7Data);
}

u16 P7DataChk(OptRow* rows) {
  P7File message;
  if (u16 code = P7OpenInput(rows, &message, kP7Data)) return code;
  return P7IsData(message.get()) ? 0 : AlertSet(kAlertBadP7);
}

constexpr OptRow kFin = OptDef("fin", kValString, 1, "file di input");
constexpr OptRow kFout = OptDef("fout", kValString, 1, "file di output");

constexpr OptRow kEnvOptions[] = {kFin, kFout, OptEnd()};
constexpr OptRow kDevOptions[] = {kFin, kFout, OptEnd()};
constexpr OptRow kChkOptions[] = {kFin, OptEnd()};

}  // namespace

const SubCmdRow P7DataCommands[] = {
    {"env", kEnvOptions, P7DataEnv, "imbusta un file in un messaggio pkcs7 data"},
    {"dev", kDevOptions, P7DataDev, "estrae il contenuto di un messaggio pkcs7 data"},
    {"chk", kChkOptions, P7DataChk, "verifica un messaggio pkcs7 data"},
    {"dump", P7DumpOptions, P7Dump, "dump testuale di un messaggio pkcs7"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL P7DATA(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(418, qel::P7DataCommands, command, length, status);
}

}  // extern "C"
