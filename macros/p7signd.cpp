// P7SIGND: PKCS#7 signedData messages.
//
//   SEQUENCE { OID signedData (1.2.840.113549.1.7.2), [0] EXPLICIT
//     SEQUENCE { INTEGER 1, SET OF digestAlgorithm, contentInfo,
//                [0] certificates OPTIONAL, [1] crls OPTIONAL, SET OF SignerInfo } }
//
// The content is a whole PKCS#7 ContentInfo (usually a data message of
// P7DATA env). Who signs, with which digest, which certificates and lists
// travel with the message and where the sender's e-mail address and the
// signing time go is said by the signing configuration file (`config`,
// macros/sign_config.h); the sender's private key is the key file `fpri`,
// opened with key1-key3 or krc5, and must be the key of the sender's
// certificate. Signed attributes (contentType, messageDigest and the
// extras) are signed as the DER of their SET, as every PKCS#7 reader
// checks them.
//
// A countersignature is a SignerInfo over the encryptedDigest octets of the
// SignerInfo it countersigns, carried in that SignerInfo's unsigned
// attributes as { countersignature, SET { SignerInfo } }. A SignerInfo that
// holds one already passes a new countersignature on to the ones it holds,
// so the second countersigner signs below the first.
//
//   env     fin signed by the sender into fout; without fin a message of
//           no content and no signer that carries the configured
//           certificates and lists
//   addsnd  the sender as a further signer of the signedData message fin
//   addcs   the sender's countersignature on every other signer of fin
//   dev     the signed ContentInfo of fin as one DER file fout, or with
//           codcrt or codcrl the numbered certificate or list (from 1)
//   chk     fin is a signedData message; with fcertm, every signature and
//           countersignature that certificate made verifies (190 when it
//           made none). Only the signature is proved: no chain is checked.
//   dump    the text dump of the PKCS#7 message fin into fdump
#include "macros/p7signd.h"

#include <cstring>

#include "asn/pkcs7.h"
#include "asn/text_dumps.h"
#include "macros/pkcs7_shared.h"
#include "macros/x509_shared.h"
#include "support/alert_codes.h"
#include "support/alerts.h"
#include "support/file_layer.h"

namespace qel {

namespace {

bool IsConstructed(const AsnNode* node) { return node && node->kind == kAsnConstructed; }

// The direct child of that label (a SignerInfo's fields are labelled when
// it is opened or built).
AsnNode* Child(AsnNode* node, const char* label) {
  if (!IsConstructed(node)) return nullptr;
  for (u32 i = 0; i < node->count; ++i)
    if (std::strcmp(node->kids[i]->name, label) == 0) return node->kids[i];
  return nullptr;
}

// The SET of SignerInfos of the first countersignature attribute among the
// SignerInfo's unsigned attributes, or NULL.
AsnNode* Countersignatures(AsnNode* signerInfo) {
  AsnNode* attributes = Child(signerInfo, "unauthenticatedAttributes");
  if (!IsConstructed(attributes)) return nullptr;
  for (u32 i = 0; i < attributes->count; ++i) {
    AsnNode* attribute = attributes->kids[i];
    if (IsConstructed(attribute) && attribute->count == 2 && attribute->kids[0]->kind == kAsnOid &&
        attribute->kids[0]->row == kOidCountersignature && IsConstructed(attribute->kids[1]))
      return attribute->kids[1];
  }
  return nullptr;
}

AlgRec* DigestOfCode(i32 hash) {
  switch (hash) {
    case 0: return AlgNewMd2();
    case 1: return AlgNewMd5();
    case 2: return AlgNewSha1();
    default: return nullptr;
  }
}

// The digest of the configuration's hash: 36 for none of 0 to 2, 10.
u16 LoadDigest(SignCfg* cfg) {
  if (cfg->hash < 0 || cfg->hash > 2) return AlertSet(kAlertBadConfiguration);
  cfg->digest.reset(DigestOfCode(cfg->hash));
  return cfg->digest ? 0 : AlertSet(kAlertNoMemory);
}

// The sender's certificate and private key, which must match: the loaders'
// alerts, 230.
u16 LoadSender(OptRow* rows, SignCfg* cfg) {
  if (u16 code = P7LoadCertFile(cfg->senderCertFile.c_str(), &cfg->senderCert)) return code;
  if (u16 code = P7LoadPrivKey(rows, &cfg->key)) return code;
  bool matches = false;
  if (u16 code = P7KeyMatchesCert(cfg->key.get(), cfg->senderCert.get(), &matches)) return code;
  return matches ? 0 : AlertSet(kAlertRsaKeyMismatch);
}

// The signing time and the sender's address: 117, 215 for a time without
// its placement, 214 for a placement without a time.
u16 LoadAttributeValues(const OptRow* rows, SignCfg* cfg) {
  SignCfgLoadTable(cfg);
  if (u16 code = SignCfgTime(rows, cfg)) return code;
  if (!cfg->signingTime.empty() && cfg->timeFlag == -1) return AlertSet(kAlertBadOption);
  if (cfg->signingTime.empty() && cfg->timeFlag != -1) return AlertSet(kAlertMissingOption);
  cfg->email = SignCfgEmail(cfg);
  return 0;
}

// The two extra attribute sets of the record.
struct AttributeSets {
  AsnTree signedSet, unsignedSet;
  u16 Build(const SignCfg& cfg) {
    bool failedSigned = false, failedUnsigned = false;
    signedSet.reset(P7AuthAttrsExtra(&cfg, &failedSigned));
    unsignedSet.reset(P7UnauthAttrs(&cfg, &failedUnsigned));
    return failedSigned || failedUnsigned ? AlertSet(kAlertNoMemory) : 0;
  }
};

// The configured certificates and lists into the message.
u16 AddCarried(P7Obj* obj, const SignCfg& cfg) {
  for (const std::string& name : cfg.certFiles) {
    AsnTree cert;
    if (u16 code = P7LoadCertFile(name.c_str(), &cert)) return code;
    if (!P7AddCert(obj, cert.get())) return AlertSet(kAlertNoMemory);
  }
  for (const std::string& name : cfg.crlFiles) {
    AsnTree crl;
    if (u16 code = P7LoadCrlFile(name.c_str(), &crl)) return code;
    if (!P7AddCrl(obj, crl.get())) return AlertSet(kAlertNoMemory);
  }
  return 0;
}

// A new SignerInfo of the sender over the content: 10 when it cannot be
// made.
u16 NewSignerInfo(const SignCfg& cfg, AsnNode* content, i32 contentTypeRow, AsnTree* signerInfo) {
  AttributeSets sets;
  if (u16 code = sets.Build(cfg)) return code;
  AlgPtr rsa(AlgNewRsa(cfg.key.get(), 1));
  if (!rsa) return AlertSet(kAlertNoMemory);
  signerInfo->reset(P7NewSignerInfo(cfg.digest.get(), rsa.get(), cfg.senderCert.get(), sets.signedSet.get(),
                                    sets.unsignedSet.get(), content, contentTypeRow));
  return *signerInfo ? 0 : AlertSet(kAlertNoMemory);
}

// The sender's signature on the message's content: 29 without a content
// or its type, 10.
u16 AddSender(P7Obj* obj, const SignCfg& cfg) {
  AsnNode* inner = P7Content(obj);
  AsnNode* content = Child(inner, "content");
  AsnNode* type = Child(inner, "contentType");
  if (!content || !type) return AlertSet(kAlertAsnParse);
  AsnTree signerInfo;
  if (u16 code = NewSignerInfo(cfg, content, type->row, &signerInfo)) return code;
  return P7AddSignerInfo(obj, signerInfo.get()) ? 0 : AlertSet(kAlertNoMemory);
}

// The message of no source: a signedData of an empty data ContentInfo.
struct BareMessage {
  P7Obj* obj = nullptr;
  ~BareMessage() { P7Free(obj); }
};

u16 Build(OptRow* rows, const UfConv* conv, P7Obj* obj) {
  if (!P7BuildSigned(obj)) return AlertSet(kAlertNoMemory);
  return P7SaveMessage(rows, "fout", conv, obj, kAlertNoMemory);
}

u16 P7SigndEnv(OptRow* rows) {
  Conversion conv(rows);
  if (u16 code = conv.Open("fout")) return code;
  SignCfg cfg;
  if (u16 code = SignCfgRead(rows, "config", &cfg)) return code;
  const char* in = P7Text(rows, "fin");
  P7File message;
  BareMessage bare;
  if (!in) {
    if (cfg.certFiles.empty() && cfg.crlFiles.empty()) return AlertSet(kAlertMissingOption);
    if (!cfg.senderCertFile.empty()) return AlertSet(kAlertBadConfiguration);
    bare.obj = P7New(kP7Signed, nullptr);
    if (!bare.obj) return AlertSet(kAlertBadP7);
  } else {
    if (cfg.senderCertFile.empty() || !P7Given(rows, "fpri")) return AlertSet(kAlertMissingOption);
    if (!UfExists(in)) return AlertSet(kAlertCannotOpenInput);
    if (!P7FileCheck(in)) return AlertSet(kAlertBadP7);
    if (u16 code = LoadSender(rows, &cfg)) return code;
    if (u16 code = message.New(in, kP7Signed, kAlertBadP7)) return code;
    if (u16 code = LoadDigest(&cfg)) return code;
  }
  P7Obj* obj = in ? message.get() : bare.obj;
  if (u16 code = LoadAttributeValues(rows, &cfg)) return code;
  if (u16 code = AddCarried(obj, cfg)) return code;
  if (in)
    if (u16 code = AddSender(obj, cfg)) return code;
  return Build(rows, conv.get(), obj);
}

u16 P7SigndAddsnd(OptRow* rows) { return P7SigndAdd(rows, 0); }
u16 P7SigndAddcs(OptRow* rows) { return P7SigndAdd(rows, 1); }

u16 P7SigndDev(OptRow* rows) {
  Conversion conv(rows);
  if (u16 code = conv.Open("fout")) return code;
  const bool crt = P7Given(rows, "codcrt"), crl = P7Given(rows, "codcrl");
  const u32 crtNumber = static_cast<u32>(P7Number(rows, "codcrt"));
  const u32 crlNumber = static_cast<u32>(P7Number(rows, "codcrl"));
  if ((crt && crtNumber == 0) || (crl && crlNumber == 0)) return AlertSet(kAlertBadValue);
  if (crt && crl) return AlertSet(kAlertBadOption);
  P7File message;
  if (u16 code = P7OpenInput(rows, &message, kP7Signed)) return code;
  if (crt) return P7SaveItem(rows, "fout", conv.get(), message.get(), crtNumber, "certificates");
  if (crl) return P7SaveItem(rows, "fout", conv.get(), message.get(), crlNumber, "crls");
  AsnTree inner(P7SignedContentInfo(message.get()));
  if (!inner) return AlertSet(kAlertAsnParse);
  return P7WriteContent(rows, "fout", conv.get(), inner.get(), kP7Signed);
}

u16 P7SigndChk(OptRow* rows) {
  P7File message;
  if (u16 code = P7OpenInput(rows, &message, kP7Signed)) return code;
  if (!P7Given(rows, "fcertm")) return 0;
  AsnTree cert;
  if (u16 code = P7LoadCertFile(P7Text(rows, "fcertm"), &cert)) return code;
  AlgPtr key(P7CrtPubAlg(cert.get()));
  if (!key) return AlertSet(kAlertBadCertificate);
  AsnNode* signerInfos = message.get()->signerInfos;
  if (!signerInfos) return AlertSet(kAlertAsnParse);
  bool found = false;
  if (u16 code = P7VerifyBySigner(signerInfos, cert.get(), key.get(), Child(P7Content(message.get()), "content"),
                                  &found))
    return code;
  return found ? 0 : AlertSet(kAlertNoSender);
}

constexpr OptRow kFout = OptDef("fout", kValString, 1, "file di output");
constexpr OptRow kConfig = OptDef("config", kValString, 1, "file di configurazione della firma");
constexpr OptRow kKey1 = OptDef("key1", kValString, 0, "chiave 1");
constexpr OptRow kKey2 = OptDef("key2", kValString, 0, "chiave 2");
constexpr OptRow kKey3 = OptDef("key3", kValString, 0, "chiave 3");
constexpr OptRow kKrc5 = OptDef("krc5", kValString, 0, "chiave RC5");
constexpr OptRow kDate = OptDef("date", kValString, 0, "data di firma (0: adesso)");

constexpr OptRow kEnvOptions[] = {
    OptDef("fin", kValString, 0, "messaggio pkcs7 da firmare"), kFout, kConfig,
    OptDef("fpri", kValString, 0, "file della chiave privata"), kKey1, kKey2, kKey3, kKrc5, kDate, OptEnd(),
};
constexpr OptRow kAddOptions[] = {
    OptDef("fin", kValString, 1, "messaggio pkcs7 signedData"), kFout, kConfig,
    OptDef("fpri", kValString, 1, "file della chiave privata"), kKey1, kKey2, kKey3, kKrc5, kDate, OptEnd(),
};
constexpr OptRow kDevOptions[] = {
    OptDef("fin", kValString, 1, "file di input"), kFout,
    OptDef("codcrt", kValLong | kValUnsigned, 0, "numero del certificato da estrarre"),
    OptDef("codcrl", kValLong | kValUnsigned, 0, "numero della crl da estrarre"), OptEnd(),
};
constexpr OptRow kChkOptions[] = {
    OptDef("fin", kValString, 1, "file di input"), OptDef("fcertm", kValString, 0, "certificato del firmatario"),
    OptEnd(),
};

}  // namespace

u16 P7AlreadySigned(AsnNode* signerInfos, AsnNode* certificate) {
  if (!IsConstructed(signerInfos)) return AlertSet(kAlertAsnParse);
  for (u32 i = 0; i < signerInfos->count; ++i) {
    bool own = false;
    if (u16 code = P7SignerIsCert(signerInfos->kids[i], certificate, &own)) return code;
    if (own) return AlertSet(kAlertP7AlreadySigned);
  }
  return 0;
}

u16 P7Countersign(AsnNode* signerInfos, SignCfg* record) {
  using E = AsnEntry;
  if (!IsConstructed(signerInfos)) return AlertSet(kAlertAsnParse);
  for (u32 i = 0; i < signerInfos->count; ++i) {
    AsnNode* signerInfo = signerInfos->kids[i];
    if (AsnNode* below = Countersignatures(signerInfo)) {
      if (u16 code = P7Countersign(below, record)) return code;
      continue;
    }
    bool own = false;
    if (u16 code = P7SignerIsCert(signerInfo, record->senderCert.get(), &own)) return code;
    if (own) continue;
    AsnNode* digest = Child(signerInfo, "encryptedDigest");
    if (!digest) return AlertSet(kAlertAsnParse);
    ++record->countersignatures;
    AsnTree countersignature;
    if (u16 code = NewSignerInfo(*record, digest, -1, &countersignature)) return code;
    AsnTree attribute(AsnBuild(kAsnTagSequence, {E::OidRow(kOidCountersignature),
                                                 E::Own(AsnBuild(kAsnTagSet, {E::Own(countersignature.release())}))}));
    if (!attribute || attribute->count != 2 || attribute->kids[1]->count != 1) return AlertSet(kAlertNoMemory);
    if (AsnNode* attributes = Child(signerInfo, "unauthenticatedAttributes")) {
      if (!AsnAdd(attributes, attribute.get())) return AlertSet(kAlertNoMemory);
      attribute.release();
    } else {
      // [1] IMPLICIT SET OF Attribute, right after the encryptedDigest.
      AsnTree set(AsnNewConstructed(kAsnContextConstructed | 1));
      if (!set || !AsnAdd(set.get(), attribute.get())) return AlertSet(kAlertNoMemory);
      attribute.release();
      std::strcpy(set->name, "unauthenticatedAttributes");
      if (!AsnInsertAfter(signerInfo, digest, set.get())) return AlertSet(kAlertNoMemory);
      set.release();
    }
    if (!AsnFixLen(signerInfo)) return AlertSet(kAlertNoMemory);
  }
  return 0;
}

u16 P7SigndAdd(OptRow* rows, u32 mode) {
  Conversion conv(rows);
  if (u16 code = conv.Open("fout")) return code;
  SignCfg cfg;
  if (u16 code = SignCfgRead(rows, "config", &cfg)) return code;
  cfg.mode = mode;
  if (cfg.senderCertFile.empty() || !P7Given(rows, "fpri")) return AlertSet(kAlertMissingOption);
  if (u16 code = LoadSender(rows, &cfg)) return code;
  P7File message;
  if (u16 code = P7OpenInput(rows, &message, kP7Signed)) return code;
  P7Obj* obj = message.get();
  if (u16 code = LoadAttributeValues(rows, &cfg)) return code;
  if (u16 code = AddCarried(obj, cfg)) return code;
  if (u16 code = LoadDigest(&cfg)) return code;
  if (!obj->signerInfos) return AlertSet(kAlertAsnParse);
  if (mode == 0) {
    if (u16 code = P7AlreadySigned(obj->signerInfos, cfg.senderCert.get())) return code;
    if (u16 code = AddSender(obj, cfg)) return code;
  } else {
    if (u16 code = P7Countersign(obj->signerInfos, &cfg)) return code;
    if (cfg.countersignatures == 0) return AlertSet(kAlertP7AlreadySigned);
  }
  return Build(rows, conv.get(), obj);
}

const SubCmdRow P7SigndCommands[] = {
    {"env", kEnvOptions, P7SigndEnv, "firma un messaggio pkcs7 in un pkcs7 signedData"},
    {"addsnd", kAddOptions, P7SigndAddsnd, "aggiunge un firmatario a un pkcs7 signedData"},
    {"addcs", kAddOptions, P7SigndAddcs, "controfirma i firmatari di un pkcs7 signedData"},
    {"dev", kDevOptions, P7SigndDev, "estrae il contenuto, un certificato o una crl da un pkcs7 signedData"},
    {"chk", kChkOptions, P7SigndChk, "verifica le firme di un firmatario di un pkcs7 signedData"},
    {"dump", P7DumpOptions, P7Dump, "dump testuale di un messaggio pkcs7"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL P7SIGND(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(422, qel::P7SigndCommands, command, length, status);
}

}  // extern "C"
