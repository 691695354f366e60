// What the PKCS#7 commands (P7DATA, P7DIGST, P7ENCRY, P7ENVLP, P7SIGND,
// P7SIENV) share: the test that a file holds a PKCS#7 message, the codes
// of their content-encryption algorithms with the key rules of each, the
// writing of what a dev sub-command extracts, the loading of certificates,
// revocation lists, recipient lists and private keys, the saving of one
// certificate or list out of a message and the check of a sender's
// signature. The messages themselves are built and read by asn/pkcs7.h.
//
// Every routine returns 0 or the alert it raised (AlertSet, so the status
// word agrees), and releases whatever it made on every path.
//
// Name list file: a text file with one file name per line (LF or CR LF).
// Each line loses its leading and trailing blanks (space, tab, CR and the
// like) and nothing else, so a name may hold blanks; lines left empty are
// skipped; a last line without a line feed counts like the others. A name
// longer than 511 characters is refused (200) rather than cut.
#pragma once

#include <string>
#include <vector>

#include "asn/algorithm.h"
#include "asn/node.h"
#include "asn/pkcs7.h"
#include "asn/rsa_key.h"
#include "qel.h"
#include "support/macro_frame.h"
#include "support/option_parser.h"

namespace qel {

// The sub-command tables of the macros.
extern const SubCmdRow P7DataCommands[];
extern const SubCmdRow P7DigstCommands[];
extern const SubCmdRow P7EncryCommands[];
extern const SubCmdRow P7EnvlpCommands[];
extern const SubCmdRow P7SienvCommands[];
// The options of the dump row that every table shares (its handler is
// P7Dump).
extern const OptRow P7DumpOptions[];

// The longest name of a name list.
constexpr u32 kP7NameMax = 511;
// The area each key or IV text of the command line is decoded into.
constexpr u32 kP7KeyArea = 16;

// --- Options.

// The text of a string option, nullptr when it was not given.
const char* P7Text(const OptRow* rows, const char* name);
bool P7Given(const OptRow* rows, const char* name);
// A number option as given (0 when it was not): a short one as signed.
i32 P7Number(const OptRow* rows, const char* name);

// --- Messages.

// A message opened from a file, released (object, then source) when it goes.
class P7File {
 public:
  P7File() = default;
  ~P7File() { Reset(); }
  P7File(const P7File&) = delete;
  P7File& operator=(const P7File&) = delete;

  // The message in the file: 0, or 198 when it does not open.
  u16 Open(const char* name);
  // A new message of the type over the file (types 2 to 6 take the
  // ContentInfo in it): 0, or `alert` when it cannot be made.
  u16 New(const char* name, u32 type, u16 alert);
  void Reset();
  P7Obj* get() const { return obj_; }
  u32 type() const { return P7Type(obj_); }

 private:
  P7Src* src_ = nullptr;
  P7Obj* obj_ = nullptr;
};

// 1 when the file opens as a PKCS#7 message (its source and message are
// made and released again), else 0.
int P7FileCheck(const char* name);

// The input option `fin` names a file that exists (else 200), whose
// message opens (198) and is of the type (195). The message in *file.
u16 P7OpenInput(const OptRow* rows, P7File* file, u32 type);

// The message's root as a DER file named by the output option (through
// OptOpenFile, so the rule of o holds): 0, or `alert` (the command's alert
// of a message that cannot be saved).
u16 P7SaveMessage(const OptRow* rows, const char* output, const UfConv* conv, P7Obj* obj, u16 alert);

// What a dev sub-command extracts, into the file of the output option:
// types 2 and 4 the node (an inner ContentInfo) as one DER file; types 1,
// 3, 5 and 6 the node's content octets (plain or deciphered content).
// 0, 203 (the file cannot be made), 10 (no reader) or 204 (a write or the
// content's file fails).
u16 P7WriteContent(const OptRow* rows, const char* output, const UfConv* conv, AsnNode* node, u32 type);

// The numbered (from 1) certificate (list "certificates") or revocation
// list ("crls") of a message as a DER file: 216 for number 0, 29 without a
// root, 196 when the list is missing or shorter, else as P7SaveMessage.
u16 P7SaveItem(const OptRow* rows, const char* output, const UfConv* conv, P7Obj* obj, u32 number,
               const char* list);

// --- Content-encryption algorithms: the `sym` codes.
//
//   sym  algorithm                         key material
//    0   DES, ECB                          key1
//    1   DES, CBC                          iv, key1
//    2   three-key DES EDE, ECB            key1, key2, key3
//    3   three-key DES EDE, CBC            iv, key1, key2, key3
//    4   RC2, CBC, 40 effective key bits   iv, key1 (5 bytes)
//    5   RC2, CBC, 64 effective key bits   iv, key1 (8 bytes)
//    6   RC2, CBC, 128 effective key bits  iv, key1 (16 bytes)

// True for a code of the table.
bool P7SymKnown(i32 sym);
// The descriptor of a code with the IV and keys given (any may be nullptr:
// zero); nullptr for another code or when memory runs out.
AlgRec* P7SymAlg(i32 sym, const u8* iv, const u8* key1, const u8* key2, const u8* key3);
// The descriptor of `sym` from the options iv, key1, key2, key3, each text
// decoded into its own zero-filled 16-byte area: 216 for an unknown code,
// 214 for key material the code needs and was not given, 215 for material
// it does not take, 10 without memory.
u16 P7SymAlgFromOpts(const OptRow* rows, AlgRec** alg);
// The descriptor of `sym` without keys, keyed from the password text of
// `seed` (the same text gives the same key): 216 for an unknown code, 10.
u16 P7SymAlgFromSeed(const OptRow* rows, AlgRec** alg);
// The descriptor of the stored contentEncryptionAlgorithm keyed from the
// options key1, key2, key3: 194 for an algorithm that cannot be rebuilt;
// DES (ECB, CBC) and RC2 need key1 (214) and refuse key2 and key3 (215),
// three-key DES needs all three (214); any other kind gets no key.
u16 P7DecAlgFromOpts(const OptRow* rows, AsnNode* algorithmId, AlgRec** alg);

// --- Files of names, certificates, lists and keys.

// The names of the list file of the option: 0, or 200 when the file cannot
// be read, is empty or has a name that is too long.
u16 P7ReadNameList(const OptRow* rows, const char* option, std::vector<std::string>* names);
// The certificate of the file, checked (CrtCheck): 0, 32 for an empty
// file, 236 when it cannot be read, 29 when it is no certificate.
u16 P7LoadCertFile(const char* name, AsnTree* cert);
// The same for a revocation list (CrlIsCrl): 0, 33 (empty, or no list),
// 248 (cannot be read), 29 (does not parse).
u16 P7LoadCrlFile(const char* name, AsnTree* crl);
// The certificates of the files that the list of the option names, in
// order; the first failure ends the loading with its alert, nothing kept.
u16 P7RecipCertsLoad(const OptRow* rows, const char* option, std::vector<AsnTree>* certs);
// The private key of the file `fpri`, opened with the key options (key1 to
// key3, krc5): OptKeys' 214 or 215, 34 for an empty file, 232 when it
// cannot be read, or the key file reader's alert.
u16 P7LoadPrivKey(OptRow* rows, RsaKeyPtr* key);
// *matches is true when the key has the certificate's key length, n and
// e; 32 when the certificate's public key cannot be read.
u16 P7KeyMatchesCert(const RsaKeyRecord* key, AsnNode* cert, bool* matches);

// --- Recipients and keys.

// A RecipientInfo for each certificate in order (the content key
// enciphered with its public key), added to the message: 0, or 10 when
// one cannot be made or added.
u16 P7AddRecipients(P7Obj* obj, AlgRec* contentCipher, const std::vector<AsnTree>& certs);
// The private RSA descriptor of P7LoadPrivKey's key: its alerts, or 10.
u16 P7PrivateRsa(OptRow* rows, AlgPtr* rsa, RsaKeyPtr* key = nullptr);

// --- Signatures.

// One SignerInfo against the signer's public key and the content it signs:
// 0, 29 (a part missing), 15 (the encryptedDigest does not open), 10 (no
// digest), 251 (signature or messageDigest disagree).
u16 P7SignerVerify(AsnNode* signerInfo, AlgRec* publicKey, AsnNode* content);
// *is is true when the SignerInfo's issuerAndSerialNumber names the
// certificate (serial numbers octet for octet, issuers by NameEqual, also
// the issuer with its issuerAltName directoryName appended); 29 when the
// SignerInfo has no issuerAndSerialNumber or the certificate fails CrtCheck.
u16 P7SignerIsCert(AsnNode* signerInfo, AsnNode* cert, bool* is);
// The SignerInfos of the SET that the certificate made, and the
// countersignatures below them, each verified with the public key: a
// SignerInfo's countersignatures first, over the content octets of its
// encryptedDigest, then the SignerInfo itself over the content. The first
// alert stands (a failed countersignature is not hidden by a good
// signature above it): 0, 29 without content, or P7SignerVerify's alert.
// *found is set when the certificate made one of them.
u16 P7VerifyBySigner(AsnNode* signerInfos, AsnNode* cert, AlgRec* publicKey, AsnNode* content, bool* found);
// The sender's signature on a signedAndEnvelopedData message, over the
// content opened for the recipient (whose private key opens the content
// key; the content cipher then opens the sender's encryptedDigest): 0, 15
// when the content does not open for the recipient, 190 when the sender
// made no signerInfo, 251 when the signature does not verify, 29 or 10.
// On success the opened content goes to *content when it is given.
u16 P7SignersVerify(P7Obj* obj, AsnNode* senderCert, AlgRec* senderKey, AsnNode* recipientCert,
                    AlgRec* recipientKey, AsnTree* content = nullptr);

}  // namespace qel
