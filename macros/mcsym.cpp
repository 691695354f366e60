// CSYM: file encipherment with every cipher export and mode.
//
// The enciphered file is the bare cipher stream: no header, no trailer, no
// length field. The plain file is cut into 1040-byte blocks and a last block
// of 1 to 1040 bytes; each block goes through the cipher export once, from
// its block buffer into the output buffer, and what the export returns is
// written out.
//
//   padded sub-commands (all but qdea, deasbc, rc5cts): the last block is
//     first extended to a multiple of 8 by PAD64 (zero bytes, then a byte
//     holding the number added) or PADPKCS5 (n bytes of value n), 1 to 8
//     bytes; the file grows to the next multiple of 8, or by 8 when its
//     length already is one.
//   deasbc, rc5cts: no padding, the output is as long as the input; a short
//     tail is handled by the export (the residual-block mask of DEASBC, the
//     ciphertext stealing of RC5CTS, which needs its last call to hold 9
//     bytes or more: a tail below 9 bytes is joined to the block before it).
//   qdea: no padding; every 1040-byte block is a separate QDEA message, so
//     the block size is part of the format.
//
// The chaining makes the 1040-byte blocks invisible in every other format:
// the handler carries the last cipher block into the IV of the next call in
// the CBC modes, and the CFB, OFB and RC4 exports carry their feedback or
// stream state themselves from one call to the next. The key schedule is
// built on the first call of a file only (new-key flag 1, then 0).
#include "macros/mcsym.h"

#include <cstring>

#include "support/convert.h"
#include "support/mem.h"
#include "support/trace.h"
#include "support/unifile.h"
#include "support/cache.h"

namespace qel {

namespace {

constexpr u16 kAlertBadLength = 5;
constexpr u16 kAlertNoMemory = 10;
constexpr u16 kAlertBadBits = 12;
constexpr u16 kAlertSyntax = 160;
constexpr u16 kAlertCannotOpenInput = 200;
constexpr u16 kAlertCannotRead = 201;
constexpr u16 kAlertCannotCloseInput = 202;
constexpr u16 kAlertCannotOpenOutput = 203;
constexpr u16 kAlertCannotWrite = 204;
constexpr u16 kAlertCannotCloseOutput = 205;
constexpr u16 kAlertOutputExists = 206;
constexpr u16 kAlertTableSize = 210;
constexpr u16 kAlertBadOption = 215;
constexpr u16 kAlertBadValue = 216;

}  // namespace

void FreeWiped(void* block, u32 n) {
  if (!block) return;
  volatile u8* p = static_cast<volatile u8*>(block);
  for (u32 i = 0; i < n; ++i) p[i] = 0;
  ObjDelete(block);
}

namespace {

void Wipe(void* bytes, u32 n) {
  volatile u8* p = static_cast<volatile u8*>(bytes);
  for (u32 i = 0; i < n; ++i) p[i] = 0;
}

// Frees a buffer that held a key, an IV or text, wiped over its whole size:
// a decoding that failed part-way leaves bytes beyond the length it reports.
void FreeWipedBlock(u8*& block) {
  if (block) FreeWiped(block, MemSize(block));
  block = nullptr;
}

// The options a sub-command row lists, besides fin, fout, mode, key1 and the
// optional pipe, dectxt and dectbl that every row has.
enum : u16 {
  kOptPadt = 1 << 0,
  kOptKey2 = 1 << 1,
  kOptKey3 = 1 << 2,
  kOptIv = 1 << 3,
  kOptNbits = 1 << 4,
  kOptNbitsk = 1 << 5,
  kOptNrounds = 1 << 6,
};

enum class Loop : u8 { Double, Qdea, Rc5Cts };

// One call of a cipher export on `count` bytes of `in` into the context's
// output buffer, with the context's keys, IV and numbers.
using CipherCall = void (*)(CsymCtx& c, const u8* in, u32* count, u16* newKey, u16* last, u16* status);

struct CsymSub {
  const char* name;
  u16 options;
  Loop loop;
  bool padded;
  bool carriesIv;   // the handler copies the last cipher block into the IV
  bool rc2Feedback; // RC2CFB, RC2OFB: 64-bit feedback, nbits 64 or 0 only
  CipherCall call;
};

#define CSYM_CALL(body) \
  [](CsymCtx& c, const u8* in, u32* n, u16* nk, u16* last, u16* st) { (void)last; body; }

const CsymSub kQdea = {"qdea", 0, Loop::Qdea, false, false, false,
                       CSYM_CALL(QDEA(in, c.outBuf, n, nk, c.key1, &c.key1Len32, &c.mode, st))};
const CsymSub kFeal = {"feal", kOptPadt, Loop::Double, true, false, false,
                       CSYM_CALL(FEAL(in, c.outBuf, n, nk, c.key1, &c.mode, st))};
const CsymSub kDesx = {"desx", kOptPadt | kOptKey2 | kOptKey3, Loop::Double, true, false, false,
                       CSYM_CALL(DESX(in, c.outBuf, n, nk, c.key1, c.key2, c.key3, &c.mode, st))};
const CsymSub kDea3Cbc = {"dea3cbc", kOptPadt | kOptKey2 | kOptKey3 | kOptIv, Loop::Double, true, true, false,
                          CSYM_CALL(DEA3CBC(in, c.outBuf, n, nk, c.key1, c.key2, c.key3, c.iv, &c.mode, st))};
const CsymSub kDea3Ecb = {"dea3ecb", kOptPadt | kOptKey2 | kOptKey3, Loop::Double, true, false, false,
                          CSYM_CALL(DEA3ECB(in, c.outBuf, n, nk, c.key1, c.key2, c.key3, &c.mode, st))};
const CsymSub kDeaSbc = {"deasbc", kOptIv, Loop::Double, false, true, false,
                         CSYM_CALL(DEASBC(in, c.outBuf, n, nk, c.key1, c.iv, &c.mode, st))};
const CsymSub kDeaEcb = {"deaecb", kOptPadt, Loop::Double, true, false, false,
                         CSYM_CALL(DEAECB(in, c.outBuf, n, nk, c.key1, &c.mode, st))};
const CsymSub kDeaCbc = {"deacbc", kOptPadt | kOptIv, Loop::Double, true, true, false,
                         CSYM_CALL(DEACBC(in, c.outBuf, n, nk, c.key1, c.iv, &c.mode, st))};
const CsymSub kDeaCfb = {"deacfb", kOptPadt | kOptIv | kOptNbits, Loop::Double, true, false, false,
                         CSYM_CALL(DEACFB(in, c.outBuf, n, nk, c.key1, &c.nbits, c.iv, &c.mode, st))};
const CsymSub kDeaOfb = {"deaofb", kOptPadt | kOptIv | kOptNbits, Loop::Double, true, false, false,
                         CSYM_CALL(DEAOFB(in, c.outBuf, n, nk, c.key1, &c.nbits, c.iv, &c.mode, st))};
const CsymSub kIdeaEcb = {"ideaecb", kOptPadt, Loop::Double, true, false, false,
                          CSYM_CALL(IDEAECB(in, c.outBuf, n, nk, c.key1, &c.mode, st))};
const CsymSub kIdeaCbc = {"ideacbc", kOptPadt | kOptIv, Loop::Double, true, true, false,
                          CSYM_CALL(IDEACBC(in, c.outBuf, n, nk, c.key1, &c.mode, c.iv, st))};
const CsymSub kIdeaCfb = {"ideacfb", kOptPadt | kOptIv | kOptNbits, Loop::Double, true, false, false,
                          CSYM_CALL(IDEACFB(in, c.outBuf, n, nk, c.key1, &c.nbits, c.iv, &c.mode, st))};
const CsymSub kIdeaOfb = {"ideaofb", kOptPadt | kOptIv | kOptNbits, Loop::Double, true, false, false,
                          CSYM_CALL(IDEAOFB(in, c.outBuf, n, nk, c.key1, &c.nbits, c.iv, &c.mode, st))};
const CsymSub kRc2Ecb = {"rc2ecb", kOptPadt | kOptNbitsk, Loop::Double, true, false, false,
                         CSYM_CALL(RC2ECB(in, c.outBuf, n, nk, c.key1, &c.key1Len, &c.nbitsk, &c.mode, st))};
const CsymSub kRc2Cbc = {
    "rc2cbc", kOptPadt | kOptIv | kOptNbitsk, Loop::Double, true, true, false,
    CSYM_CALL(RC2CBC(in, c.outBuf, n, nk, c.key1, &c.key1Len, &c.nbitsk, c.iv, &c.mode, st))};
// RC2CFB and RC2OFB take, where the others take nbits, the starting byte
// position in their 64-bit register: the handler passes 0.
const CsymSub kRc2Cfb = {
    "rc2cfb", kOptPadt | kOptIv | kOptNbits | kOptNbitsk, Loop::Double, true, false, true,
    CSYM_CALL(RC2CFB(in, c.outBuf, n, nk, c.key1, &c.key1Len, &c.nbitsk, &c.nbits, c.iv, &c.mode, st))};
const CsymSub kRc2Ofb = {
    "rc2ofb", kOptPadt | kOptIv | kOptNbits | kOptNbitsk, Loop::Double, true, false, true,
    CSYM_CALL(RC2OFB(in, c.outBuf, n, nk, c.key1, &c.key1Len, &c.nbitsk, &c.nbits, c.iv, &c.mode, st))};
const CsymSub kRc4 = {"rc4", kOptPadt, Loop::Double, true, false, false,
                      CSYM_CALL(RC4(in, c.outBuf, n, nk, c.key1, &c.key1Len, &c.mode, st))};
const CsymSub kRc5Cts = {
    "rc5cts", kOptIv | kOptNrounds, Loop::Rc5Cts, false, true, false,
    CSYM_CALL(RC5CTS(in, c.outBuf, n, nk, last, c.key1, &c.key1Len, &c.nrounds, c.iv, &c.mode, st))};
const CsymSub kRc5Cbc = {
    "rc5cbc", kOptPadt | kOptIv | kOptNrounds, Loop::Double, true, true, false,
    CSYM_CALL(RC5CBC(in, c.outBuf, n, nk, c.key1, &c.key1Len, &c.nrounds, c.iv, &c.mode, st))};
const CsymSub kRc5Ecb = {"rc5ecb", kOptPadt | kOptNrounds, Loop::Double, true, false, false,
                         CSYM_CALL(RC5ECB(in, c.outBuf, n, nk, c.key1, &c.key1Len, &c.nrounds, &c.mode, st))};

#undef CSYM_CALL

// ---- Reading the options -------------------------------------------------

using Option = CsymOption;

Option Opt(OptRow* rows, const char* name) { return CsymLookupForTests(rows, name); }

// Until the macro frame is bound: the conversion record and the output check.
u16 CsymConvOf(OptRow* rows, const char* outName, UfConv** conv) {
  *conv = static_cast<UfConv*>(MemAlloc(sizeof(UfConv)));
  if (!*conv) return AlertSet(kAlertNoMemory);
  Option out = Opt(rows, outName);
  if (out.given && !Opt(rows, "o").given && UfExists(out.text)) return AlertSet(kAlertOutputExists);
  return 0;
}
void CsymConvFree(OptRow*, UfConv* conv) {
  if (conv) ObjDelete(conv);
}
u16 CsymUnescape(const char* text, u8* out, u32* length) {
  auto hex = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  u32 n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p != '/') {
      out[n++] = static_cast<u8>(*p);
      continue;
    }
    if (hex(p[1]) < 0 || hex(p[2]) < 0) {
      *length = 0;
      return AlertSet(kAlertSyntax);
    }
    out[n++] = static_cast<u8>(hex(p[1]) * 16 + hex(p[2]));
    p += 2;
  }
  *length = n;
  return 0;
}

// ---- Set-up ---------------------------------------------------------------

// Step 2: the output's conversion record; an existing output is refused
// unless the switch o is given.
u16 CsymXtbl(OptRow* rows, CsymCtx& c) { return CsymConvOf(rows, "fout", &c.conv); }

u16 CsymMode(OptRow* rows, CsymCtx& c) {
  i32 mode = Opt(rows, "mode").number;
  if (mode != 0 && mode != 1) return AlertSet(kAlertBadValue);
  c.mode = static_cast<u16>(mode);
  return 0;
}

// dectxt and dectbl: the plain text is written through a translation table,
// EBCDIC to ASCII or one read from a file. Deciphering only, one of the two.
u16 CsymDecOpt(OptRow* rows, CsymCtx& c) {
  Option text = Opt(rows, "dectxt");
  Option table = Opt(rows, "dectbl");
  if (!text.given && !table.given) return 0;
  if ((text.given && table.given) || c.mode == 0) return AlertSet(kAlertBadOption);
  UfConv* conv = static_cast<UfConv*>(MemAlloc(sizeof(UfConv)));
  if (!conv) return AlertSet(kAlertNoMemory);
  if (text.given) {
    conv->outFilter = &UniversalConversion;
    conv->outArgument = reinterpret_cast<uintptr_t>(EbcdicToAscii.data());
  } else {
    u16 code = 0;
    u32 length = 0;
    u8* bytes = static_cast<u8*>(UfReadAll(table.text ? table.text : "", 1 | kUfRead, nullptr, &length, &code));
    if (!bytes) {
      ObjDelete(conv);
      return code ? code : AlertSet(kAlertCannotOpenInput);
    }
    // The table has one entry per byte value: a shorter file would make the
    // conversion read past its end.
    if (length < 256) {
      ObjDelete(bytes);
      ObjDelete(conv);
      return AlertSet(kAlertTableSize);
    }
    conv->table = bytes;
  }
  CsymConvFree(rows, c.conv);
  c.conv = conv;
  c.convOwned = 1;
  return 0;
}

u16 CsymOpenFiles(OptRow* rows, CsymCtx& c) {
  const u32 outKind = c.mode == 0 ? 3 : 1;
  const u32 inKind = c.mode == 0 ? 1 : 3;
  Option out = Opt(rows, "fout");
  Option in = Opt(rows, "fin");
  (void)Opt(rows, "pipe");  // accepted; it has no effect
  u16 code = 0;
  c.outFile = UfOpen(out.text ? out.text : "", outKind | kUfWrite | kUfConvert, c.conv, &code);
  if (!c.outFile) return AlertSet(kAlertCannotOpenOutput);
  c.inFile = UfOpen(in.text ? in.text : "", inKind | kUfRead, nullptr, &code);
  if (!c.inFile) {
    UfClose(c.outFile);
    c.outFile = nullptr;
    return AlertSet(kAlertCannotOpenInput);
  }
  return 0;
}

u16 CsymAllocBufs(CsymCtx& c) {
  c.blockSize = kCsymBlockSize;
  c.inBuf = static_cast<u8*>(MemAlloc(kCsymBufferRoom));
  if (!c.inBuf) return AlertSet(kAlertNoMemory);
  c.outBuf = static_cast<u8*>(MemAlloc(kCsymBufferRoom));
  if (!c.outBuf) {
    FreeWipedBlock(c.inBuf);
    return AlertSet(kAlertNoMemory);
  }
  return 0;
}

// Decodes one key or IV text: every character is a byte, and "/" with two
// hexadecimal digits is the byte they spell. The buffer has at least 16
// bytes, so the fixed-size keys (8 bytes, 16 for IDEA) and the 8-byte IV are
// read from it whole: a shorter text is completed with zeros.
u16 CsymKey(OptRow* rows, const char* name, u8*& buffer, u32& length) {
  Option opt = Opt(rows, name);
  u32 textLength = opt.text ? opt.length : 0;
  u32 size = textLength + 1 > 16 ? textLength + 1 : 16;
  buffer = static_cast<u8*>(MemAlloc(size));
  if (!buffer) return AlertSet(kAlertNoMemory);
  if (!opt.text) return 0;
  return CsymUnescape(opt.text, buffer, &length);
}

u16 CsymKeys(OptRow* rows, u16 options, CsymCtx& c) {
  u32 length = 0;
  u16 code = CsymKey(rows, "key1", c.key1, length);
  c.key1Len32 = code ? 0 : length;
  c.key1Len = static_cast<u16>(c.key1Len32);
  if (code) return code;
  if (options & kOptKey2) {
    length = 0;
    if ((code = CsymKey(rows, "key2", c.key2, length)) != 0) return code;
    c.key2Len = static_cast<u16>(length);
  }
  if (options & kOptKey3) {
    length = 0;
    if ((code = CsymKey(rows, "key3", c.key3, length)) != 0) return code;
    c.key3Len = static_cast<u16>(length);
  }
  if (options & kOptIv) {
    length = 0;
    if ((code = CsymKey(rows, "iv", c.iv, length)) != 0) return code;
    c.ivLen = static_cast<u16>(length);
  }
  return 0;
}

u16 CsymPadt(OptRow* rows, u16 options, CsymCtx& c) {
  if (!(options & kOptPadt)) return 0;
  c.padArgEnc = 0;
  switch (Opt(rows, "padt").number) {
    case 0:
      c.padFn = PAD64;
      c.padArgDec = 2;
      return 0;
    case 1:
      c.padFn = PADPKCS5;
      c.padArgDec = 1;
      return 0;
    default:
      return AlertSet(kAlertBadValue);
  }
}

u16 CsymBits(OptRow* rows, u16 options, CsymCtx& c) {
  if (options & kOptNbitsk) c.nbitsk = static_cast<u16>(Opt(rows, "nbitsk").number);
  if (options & kOptNrounds) c.nrounds = static_cast<u16>(Opt(rows, "nrounds").number);
  if (options & kOptNbits) {
    i32 nbits = Opt(rows, "nbits").number;
    if (nbits != 0 && nbits != 8 && nbits != 16 && nbits != 32 && nbits != 64) return AlertSet(kAlertBadBits);
    c.nbits = static_cast<u16>(nbits);
  }
  return 0;
}

// The common set-up. The order matters to what a failure leaves behind: up
// to the mode and translation checks nothing is created; from the opening of
// the files on, the output file exists (empty) whatever fails later.
u16 CsymOpen(OptRow* rows, u16 options, CsymCtx& c) {
  std::memset(&c, 0, sizeof c);
  u16 code = CsymXtbl(rows, c);
  if (!code) code = CsymMode(rows, c);
  if (!code) code = CsymDecOpt(rows, c);
  if (!code) code = CsymOpenFiles(rows, c);
  if (!code) code = CsymAllocBufs(c);
  if (!code) code = CsymKeys(rows, options, c);
  if (!code) code = CsymPadt(rows, options, c);
  if (!code) code = CsymBits(rows, options, c);
  return code;
}

// ---- Tear-down -------------------------------------------------------------

u16 CsymCloseFiles(CsymCtx& c, u16* status) {
  if (c.inFile) {
    if (UfClose(c.inFile) != 0 && *status == 0) *status = AlertSet(kAlertCannotCloseInput);
    c.inFile = nullptr;
  }
  if (c.outFile) {
    if (UfClose(c.outFile) != 0 && *status == 0) *status = AlertSet(kAlertCannotCloseOutput);
    c.outFile = nullptr;
  }
  return *status;
}

// The key and IV texts of the option rows are wiped too: the frame frees
// them after the handler returns.
void WipeKeyOptions(OptRow* rows) {
  for (const char* name : {"key1", "key2", "key3", "iv"}) {
    Option opt = Opt(rows, name);
    if (opt.text) Wipe(const_cast<char*>(opt.text), opt.length);
  }
}

u16 CsymClose(OptRow* rows, CsymCtx& c, u16* status) {
  FreeWipedBlock(c.inBuf);
  FreeWipedBlock(c.outBuf);
  FreeWipedBlock(c.key1);
  FreeWipedBlock(c.key2);
  FreeWipedBlock(c.key3);
  FreeWipedBlock(c.iv);
  WipeKeyOptions(rows);
  CsymCloseFiles(c, status);
  if (c.convOwned) {
    // The built-in table of dectxt is not the record's to free.
    if (c.conv && c.conv->table) ObjDelete(const_cast<u8*>(c.conv->table));
    if (c.conv) ObjDelete(c.conv);
  } else {
    CsymConvFree(rows, c.conv);
  }
  std::memset(&c, 0, sizeof c);
  return *status;
}

// ---- Block loops ----------------------------------------------------------

// One read of up to a block. A read that fails is an alert, also when it
// returned no byte: it must not pass for the end of the file.
u32 CsymRead(CsymCtx& c, u8* buffer, u16* status) {
  StatusWord = 0;
  u32 n = UfRead(c.inFile, buffer, c.blockSize);
  if (StatusWord != 0 || UfError(c.inFile)) *status = AlertSet(kAlertCannotRead);
  return n;
}

void CsymWrite(CsymCtx& c, u32 n, u16* status) {
  if (UfWrite(c.outFile, c.outBuf, n) != 0 || UfError(c.outFile)) *status = AlertSet(kAlertCannotWrite);
}

// The CBC modes chain blocks through the handler: the last cipher block of
// this call (the output when enciphering, the input when deciphering) is the
// IV of the next.
void CsymCarryIv(const CsymSub& sub, CsymCtx& c, const u8* block, u32 n) {
  if (!sub.carriesIv || n < 8) return;
  std::memcpy(c.iv, (c.mode == 0 ? c.outBuf : block) + n - 8, 8);
}

// The second block buffer, of the size of inBuf, which is the first.
u16 CsymAllocBuf2(CsymCtx& c, u8* blocks[2]) {
  blocks[0] = c.inBuf;
  blocks[1] = static_cast<u8*>(MemAlloc(kCsymBufferRoom));
  return blocks[1] ? 0 : AlertSet(kAlertNoMemory);
}

void CsymFreeBuf2(u8* blocks[2]) {
  if (blocks[1]) FreeWiped(blocks[1], kCsymBufferRoom);
  blocks[1] = nullptr;
}

u16 CsymDoubleLoop(const CsymSub& sub, OptRow* rows) {
  u16 status = 0, newKey = 1, last = 0;
  u8* blocks[2] = {nullptr, nullptr};
  u32 counts[2] = {0, 0};
  int cur = 0;
  CsymCtx c;
  StatusWord = 0;
  status = CsymOpen(rows, sub.options, c);
  if (!status) status = CsymAllocBuf2(c, blocks);
  if (!status) {
    counts[0] = CsymRead(c, blocks[0], &status);
    if (!status && sub.loop == Loop::Rc5Cts && counts[0] < 8) status = AlertSet(kAlertBadLength);
    if (!status && sub.rc2Feedback) {
      if (c.nbits != 64 && c.nbits != 0) status = AlertSet(kAlertBadBits);
      c.nbits = 0;
    }
  }
  while (!status) {
    if (counts[cur] < c.blockSize) break;  // a short block is the last
    const int other = 1 - cur;
    counts[other] = CsymRead(c, blocks[other], &status);
    if (status || counts[other] == 0) break;  // a full block followed by nothing is the last
    // Ciphertext stealing needs 9 bytes or more in the last call.
    if (sub.loop == Loop::Rc5Cts && counts[other] < 9) {
      std::memcpy(blocks[cur] + counts[cur], blocks[other], counts[other]);
      counts[cur] += counts[other];
      break;
    }
    sub.call(c, blocks[cur], &counts[cur], &newKey, &last, &status);
    if (!status) {
      CsymCarryIv(sub, c, blocks[cur], counts[cur]);
      CsymWrite(c, counts[cur], &status);
    }
    cur = other;
    newKey = 0;
  }
  if (!status) {
    last = 1;
    u32& n = counts[cur];
    if (sub.padded && c.mode == 0) c.padFn(blocks[cur], &n, &c.padArgEnc, &status);
    if (!status) sub.call(c, blocks[cur], &n, &newKey, &last, &status);
    if (!status && sub.padded && c.mode == 1) c.padFn(c.outBuf, &n, &c.padArgDec, &status);
    if (!status) CsymWrite(c, n, &status);
  }
  CsymFreeBuf2(blocks);
  return CsymClose(rows, c, &status);
}

// qdea: every block is a message of its own; an empty file reaches the
// export once, with a count of 0, which it refuses.
u16 CsymQdeaLoop(const CsymSub& sub, OptRow* rows) {
  u16 status = 0, newKey = 1, last = 0;
  u32 count = 0;
  CsymCtx c;
  StatusWord = 0;
  status = CsymOpen(rows, sub.options, c);
  while (!status) {
    count = CsymRead(c, c.inBuf, &status);
    if (status || (count == 0 && newKey == 0)) break;
    sub.call(c, c.inBuf, &count, &newKey, &last, &status);
    if (!status) CsymWrite(c, count, &status);
    newKey = 0;
  }
  return CsymClose(rows, c, &status);
}

u16 CsymRun(const CsymSub& sub, OptRow* rows) {
  return sub.loop == Loop::Qdea ? CsymQdeaLoop(sub, rows) : CsymDoubleLoop(sub, rows);
}

const CsymSub* const kSubs[] = {&kQdea,   &kFeal,    &kDesx,    &kDea3Cbc, &kDea3Ecb, &kDeaSbc,
                                &kDeaEcb, &kDeaCbc,  &kDeaCfb,  &kDeaOfb,  &kIdeaEcb, &kIdeaCbc,
                                &kIdeaCfb, &kIdeaOfb, &kRc2Ecb, &kRc2Cbc,  &kRc2Cfb,  &kRc2Ofb,
                                &kRc4,    &kRc5Cts,  &kRc5Cbc,  &kRc5Ecb};

}  // namespace

CsymLookupFn CsymLookupForTests = nullptr;

u16 CsymRunForTests(const char* sub, OptRow* rows) {
  for (const CsymSub* s : kSubs)
    if (std::strcmp(s->name, sub) == 0) return CsymRun(*s, rows);
  return 212;
}

}  // namespace qel
