// P7ENVLP: PKCS#7 envelopedData messages for a list of recipients.
//
// An envelopedData message carries a whole ContentInfo (usually a data
// message made by P7DATA env) enciphered under a content key, and that key
// enciphered for each recipient with the RSA public key of its
// certificate:
//
//   SEQUENCE { OID envelopedData (1.2.840.113549.1.7.3), [0] EXPLICIT
//     SEQUENCE { INTEGER 0,
//       SET OF RecipientInfo { INTEGER 0, issuerAndSerialNumber,
//                              rsaEncryption, encryptedKey },
//       SEQUENCE { contentType, contentEncryptionAlgorithm,
//                  [0] IMPLICIT encryptedContent } } }
//
// The content-encryption algorithm is a `sym` code (pkcs7_shared.h); its
// key, and for the CBC modes its IV, are derived from the `seed` text, so
// the same seed and code give the same key (the recipients receive it by
// RSA; nothing reads the seed back). The recipients' certificates are
// the files named by the list file `lcertd`, one name a line.
//
//   env   the message fin enveloped for the certificates of lcertd into fout
//   dev   the content octets of the envelopedData message fin, opened with
//         the recipient's certificate fcertd and private key file fpri
//         (opened with key1-key3 or krc5 when enciphered), into fout
//   chk   the certificate fcertd is among the recipients of fin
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

u16 P7EnvlpEnv(OptRow* rows) {
  Conversion conv(rows);
  if (u16 code = conv.Open("fout")) return code;
  const char* in = P7Text(rows, "fin");
  if (!UfExists(in)) return AlertSet(kAlertCannotOpenInput);
  if (!P7FileCheck(in)) return AlertSet(kAlertBadP7);
  P7File message;
  if (u16 code = message.New(in, kP7Enveloped, kAlertBadP7)) return code;
  std::vector<AsnTree> certs;
  if (u16 code = P7RecipCertsLoad(rows, "lcertd", &certs)) return code;
  AlgRec* made = nullptr;
  if (u16 code = P7SymAlgFromSeed(rows, &made)) return code;
  AlgPtr cipher(made);
  if (u16 code = P7AddRecipients(message.get(), cipher.get(), certs)) return code;
  if (!P7BuildEnveloped(message.get(), cipher.get())) return AlertSet(kAlertCannotOpenOutput);
  return P7SaveMessage(rows, "fout", conv.get(), message.get(), kAlertCannotWrite);
}

u16 P7EnvlpDev(OptRow* rows) {
  Conversion conv(rows);
  if (u16 code = conv.Open("fout")) return code;
  if (!UfExists(P7Text(rows, "fin"))) return AlertSet(kAlertCannotOpenInput);
  AsnTree cert;
  if (u16 code = P7LoadCertFile(P7Text(rows, "fcertd"), &cert)) return code;
  RsaKeyPtr key;
  AlgPtr rsa;
  if (u16 code = P7PrivateRsa(rows, &rsa, &key)) return code;
  bool matches = false;
  if (u16 code = P7KeyMatchesCert(key.get(), cert.get(), &matches)) return code;
  if (!matches) return AlertSet(kAlertRsaKeyMismatch);
  P7File message;
  if (u16 code = P7OpenInput(rows, &message, kP7Enveloped)) return code;
  if (!P7FindRecipient(message.get(), cert.get())) return AlertSet(kAlertNoRecipient);
  AsnTree plain(P7OpenEnveloped(message.get(), cert.get(), rsa.get()));
  if (!plain) return AlertSet(kAlertBadPadding);
  return P7WriteContent(rows, "fout", conv.get(), plain.get(), kP7Enveloped);
}

u16 P7EnvlpChk(OptRow* rows) {
  P7File message;
  if (u16 code = P7OpenInput(rows, &message, kP7Enveloped)) return code;
  AsnTree cert;
  if (u16 code = P7LoadCertFile(P7Text(rows, "fcertd"), &cert)) return code;
  return P7FindRecipient(message.get(), cert.get()) ? 0 : AlertSet(kAlertNoRecipient);
}

constexpr OptRow kFin = OptDef("fin", kValString, 1, "file di input");
constexpr OptRow kFout = OptDef("fout", kValString, 1, "file di output");
constexpr OptRow kFcertd = OptDef("fcertd", kValString, 1, "certificato del destinatario");
constexpr OptRow kKey1 = OptDef("key1", kValString, 0, "chiave 1");
constexpr OptRow kKey2 = OptDef("key2", kValString, 0, "chiave 2");
constexpr OptRow kKey3 = OptDef("key3", kValString, 0, "chiave 3");
constexpr OptRow kKrc5 = OptDef("krc5", kValString, 0, "chiave RC5");

constexpr OptRow kEnvOptions[] = {
    kFin, kFout, OptDef("sym", kValShort, 1, "algoritmo simmetrico (0-6)"),
    OptDef("seed", kValString, 1, "seme della chiave di contenuto"),
    OptDef("lcertd", kValString, 1, "lista dei certificati dei destinatari"), OptEnd(),
};
constexpr OptRow kDevOptions[] = {
    kFin, kFout, kFcertd, OptDef("fpri", kValString, 1, "file della chiave privata"), kKey1, kKey2, kKey3, kKrc5,
    OptEnd(),
};
constexpr OptRow kChkOptions[] = {kFin, kFcertd, OptEnd()};

}  // namespace

const SubCmdRow P7EnvlpCommands[] = {
    {"env", kEnvOptions, P7EnvlpEnv, "imbusta un messaggio pkcs7 in un pkcs7 envelopedData"},
    {"dev", kDevOptions, P7EnvlpDev, "apre un messaggio pkcs7 envelopedData per un destinatario"},
    {"chk", kChkOptions, P7EnvlpChk, "verifica un destinatario di un messaggio pkcs7 envelopedData"},
    {"dump", P7DumpOptions, P7Dump, "dump testuale di un messaggio pkcs7"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL P7ENVLP(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(421, qel::P7EnvlpCommands, command, length, status);
}

}  // extern "C"
