// HASH: one check value, digest or MAC of a whole file, written to another
// file as hexadecimal text.
//
// The output file holds the result alone: upper-case hexadecimal digits,
// no line end. A 16-bit check value is four digits ("%04X"), a 32-bit one
// (CRC-32, the MAA) eight ("%08X"), and a digest or a DES hash or MAC two
// digits per byte in the order the algorithm gives its bytes (32, 40 or 16
// digits).
//
// The input is cut into chunks of 16384 bytes, each handed to one exported
// algorithm in one call; the state between calls is the exports' (the
// digests' own contexts, the CRC value, the DES chaining value or MAC the
// handler passes back in).
//
//   crc16, fcs16, fcs32: every chunk alike, the first with the "start
//     afresh" flag; an empty file makes one call with no bytes.
//   all others: the file is read one chunk ahead, so that the chunk before
//     the end of the file (a full one when the length is a multiple of
//     16384) goes in the call that carries the "last" flag. The DES hashes
//     and MACs work on whole 8-byte blocks: that last chunk is first padded
//     by PAD64 (zero bytes, then a byte holding the number added, 1 to 8),
//     so the message hashed is the padded file.
//   maaiso: each chunk becomes 32-bit words, four bytes each, the first byte
//     most significant; the last word of the file is completed with zero
//     bytes.
//
// Keys and start values (md1, md2) are texts of at most 24 characters (the
// rest is ignored) in which "/" and two hexadecimal digits stand for one
// byte; the value is the first 8 bytes, completed with zero bytes. The MAA
// takes its key words J and K from the first four bytes of md1 and of md2,
// the first byte least significant. The key texts are secret: the trace
// masks them, and every copy the handler makes is wiped.
#include "macros/hash.h"

#include <cstring>

#include "macros/file_macro.h"
#include "support/alerts.h"
#include "support/file_layer.h"
#include "support/macro_frame.h"
#include "support/memory.h"

namespace qel {

namespace {

constexpr u32 kKeyTextLimit = 24;
constexpr u32 kWordRoom = kHashBufferRoom / 4;

// What the algorithm calls of one command share: the keys, the flags of the
// call and the result area.
struct HashCtx {
  u8 key1[8];  // md1: a DES key or start value
  u8 key2[8];  // md2
  u16 first;   // 1 for the first call of the file
  u16 last;    // 1 for the final call
  u16 crc16;
  u32 crc32;
  u32 mac32;       // the MAA's result
  u8 result[20];   // a digest, or the DES hash or MAC carried between calls
  u32* words;      // maaiso: the chunk as 32-bit words
};

// One call of the algorithm on `count` bytes of `data` (the last chunk
// already padded where the command pads).
using HashCall = void (*)(HashCtx& h, u8* data, u32* count, u16* status);

enum class Loop : u8 { Single, LookAhead };
enum class Shown : u8 { Crc16, Crc32, Mac32, Bytes };

struct HashSub {
  Loop loop;
  bool padded;   // PAD64 before the final call
  bool words;    // the algorithm takes 32-bit words
  u8 keys;       // md1, or md1 and md2
  Shown shown;   // how the result is written
  u8 bytes;      // Shown::Bytes: how many
  HashCall call;
};

#define HASH_CALL(body) [](HashCtx& h, u8* data, u32* n, u16* st) { body; }

// CRC16, FCS16 and FCS32 start afresh with a nonzero flag and otherwise
// continue from the value passed in.
const HashSub kCrc16 = {Loop::Single, false, false, 0, Shown::Crc16, 0,
    HASH_CALL(CRC16(data, n, &h.crc16, &h.first, st))};
const HashSub kFcs16 = {Loop::Single, false, false, 0, Shown::Crc16, 0,
    HASH_CALL(FCS16(data, n, &h.crc16, &h.first, st))};
const HashSub kFcs32 = {Loop::Single, false, false, 0, Shown::Crc32, 0,
    HASH_CALL(FCS32(data, n, &h.crc32, &h.first, st))};
const HashSub kMd2 = {Loop::LookAhead, false, false, 0, Shown::Bytes, 16,
    HASH_CALL(MD2(data, n, &h.first, &h.last, h.result, st))};
const HashSub kMd4 = {Loop::LookAhead, false, false, 0, Shown::Bytes, 16,
    HASH_CALL(MD4(data, n, &h.first, &h.last, h.result, st))};
const HashSub kMd5 = {Loop::LookAhead, false, false, 0, Shown::Bytes, 16,
    HASH_CALL(MD5(data, n, &h.first, &h.last, h.result, st))};
const HashSub kSha1 = {Loop::LookAhead, false, false, 0, Shown::Bytes, 20,
    HASH_CALL(SHA1(data, n, &h.first, &h.last, h.result, st))};
const HashSub kRipemd = {Loop::LookAhead, false, false, 0, Shown::Bytes, 20,
    HASH_CALL(RIPEMD(data, n, &h.first, &h.last, h.result, st))};
// HF1 writes its result back into the start value as well; the copy keeps
// the chain explicit.
const HashSub kHf1 = {Loop::LookAhead, true, false, 1, Shown::Bytes, 8,
    HASH_CALL(HF1(data, n, h.key1, h.result, st); if (!*st && !h.last) std::memcpy(h.key1, h.result, 8))};
// HF2 carries its two chains in place, in the md1 and md2 values.
const HashSub kHf2 = {Loop::LookAhead, true, false, 2, Shown::Bytes, 16,
    HASH_CALL(HF2(data, n, h.key1, h.key2, h.result, st))};
const HashSub kMaciso = {Loop::LookAhead, true, false, 1, Shown::Bytes, 8,
    HASH_CALL(MACISO(data, n, &h.first, h.key1, h.result, st))};
// The final transform of MACSISO belongs to the last call only.
const HashSub kMacsiso1 = {Loop::LookAhead, true, false, 2, Shown::Bytes, 8,
    HASH_CALL(const u16 mode = h.last ? 1 : 0; MACSISO(data, n, &h.first, &mode, h.key1, h.key2, h.result, st))};
const HashSub kMacsiso2 = {Loop::LookAhead, true, false, 2, Shown::Bytes, 8,
    HASH_CALL(const u16 mode = h.last ? 2 : 0; MACSISO(data, n, &h.first, &mode, h.key1, h.key2, h.result, st))};

// The MAA works on 32-bit words, each of four bytes taken most significant
// first; the bytes after the last chunk's count are zero, so a partial last
// word is completed with zeros. The key words are read least significant
// byte first.
u32 LittleWord(const u8* b) { return u32{b[0]} | u32{b[1]} << 8 | u32{b[2]} << 16 | u32{b[3]} << 24; }

void MaaCall(HashCtx& h, u8* data, u32* n, u16* st) {
  if (h.last) std::memset(data + *n, 0, kHashBufferRoom - *n);
  u32 words = (*n + 3) / 4;
  for (u32 i = 0; i < words; ++i) {
    const u8* b = data + 4 * i;
    h.words[i] = u32{b[0]} << 24 | u32{b[1]} << 16 | u32{b[2]} << 8 | b[3];
  }
  u32 j = LittleWord(h.key1), k = LittleWord(h.key2);
  MAAISO(h.words, &words, &j, &k, &h.first, &h.last, &h.mac32, st);
  FileMacroWipe(&j, sizeof j);
  FileMacroWipe(&k, sizeof k);
}
const HashSub kMaaiso = {Loop::LookAhead, false, true, 2, Shown::Mac32, 0, MaaCall};

#undef HASH_CALL

// ---- Files and keys ---------------------------------------------------------

struct HashFiles {
  UfConv* conv = nullptr;
  UfFile* in = nullptr;
  UfFile* out = nullptr;
  FileMacroBuffer buffer;
};

// The output is made (as a text file) before the input is opened: an input
// that cannot be opened leaves the output empty on disk.
u16 HashOpenFiles(OptRow* rows, HashFiles& f, u32 size) {
  u16 code = OptXtbl(rows, "fout", &f.conv);
  if (code) return code;
  f.out = OptOpenFile(rows, "fout", kUfText | kUfWrite, f.conv, &code);
  if (!f.out) return code ? code : AlertSet(kAlertCannotOpenOutput);
  f.in = OptOpenFile(rows, "fin", 1 | kUfRead, nullptr, &code);
  if (!f.in) {
    UfClose(f.out);
    f.out = nullptr;
    return AlertSet(kAlertCannotOpenInput);
  }
  if (!f.buffer.Make(size)) return AlertSet(kAlertNoMemory);
  return 0;
}

u16 HashCloseFiles(OptRow* rows, HashFiles& f, u16* status) {
  f.buffer.Free();
  FileMacroClose(f.in, f.out, status);
  XtblFree(rows, f.conv);
  f.conv = nullptr;
  return *status;
}

// A key option: its first 24 characters, escapes decoded, the first 8
// bytes of the result (zero-filled). A "/" without two hexadecimal digits
// gives 160.
u16 HashKeyOpt(OptRow* rows, const char* name, u8 key[8]) {
  std::memset(key, 0, 8);
  const char* text = FileMacroText(rows, name);
  if (!text) return 0;
  char cut[kKeyTextLimit + 1] = {};
  std::strncpy(cut, text, kKeyTextLimit);
  u8 bytes[kKeyTextLimit] = {};
  u32 length = 0;
  StatusWord = 0;
  u16 code = HexUnescape(cut, bytes, &length);
  if (!code) std::memcpy(key, bytes, length < 8 ? length : 8);
  FileMacroWipe(cut, sizeof cut);
  FileMacroWipe(bytes, sizeof bytes);
  return code;
}

u16 HashWriteResult(const HashSub& sub, const HashCtx& h, UfFile* out) {
  u16 failed = 0;
  switch (sub.shown) {
    case Shown::Crc16:
      failed = UfPrintf(out, "%04X", unsigned{h.crc16});
      break;
    case Shown::Crc32:
      failed = UfPrintf(out, "%08X", unsigned{h.crc32});
      break;
    case Shown::Mac32:
      failed = UfPrintf(out, "%08X", unsigned{h.mac32});
      break;
    case Shown::Bytes:
      for (u32 i = 0; i < sub.bytes && !failed; ++i) failed = UfPrintf(out, "%02X", unsigned{h.result[i]});
      break;
  }
  return failed || UfError(out) ? AlertSet(kAlertCannotWrite) : 0;
}

// ---- The two loops ------------------------------------------------------------

u16 HashSingleLoop(const HashSub& sub, OptRow* rows) {
  HashFiles f;
  HashCtx h{};
  StatusWord = 0;
  u16 status = HashOpenFiles(rows, f, kHashBufferRoom);
  h.first = 1;
  while (!status) {
    u32 n = FileMacroRead(f.in, f.buffer.data(), kHashChunk, &status);
    if (status || (n == 0 && !h.first)) break;
    sub.call(h, f.buffer.data(), &n, &status);
    h.first = 0;
  }
  if (!status) status = HashWriteResult(sub, h, f.out);
  return HashCloseFiles(rows, f, &status);
}

u16 HashLookAheadLoop(const HashSub& sub, OptRow* rows) {
  HashFiles f;
  HashCtx h{};
  FileMacroBuffer second, words;
  StatusWord = 0;
  u16 status = HashOpenFiles(rows, f, kHashBufferRoom);
  if (!status && !second.Make(kHashBufferRoom)) status = AlertSet(kAlertNoMemory);
  if (!status && sub.words) {
    if (!words.Make(kWordRoom * 4)) status = AlertSet(kAlertNoMemory);
    h.words = reinterpret_cast<u32*>(words.data());
  }
  if (!status && sub.keys >= 1) status = HashKeyOpt(rows, "md1", h.key1);
  if (!status && sub.keys >= 2) status = HashKeyOpt(rows, "md2", h.key2);

  u8* chunk[2] = {f.buffer.data(), second.data()};
  u32 count[2] = {0, 0};
  int a = 0;
  if (!status) count[a] = FileMacroRead(f.in, chunk[a], kHashChunk, &status);
  h.first = 1;
  while (!status) {
    if (count[a] == kHashChunk) {
      const int b = 1 - a;
      count[b] = FileMacroRead(f.in, chunk[b], kHashChunk, &status);
      if (status) break;
      if (count[b] > 0) {
        sub.call(h, chunk[a], &count[a], &status);
        h.first = 0;
        a = b;
        continue;
      }
    }
    // Chunk a is the last: a short one, or a full one with nothing after it.
    h.last = 1;
    if (sub.padded) {
      const u16 add = 0;
      PAD64(chunk[a], &count[a], &add, &status);
    }
    if (!status) sub.call(h, chunk[a], &count[a], &status);
    break;
  }
  if (!status) status = HashWriteResult(sub, h, f.out);
  FileMacroWipe(&h, sizeof h);
  return HashCloseFiles(rows, f, &status);
}

u16 HashRun(const HashSub& sub, OptRow* rows) {
  return sub.loop == Loop::Single ? HashSingleLoop(sub, rows) : HashLookAheadLoop(sub, rows);
}

// ---- Options and sub-commands -------------------------------------------------

constexpr OptRow kPlainOptions[] = {
    OptDef("fin", kValString, 1, "file di input"),
    OptDef("fout", kValString, 1, "file di output"),
    OptDef("pipe", kValSwitch, 0, "modo pipe, senza effetto"),
    OptEnd(),
};
constexpr OptRow kHf1Options[] = {
    OptDef("fin", kValString, 1, "file di input"),
    OptDef("fout", kValString, 1, "file di output"),
    OptDef("pipe", kValSwitch, 0, "modo pipe, senza effetto"),
    OptDef("md1", kValString, 1, "valore iniziale"),
    OptEnd(),
};
constexpr OptRow kHf2Options[] = {
    OptDef("fin", kValString, 1, "file di input"),
    OptDef("fout", kValString, 1, "file di output"),
    OptDef("pipe", kValSwitch, 0, "modo pipe, senza effetto"),
    OptDef("md1", kValString, 1, "valore iniziale 1"),
    OptDef("md2", kValString, 1, "valore iniziale 2"),
    OptEnd(),
};
constexpr OptRow kOneKeyOptions[] = {
    OptDef("fin", kValString, 1, "file di input"),
    OptDef("fout", kValString, 1, "file di output"),
    OptDef("pipe", kValSwitch, 0, "modo pipe, senza effetto"),
    OptDef("md1", kValString, 1, "chiave 1"),
    OptEnd(),
};
constexpr OptRow kTwoKeyOptions[] = {
    OptDef("fin", kValString, 1, "file di input"),
    OptDef("fout", kValString, 1, "file di output"),
    OptDef("pipe", kValSwitch, 0, "modo pipe, senza effetto"),
    OptDef("md1", kValString, 1, "chiave 1"),
    OptDef("md2", kValString, 1, "chiave 2"),
    OptEnd(),
};
constexpr OptRow kMaaOptions[] = {
    OptDef("fin", kValString, 1, "file di input"),
    OptDef("fout", kValString, 1, "file di output"),
    OptDef("pipe", kValSwitch, 0, "modo pipe, senza effetto"),
    OptDef("md1", kValString, 1, "chiave J, primo byte il meno significativo"),
    OptDef("md2", kValString, 1, "chiave K, primo byte il meno significativo"),
    OptEnd(),
};

u16 HashCrc16(OptRow* rows) { return HashRun(kCrc16, rows); }
u16 HashFcs16(OptRow* rows) { return HashRun(kFcs16, rows); }
u16 HashFcs32(OptRow* rows) { return HashRun(kFcs32, rows); }
u16 HashMd2(OptRow* rows) { return HashRun(kMd2, rows); }
u16 HashMd4(OptRow* rows) { return HashRun(kMd4, rows); }
u16 HashMd5(OptRow* rows) { return HashRun(kMd5, rows); }
u16 HashHf1(OptRow* rows) { return HashRun(kHf1, rows); }
u16 HashHf2(OptRow* rows) { return HashRun(kHf2, rows); }
u16 HashSha1(OptRow* rows) { return HashRun(kSha1, rows); }
u16 HashMaciso(OptRow* rows) { return HashRun(kMaciso, rows); }
u16 HashMacsiso(OptRow* rows) { return HashRun(kMacsiso1, rows); }
u16 HashMacsiso2(OptRow* rows) { return HashRun(kMacsiso2, rows); }
u16 HashMaaiso(OptRow* rows) { return HashRun(kMaaiso, rows); }
u16 HashRipemd(OptRow* rows) { return HashRun(kRipemd, rows); }

}  // namespace

const SubCmdRow HashCommands[] = {
    {"crc16", kPlainOptions, HashCrc16, "valore di controllo CRC-16"},
    {"fcs16", kPlainOptions, HashFcs16, "valore di controllo FCS-16 X.25"},
    {"fcs32", kPlainOptions, HashFcs32, "valore di controllo CRC-32"},
    {"md2", kPlainOptions, HashMd2, "impronta MD2"},
    {"md4", kPlainOptions, HashMd4, "impronta MD4"},
    {"md5", kPlainOptions, HashMd5, "impronta MD5"},
    {"hf1", kHf1Options, HashHf1, "hash DES a 64 bit"},
    {"hf2", kHf2Options, HashHf2, "hash DES a 128 bit"},
    {"sha1", kPlainOptions, HashSha1, "impronta SHA-1"},
    {"maciso", kOneKeyOptions, HashMaciso, "MAC DES ISO 9797"},
    {"macsiso1", kTwoKeyOptions, HashMacsiso, "MAC DES ISO 9797, chiusura D2 E1"},
    {"macsiso2", kTwoKeyOptions, HashMacsiso2, "MAC DES ISO 9797, chiusura E2"},
    {"maaiso", kMaaOptions, HashMaaiso, "MAC MAA ISO 8731-2"},
    {"ripemd", kPlainOptions, HashRipemd, "impronta RIPEMD-160"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL HASH(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(403, qel::HashCommands, command, length, status);
}

}  // extern "C"
