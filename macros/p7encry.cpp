// P7ENCRY: PKCS#7 encryptedData messages under a symmetric key given on the
// command line.
//
// An encryptedData message carries the enciphered content of a whole
// ContentInfo (usually a data message made by P7DATA env):
//
//   SEQUENCE { OID encryptedData (1.2.840.113549.1.7.6), [0] EXPLICIT
//     SEQUENCE { INTEGER 0, SEQUENCE { contentType of the inner content,
//       contentEncryptionAlgorithm, [0] IMPLICIT encryptedContent } } }
//
// The content octets of the inner content are enciphered with PKCS#5
// padding under the algorithm of the `sym` code (DES, three-key DES, RC2
// in ECB or CBC mode; see pkcs7_shared.h); the AlgorithmIdentifier records
// the IV and, for RC2, the effective key bits, so dev needs only the keys.
// Key and IV texts are decoded ("/" and two hexadecimal digits give one
// byte) into 16-byte areas, of which each algorithm takes what it needs.
//
//   env   the message fin enciphered into the encryptedData message fout
//   dev   the deciphered content octets of the encryptedData message fin
//         into fout
//   chk   fin is an encryptedData message (it is not deciphered)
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

u16 P7EncryEnv(OptRow* rows) {
  Conversion conv(rows);
  if (u16 code = conv.Open("fout")) return code;
  // The keys are checked before anything is read.
  AlgRec* made = nullptr;
  if (u16 code = P7SymAlgFromOpts(rows, &made)) return code;
  AlgPtr cipher(made);
  const char* in = P7Text(rows, "fin");
  if (!UfExists(in)) return AlertSet(kAlertCannotOpenInput);
  if (!P7FileCheck(in)) return AlertSet(kAlertBadP7);
  P7File message;
  if (u16 code = message.New(in, kP7Encrypted, kAlertBadP7)) return code;
  if (!P7BuildEncrypted(message.get(), cipher.get())) return AlertSet(kAlertCannotOpenOutput);
  return P7SaveMessage(rows, "fout", conv.get(), message.get(), kAlertCannotWrite);
}

u16 P7EncryDev(OptRow* rows) {
  Conversion conv(rows);
  if (u16 code = conv.Open("fout")) return code;
  P7File message;
  if (u16 code = P7OpenInput(rows, &message, kP7Encrypted)) return code;
  AsnNode* root = P7Root(message.get());
  AsnNode* algorithm = root ? AsnFind(root, "contentEncryptionAlgorithm") : nullptr;
  if (!algorithm) return AlertSet(kAlertAsnParse);
  AlgRec* made = nullptr;
  if (u16 code = P7DecAlgFromOpts(rows, algorithm, &made)) return code;
  AlgPtr cipher(made);
  AsnTree plain(P7DecryptEncrypted(message.get(), cipher.get()));
  if (!plain) return AlertSet(kAlertBadPadding);
  return P7WriteContent(rows, "fout", conv.get(), plain.get(), kP7Encrypted);
}

u16 P7EncryChk(OptRow* rows) {
  P7File message;
  return P7OpenInput(rows, &message, kP7Encrypted);
}

constexpr OptRow kFin = OptDef("fin", kValString, 1, "file di input");
constexpr OptRow kFout = OptDef("fout", kValString, 1, "file di output");
constexpr OptRow kKey1 = OptDef("key1", kValString, 1, "chiave 1");
constexpr OptRow kKey2 = OptDef("key2", kValString, 0, "chiave 2");
constexpr OptRow kKey3 = OptDef("key3", kValString, 0, "chiave 3");

constexpr OptRow kEnvOptions[] = {
    kFin, kFout, OptDef("sym", kValShort, 1, "algoritmo simmetrico (0-6)"), kKey1, kKey2, kKey3,
    OptDef("iv", kValString, 0, "vettore iniziale"), OptEnd(),
};
constexpr OptRow kDevOptions[] = {kFin, kFout, kKey1, kKey2, kKey3, OptEnd()};
constexpr OptRow kChkOptions[] = {kFin, OptEnd()};

}  // namespace

const SubCmdRow P7EncryCommands[] = {
    {"env", kEnvOptions, P7EncryEnv, "cifra un messaggio pkcs7 in un pkcs7 encryptedData"},
    {"dev", kDevOptions, P7EncryDev, "decifra il contenuto di un messaggio pkcs7 encryptedData"},
    {"chk", kChkOptions, P7EncryChk, "verifica un messaggio pkcs7 encryptedData"},
    {"dump", P7DumpOptions, P7Dump, "dump testuale di un messaggio pkcs7"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL P7ENCRY(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(420, qel::P7EncryCommands, command, length, status);
}

}  // extern "C"
