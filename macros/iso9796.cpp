// ISO9796: file signatures with message recovery after ISO/IEC 9796-2.
//
// A signed file is an RSA signature of k bytes (k the modulus length in
// bytes) followed by the part of the message that did not fit inside it,
// copied unchanged: k + L - r bytes for a message of L bytes of which r
// travel in the signature. The signature is the RSA private-key operation
// on the message representative, k bytes, big-endian:
//
//   padding field   p + 1 bytes: the header nibble, 2p nibbles 0xB and one
//                   nibble 0xA; so 0x4A or 0x6A alone for p = 0, else 0x4B
//                   or 0x6B, p - 1 bytes 0xBB and 0xBA
//   recovered part  r bytes: the first r bytes of the message
//   digest          H bytes: the digest of the whole message
//   trailer         the hash identifier, then 0xCC
//
// with r = min(L, k - H - 3) and p = k - H - 3 - r. The header nibble is 4
// when the whole message is inside (total recovery, nothing follows the
// signature) and 6 otherwise (partial recovery, the padding then a single
// 0x6A). The representative starts with a nibble below 8, so it is smaller
// than any modulus of k bytes.
//
//   hash option   identifier   digest       H
//   "0"           0x80         MD5          16
//   "1"           0x31         RIPEMD-160   20
//   "2"           0x33         SHA-1        20
//
// Only the first character of the hash option counts. 0x31 and 0x33 are the
// identifiers of ISO/IEC 10118-3; 0x80 is this system's own for MD5.
//
// Signing (ffd) reads the message twice: once to digest it, once to copy
// it, the recovered part into the representative and the rest after the
// signature, in chunks of 8000 bytes. The digest is fed one chunk ahead of
// the end, so the chunk after which nothing follows carries the "last"
// flag of the digest export.
//
// Verification (vfd, dump) opens the signature with the public key of the
// signer's certificate into the representative J and reads it from the
// end: the trailer names the hash (xx CC), or BC says it was agreed
// beforehand and the hash option names it; the padding field must be one
// a signer makes (4A, 6A, or 4B/6B, BB..., BA), and the header nibble must
// agree with the file: 4 exactly when nothing follows the signature. A
// signer may send n - J in place of J (whichever is smaller); J always
// ends in the nibble C and n - J, n being odd, never does, so the two
// cannot be confused. The recovered message, the recovered part and then
// the rest of the signed file, is digested while it is written to an
// exclusive temporary beside the output, and takes the output's name only
// when its digest equals the one the signature carries: a message that
// does not verify is never left where a reader would take it for one.
#include "macros/iso9796.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crypto/mpnum.h"

#include "macros/file_macro.h"
#include "support/alerts.h"
#include "support/memory.h"
#include "support/trace.h"

namespace qel {

namespace {

// The shape of the digest exports MD5, RIPEMD and SHA1.
using DigestFn = u16(QELCALL*)(const u8* data, const u32* len, const u16* first, const u16* last, u8* digest,
                               u16* status);

struct HashRow {
  char option;
  u8 id;
  u32 length;
  DigestFn digest;
  const char* traceName;   // the trace note of Iso9796HashParams
  const char* reportName;  // the report's "Hash name" (7 characters)
};

const HashRow kHashes[] = {
    {'0', kIso9796Md5, 16, MD5, "MD5   ", "MD5    "},
    {'1', kIso9796Ripemd160, 20, RIPEMD, "RIPEMD", "RIPEMD "},
    {'2', kIso9796Sha1, 20, SHA1, "SHA1  ", "SHA1   "},
};

const HashRow* HashOf(u32 id) {
  for (const HashRow& row : kHashes)
    if (row.id == id) return &row;
  return nullptr;
}

constexpr u32 kTrailerLength = 2;
constexpr u32 kMaxModulusBytes = 2048;

// One digest through its export, fed chunk by chunk.
class Digester {
 public:
  explicit Digester(const HashRow& hash) : hash_(hash) {}
  // 0 or the export's alert.
  u16 Feed(const u8* data, u32 n, bool last, u8* digest) {
    const u16 lastFlag = last ? 1 : 0;
    u16 status = 0;
    hash_.digest(data, &n, &first_, &lastFlag, digest, &status);
    first_ = 0;
    return status;
  }

 private:
  const HashRow& hash_;
  u16 first_ = 1;
};

// Up to n bytes; fewer only at the end of the file. *failed when the file
// layer reported a read error (also when nothing came back).
u32 ReadChunk(UfFile* file, u8* to, u32 n, bool* failed) {
  StatusWord = 0;
  const u32 got = UfRead(file, to, n);
  *failed = StatusWord != 0 || UfError(file) != 0;
  return got;
}

// A whole small file (a key file, a certificate) in a block of the
// library's allocator, wiped before it is freed: a key file may hold a
// plain private key.
class WholeFile {
 public:
  // ok() is false when the file cannot be read, is empty, or holds
  // kIso9796FileRoom bytes or more.
  explicit WholeFile(const char* name) {
    u16 code = 0;
    block_ = static_cast<u8*>(UfReadAll(name, 8 | kUfRead, nullptr, &size_, &code));
    if (block_ && size_ >= kIso9796FileRoom) Release();
  }
  ~WholeFile() { Release(); }
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  bool ok() const { return block_ != nullptr; }
  const u8* data() const { return block_; }
  u32 size() const { return size_; }

 private:
  void Release() {
    if (!block_) return;
    FileMacroWipe(block_, size_);
    ObjDelete(block_);
    block_ = nullptr;
  }
  u8* block_ = nullptr;
  u32 size_ = 0;
};

// Ends a framed call with `code` as its result: the exports called on the
// way reset the status word, so the call's own result is put back.
u16 Finish(Frame& frame, u16 code) {
  StatusWord = code;
  return frame.done();
}

// Closes a file; `failure` when that fails.
u16 CloseFile(UfFile*& file, u16 failure) {
  if (!file) return 0;
  const u16 code = UfClose(file);
  file = nullptr;
  return code ? AlertSet(failure) : 0;
}

}  // namespace

u8 Iso9796HashCode(char c) {
  for (const HashRow& row : kHashes)
    if (row.option == c) return row.id;
  return 0;
}

u16 Iso9796HashParams(u8 id, u32* digestLen, u32* trailerLen, u16* status) {
  const HashRow* hash = HashOf(id);
  if (!hash) return *status = AlertSet(kAlertBad9796);
  XtrPrintf(TraceContext, "%s", hash->traceName);
  *digestLen = hash->length;
  *trailerLen = kTrailerLength;
  return *status = 0;
}

const char* Iso9796HashName(u32 id) {
  const HashRow* hash = HashOf(id);
  return hash ? hash->reportName : "UNKNOWN";
}

UfFile* Iso9796Open(const char* name, u32 mode) { return UfOpen(name, mode, nullptr, nullptr); }

u16 Iso9796HashFile(const char* name, u8* digest, u32* length, u8 id) {
  const HashRow* hash = HashOf(id);
  if (!hash) return AlertSet(kAlertBad9796);
  UfFile* in = Iso9796Open(name, 1 | kUfRead);
  if (!in) return AlertSet(kAlertCannotOpenPlain);
  FileMacroBuffer buffers[2];
  u16 rc = 0;
  if (!buffers[0].Make(kIso9796Chunk) || !buffers[1].Make(kIso9796Chunk)) rc = AlertSet(kAlertNoMemory);
  Digester digester(*hash);
  u32 total = 0;
  bool failed = false;
  u32 n = rc ? 0 : ReadChunk(in, buffers[0].data(), kIso9796Chunk, &failed);
  if (!rc && (failed || n == 0)) rc = AlertSet(kAlertCannotReadPlain);
  // Each chunk is digested once the next one is read, so the last call of
  // the digest is the one with nothing after it.
  for (u32 cur = 0; !rc;) {
    bool last = n < kIso9796Chunk;
    u32 next = 0;
    if (!last) {
      next = ReadChunk(in, buffers[cur ^ 1].data(), kIso9796Chunk, &failed);
      if (failed) {
        rc = AlertSet(kAlertCannotReadPlain);
        break;
      }
      last = next == 0;
    }
    if ((rc = digester.Feed(buffers[cur].data(), n, last, digest)) != 0) break;
    total += n;
    if (last) break;
    cur ^= 1;
    n = next;
  }
  const u16 closed = CloseFile(in, kAlertCannotClosePlain);
  if (!rc) rc = closed;
  if (!rc) *length = total;
  return rc;
}

RsaKeyPtr Iso9796LoadKey(const char* keyFile, const u8* key1, const u8* key2, const u8* key3, u16* nbits,
                         u16* status) {
  WholeFile der(keyFile);
  if (!der.ok()) {
    StatusWord = 0;
    *status = AlertWhy(kAlertCannotOpenPrivateKey, "ERRORE I/O FILE [ %s ] ", keyFile);
    return nullptr;
  }
  u32 len = der.size();
  if (XRSACHK(der.data(), &len, key1 ? key1 : key2, status)) return nullptr;
  RsaKeyPtr key(RsaKeyRecAlloc());
  if (!key) {
    *status = AlertSet(kAlertNoMemory);
    return nullptr;
  }
  RsaKeyRecord& k = *key;
  if (DERTORSA(der.data(), &len, key1, key2, key3, &k.nbits, k.e, k.n, k.d, k.p, k.q, k.dP, k.dQ, k.qInv, status))
    return nullptr;
  *nbits = k.nbits;
  return key;
}

u16 FFD9796(const char* in, const char* out, const char* keyFile, const u8* key1, const u8* key2, const u8* key3,
            const char* hash, u16* status, bool replace) {
  Frame frame(415, status, in, out, keyFile, key1, key2, key3, hash, status);
  if (!in) return frame.bad(2, 1);
  if (!out) return frame.bad(2, 2);
  if (!keyFile) return frame.bad(2, 3);
  if (!hash) return frame.bad(2, 7);
  const u8 id = Iso9796HashCode(hash[0]);
  if (!id) return frame.bad(kAlertBadValue, 7);

  u16 rc = 0;
  u16 nbits = 0;
  RsaKeyPtr key = Iso9796LoadKey(keyFile, key1, key2, key3, &nbits, &rc);
  if (!key) return Finish(frame, rc);
  const u32 k = nbits / 8u;
  u32 digestLen = 0, trailerLen = 0;
  if (Iso9796HashParams(id, &digestLen, &trailerLen, &rc)) return Finish(frame, rc);
  // Room for the padding byte and one message byte at least; RSASIGN
  // refuses the lengths it does not take.
  if (k < digestLen + trailerLen + 2 || k > kMaxModulusBytes) return Finish(frame, AlertSet(kAlertBadBits));
  u8 digest[kIso9796MaxDigest];
  u32 length = 0;
  if ((rc = Iso9796HashFile(in, digest, &length, id)) != 0) return Finish(frame, rc);

  // r message bytes fit between the padding byte and the digest.
  const u32 room = k - digestLen - trailerLen - 1;
  const u32 r = length < room ? length : room;
  const u32 p = room - r;
  const bool total = length <= room;
  XtrPrintf(TraceContext, "%s", total ? "TOTAL   RECOVERY " : "PARTIAL RECOVERY ");
  u8 rep[kMaxModulusBytes];
  const u8 header = static_cast<u8>((total ? kIso9796Total : kIso9796Partial) << 4);
  if (p == 0) {
    rep[0] = header | 0x0A;
  } else {
    rep[0] = header | 0x0B;
    std::memset(rep + 1, 0xBB, p - 1);
    rep[p] = 0xBA;
  }

  UfFile* input = Iso9796Open(in, 1 | kUfRead);
  if (!input) return Finish(frame, AlertSet(kAlertCannotOpenInput));
  u16 code = 0;
  UfFile* output = UfOpen(out, 4 | kUfWrite | (replace ? kUfReplace : kUfMustNotExist), nullptr, &code);
  if (!output) rc = code ? code : AlertSet(kAlertCannotOpenOutput);
  FileMacroBuffer buffer;
  if (!rc && !buffer.Make(kIso9796Chunk)) rc = AlertSet(kAlertNoMemory);

  bool failed = false;
  if (!rc && ReadChunk(input, rep + p + 1, r, &failed) != r) rc = AlertSet(kAlertCannotRead);
  u8 sig[kMaxModulusBytes];
  if (!rc) {
    std::memcpy(rep + p + 1 + r, digest, digestLen);
    rep[k - 2] = id;
    rep[k - 1] = kIso9796Explicit;
    u32 n = k;
    rc = RSASIGN(rep, &n, key->d, nullptr, key->p, key->q, nullptr, nullptr, nullptr, &nbits, sig, &code);
  }
  if (!rc && UfWrite(output, sig, k) != 0) rc = AlertSet(kAlertCannotWrite);
  // The rest of the message after the signature.
  u32 copied = 0;
  while (!rc) {
    const u32 n = ReadChunk(input, buffer.data(), kIso9796Chunk, &failed);
    if (failed) rc = AlertSet(kAlertCannotRead);
    else if (n && UfWrite(output, buffer.data(), n) != 0) rc = AlertSet(kAlertCannotWrite);
    copied += n;
    if (n < kIso9796Chunk) break;
  }
  // A message that changed between its digest and its copy would give a
  // signed file that never verifies.
  if (!rc && copied != length - r) rc = AlertSet(kAlertCannotRead);
  if (!rc)
    XtrPrintf(TraceContext, "Bytes recovered. send=%lu, tot =%lu, rec = %lu, not =%lu",
              static_cast<unsigned long>(k + copied), static_cast<unsigned long>(length),
              static_cast<unsigned long>(r), static_cast<unsigned long>(length - r));
  const u16 outClosed = CloseFile(output, kAlertCannotCloseOutput);
  const u16 inClosed = CloseFile(input, kAlertCannotCloseInput);
  if (!rc) rc = outClosed ? outClosed : inClosed;
  return Finish(frame, rc);
}

namespace {

// The last byte of a representative that a trailer can end in.
bool TrailerByte(u8 b) { return b == kIso9796Explicit || b == kIso9796Implicit; }

// n - j over k bytes, big-endian; n is an MpNum of at most k bytes.
void ModulusMinus(const u16* n, const u8* j, u32 k, u8* out) {
  u8 modulus[kMaxModulusBytes] = {};
  u32 at = k;
  for (u32 i = n[0]; i >= 1 && at > 0; --i) {
    modulus[--at] = static_cast<u8>(n[i]);
    if (at > 0) modulus[--at] = static_cast<u8>(n[i] >> 8);
  }
  int borrow = 0;
  for (u32 i = k; i-- > 0;) {
    const int d = modulus[i] - j[i] - borrow;
    borrow = d < 0;
    out[i] = static_cast<u8>(d);
  }
}

// The length of the padding field that opens the first `partLen` bytes of
// a representative, or 0 when it is not one a signer makes: xA alone, or
// xB, bytes BB and one BA (the header nibble x is checked apart).
u32 PaddingLength(const u8* rep, u32 partLen) {
  if (partLen == 0) return 0;
  const u8 low = rep[0] & 0x0F;
  if (low == 0x0A) return 1;
  if (low != 0x0B) return 0;
  u32 i = 1;
  while (i < partLen && rep[i] == 0xBB) ++i;
  return i < partLen && rep[i] == 0xBA ? i + 1 : 0;
}

// Bytes as "%02X" each, for the trace note of a digest that differs.
void HexText(const u8* bytes, u32 n, char* out) {
  for (u32 i = 0; i < n; ++i) std::snprintf(out + 2 * i, 3, "%02X", bytes[i]);
  out[2 * n] = '\0';
}

// The permission bits a verified output takes: those of the file it
// replaces, or those a file created there would have.
mode_t OutputBits(const char* out) {
  struct stat st;
  if (::stat(out, &st) == 0) return st.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

u16 Iso9796Header(const u8* rep, u32* mode, u16* status) {
  *mode = rep[0] >> 4;
  if (*mode != kIso9796Total && *mode != kIso9796Partial) return *status = AlertSet(kAlertBad9796);
  return *status = 0;
}

u16 Iso9796Trailer(const u8* rep, const char* hash, u8* id, u32* digestLen, u32* trailerLen, u32 k, u16* status) {
  if (rep[k - 1] == kIso9796Explicit) {
    *id = rep[k - 2];
    if (!HashOf(*id)) {
      XtrPrintf(TraceContext, "HASH UNKNOWN =0x%02X ", *id);
      return *status = AlertSet(kAlertBad9796);
    }
    if (Iso9796HashParams(*id, digestLen, trailerLen, status)) return *status;
  } else if (rep[k - 1] == kIso9796Implicit) {
    XtrPrintf(TraceContext, "IMPLICIT HASH METHOD");
    if (!hash) return *status = AlertSet(kAlertMissingOption);
    *id = Iso9796HashCode(hash[0]);
    if (Iso9796HashParams(*id, digestLen, trailerLen, status)) return *status;
    *trailerLen = 1;
  } else {
    return *status = AlertSet(kAlertBad9796);
  }
  // The padding field takes one byte at least.
  if (k < *digestLen + *trailerLen + 1) return *status = AlertSet(kAlertBad9796);
  return *status = 0;
}

u16 Iso9796WriteRecovered(UfFile* in, const char* out, u32 partLen, const u8* rep, u32* total, u8* digest, u8 id,
                          u16* status) {
  const HashRow* hash = HashOf(id);
  const u32 pad = PaddingLength(rep, partLen);
  if (!hash || pad == 0) return *status = AlertSet(kAlertBad9796);
  const u32 r = partLen - pad;
  UfFile* output = Iso9796Open(out, 1 | kUfWrite);
  if (!output) return *status = AlertSet(kAlertCannotOpenOutput);
  FileMacroBuffer buffers[2];
  u16 rc = 0;
  if (!buffers[0].Make(kIso9796Chunk) || !buffers[1].Make(kIso9796Chunk)) rc = AlertSet(kAlertNoMemory);
  Digester digester(*hash);
  u32 written = 0;
  bool failed = false;
  // The first chunk is the recovered part and the file's first bytes
  // after the signature; each chunk is digested once the next one is read,
  // so that the last call of the digest is the one with nothing after it.
  u32 n = 0;
  if (!rc) {
    std::memcpy(buffers[0].data(), rep + pad, r);
    n = r + ReadChunk(in, buffers[0].data() + r, kIso9796Chunk - r, &failed);
    if (failed) rc = AlertSet(kAlertCannotRead);
  }
  for (u32 cur = 0; !rc;) {
    bool last = n < kIso9796Chunk;
    u32 next = 0;
    if (!last) {
      next = ReadChunk(in, buffers[cur ^ 1].data(), kIso9796Chunk, &failed);
      if (failed) {
        rc = AlertSet(kAlertCannotRead);
        break;
      }
      last = next == 0;
    }
    if ((rc = digester.Feed(buffers[cur].data(), n, last, digest)) != 0) break;
    if (n && UfWrite(output, buffers[cur].data(), n) != 0) {
      rc = AlertSet(kAlertCannotWrite);
      break;
    }
    written += n;
    if (last) break;
    cur ^= 1;
    n = next;
  }
  if (!rc)
    XtrPrintf(TraceContext, "Bytes recovered. tot =%lu, rec = %lu, not =%lu", static_cast<unsigned long>(written),
              static_cast<unsigned long>(r), static_cast<unsigned long>(written - r));
  const u16 closed = CloseFile(output, kAlertCannotCloseOutput);
  if (!rc) rc = closed;
  if (!rc) *total = written;
  return *status = rc;
}

u16 VFD9796_c(const char* in, const char* out, const char* cert, const char* hash, u16* keyBits, u32* hashId,
              u32* digestLen, u8* digest, u16* status, bool replace) {
  Frame frame(416, status, in, out, cert, hash, keyBits, hashId, digestLen, digest, status);
  if (!in) return frame.bad(2, 1);
  if ((out != nullptr) == (keyBits != nullptr)) return frame.bad(kAlertBadOption, 2);
  if (!cert) return frame.bad(2, 3);
  if (hash && !Iso9796HashCode(hash[0])) return frame.bad(kAlertBadValue, 4);
  // The information mode fills every one of its outputs.
  if (keyBits && !hashId) return frame.bad(2, 6);
  if (keyBits && !digestLen) return frame.bad(2, 7);
  if (keyBits && !digest) return frame.bad(2, 8);

  u16 rc = 0;
  u16 bits = 0;
  u16 e[kMpMaxDigits + 2] = {}, n[kMpMaxDigits + 2] = {};
  {
    WholeFile der(cert);
    if (!der.ok()) {
      StatusWord = 0;
      return Finish(frame, AlertWhy(kAlertCannotOpenCertificate,
                                    "ERRORE I/O LEN = [ %lu ] FILE CERTIFICATO MITTENTE [ %s ] ",
                                    static_cast<unsigned long>(der.size()), cert));
    }
    u32 len = der.size();
    if (GETCRTPK(der.data(), &len, &bits, e, n, &rc)) return Finish(frame, rc);
  }
  const u32 k = bits / 8u;
  XtrPrintf(TraceContext, "Chiave a %lu byte", static_cast<unsigned long>(k));
  if (k > kMaxModulusBytes) return Finish(frame, AlertSet(kAlertBadBits));

  UfFile* file = Iso9796Open(in, 4 | kUfRead);
  if (!file) return Finish(frame, AlertSet(kAlertCannotOpenInput));
  u8 sig[kMaxModulusBytes], rep[kMaxModulusBytes];
  bool failed = false;
  if (ReadChunk(file, sig, k, &failed) != k) rc = AlertSet(kAlertCannotRead);
  if (!rc) {
    u32 len = k;
    RSACHK(sig, &len, e, n, &bits, rep, &rc);
  }
  if (!rc && !TrailerByte(rep[k - 1])) {
    u8 other[kMaxModulusBytes];
    ModulusMinus(n, rep, k, other);
    if (TrailerByte(other[k - 1])) std::memcpy(rep, other, k);
  }
  u8 id = 0;
  u32 length = 0, trailerLen = 0, mode = 0;
  if (!rc) Iso9796Trailer(rep, hash, &id, &length, &trailerLen, k, &rc);
  if (!rc) Iso9796Header(rep, &mode, &rc);
  // The representative's part before the digest: padding and recovered part.
  const u32 partLen = rc ? 0 : k - trailerLen - length;
  if (!rc && PaddingLength(rep, partLen) == 0) rc = AlertSet(kAlertBad9796);
  if (!rc) {
    // Total recovery exactly when nothing follows the signature.
    u8 probe = 0;
    const u32 more = ReadChunk(file, &probe, 1, &failed);
    if (failed) rc = AlertSet(kAlertCannotRead);
    else if ((mode == kIso9796Total) == (more != 0)) rc = AlertSet(kAlertBad9796);
    else if (more) UfSeek(file, kUfRead, k);
  }
  const u8* carried = rep + partLen;
  if (!rc && keyBits) {
    *keyBits = bits;
    *hashId = id;
    *digestLen = length;
    std::memcpy(digest, carried, length);
  } else if (!rc) {
    TempFile temp;
    const int fd = temp.Make(out, ".iso9796");
    if (fd < 0) rc = AlertSet(kAlertCannotOpenOutput);
    else ::close(fd);
    u8 recomputed[kIso9796MaxDigest];
    u32 total = 0;
    if (!rc) Iso9796WriteRecovered(file, temp.name(), partLen, rep, &total, recomputed, id, &rc);
    if (!rc && std::memcmp(recomputed, carried, length) != 0) {
      char mac[2 * kIso9796MaxDigest + 1], decMac[2 * kIso9796MaxDigest + 1];
      HexText(carried, length, mac);
      HexText(recomputed, length, decMac);
      rc = AlertWhy(kAlertHashMismatch, "\n\tmac    = [ %s ]\n\tDecMac = [ %s ]", mac, decMac);
    }
    if (!rc) {
      ::chmod(temp.name(), OutputBits(out));
      // Without replace a file that appeared meanwhile keeps its name.
      if (!temp.Place(out, replace)) rc = AlertSet(errno == EEXIST ? kAlertOutputExists : kAlertCannotCloseOutput);
    }
  }
  const u16 closed = CloseFile(file, kAlertCannotCloseInput);
  if (!rc) rc = closed;
  return Finish(frame, rc);
}

u16 Vfd9796Plain(const char* in, const char* out, const char* cert, const char* hash, u16* status, bool replace) {
  return VFD9796_c(in, out, cert, hash, nullptr, nullptr, nullptr, nullptr, status, replace);
}

namespace {

// The text of a string option, nullptr when it was not given.
const char* Text(const OptRow* rows, const char* name) { return FileMacroText(rows, name); }

u16 Iso9796Ffd(OptRow* rows) {
  UfConv* conv = nullptr;
  u16 rc = OptXtbl(rows, "fout", &conv);
  u8 store[48] = {};
  u8* keys[6] = {};
  if (!rc) rc = OptKeys(rows, keys, store, 8);
  if (!rc)
    FFD9796(Text(rows, "fin"), Text(rows, "fout"), Text(rows, "fpri"), keys[0], keys[1], keys[2], Text(rows, "hash"),
            &rc, FileMacroGiven(rows, "o"));
  FileMacroWipe(store, sizeof store);
  XtblFree(rows, conv);
  return rc;
}

constexpr OptRow kFfdOptions[] = {
    OptDef("fin", kValString, 1, "file da firmare"),
    OptDef("fout", kValString, 1, "file firmato"),
    OptDef("fpri", kValString, 1, "file chiave privata del firmatario"),
    OptDef("hash", kValString, 1, "0 MD5, 1 RIPEMD-160, 2 SHA-1"),
    OptDef("key1", kValString, 0, "chiave 1"),
    OptDef("key2", kValString, 0, "chiave 2"),
    OptDef("key3", kValString, 0, "chiave 3"),
    OptDef("krc5", kValString, 0, "chiave RC5"),
    OptEnd(),
};

u16 Iso9796Vfd(OptRow* rows) {
  UfConv* conv = nullptr;
  u16 rc = OptXtbl(rows, "fout", &conv);
  if (!rc)
    Vfd9796Plain(Text(rows, "fin"), Text(rows, "fout"), Text(rows, "fcertm"), Text(rows, "hash"), &rc,
                 FileMacroGiven(rows, "o"));
  XtblFree(rows, conv);
  return rc;
}

// The report of what a signature carries; nothing is written when the
// signature cannot be opened.
u16 Iso9796Dump(OptRow* rows) {
  UfConv* conv = nullptr;
  u16 rc = OptXtbl(rows, "fdump", &conv);
  u16 bits = 0;
  u32 id = 0, length = 0;
  u8 digest[kIso9796MaxDigest] = {};
  const char* in = Text(rows, "fin");
  const char* cert = Text(rows, "fcertm");
  if (!rc) VFD9796_c(in, nullptr, cert, Text(rows, "hash"), &bits, &id, &length, digest, &rc);
  UfFile* report = rc ? nullptr : OptOpenFile(rows, "fdump", kUfText | kUfWrite, nullptr, &rc);
  if (report) {
    // The lines in order (a braced list is evaluated left to right); the
    // first failure stands.
    const u16 steps[] = {
        PrintBox(report, "ISO9796-2 General Information"),
        UfPrintf(report, "Signed file name .............. %s\n", in),
        UfPrintf(report, "Signer certificate file name .. %s\n", cert),
        UfPrintf(report, "Key length .................... %u\n", static_cast<unsigned>(bits)),
        UfPrintf(report, "Hash code ..................... 0x%02X\n", static_cast<unsigned>(id)),
        UfPrintf(report, "Hash name ..................... %s\n", Iso9796HashName(id)),
        UfPrintf(report, "Hash length ................... %u\n", static_cast<unsigned>(8 * length)),
        PrintBox(report, "Hash Decoded"),
        PrintHexField(report, "Hash", digest, length, 29),
        PrintBox(report, nullptr),
    };
    for (u16 step : steps)
      if (!rc) rc = step;
    const u16 closed = UfClose(report);
    if (!rc) rc = closed;
  }
  XtblFree(rows, conv);
  return rc;
}

constexpr OptRow kVfdOptions[] = {
    OptDef("fin", kValString, 1, "file firmato"),
    OptDef("fout", kValString, 1, "messaggio recuperato"),
    OptDef("fcertm", kValString, 1, "certificato del firmatario"),
    OptDef("hash", kValString, 0, "hash per il trailer implicito"),
    OptEnd(),
};

constexpr OptRow kDumpOptions[] = {
    OptDef("fin", kValString, 1, "file firmato"),
    OptDef("fdump", kValString, 1, "file di report"),
    OptDef("fcertm", kValString, 1, "certificato del firmatario"),
    OptDef("hash", kValString, 0, "hash per il trailer implicito"),
    OptEnd(),
};

}  // namespace

const SubCmdRow Iso9796Commands[] = {
    {"ffd", kFfdOptions, Iso9796Ffd, "firma con recupero del messaggio"},
    {"vfd", kVfdOptions, Iso9796Vfd, "verifica e recupero del messaggio"},
    {"dump", kDumpOptions, Iso9796Dump, "report della firma"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL ISO9796(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(417, qel::Iso9796Commands, command, length, status);
}

}  // extern "C"
