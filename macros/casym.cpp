// CASYM: a file sealed for one recipient into an envelope, opened again,
// and an envelope described.
//
// ffd seals a file. The sender's private-key file must hold the key of the
// sender's certificate. The session key is three DES keys and an IV: K1
// from the ANSI X9.17 generator under the key `iv` with the seed's bytes 0-7,
// K2 under K1 with bytes 8-15, K3 under K2 with bytes 16-23, odd parity; the
// IV is `iv`. The seed is first XORed with 24 bytes of OS entropy, so the
// session key cannot be rebuilt from `seed`, `iv` and the clear time of the
// header; nobody needs to rebuild it, since the envelope carries it. Then,
// in order: the RIPEMD-160 digest of the file; with `cmp` an ARKON library
// holding the file as the member "INTERNAL" (path "."); the session block,
// ISO/IEC 9796 redundancy of K1 K2 K3 IV under the recipient's public key;
// the header and its two check values; the signature, the redundancy of the
// digest and the second check value under the sender's private key; last
// the header and the data (the file or the library), padded as PAD64 pads
// and enciphered with three-key DES in CBC mode as one chain, 8000 bytes a
// call.
//
// The redundancy of a block of n bits carries n / 16 bytes, so a recipient
// modulus below 512 bits cannot take the 32 bytes of the session key in its
// one block, nor a sender modulus below 384 bits the 24 signed bytes: ffd
// refuses such keys (12).
//
// vfd opens an envelope. Before anything is deciphered: the private key
// must be the recipient certificate's (230), the header's session key bits
// its modulus length and the signature bits the sender certificate's (241:
// the RSA blocks are read by those lengths). Then the session block gives
// the keys, the data is deciphered and, when compressed, expanded by ARKON;
// the digest of the restored file and the second check value must be those
// the signature carries (9), and the restored length the header's original
// length (9).
//
// No file is left unverified or half written. Everything CASYM and ARKON
// make on the way (the library, the deciphered data, the restored file, the
// envelope being written) lies in a private directory made by mkdtemp
// (0700) beside `fout`; the files CASYM creates there are exclusive and
// 0600. The directory goes with all it holds on every path, failures
// included. The result takes the name `fout` only when the work succeeded:
// with `o` over a file of that name, without it never over a file that
// appeared in the meantime (206).
//
// Every name goes into an ARKON line through ArkonQuote (arka.h), so a name
// reaches ARKON as itself and never as an option.
#include "macros/casym.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "arkon/program.h"
#include "asn/text_dumps.h"
#include "asn/x509_config.h"
#include "crypto/mpgen.h"
#include "macros/arka.h"
#include "macros/x509_shared.h"
#include "support/alerts.h"
#include "support/file_layer.h"
#include "support/memory.h"
#include "support/option_parser.h"
#include "support/trace.h"
#include "support/values.h"

namespace qel {

using namespace envelope;

namespace {

constexpr u32 kChunk = 8000;               // bytes of data a cipher or digest call
constexpr u32 kChunkRoom = kChunk + 8;     // and room for the padding
constexpr u32 kFileRoom = 16385;           // a certificate or key file is smaller
constexpr u16 kMaxModulusBits = 16384;     // the longest RSA block, 2048 bytes
constexpr u32 kMaxBlock = kMaxModulusBits / 8;
constexpr u16 kMinRecipientBits = 512;     // 32 bytes in one block
constexpr u16 kMinSenderBits = 384;        // 24 bytes in one block
constexpr u32 kBinaryRead = 8 | kUfRead;
constexpr u32 kPrivateWrite = 8 | kUfWrite | kUfMustNotExist | kUfOwnerOnly;

// Bytes that hold a key, a seed or deciphered data, wiped when they go.
template <u32 N>
struct Secret {
  u8 b[N] = {};
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { X509Wipe(b, N); }
};

// A MemAlloc block wiped over its size when it goes.
struct WipedBuffer {
  explicit WipedBuffer(u32 n) : size(n), bytes(static_cast<u8*>(MemAlloc(n))) {}
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  ~WipedBuffer() {
    if (bytes) {
      X509Wipe(bytes, size);
      ObjDelete(bytes);
    }
  }
  u32 size;
  u8* bytes;
};

// A file of the file layer, closed when it goes unless Close was called.
class OpenFile {
 public:
  OpenFile(const char* name, u32 mode) {
    u16 code = 0;
    file_ = UfOpen(name, mode, nullptr, &code);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (file_) UfClose(file_);
  }
  UfFile* get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }
  // 0, or the file layer's failure.
  u16 Close() {
    UfFile* f = file_;
    file_ = nullptr;
    return f ? UfClose(f) : 0;
  }

 private:
  UfFile* file_ = nullptr;
};

// Reads up to n bytes, as many as the file still holds.
u32 ReadUpTo(UfFile* file, u8* to, u32 n) {
  u32 got = 0;
  while (got < n) {
    const u32 r = UfRead(file, to + got, n - got);
    if (r == 0) break;
    got += r;
  }
  return got;
}

// The private directory of one ffd or vfd beside the name of its result,
// removed with everything in it when it goes.
class PrivateDir {
 public:
  PrivateDir() = default;
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  ~PrivateDir() { Remove(); }

  // False when the directory cannot be made.
  bool Make(const char* beside) {
    const std::string name = beside;
    const size_t slash = name.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    std::string pattern = parent + "/.casym-XXXXXX";
    if (!::mkdtemp(pattern.data())) return false;  // made 0700
    path_ = pattern;
    return true;
  }
  // A new name inside it made from the texts (TempName).
  std::string NewName(const char* t1, const char* t2, const char* t3, const char* t4 = nullptr,
                      const char* t5 = nullptr) const {
    char leaf[9];
    TempName(leaf, path_.c_str(), t1, t2, t3, t4, t5);
    return path_ + "/" + leaf;
  }
  // False when something of it stays.
  bool Remove() {
    if (path_.empty()) return true;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
    return !ec;
  }

 private:
  std::string path_;
};

// Gives the file `from` the name `to`: with `replace` over what has that
// name, otherwise only when nothing has it (206 when something does).
u16 TakeName(const std::string& from, const char* to, bool replace, u16 alert) {
  if (replace) return ::rename(from.c_str(), to) == 0 ? 0 : AlertSet(alert);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST) return AlertSet(kAlertOutputExists);
  if (errno != EINVAL && errno != ENOSYS) return AlertSet(alert);
  // A file system without the flag: a link fails as well when the name
  // exists.
  if (::link(from.c_str(), to) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  return AlertSet(errno == EEXIST ? kAlertOutputExists : alert);
}

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
  if (!TraceActive()) return;
  char line[2400];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  XtrPrintf(TraceContext, "%s", line);
}

// The public key of a DER certificate into a new record: nullptr with the
// alert (GETCRTPK's, or 10) in *status.
RsaKeyRecord* CertificateKey(const u8* der, u32 length, u16* status) {
  RsaKeyPtr key(RsaKeyRecAlloc());
  if (!key) {
    *status = AlertSet(kAlertNoMemory);
    return nullptr;
  }
  GETCRTPK(der, &length, &key->nbits, key->e, key->n, status);
  return *status ? nullptr : key.release();
}

bool SamePublicKey(const RsaKeyRecord& a, const RsaKeyRecord& b) {
  return a.nbits == b.nbits && RsaSlotsEqual(a.e, b.e) && RsaSlotsEqual(a.n, b.n);
}

// A certificate file read whole into a new block of the header.
u16 ReadCertificate(const char* name, const char* whose, MemPtr<u8>& block, u16* length) {
  WipedBuffer file(kFileRoom);
  if (!file.bytes) return AlertSet(kAlertNoMemory);
  const u32 room = kFileRoom;
  u32 got = 0;
  if (FileReadAll(name, file.bytes, &room, &got) != 0)
    return AlertWhy(kAlertCannotOpenCertificate, "Errore I/O len = [ %d ] File Certificato %s [ %s ] ",
                    static_cast<int>(got), whose, name);
  block.reset(static_cast<u8*>(MemAlloc(got)));
  if (!block) return AlertSet(kAlertNoMemory);
  std::memcpy(block.get(), file.bytes, got);
  *length = static_cast<u16>(got);
  return 0;
}

// ISO/IEC 9796 redundancy (mode 0 adds, 1 removes) over n bytes for a
// block of `bits`: the result's length, or 0 with the alert in *status.
u32 Redundancy(const u8* in, u32 n, u16 bits, u8* out, u16 mode, u16* status) {
  u32 length = 0;
  PAD9796(in, &n, &bits, out, &length, &mode, status);
  return *status ? 0 : length;
}

std::string Hex(const u8* bytes, u32 n) {
  std::string out;
  char two[3];
  for (u32 i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    out += two;
  }
  return out;
}

// The size of a file, or -1.
int64_t SizeOf(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The session key: K1, K2 and K3 from the generator, then the IV.
u16 MakeSessionKey(const u8* seedGiven, const u8* iv, u8 session[kSessionPlainSize]) {
  Secret<24> seed, entropy;
  std::memcpy(seed.b, seedGiven, 24);
  RndOsEntropy(entropy.b, 24);
  for (u32 i = 0; i < 24; ++i) seed.b[i] ^= entropy.b[i];
  const u16 parity = 1, type = 1;
  u16 status = 0;
  const u8* key = iv;
  for (u32 k = 0; k < 3 && !status; ++k) {
    GENKFIPS(key, seed.b + 8 * k, &parity, &type, session + 8 * k, &status);
    key = session + 8 * k;
  }
  std::memcpy(session + 24, iv, 8);
  return status;
}

// --- ffd -------------------------------------------------------------------

struct SealArgs {
  u16 mode;
  const u8* seed;
  const u8* iv;
  const char* fin;
  const char* fout;
  const char* fcertm;
  const char* fcertd;
  const char* fpri;
  const u8* keys[3];
  CasymOutput output;
};

u16 Seal(const SealArgs& a) {
  CasymHeader h;
  h.compressed = a.mode == kCasymPlain ? kPlain : kCompressed;
  h.system = kThisSystem;
  if (u16 s = ReadCertificate(a.fcertm, "Mittente", h.senderCert, &h.senderCertLength)) return s;
  if (u16 s = ReadCertificate(a.fcertd, "Destinatario", h.recipientCert, &h.recipientCertLength)) return s;

  u16 status = 0, bits = 0;
  RsaKeyPtr priv(CasymLoadPriv(a.fpri, a.keys[0], a.keys[1], a.keys[2], &bits, &status));
  if (!priv) return status;
  RsaKeyPtr sender(CertificateKey(h.senderCert.get(), h.senderCertLength, &status));
  if (!sender) return status;
  if (!SamePublicKey(*priv, *sender))
    return AlertWhy(kAlertRsaKeyMismatch,
                    "Chiave pubblica file privato differente da chiave pubblica certificato mittente [ %s ]", a.fcertm);
  // Taken before any work, so that a key the envelope cannot use stops it.
  RsaKeyPtr recipient(CertificateKey(h.recipientCert.get(), h.recipientCertLength, &status));
  if (!recipient) return status;
  if (sender->nbits < kMinSenderBits || sender->nbits > kMaxModulusBits) return AlertSet(kAlertBadBits);
  if (recipient->nbits < kMinRecipientBits || recipient->nbits > kMaxModulusBits) return AlertSet(kAlertBadBits);

  Secret<kSessionPlainSize> session;
  {
    TraceSecretScope secret;
    if (u16 s = MakeSessionKey(a.seed, a.iv, session.b)) return s;
  }

  u8 digest[kDigestSize];
  uint64_t original = 0;
  if (u16 s = FileRipemd(a.fin, digest, &original)) return s;

  PrivateDir dir;
  if (!dir.Make(a.fout)) return AlertSet(kAlertCannotOpenCiphered);
  std::string data = a.fin;
  uint64_t plain = original;
  if (h.compressed) {
    data = dir.NewName(a.fin, a.fout, a.fcertm, a.fcertd, a.fpri);
    const std::string line = "-c" + std::to_string(a.mode) + " " + ArkonQuote(data) + " " + ArkonQuote(a.fin) +
                             " -np . -nn INTERNAL -o -s";
    const i16 result = ArkonRunLine(line);
    if (result != 0) {
      Trace("ARKON COMMAND LINE len = [ %d ], = %s", static_cast<int>(line.size()), line.c_str());
      return AlertWhy(kAlertCompressFile, "ERRORE ARKON = %u", static_cast<unsigned>(result));
    }
    plain = arkon::ArkonLibLength();
  }
  // The header counts both lengths in 32 bits.
  if (original > 0xFFFFFFFFu || CipheredLength(plain) > 0xFFFFFFFFu) return AlertSet(kAlertBadLength);
  h.originalLength = static_cast<u32>(original);
  h.cipheredLength = static_cast<u32>(CipheredLength(plain));

  {
    TraceSecretScope secret;
    Secret<kMaxBlock> padded;
    const u32 n = Redundancy(session.b, kSessionPlainSize, recipient->nbits, padded.b, 0, &status);
    if (status) return status;
    if (n != recipient->nbits / 8u) return AlertSet(kAlertBadBits);
    h.sessionKey.reset(static_cast<u8*>(MemAlloc(n)));
    if (!h.sessionKey) return AlertSet(kAlertNoMemory);
    RSAENC(padded.b, &n, recipient->e, recipient->n, &recipient->nbits, h.sessionKey.get(), &status);
    if (status) return status;
  }
  h.sessionKeyBits = recipient->nbits;
  h.signatureBits = sender->nbits;
  CasymMakeHeader(&h);

  u8 signedPlain[kSignedPlainSize];
  std::memcpy(signedPlain, digest, kDigestSize);
  PutLe32(signedPlain + kDigestSize, h.blocksCrc);
  {
    u8 padded[kMaxBlock];
    const u32 n = Redundancy(signedPlain, kSignedPlainSize, priv->nbits, padded, 0, &status);
    if (status) return status;
    if (n != priv->nbits / 8u) return AlertSet(kAlertBadBits);
    h.signature.reset(static_cast<u8*>(MemAlloc(n)));
    if (!h.signature) return AlertSet(kAlertNoMemory);
    RSASIGN(padded, &n, priv->d, nullptr, priv->p, priv->q, nullptr, nullptr, nullptr, &priv->nbits,
            h.signature.get(), &status);
    if (status) return status;
  }

  const std::string envelope = dir.NewName(a.fin, a.fout, a.fcertm, a.fcertd, a.fpri);
  const u16 encipher = 0;
  if (u16 s = CasymEncryptFile(data.c_str(), envelope.c_str(), session.b, session.b + 8, session.b + 16,
                               session.b + 24, &encipher, &h, plain))
    return s;
  if (h.compressed && ::unlink(data.c_str()) != 0) return AlertSet(kAlertCannotRemoveTemporary);
  if (u16 s = TakeName(envelope, a.fout, a.output.replace, kAlertCannotOpenCiphered)) return s;
  return dir.Remove() ? 0 : AlertSet(kAlertCannotRemoveTemporary);
}

// --- vfd -------------------------------------------------------------------

struct OpenArgs {
  const char* fin;
  const char* fout;
  const char* fpri;
  const u8* keys[3];
  u16 dcptxt;
  CasymOutput output;
};

u16 Open(const OpenArgs& a) {
  CasymHeader h;
  if (u16 s = CasymLoadHeader(a.fin, &h)) return s;
  u16 status = 0, bits = 0;
  RsaKeyPtr priv(CasymLoadPriv(a.fpri, a.keys[0], a.keys[1], a.keys[2], &bits, &status));
  if (!priv) return status;
  RsaKeyPtr recipient(CertificateKey(h.recipientCert.get(), h.recipientCertLength, &status));
  if (!recipient) return status;
  if (!SamePublicKey(*priv, *recipient))
    return AlertWhy(kAlertRsaKeyMismatch,
                    "Chiave pubblica file privato differente da chiave pubblica certificato destinatario [ %s ]",
                    a.fpri);
  // The blocks are as long as the header says: they must be the keys'.
  if (h.sessionKeyBits != priv->nbits || priv->nbits > kMaxModulusBits) return AlertSet(kAlertCannotReadCipheredHeader);
  RsaKeyPtr sender(CertificateKey(h.senderCert.get(), h.senderCertLength, &status));
  if (!sender) return status;
  if (h.signatureBits != sender->nbits || sender->nbits > kMaxModulusBits)
    return AlertSet(kAlertCannotReadCipheredHeader);

  Secret<kSessionPlainSize> session;
  {
    TraceSecretScope secret;
    Secret<kMaxBlock> block, plain;
    const u32 n = priv->nbits / 8u;
    RSADEC(h.sessionKey.get(), &n, priv->d, nullptr, priv->p, priv->q, nullptr, nullptr, nullptr, &priv->nbits,
           block.b, &status);
    if (status) return status;
    const u32 got = Redundancy(block.b, n, priv->nbits, plain.b, 1, &status);
    if (status) return status;
    if (got != kSessionPlainSize) return AlertSet(kAlertBadPadding);
    std::memcpy(session.b, plain.b, kSessionPlainSize);
  }

  PrivateDir dir;
  if (!dir.Make(a.fout)) return AlertSet(kAlertCannotOpenDeciphered);
  const std::string target = dir.NewName(a.fin, a.fout, a.fpri);
  const u16 decipher = 1;
  uint64_t length = 0;
  if (u16 s = DecDEA3CBCdiFile(a.fin, target.c_str(), session.b, session.b + 8, session.b + 16, session.b + 24,
                               &decipher, &length, &h))
    return s;
  std::string restored = target;
  if (h.compressed) {
    restored = dir.NewName(a.fin, a.fout, a.fpri);
    std::string line = std::string("-d") + (a.dcptxt ? ' ' : 'b') + " " + ArkonQuote(target) + " INTERNAL -nn " +
                       ArkonQuote(restored) + " -o -s";
    if (a.output.table) line += " -xtbl " + ArkonQuote(a.output.table);
    const i16 result = ArkonRunLine(line);
    u16 s = 0;
    if (result != 0) {
      Trace("ARKON Command line len = [ %d ], = %s", static_cast<int>(line.size()), line.c_str());
      s = AlertWhy(kAlertDecompressFile, "Errore ARKON = %u", static_cast<unsigned>(result));
    }
    if (::unlink(target.c_str()) != 0 && !s) s = AlertSet(kAlertCannotRemoveTemporary);
    if (s) return s;
    length = arkon::ArkonTotalOriginal();
  }

  u8 digest[kDigestSize];
  if (u16 s = FileRipemd2(restored.c_str(), digest, length)) return s;
  u8 block[kMaxBlock], plain[kMaxBlock];
  const u32 n = sender->nbits / 8u;
  RSACHK(h.signature.get(), &n, sender->e, sender->n, &sender->nbits, block, &status);
  if (status) return status;
  const u32 got = Redundancy(block, n, sender->nbits, plain, 1, &status);
  if (status) return status;
  if (got != kSignedPlainSize) return AlertSet(kAlertBadPadding);
  const u32 signedCrc = GetLe32(plain + kDigestSize);
  if (signedCrc != h.blocksCrc)
    return AlertWhy(kAlertHashMismatch, "s.ulFcsT =%08lX, UI4As(DecMac+BYTEINRMD)=%08lX",
                    static_cast<unsigned long>(h.blocksCrc), static_cast<unsigned long>(signedCrc));
  if (std::memcmp(digest, plain, kDigestSize) != 0)
    return AlertWhy(kAlertHashMismatch, "\n\tmac    = [ %s ]\n\tDecMac = [ %s ]", Hex(digest, kDigestSize).c_str(),
                    Hex(plain, kDigestSize).c_str());
  // The signature covers the header's original length through the second
  // check value: the restored file must be that long, no more, no less.
  if (length != h.originalLength || SizeOf(restored) != static_cast<int64_t>(length))
    return AlertWhy(kAlertHashMismatch, "Lunghezza file ripristinato %lld, attesa %lu",
                    static_cast<long long>(SizeOf(restored)), static_cast<unsigned long>(h.originalLength));
  if (u16 s = TakeName(restored, a.fout, a.output.replace, kAlertCannotOpenDeciphered)) return s;
  return dir.Remove() ? 0 : AlertSet(kAlertCannotRemoveTemporary);
}

// --- The handlers -----------------------------------------------------------

// The key pointers of the key-file keys (key1, key2 or krc5, key3).
struct FileKeys {
  KeySlots slots;
  const u8* keys[3] = {};
  u16 Read(OptRow* rows) {
    const u16 status = slots.Read(rows);
    for (u32 i = 0; i < 3; ++i) keys[i] = slots[i];
    return status;
  }
};

u16 CasymFfd(OptRow* rows) {
  Conversion conv(rows);
  if (u16 s = conv.Open("fout")) return s;
  FileKeys keys;
  if (u16 s = keys.Read(rows)) return s;
  const bool cmp = X509Given(rows, "cmp");
  if (X509Given(rows, "mode") && !cmp) return AlertSet(kAlertMissingOption);
  const u16 mode = !cmp ? kCasymPlain : X509Given(rows, "mode") ? static_cast<u16>(X509Number(rows, "mode")) : 5;
  Secret<24> seed;
  Secret<8> iv;
  OptHexDecode(X509Text(rows, "seed"), seed.b, 24);
  OptHexDecode(X509Text(rows, "iv"), iv.b, 8);
  u16 status = 0;
  CasymOutput output;
  output.replace = X509Given(rows, "o");
  return FFD(&mode, seed.b, iv.b, X509Text(rows, "fin"), X509Text(rows, "fout"), X509Text(rows, "fcertm"),
             X509Text(rows, "fcertd"), X509Text(rows, "fpri"), keys.keys[0], keys.keys[1], keys.keys[2], &status,
             output);
}

u16 CasymVfd(OptRow* rows) {
  Conversion conv(rows);
  if (u16 s = conv.Open("fout")) return s;
  FileKeys keys;
  if (u16 s = keys.Read(rows)) return s;
  const u16 dcptxt = X509Given(rows, "dcptxt") ? 1 : 0;
  u16 status = 0;
  CasymOutput output;
  output.replace = X509Given(rows, "o");
  output.table = X509Text(rows, "dcptbl");
  return VFD(X509Text(rows, "fin"), X509Text(rows, "fout"), X509Text(rows, "fpri"), keys.keys[0], keys.keys[1],
             keys.keys[2], &dcptxt, &status, output);
}

struct HeaderFreer {
  void operator()(CasymHeader* h) const {
    u16 status = 0;
    CasymFreeHeader(h, &status);
  }
};

// The text of a certificate: one that does not parse is left out, with the
// dump's own alert in the trace, and the envelope's dump goes on.
void CertificateText(UfFile* out, const u8* der, u32 length) { CrtDumpDer(out, der, length, nullptr); }

u16 CasymDump(OptRow* rows) {
  Conversion conv(rows);
  if (u16 s = conv.Open("fdump")) return s;
  u16 status = 0;
  std::unique_ptr<CasymHeader, HeaderFreer> h(CasymReadHeader(X509Text(rows, "fin"), &status));
  if (!h) return status;
  UfFile* out = OptOpenFile(rows, "fdump", kUfText | kUfWrite, conv.get(), &status);
  if (!out) return status;
  DateTime when{};
  SecsToDate(h->created, &when);
  PrintBox(out, "CASYM - General information");
  UfPrintf(out, "Header length.................. %d\n", h->headerLength);
  UfPrintf(out, "Original data length........... %lu\n", static_cast<unsigned long>(h->originalLength));
  UfPrintf(out, "Encrypted data length.......... %lu\n", static_cast<unsigned long>(h->cipheredLength));
  UfPrintf(out, "Date and time.................. %04d-%02d-%02d %02d:%02d:%02d\n", when.year, when.month, when.day,
           when.hour, when.minute, when.second);
  UfPrintf(out, "Sender certificate length...... %d\n", h->senderCertLength);
  UfPrintf(out, "Recipient certificate length... %d\n", h->recipientCertLength);
  UfPrintf(out, "Session key bits number........ %d\n", h->sessionKeyBits);
  UfPrintf(out, "Signature bits number.......... %d\n", h->signatureBits);
  UfPrintf(out, "Compression flag............... %s\n", h->compressed ? "TRUE" : "FALSE");
  UfPrintf(out, "Operating system............... %d\n", h->system);
  UfPrintf(out, "Header FCS32................... %lu\n", static_cast<unsigned long>(h->headerCrc));
  UfPrintf(out, "Header+certificates+sk FCS32... %lu\n", static_cast<unsigned long>(h->blocksCrc));
  UfPuts(out, "\n");
  PrintBox(out, "Sender certificate");
  CertificateText(out, h->senderCert.get(), h->senderCertLength);
  UfPuts(out, "\n");
  PrintBox(out, "Recepient certificate");
  CertificateText(out, h->recipientCert.get(), h->recipientCertLength);
  UfPuts(out, "\n");
  PrintBox(out, "Data flow signature");
  status = PrintHexField(out, "Signature", h->signature.get(), h->signatureBits / 8u, 11);
  UfPuts(out, ("+" + std::string(76, '-') + "+\n\n").c_str());
  const u16 closed = UfClose(out);
  if (status) return status;
  return closed ? AlertSet(kAlertCannotCloseOutput) : 0;
}

constexpr OptRow kFin = OptDef("fin", kValString, 1, "file di input");
constexpr OptRow kFout = OptDef("fout", kValString, 1, "file di output");
constexpr OptRow kFpri = OptDef("fpri", kValString, 1, "file chiave privata");
constexpr OptRow kKey1 = OptDef("key1", kValString, 0, "chiave 1");
constexpr OptRow kKey2 = OptDef("key2", kValString, 0, "chiave 2");
constexpr OptRow kKey3 = OptDef("key3", kValString, 0, "chiave 3");
constexpr OptRow kKrc5 = OptDef("krc5", kValString, 0, "chiave RC5");

constexpr OptRow kFfdOptions[] = {
    OptDef("fin", kValString, 1, "file da cifrare"),
    OptDef("fout", kValString, 1, "busta cifrata"),
    OptDef("cmp", kValSwitch, 0, "comprime con ARKON"),
    OptDef("mode", kValShort | kValUnsigned, 0, "tipo di compressione (5 se assente)"),
    OptDef("seed", kValString, 1, "seme della chiave di sessione (24 byte)"),
    OptDef("iv", kValString, 1, "vettore iniziale (8 byte)"),
    OptDef("fcertm", kValString, 1, "certificato del mittente"),
    OptDef("fcertd", kValString, 1, "certificato del destinatario"),
    OptDef("fpri", kValString, 1, "chiave privata del mittente"),
    kKey1,
    kKey2,
    kKey3,
    kKrc5,
    OptEnd(),
};
constexpr OptRow kVfdOptions[] = {
    OptDef("fin", kValString, 1, "busta cifrata"),
    OptDef("fout", kValString, 1, "file ripristinato"),
    OptDef("fpri", kValString, 1, "chiave privata del destinatario"),
    kKey1,
    kKey2,
    kKey3,
    kKrc5,
    OptDef("dcptxt", kValSwitch, 0, "decompressione in forma testo"),
    OptDef("dcptbl", kValString, 0, "tabella di conversione in decompressione"),
    OptEnd(),
};
constexpr OptRow kDumpOptions[] = {
    OptDef("fin", kValString, 1, "busta cifrata"),
    OptDef("fdump", kValString, 1, "file di dump"),
    OptEnd(),
};

}  // extern "C"

const SubCmdRow CasymCommands[] = {
    {"ffd", kFfdOptions, CasymFfd, "firma, comprime e cifra un file per un destinatario"},
    {"vfd", kVfdOptions, CasymVfd, "decifra una busta e verifica la firma"},
    {"dump", kDumpOptions, CasymDump, "descrive la testata di una busta"},
    SubCmdEnd(),
};

u16 FFD(const u16* mode, const u8* seed, const u8* iv, const char* fin, const char* fout, const char* fcertm,
        const char* fcertd, const char* fpri, const u8* key1, const u8* key2, const u8* key3, u16* status,
        const CasymOutput& output) {
  Frame frame(411, status, mode, seed, iv, fin, fout, fcertm, fcertd, fpri, key1, key2, key3, status);
  if (!mode) return frame.bad(2, 1);
  if (!seed) return frame.bad(2, 2);
  if (!iv) return frame.bad(2, 3);
  if (!fin) return frame.bad(2, 4);
  if (!fout) return frame.bad(2, 5);
  if (!fcertm) return frame.bad(2, 7);
  if (!fcertd) return frame.bad(2, 8);
  if (!fpri) return frame.bad(2, 9);
  if (*mode > 13 && *mode != kCasymPlain) return frame.bad(216, 1);
  const SealArgs args{*mode, seed, iv, fin, fout, fcertm, fcertd, fpri, {key1, key2, key3}, output};
  const u16 result = Seal(args);
  if (result) AlertSet(result);
  else StatusWord = 0;
  return frame.done();
}

u16 VFD(const char* fin, const char* fout, const char* fpri, const u8* key1, const u8* key2, const u8* key3,
        const u16* dcptxt, u16* status, const CasymOutput& output) {
  Frame frame(412, status, fin, fout, fpri, key1, key2, key3, dcptxt, status);
  if (!fin) return frame.bad(2, 1);
  if (!fout) return frame.bad(2, 2);
  if (!fpri) return frame.bad(2, 3);
  if (!dcptxt || *dcptxt > 1) return frame.bad(2, 4);
  const OpenArgs args{fin, fout, fpri, {key1, key2, key3}, *dcptxt, output};
  const u16 result = Open(args);
  if (result) AlertSet(result);
  else StatusWord = 0;
  return frame.done();
}

RsaKeyRecord* CasymLoadPriv(const char* fpri, const u8* key1, const u8* key2, const u8* key3, u16* bits,
                            u16* status) {
  if (*status) return nullptr;
  WipedBuffer file(kFileRoom);
  if (!file.bytes) {
    *status = AlertSet(kAlertNoMemory);
    return nullptr;
  }
  const u32 room = kFileRoom;
  u32 length = 0;
  if (FileReadAll(fpri, file.bytes, &room, &length) != 0) {
    *status = AlertWhy(kAlertCannotOpenPrivateKey, "Errore I/O File [ %s ] ", fpri);
    return nullptr;
  }
  XRSACHK(file.bytes, &length, key1 ? key1 : key2, status);
  if (*status) return nullptr;
  RsaKeyPtr key(RsaKeyRecAlloc());
  if (!key) {
    *status = AlertSet(kAlertNoMemory);
    return nullptr;
  }
  DERTORSA(file.bytes, &length, key1, key2, key3, &key->nbits, key->e, key->n, key->d, key->p, key->q, key->dP,
           key->dQ, key->qInv, status);
  if (*status) return nullptr;
  *bits = key->nbits;
  return key.release();
}

u16 FileRipemd(const char* name, u8 digest[kDigestSize], uint64_t* length) {
  *length = 0;
  OpenFile file(name, kBinaryRead);
  if (!file) return AlertSet(kAlertCannotOpenPlain);
  // One block read ahead: a block is known to be the last when the next
  // read gives nothing, and only the last may stop short of a 64-byte
  // boundary.
  WipedBuffer one(kChunk), two(kChunk);
  if (!one.bytes || !two.bytes) return AlertSet(kAlertNoMemory);
  u8* block = one.bytes;
  u8* ahead = two.bytes;
  u32 n = ReadUpTo(file.get(), block, kChunk);
  if (UfError(file.get()) || n == 0) return AlertSet(kAlertCannotReadPlain);
  TraceSecretScope secret;
  u16 first = 1, status = 0;
  for (;;) {
    const u32 next = n < kChunk ? 0 : ReadUpTo(file.get(), ahead, kChunk);
    if (UfError(file.get())) return AlertSet(kAlertCannotReadPlain);
    const u16 last = next == 0 ? 1 : 0;
    RIPEMD(block, &n, &first, &last, digest, &status);
    if (status) return status;
    *length += n;
    if (last) break;
    first = 0;
    std::swap(block, ahead);
    n = next;
  }
  return file.Close() ? AlertSet(kAlertCannotClosePlain) : 0;
}

u16 FileRipemd2(const char* name, u8 digest[kDigestSize], uint64_t length) {
  OpenFile file(name, kBinaryRead);
  if (!file) return AlertSet(kAlertCannotOpenPlain);
  MemPtr<u8> block(static_cast<u8*>(MemAlloc(kChunk)));
  if (!block) return AlertSet(kAlertNoMemory);
  TraceSecretScope secret;
  u16 first = 1, last = 0, status = 0;
  uint64_t remaining = length;
  do {
    const u32 want = static_cast<u32>(std::min<uint64_t>(kChunk, remaining));
    u32 n = ReadUpTo(file.get(), block.get(), want);
    if (UfError(file.get())) return AlertSet(kAlertCannotReadPlain);
    remaining -= n;
    // The chunk that reaches the length, or one read short, is the last.
    last = remaining == 0 || n < want ? 1 : 0;
    RIPEMD(block.get(), &n, &first, &last, digest, &status);
    if (status) return status;
    first = 0;
  } while (!last);
  return file.Close() ? AlertSet(kAlertCannotClosePlain) : 0;
}

u16 CasymEncryptFile(const char* data, const char* envelope, const u8* k1, const u8* k2, const u8* k3, const u8* iv,
                     const u16* direction, const CasymHeader* header, uint64_t plainLength) {
  WipedBuffer in(kChunkRoom), out(kChunkRoom);
  if (!in.bytes || !out.bytes) return AlertSet(kAlertNoMemory);
  OpenFile source(data, kBinaryRead);
  if (!source) return AlertSet(kAlertCannotOpenPlain);
  OpenFile target(envelope, kPrivateWrite);
  if (!target) return AlertSet(kAlertCannotOpenCiphered);
  if (CasymWriteHeader(target.get(), header)) return kAlertCannotWriteCipheredHeader;
  if (plainLength == 0) return AlertSet(kAlertCannotReadPlain);

  TraceSecretScope secret;
  u8 chain[8];
  std::memcpy(chain, iv, 8);
  u16 newKey = 1, status = 0;
  for (uint64_t done = 0; done < plainLength;) {
    const u32 want = static_cast<u32>(std::min<uint64_t>(kChunk, plainLength - done));
    u32 n = ReadUpTo(source.get(), in.bytes, want);
    if (UfError(source.get()) || n != want) return AlertSet(kAlertCannotReadPlain);
    done += n;
    if (done == plainLength) {
      // The data must end where it was measured.
      u8 more;
      if (UfRead(source.get(), &more, 1) != 0) return AlertSet(kAlertCannotReadPlain);
      const u16 kind = 0;
      PAD64(in.bytes, &n, &kind, &status);
      if (status) return status;
    }
    DEA3CBC(in.bytes, out.bytes, &n, &newKey, k1, k2, k3, chain, direction, &status);
    if (status) return status;
    newKey = 0;
    std::memcpy(chain, out.bytes + n - 8, 8);
    if (UfWrite(target.get(), out.bytes, n) != 0 || UfError(target.get())) return AlertSet(kAlertCannotWriteCiphered);
  }
  if (target.Close()) return AlertSet(kAlertCannotCloseCiphered);
  return source.Close() ? AlertSet(kAlertCannotClosePlain) : 0;
}

u16 DecDEA3CBCdiFile(const char* envelope, const char* output, const u8* k1, const u8* k2, const u8* k3,
                     const u8* iv, const u16* direction, uint64_t* length, const CasymHeader* expected) {
  *length = 0;
  OpenFile source(envelope, kBinaryRead);
  if (!source) return AlertSet(kAlertCannotOpenCiphered);
  CasymHeader h;
  if (CasymParseHeader(source.get(), &h)) return AlertSet(kAlertCannotReadCipheredHeader);
  // The header read now must be the one that was checked, and its data a
  // whole number of blocks.
  if (h.headerCrc != expected->headerCrc || h.blocksCrc != expected->blocksCrc || h.cipheredLength == 0 ||
      h.cipheredLength % 8 != 0)
    return AlertSet(kAlertCannotReadCipheredHeader);
  Trace("DecDEA3CBCdiFile [ %s ] su [ %s ] len = %lu ", envelope, output, static_cast<unsigned long>(h.cipheredLength));
  OpenFile target(output, kPrivateWrite);
  if (!target) return AlertSet(kAlertCannotOpenDeciphered);
  WipedBuffer in(kChunk), out(kChunk);
  if (!in.bytes || !out.bytes) return AlertSet(kAlertNoMemory);

  TraceSecretScope secret;
  u8 chain[8];
  std::memcpy(chain, iv, 8);
  u16 newKey = 1, status = 0;
  for (u32 remaining = h.cipheredLength; remaining > 0;) {
    const u32 want = std::min(kChunk, remaining);
    u32 n = ReadUpTo(source.get(), in.bytes, want);
    if (n != want) {
      Trace("[ %s ] .Byte letti [ %d ], Attesi = %d ", envelope, static_cast<int>(n), static_cast<int>(want));
      return AlertSet(kAlertCannotReadCiphered);
    }
    DEA3CBC(in.bytes, out.bytes, &n, &newKey, k1, k2, k3, chain, direction, &status);
    if (status) return status;
    newKey = 0;
    std::memcpy(chain, in.bytes + n - 8, 8);
    remaining -= n;
    if (remaining == 0) {
      const u16 kind = 2;
      PAD64(out.bytes, &n, &kind, &status);
      if (status) return status;
    }
    if (UfWrite(target.get(), out.bytes, n) != 0 || UfError(target.get()))
      return AlertSet(kAlertCannotWriteDeciphered);
    *length += n;
  }
  if (target.Close()) return AlertSet(kAlertCannotCloseDeciphered);
  return source.Close() ? AlertSet(kAlertCannotCloseCiphered) : 0;
}

namespace {

// The counter of TempName: it only grows.
u32 TempCounter = 0;

constexpr char kNameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrst";  // 46
constexpr size_t kSeedRoom = 1000;

u32 SeedCrc(const std::string& text) {
  const u32 n = static_cast<u32>(text.size());
  u32 state = 0;
  const u16 first = 1;
  u16 error = 0;
  Crc32Update(reinterpret_cast<const u8*>(text.data()), &n, &state, &first, &error);
  return state;
}

}  // extern "C"

void TempName(char name[9], const char* dir, const char* text1, const char* text2, const char* text3,
              const char* text4, const char* text5) {
  std::string seed;
  auto number = [&seed](uintptr_t value) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08lX", static_cast<unsigned long>(value & 0xFFFFFFFFu));
    if (seed.size() + 8 <= kSeedRoom) seed += digits;
  };
  auto address = [&number](const void* p) { number(reinterpret_cast<uintptr_t>(p)); };
  const char* const texts[] = {text1, text2, text3, text4, text5};
  for (;;) {
    // A text that is full starts again: the counter alone keeps the next
    // round apart from this one.
    if (seed.size() + 64 > kSeedRoom) seed.clear();
    number(++TempCounter);
    address(&TempCounter);
    const auto now = static_cast<uintptr_t>(std::time(nullptr));
    number(now);
    // A generator of its own: the host's rand() sequence stays the host's.
    std::minstd_rand draw(static_cast<u32>(now + reinterpret_cast<uintptr_t>(&seed)));
    number(draw());
    number(static_cast<uintptr_t>(std::clock()));
    for (const char* text : texts) {
      if (!text) continue;
      if (seed.size() + std::strlen(text) <= kSeedRoom) seed += text;
      address(text);
    }
    const u32 a = SeedCrc(seed);
    number(++TempCounter);
    address(&TempCounter);
    const u32 b = SeedCrc(seed);
    u8 bytes[8];
    PutLe32(bytes, a);
    PutLe32(bytes + 4, b);
    name[0] = 'Q';
    for (int i = 1; i < 8; ++i) name[i] = kNameLetters[bytes[i] % 46];
    name[8] = '\0';
    const std::string path = dir && *dir ? std::string(dir) + "/" + name : std::string(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return;
  }
}

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL CASYM(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(410, qel::CasymCommands, command, length, status);
}

}  // extern "C"
