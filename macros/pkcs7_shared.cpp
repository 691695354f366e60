// The routines the PKCS#7 commands share; see pkcs7_shared.h.
#include "macros/pkcs7_shared.h"

#include <cstring>

#include "asn/der.h"
#include "asn/reader.h"
#include "asn/x509_check.h"
#include "asn/x509_objects.h"
#include "macros/x509_shared.h"
#include "support/alert_codes.h"
#include "support/alerts.h"
#include "support/file_layer.h"
#include "support/memory.h"

namespace qel {

// Carries out the file, option, key and signature steps that the PKCS#7 commands have in common.
// Option values are read from the parsed rows, input files become message objects, ASN.1 trees or
// key records, and results leave through an output wrapper that closes itself on early returns.
// Cipher records are built from a table row plus key texts, from a seed, or from the algorithm
// identifier of a message. Most routines return 0 or an alert code, and loaders hand their result
// to the caller only once every check has passed, so a failure leaves a cleared result.
const OptRow P7DumpOptions[] = {
    OptDef("fin", kValString, 1, "messaggio pkcs7"),
    OptDef("fdump", kValString, 1, "file di dump"),
    OptEnd(),
};

namespace {

// Binary files, as every message, certificate, list and key is read and
// written.
constexpr u32 kBinary = 8;

// Gives null both for an option the table does not hold and for one that was not present on the
// command line, so callers test one thing. The cast is needed because OptGet takes non-const rows.
const OptRow* Given(const OptRow* rows, const char* name) {
  const OptRow* row = OptGet(const_cast<OptRow*>(rows), name);
  return row && row->present ? row : nullptr;
}

// Carriage return counts as blank, so name lists with CR LF line ends give names without a
// trailing CR.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A whole file read by name (binary), released when it goes.
struct FileBytes {
  // Owned by this object and released by the destructor. Read is meant to be called once per
  // object, because it overwrites this pointer without releasing an earlier buffer.
  u8* data = nullptr;
  u32 length = 0;
  ~FileBytes() {
    if (data) ObjDelete(data);
  }
  // 0, or the file layer's alert (kAlertEmptyFile for an empty file).
  u16 Read(const char* name) {
    u16 code = 0;
    data = static_cast<u8*>(UfReadAll(name, kBinary, nullptr, &length, &code));
    // A null result whose code is still 0 is turned into an alert here, so a return of 0 always
    // means that data is set.
    return data ? 0 : (code ? code : kAlertCannotOpenInput);
  }
};

// An output opened through the frame's rule and closed when it goes.
class Output {
 public:
  // Closes the file on the early error returns, where the result of the close no longer matters.
  // The success path must go through Close, which reports a failed last write.
  ~Output() {
    if (file_) UfClose(file_);
  }
  // 0, or 203 when the file cannot be made (206 and 10 stand).
  u16 Open(const OptRow* rows, const char* output, const UfConv* conv) {
    u16 code = 0;
    file_ = OptOpenFile(rows, output, kBinary | kUfWrite, conv, &code);
    if (file_) return 0;
    // Only two codes pass unchanged, an existing output and lack of memory; any other failure to
    // open is reported as an output that cannot be opened.
    return AlertSet(code == kAlertOutputExists || code == kAlertNoMemory ? code : kAlertCannotOpenOutput);
  }
  // 0, or 204 when the close (the last writes) fails.
  u16 Close() {
    UfFile* f = file_;
    // Cleared before the close, so the destructor does not close the same file again, even when
    // UfClose reports a failure.
    file_ = nullptr;
    return UfClose(f) ? AlertSet(kAlertCannotWrite) : 0;
  }
  UfFile* get() const { return file_; }

 private:
  UfFile* file_ = nullptr;
};

// The DER of a node as the whole of the output.
u16 WriteDer(const OptRow* rows, const char* output, const UfConv* conv, AsnNode* node) {
  Output out;
  if (u16 code = out.Open(rows, output, conv)) return code;
  u32 size = 0;
  if (!AsnWrite(out.get(), node, &size)) return AlertSet(kAlertCannotWrite);
  return out.Close();
}

// One content cipher as the sym option selects it. The iv and keys fields decide which key texts
// P7SymAlgFromOpts demands or refuses; effBits and keyLen are passed on by P7SymAlg for RC2 alone.
struct SymRow {
  i32 sym;
  AlgKind kind;
  u32 effBits;  // RC2
  u32 keyLen;   // octets of key1 (RC2), 8 for the DES kinds
  bool iv;      // takes an IV
  u32 keys;     // key texts it takes: 1 or 3
};
// In the RC2 rows keyLen is effBits divided by 8: 40 bits give 5 octets, 64 give 8 and 128 give
// 16. The two must be kept in step when a row is added.
constexpr SymRow kSymRows[] = {
    {0, kAlgDesEcb, 0, 8, false, 1},  {1, kAlgDesCbc, 0, 8, true, 1},    {2, kAlgDesEde, 0, 8, false, 3},
    {3, kAlgDes3Cbc, 0, 8, true, 3},  {4, kAlgRc2Cbc, 40, 5, true, 1},   {5, kAlgRc2Cbc, 64, 8, true, 1},
    {6, kAlgRc2Cbc, 128, 16, true, 1},
};

// Matches on the sym field and not on the position, so the order of the rows is free. Null means
// an unknown number, negative ones included.
const SymRow* SymFind(i32 sym) {
  for (const SymRow& row : kSymRows)
    if (row.sym == sym) return &row;
  return nullptr;
}

// The key and IV texts of the command line, each decoded into its own
// zero-filled area, wiped when they go.
class KeyAreas {
 public:
  explicit KeyAreas(const OptRow* rows) {
    // The names stand in the order of the enum below, since the same index picks the name, the
    // given flag and the area.
    static const char* const kNames[kCount] = {"iv", "key1", "key2", "key3"};
    for (u32 i = 0; i < kCount; ++i) {
      given_[i] = P7Given(rows, kNames[i]);
      if (given_[i]) OptHexDecode(P7Text(rows, kNames[i]), area_[i], kP7KeyArea);
    }
  }
  ~KeyAreas() { X509Wipe(area_, sizeof area_); }
  KeyAreas(const KeyAreas&) = delete;
  KeyAreas& operator=(const KeyAreas&) = delete;

  enum : u32 { kIv = 0, kKey1, kKey2, kKey3, kCount };
  bool given(u32 i) const { return given_[i]; }
  // Null for a text that was not given, so that the cipher constructors can tell a missing key
  // from one made of zeros.
  const u8* get(u32 i) const { return given_[i] ? area_[i] : nullptr; }
  // 214 when one of the wanted ones is missing, else 215 when one of the
  // refused ones was given, else 0.
  u16 Rule(std::initializer_list<u32> wanted, std::initializer_list<u32> refused) const {
    // Missing options are looked for before refused ones, so a command line with both faults gets
    // the missing-option alert.
    for (u32 i : wanted)
      if (!given_[i]) return AlertSet(kAlertMissingOption);
    for (u32 i : refused)
      if (given_[i]) return AlertSet(kAlertBadOption);
    return 0;
  }

 private:
  bool given_[kCount] = {};
  u8 area_[kCount][kP7KeyArea] = {};
};

}  // namespace

// --- Options -------------------------------------------------------------------

const char* P7Text(const OptRow* rows, const char* name) {
  // An option that is present but does not hold a string gives null too, so callers need no type
  // check of their own.
  const OptRow* row = Given(rows, name);
  return row && row->value.type == kValString ? row->value.text : nullptr;
}

bool P7Given(const OptRow* rows, const char* name) { return Given(rows, name) != nullptr; }

// An absent option reads as 0, the same as an explicit 0; callers that must tell them apart ask
// P7Given first.
i32 P7Number(const OptRow* rows, const char* name) {
  const OptRow* row = Given(rows, name);
  if (!row) return 0;
  // The unsigned flag is masked off to find the width. A short is then widened by its sign: the
  // bits 0xFFFF give 65535 when unsigned and -1 when signed. Wider values are returned through the
  // int member.
  const u16 base = static_cast<u16>(row->value.type & ~kValUnsigned);
  if (base != kValShort) return row->value.i;
  return (row->value.type & kValUnsigned) ? static_cast<u16>(row->value.s) : static_cast<i16>(row->value.s);
}

// --- Messages ------------------------------------------------------------------

void P7File::Reset() {
  // The object first: content in the source's file is read until it goes.
  P7Free(obj_);
  P7SrcFree(src_);
  obj_ = nullptr;
  src_ = nullptr;
}

// Drops what the object held before, even when the new file then fails to open. A source made for
// a message that does not parse stays in src_ until the next Reset.
u16 P7File::Open(const char* name) {
  Reset();
  src_ = P7SrcFile(name, 0, 0);
  obj_ = src_ ? P7Open(src_) : nullptr;
  return obj_ ? 0 : AlertSet(kAlertBadP7);
}

// Whatever goes wrong, the caller gets the alert it passed in, and the object is left empty.
u16 P7File::New(const char* name, u32 type, u16 alert) {
  Reset();
  src_ = P7SrcFile(name, 0, 0);
  // An empty file has no source; its data message holds an empty OCTET
  // STRING, so that it opens again as what it was.
  if (!src_ && type == kP7Data && UfExists(name)) {
    // An empty file and a missing one both yield no source, hence the UfExists test: only an
    // existing file becomes an empty data message. For other types an empty file is a failure.
    obj_ = P7New(type, nullptr);
    if (obj_ && !obj_->content) obj_->content = AsnNewOctets(kAsnTagOctetString, "", 0);
    if (obj_ && obj_->content) return 0;
  } else {
    obj_ = src_ ? P7New(type, src_) : nullptr;
    if (obj_) return 0;
  }
  Reset();
  return AlertSet(alert);
}

// Answers 1 or 0 instead of an alert code. The message is opened only for the test and goes with
// the local object; a failed open has still passed its alert to AlertSet.
int P7FileCheck(const char* name) {
  P7File file;
  const bool opens = file.Open(name) == 0;
  return opens ? 1 : 0;
}

// A missing file is told apart from a file that is no message by testing for its existence first.
// When only the type is wrong, the message stays open in *file although an alert is returned.
u16 P7OpenInput(const OptRow* rows, P7File* file, u32 type) {
  const char* name = P7Text(rows, "fin");
  if (!name || !UfExists(name)) return AlertSet(kAlertCannotOpenInput);
  if (u16 code = file->Open(name)) return code;
  return file->type() == type ? 0 : AlertSet(kAlertP7Incongruous);
}

u16 P7SaveMessage(const OptRow* rows, const char* output, const UfConv* conv, P7Obj* obj, u16 alert) {
  AsnNode* root = P7Root(obj);
  // The specific code of WriteDer is replaced by the caller's alert, so an output that already
  // exists is not distinguishable by the return value.
  if (!root || WriteDer(rows, output, conv, root)) return AlertSet(alert);
  return 0;
}

// Digested and signed content is structured and is written as the DER of the node. For the other
// types just the octets the reader delivers are written, without tag and length, piece by piece,
// so the content need not fit in memory.
u16 P7WriteContent(const OptRow* rows, const char* output, const UfConv* conv, AsnNode* node, u32 type) {
  if (type == kP7Digested || type == kP7Signed) return WriteDer(rows, output, conv, node);
  Output out;
  if (u16 code = out.Open(rows, output, conv)) return code;
  AsnReaderPtr reader(AsnOpenReader(node));
  if (!reader) return AlertSet(kAlertNoMemory);
  u8 piece[kAlgPiece];
  for (u32 n; (n = AsnRead(reader.get(), piece, sizeof piece)) > 0;)
    if (UfWrite(out.get(), piece, n)) return AlertSet(kAlertCannotWrite);
  // A content whose file went short is not written as if it were whole.
  if (AsnReaderFailed(reader.get())) return AlertSet(kAlertCannotWrite);
  return out.Close();
}

// Items are numbered from 1: with three certificates, number 3 writes kids[2], while 4 gives the
// item-missing alert. An unknown list name or an absent list gives that alert as well.
u16 P7SaveItem(const OptRow* rows, const char* output, const UfConv* conv, P7Obj* obj, u32 number,
               const char* list) {
  if (number == 0) return AlertSet(kAlertBadValue);
  if (!P7Root(obj)) return AlertSet(kAlertAsnParse);
  // The message's own lists, never those of a message nested in it.
  AsnNode* items = nullptr;
  if (list && std::strcmp(list, "certificates") == 0) items = obj->certificates;
  else if (list && std::strcmp(list, "crls") == 0) items = obj->crls;
  if (!items || items->kind != kAsnConstructed || number > items->count) return AlertSet(kAlertP7ItemMissing);
  return WriteDer(rows, output, conv, items->kids[number - 1]);
}

// --- Content-encryption algorithms ------------------------------------------

bool P7SymKnown(i32 sym) { return SymFind(sym) != nullptr; }

// Returns null for an unknown sym as well as for a failed construction, so callers check the
// number first to report the right alert. The caller owns the record.
AlgRec* P7SymAlg(i32 sym, const u8* iv, const u8* key1, const u8* key2, const u8* key3) {
  const SymRow* row = SymFind(sym);
  if (!row) return nullptr;
  switch (row->kind) {
    case kAlgDesEcb: return AlgNewDesEcb(key1);
    case kAlgDesCbc: return AlgNewDesCbc(iv, key1);
    case kAlgDesEde: return AlgNewDesEde(key1, key2, key3);
    case kAlgDes3Cbc: return AlgNewDes3Cbc(iv, key1, key2, key3);
    // Without a key the key length still stands: a password fills it.
    default: return AlgNewRc2Cbc(row->effBits, iv, key1, row->keyLen);
  }
}

// The table row fixes the exact set of texts. With sym 3 the IV and all three keys are required;
// with sym 4 the IV and key1 are required, and key2 or key3 is refused. An absent sym reads as 0
// and selects DES in ECB mode.
u16 P7SymAlgFromOpts(const OptRow* rows, AlgRec** alg) {
  *alg = nullptr;
  const SymRow* row = SymFind(P7Number(rows, "sym"));
  if (!row) return AlertSet(kAlertBadValue);
  // Holds the decoded keys only for the length of this call; they are wiped on every return, after
  // the cipher record has been built from them.
  KeyAreas areas(rows);
  using K = KeyAreas;
  u16 code = 0;
  if (row->iv && row->keys == 3) code = areas.Rule({K::kIv, K::kKey1, K::kKey2, K::kKey3}, {});
  else if (row->iv) code = areas.Rule({K::kIv, K::kKey1}, {K::kKey2, K::kKey3});
  else if (row->keys == 3) code = areas.Rule({K::kKey1, K::kKey2, K::kKey3}, {K::kIv});
  else code = areas.Rule({K::kKey1}, {K::kIv, K::kKey2, K::kKey3});
  if (code) return code;
  *alg = P7SymAlg(row->sym, areas.get(K::kIv), areas.get(K::kKey1), areas.get(K::kKey2), areas.get(K::kKey3));
  return *alg ? 0 : AlertSet(kAlertNoMemory);
}

u16 P7SymAlgFromSeed(const OptRow* rows, AlgRec** alg) {
  *alg = nullptr;
  const i32 sym = P7Number(rows, "sym");
  if (!P7SymKnown(sym)) return AlertSet(kAlertBadValue);
  const char* seed = P7Text(rows, "seed");
  if (!seed) return AlertSet(kAlertMissingOption);
  // Built with no key and no IV at first; AlgSetKeyFromPwd then derives the key from the octets of
  // the seed, without its terminating zero. The AlgPtr releases the record if that step fails.
  AlgPtr made(P7SymAlg(sym, nullptr, nullptr, nullptr, nullptr));
  if (!made || !AlgSetKeyFromPwd(made.get(), reinterpret_cast<const u8*>(seed), static_cast<u32>(std::strlen(seed))))
    return AlertSet(kAlertNoMemory);
  *alg = made.release();
  return 0;
}

// The cipher comes from the message, so the command line supplies only keys. An iv option is
// neither demanded nor refused here, and its text is not used.
u16 P7DecAlgFromOpts(const OptRow* rows, AsnNode* algorithmId, AlgRec** alg) {
  *alg = nullptr;
  AlgPtr made(AlgFromAsn(algorithmId));
  // The identifier may name a valid algorithm of another class, such as a hash, so the class is
  // checked before the cipher fields are used.
  if (!made || (made->kind & kAlgClassMask) != kAlgCipherClass) return AlertSet(kAlertCipherNotSupported);
  KeyAreas areas(rows);
  using K = KeyAreas;
  u16 code = 0;
  switch (made->kind) {
    case kAlgDesEcb:
    case kAlgDesCbc:
      code = areas.Rule({K::kKey1}, {K::kKey2, K::kKey3});
      if (!code && !AlgSetKey(made.get(), areas.get(K::kKey1), 8)) code = AlertSet(kAlertNoMemory);
      break;
    case kAlgDesEde:
    case kAlgDes3Cbc: {
      code = areas.Rule({K::kKey1, K::kKey2, K::kKey3}, {});
      if (code) break;
      // AlgSetKey takes the three keys as one run of 24 octets: key1 at 0, key2 at 8, key3 at 16.
      // The loop relies on kKey1 to kKey3 being consecutive.
      u8 keys[24];
      for (u32 i = 0; i < 3; ++i) std::memcpy(keys + 8 * i, areas.get(K::kKey1 + i), 8);
      if (!AlgSetKey(made.get(), keys, sizeof keys)) code = AlertSet(kAlertNoMemory);
      // Wiped whether or not the key was accepted, because KeyAreas clears only its own copies.
      X509Wipe(keys, sizeof keys);
      break;
    }
    case kAlgRc2Cbc:
      code = areas.Rule({K::kKey1}, {K::kKey2, K::kKey3});
      // The key length comes from the message's algorithm and not from the length of the text
      // typed; a shorter text is followed by the zeros of its area.
      if (!code && !AlgSetKey(made.get(), areas.get(K::kKey1), made->cipher.keyLen)) code = AlertSet(kAlertNoMemory);
      break;
    default: break;
  }
  if (code) return code;
  *alg = made.release();
  return 0;
}

// --- Files of names, certificates, lists and keys --------------------------

u16 P7ReadNameList(const OptRow* rows, const char* option, std::vector<std::string>* names) {
  // One name per line, with outer blanks removed and blank lines skipped: a file holding " a.cer
  // ", an empty line and "b.cer" gives two names. Blanks inside a name are kept. A file of blank
  // lines alone succeeds with an empty list, whereas an empty file is an alert.
  names->clear();
  const char* file = P7Text(rows, option);
  FileBytes bytes;
  if (!file || bytes.Read(file)) return AlertSet(kAlertCannotOpenInput);
  const char* text = reinterpret_cast<const char*>(bytes.data);
  for (u32 at = 0; at < bytes.length;) {
    u32 end = at;
    while (end < bytes.length && text[end] != '\n') ++end;
    u32 first = at, last = end;
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    // A name that is too long rejects the whole list, so no caller works on a part of it. The
    // length is measured after trimming.
    if (last - first > kP7NameMax) {
      names->clear();
      return AlertSet(kAlertCannotOpenInput);
    }
    if (last > first) names->emplace_back(text + first, last - first);
    // Steps over the line feed. When the last line has none, end equals the length and this step
    // ends the loop.
    at = end + 1;
  }
  return 0;
}

u16 P7LoadCertFile(const char* name, AsnTree* cert) {
  cert->reset();
  FileBytes bytes;
  // An empty file counts as a bad certificate, any other read failure as one that cannot be
  // opened. Content that does not parse or fails CrtCheck gets the parse alert instead.
  if (u16 code = bytes.Read(name))
    return AlertSet(code == kAlertEmptyFile ? kAlertBadCertificate : kAlertCannotOpenCertificate);
  AsnTree tree(DERparse(bytes.data, bytes.length));
  if (!tree || !CrtCheck(tree.get())) return AlertSet(kAlertAsnParse);
  *cert = std::move(tree);
  return 0;
}

u16 P7LoadCrlFile(const char* name, AsnTree* crl) {
  crl->reset();
  FileBytes bytes;
  if (u16 code = bytes.Read(name)) return AlertSet(code == kAlertEmptyFile ? kAlertBadCrl : kAlertCannotOpenCrl);
  AsnTree tree(DERparse(bytes.data, bytes.length));
  if (!tree) return AlertSet(kAlertAsnParse);
  // Unlike certificates, data that parses but is not a revocation list has an alert of its own,
  // separate from a parse failure.
  if (!CrlIsCrl(tree.get())) return AlertSet(kAlertBadCrl);
  *crl = std::move(tree);
  return 0;
}

u16 P7RecipCertsLoad(const OptRow* rows, const char* option, std::vector<AsnTree>* certs) {
  certs->clear();
  std::vector<std::string> names;
  if (u16 code = P7ReadNameList(rows, option, &names)) return code;
  for (const std::string& name : names) {
    AsnTree cert;
    if (u16 code = P7LoadCertFile(name.c_str(), &cert)) {
      // All or nothing: one bad file empties the vector, so a message is never prepared for only
      // some of the listed recipients.
      certs->clear();
      return code;
    }
    certs->push_back(std::move(cert));
  }
  return 0;
}

u16 P7LoadPrivKey(OptRow* rows, RsaKeyPtr* key) {
  key->reset();
  // The key slots are read before the private key file, so a fault in them is reported first.
  // DERTORSA needs them to turn the file into the key's numbers.
  KeySlots keys;
  if (u16 code = keys.Read(rows)) return code;
  RsaKeyPtr record(RsaKeyRecAlloc());
  if (!record) return AlertSet(kAlertNoMemory);
  WipedBlock file;
  if (u16 code = file.Read(rows, "fpri", nullptr)) {
    // WipedBlock reports an empty file as 249.
    return AlertSet(code == kAlertEmptyFile ? kAlertBadRsaKey
                    : code == kAlertNoMemory ? kAlertNoMemory
                                             : kAlertCannotOpenPrivateKey);
  }
  u16 status = 0;
  RsaKeyRecord* r = record.get();
  DERTORSA(file.get(), &file.length, keys[0], keys[1], keys[2], &r->nbits, r->e, r->n, r->d, r->p, r->q, r->dP,
           r->dQ, r->qInv, &status);
  if (status) return AlertSet(status);
  *key = std::move(record);
  return 0;
}

// The return value tells only whether the certificate gave a public key. A mismatch, or a null
// key, is a return of 0 with *matches false, so callers must look at both.
u16 P7KeyMatchesCert(const RsaKeyRecord* key, AsnNode* cert, bool* matches) {
  *matches = false;
  RsaKeyPtr pub(CrtPubKey(cert));
  if (!pub) return AlertSet(kAlertBadCertificate);
  // By value: a number written with a leading zero digit is the same key.
  *matches = key && key->nbits == pub->nbits && RsaSlotsEqual(key->n, pub->n) && RsaSlotsEqual(key->e, pub->e);
  return 0;
}

// --- Recipients and keys ---------------------------------------------------------

u16 P7AddRecipients(P7Obj* obj, AlgRec* contentCipher, const std::vector<AsnTree>& certs) {
  // Stops at the first failure without taking back the recipients already added, so after an alert
  // the message holds a partial list.
  for (const AsnTree& cert : certs) {
    // The message keeps a reference of its own; this one goes here.
    AsnTree info(P7NewRecipInfo(contentCipher, cert.get()));
    if (!info || !P7AddRecipInfo(obj, info.get())) return AlertSet(kAlertNoMemory);
  }
  return 0;
}

// The key pointer may be null when the caller wants just the cipher record. It is filled only
// after that record exists, so on failure it is left as it was.
u16 P7PrivateRsa(OptRow* rows, AlgPtr* rsa, RsaKeyPtr* key) {
  rsa->reset();
  RsaKeyPtr record;
  if (u16 code = P7LoadPrivKey(rows, &record)) return code;
  rsa->reset(AlgNewRsa(record.get(), 1));
  if (!*rsa) return AlertSet(kAlertNoMemory);
  if (key) *key = std::move(record);
  return 0;
}

// --- Signatures ------------------------------------------------------------------

u16 P7SignerVerify(AsnNode* signerInfo, AlgRec* publicKey, AsnNode* content) {
  // P7SignerCheck returns a result without raising it here; this wrapper turns a nonzero one into
  // the alert.
  const u16 result = P7SignerCheck(signerInfo, publicKey, content);
  return result ? AlertSet(result) : 0;
}

u16 P7SignerIsCert(AsnNode* signerInfo, AsnNode* cert, bool* is) {
  *is = false;
  // The second element of a SignerInfo is its issuer and serial number pair. Its shape is checked
  // first, so a malformed SignerInfo is an alert and not merely a signer that does not match.
  AsnNode* pair = signerInfo && signerInfo->kind == kAsnConstructed && signerInfo->count >= 2 ? signerInfo->kids[1]
                                                                                               : nullptr;
  if (!pair || pair->kind != kAsnConstructed || pair->count != 2 || !CrtCheck(cert)) return AlertSet(kAlertAsnParse);
  // The finder of a SET, on a SET of this one SignerInfo.
  AsnTree set(AsnNewConstructed(kAsnTagSet));
  // The temporary set needs a reference of its own, because freeing the set releases its members;
  // without it the caller's node would be released too. If AsnAdd fails the set has not taken the
  // reference, so it is given back by hand.
  if (!set || !AsnShare(signerInfo)) return AlertSet(kAlertNoMemory);
  if (!AsnAdd(set.get(), signerInfo)) {
    AsnFree(signerInfo);
    return AlertSet(kAlertNoMemory);
  }
  *is = P7FindByIssuerSerial(set.get(), cert) == signerInfo;
  return 0;
}

// Countersignatures are checked before the SignerInfo that carries them, by recursion. Signatures
// of other certificates are passed over. *found is only ever set to true, never cleared, so the
// caller must start it at false.
u16 P7VerifyBySigner(AsnNode* signerInfos, AsnNode* cert, AlgRec* publicKey, AsnNode* content, bool* found) {
  if (!content || !signerInfos || signerInfos->kind != kAsnConstructed) return AlertSet(kAlertAsnParse);
  for (u32 i = 0; i < signerInfos->count; ++i) {
    AsnNode* signerInfo = signerInfos->kids[i];
    if (signerInfo->kind != kAsnConstructed) return AlertSet(kAlertAsnParse);
    // Its own unauthenticatedAttributes: the last element when present.
    AsnNode* last = signerInfo->count ? signerInfo->kids[signerInfo->count - 1] : nullptr;
    if (last && std::strcmp(last->name, "unauthenticatedAttributes") == 0 && last->kind == kAsnConstructed) {
      for (u32 a = 0; a < last->count; ++a) {
        AsnNode* attribute = last->kids[a];
        if (attribute->kind != kAsnConstructed || attribute->count < 2 || attribute->kids[0]->kind != kAsnOid ||
            attribute->kids[0]->row != kOidCountersignature)
          continue;
        // A countersignature signs the encryptedDigest of the SignerInfo that holds it, so that
        // node becomes the content one level down.
        AsnNode* digest = AsnFind(signerInfo, "encryptedDigest");
        if (!digest) return AlertSet(kAlertAsnParse);
        if (u16 code = P7VerifyBySigner(attribute->kids[1], cert, publicKey, digest, found)) return code;
      }
    }
    bool mine = false;
    if (u16 code = P7SignerIsCert(signerInfo, cert, &mine)) return code;
    if (!mine) continue;
    *found = true;
    if (u16 code = P7SignerVerify(signerInfo, publicKey, content)) return code;
  }
  return 0;
}

// The order is fixed: opening the envelope yields both the plain content and the content cipher,
// and the signer check needs both. The content is handed over only after the signature holds, and
// content may be null when only the verdict matters.
u16 P7SignersVerify(P7Obj* obj, AsnNode* senderCert, AlgRec* senderKey, AsnNode* recipientCert,
                    AlgRec* recipientKey, AsnTree* content) {
  AlgRec* opened = nullptr;
  AsnTree plain(P7OpenSignedEnveloped(obj, recipientCert, recipientKey, &opened));
  // Takes ownership before plain is tested, so a cipher record is released on the failure path as
  // well.
  AlgPtr cipher(opened);
  if (!plain) return AlertSet(kAlertBadPadding);
  AsnNode* signer = P7FindSigner(obj, senderCert);
  if (!signer) return AlertSet(kAlertNoSender);
  // The sender's encryptedDigest travels enciphered with the content key:
  // the check deciphers it with the content cipher before the RSA step.
  u16 result = P7SignerCheck(signer, senderKey, plain.get(), cipher.get());
  // A digest that could not be opened is reported like one that does not match, so callers see a
  // single alert for both.
  if (result == kP7SignerUnopened) result = kAlertHashIncongruous;
  if (result) return AlertSet(result);
  if (content) *content = std::move(plain);
  return 0;
}

}  // namespace qel
