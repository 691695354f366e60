// P7SIENV: PKCS#7 signedAndEnvelopedData messages made from a signedData
// message, opened after the sender's signature is verified.
//
//   SEQUENCE { OID signedAndEnvelopedData (1.2.840.113549.1.7.4), [0] EXPLICIT
//     SEQUENCE { INTEGER 1, SET OF RecipientInfo, digestAlgorithms,
//       SEQUENCE { contentType, contentEncryptionAlgorithm,
//                  [0] IMPLICIT encryptedContent },
//       [0] certificates OPTIONAL, [1] crls OPTIONAL, SET OF SignerInfo } }
//
// The signedData message's content and every signer's encryptedDigest are
// enciphered under the content key, which each recipient receives by RSA
// as in P7ENVLP; the certificates and lists the signedData carried stay in
// clear. The content key comes from `seed` and the `sym` code as in
// P7ENVLP.
//
//   env   the signedData message fin enveloped for lcertd into fout
//   dev   with codcrt or codcrl: the numbered certificate or list (from 1)
//         as a DER file fout, which needs no key; else the content octets
//         into fout, once the sender's signature (certificate fcertm)
//         verifies over the content opened for the recipient (certificate
//         fcertd, private key file fpri opened with key1-key3 or krc5)
//   chk   fcertm made a signerInfo of fin, fcertd is among its recipients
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

u16 P7SienvEnv(OptRow* rows) {
  Conversion conv(rows);
  if (u16 code = conv.Open("fout")) return code;
  P7File message;
  if (u16 code = P7OpenInput(rows, &message, kP7Signed)) return code;
  std::vector<AsnTree> certs;
  if (u16 code = P7RecipCertsLoad(rows, "lcertd", &certs)) return code;
  AlgRec* made = nullptr;
  if (u16 code = P7SymAlgFromSeed(rows, &made)) return code;
  AlgPtr cipher(made);
  if (u16 code = P7AddRecipients(message.get(), cipher.get(), certs)) return code;
  if (!P7BuildSignedEnveloped(message.get(), cipher.get())) return AlertSet(kAlertCannotOpenOutput);
  return P7SaveMessage(rows, "fout", conv.get(), message.get(), kAlertCannotWrite);
}

u16 P7SienvDev(OptRow* rows) {
  Conversion conv(rows);
  if (u16 code = conv.Open("fout")) return code;
  const bool crt = P7Given(rows, "codcrt"), crl = P7Given(rows, "codcrl");
  const u32 number = static_cast<u32>(P7Number(rows, crt ? "codcrt" : "codcrl"));
  if ((crt || crl) && number == 0) return AlertSet(kAlertBadValue);
  if (crt && crl) return AlertSet(kAlertBadOption);
  if (!crt && !crl && (!P7Given(rows, "fcertm") || !P7Given(rows, "fcertd") || !P7Given(rows, "fpri")))
    return AlertSet(kAlertMissingOption);
  P7File message;
  if (u16 code = P7OpenInput(rows, &message, kP7SignedEnveloped)) return code;
  // Certificates and lists travel in clear.
  if (crt || crl) return P7SaveItem(rows, "fout", conv.get(), message.get(), number, crt ? "certificates" : "crls");

  AsnTree sender, recipient;
  if (u16 code = P7LoadCertFile(P7Text(rows, "fcertm"), &sender)) return code;
  if (u16 code = P7LoadCertFile(P7Text(rows, "fcertd"), &recipient)) return code;
  AlgPtr senderKey(P7CrtPubAlg(sender.get()));
  if (!senderKey) return AlertSet(kAlertBadCertificate);
  AlgPtr rsa;
  if (u16 code = P7PrivateRsa(rows, &rsa)) return code;
  if (!P7FindRecipient(message.get(), recipient.get())) return AlertSet(kAlertNoRecipient);
  if (!P7FindSigner(message.get(), sender.get())) return AlertSet(kAlertNoSender);
  // The content is opened once: verified, then written.
  AsnTree plain;
  if (u16 code = P7SignersVerify(message.get(), sender.get(), senderKey.get(), recipient.get(), rsa.get(), &plain))
    return code;
  return P7WriteContent(rows, "fout", conv.get(), plain.get(), kP7SignedEnveloped);
}

u16 P7SienvChk(OptRow* rows) {
  P7File message;
  if (u16 code = P7OpenInput(rows, &message, kP7SignedEnveloped)) return code;
  if (P7Given(rows, "fcertm")) {
    AsnTree sender;
    if (u16 code = P7LoadCertFile(P7Text(rows, "fcertm"), &sender)) return code;
    if (!P7FindSigner(message.get(), sender.get())) return AlertSet(kAlertNoSender);
  }
  if (P7Given(rows, "fcertd")) {
    AsnTree recipient;
    if (u16 code = P7LoadCertFile(P7Text(rows, "fcertd"), &recipient)) return code;
    if (!P7FindRecipient(message.get(), recipient.get())) return AlertSet(kAlertNoRecipient);
  }
  return 0;
}

constexpr OptRow kFin = OptDef("fin", kValString, 1, "file di input");
constexpr OptRow kFout = OptDef("fout", kValString, 1, "file di output");
constexpr OptRow kFcertd = OptDef("fcertd", kValString, 0, "certificato del destinatario");
constexpr OptRow kFcertm = OptDef("fcertm", kValString, 0, "certificato del mittente");

constexpr OptRow kEnvOptions[] = {
    OptDef("fin", kValString, 1, "messaggio pkcs7 signedData"), kFout,
    OptDef("sym", kValShort, 1, "algoritmo simmetrico (0-6)"),
    OptDef("seed", kValString, 1, "seme della chiave di contenuto"),
    OptDef("lcertd", kValString, 1, "lista dei certificati dei destinatari"), OptEnd(),
};
constexpr OptRow kDevOptions[] = {
    kFin, kFout, OptDef("fpri", kValString, 0, "file della chiave privata"), kFcertd, kFcertm,
    OptDef("codcrt", kValLong | kValUnsigned, 0, "numero del certificato da estrarre"),
    OptDef("codcrl", kValLong | kValUnsigned, 0, "numero della crl da estrarre"),
    OptDef("key1", kValString, 0, "chiave 1"), OptDef("key2", kValString, 0, "chiave 2"),
    OptDef("key3", kValString, 0, "chiave 3"), OptDef("krc5", kValString, 0, "chiave RC5"), OptEnd(),
};
constexpr OptRow kChkOptions[] = {kFin, kFcertd, kFcertm, OptEnd()};

}  // namespace

const SubCmdRow P7SienvCommands[] = {
    {"env", kEnvOptions, P7SienvEnv, "imbusta un pkcs7 signedData in un pkcs7 signedAndEnvelopedData"},
    {"dev", kDevOptions, P7SienvDev, "verifica e apre un messaggio pkcs7 signedAndEnvelopedData"},
    {"chk", kChkOptions, P7SienvChk, "verifica mittente e destinatario di un pkcs7 signedAndEnvelopedData"},
    {"dump", P7DumpOptions, P7Dump, "dump testuale di un messaggio pkcs7"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL P7SIENV(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(423, qel::P7SienvCommands, command, length, status);
}

}  // extern "C"
