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
#include "macros/csym.h"

#include <cstring>

#include "support/paged_buffer.h"
#include "support/convert.h"
#include "support/memory.h"
#include "support/macro_frame.h"
#include "support/option_parser.h"
#include "support/alerts.h"
#include "support/file_layer.h"

namespace qel {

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

enum class Loop : u8 { Double, Qdea, Rc5Cts };

// One call of a cipher export on `count` bytes of `in` into the context's
// output buffer, with the context's keys, IV and numbers.
using CipherCall = void (*)(CsymCtx& c, const u8* in, u32* count, u16* newKey, u16* last, u16* status);

struct CsymSub {
  const char* name;
  Loop loop;
  bool padded;
  bool carriesIv;    // the handler copies the last cipher block into the IV
  bool rc2Feedback;  // RC2CFB, RC2OFB: 64-bit feedback, nbits 64 or 0 only
  CipherCall call;
};

// {name, loop, last block padded, IV carried by the handler, RC2 feedback,
// the export's call with the sub-command's arguments in the export's order}
#define CSYM_CALL(body) \
  [](CsymCtx& c, const u8* in, u32* n, u16* nk, u16* last, u16* st) { (void)last; body; }

const CsymSub kQdea = {"qdea", Loop::Qdea, false, false, false,
    CSYM_CALL(QDEA(in, c.outBuf, n, nk, c.key1, &c.key1Len32, &c.mode, st))};
const CsymSub kFeal = {"feal", Loop::Double, true, false, false,
    CSYM_CALL(FEAL(in, c.outBuf, n, nk, c.key1, &c.mode, st))};
const CsymSub kDesx = {"desx", Loop::Double, true, false, false,
    CSYM_CALL(DESX(in, c.outBuf, n, nk, c.key1, c.key2, c.key3, &c.mode, st))};
const CsymSub kDea3Cbc = {"dea3cbc", Loop::Double, true, true, false,
    CSYM_CALL(DEA3CBC(in, c.outBuf, n, nk, c.key1, c.key2, c.key3, c.iv, &c.mode, st))};
const CsymSub kDea3Ecb = {"dea3ecb", Loop::Double, true, false, false,
    CSYM_CALL(DEA3ECB(in, c.outBuf, n, nk, c.key1, c.key2, c.key3, &c.mode, st))};
const CsymSub kDeaSbc = {"deasbc", Loop::Double, false, true, false,
    CSYM_CALL(DEASBC(in, c.outBuf, n, nk, c.key1, c.iv, &c.mode, st))};
const CsymSub kDeaEcb = {"deaecb", Loop::Double, true, false, false,
    CSYM_CALL(DEAECB(in, c.outBuf, n, nk, c.key1, &c.mode, st))};
const CsymSub kDeaCbc = {"deacbc", Loop::Double, true, true, false,
    CSYM_CALL(DEACBC(in, c.outBuf, n, nk, c.key1, c.iv, &c.mode, st))};
const CsymSub kDeaCfb = {"deacfb", Loop::Double, true, false, false,
    CSYM_CALL(DEACFB(in, c.outBuf, n, nk, c.key1, &c.nbits, c.iv, &c.mode, st))};
const CsymSub kDeaOfb = {"deaofb", Loop::Double, true, false, false,
    CSYM_CALL(DEAOFB(in, c.outBuf, n, nk, c.key1, &c.nbits, c.iv, &c.mode, st))};
const CsymSub kIdeaEcb = {"ideaecb", Loop::Double, true, false, false,
    CSYM_CALL(IDEAECB(in, c.outBuf, n, nk, c.key1, &c.mode, st))};
const CsymSub kIdeaCbc = {"ideacbc", Loop::Double, true, true, false,
    CSYM_CALL(IDEACBC(in, c.outBuf, n, nk, c.key1, &c.mode, c.iv, st))};
const CsymSub kIdeaCfb = {"ideacfb", Loop::Double, true, false, false,
    CSYM_CALL(IDEACFB(in, c.outBuf, n, nk, c.key1, &c.nbits, c.iv, &c.mode, st))};
const CsymSub kIdeaOfb = {"ideaofb", Loop::Double, true, false, false,
    CSYM_CALL(IDEAOFB(in, c.outBuf, n, nk, c.key1, &c.nbits, c.iv, &c.mode, st))};
const CsymSub kRc2Ecb = {"rc2ecb", Loop::Double, true, false, false,
    CSYM_CALL(RC2ECB(in, c.outBuf, n, nk, c.key1, &c.key1Len, &c.nbitsk, &c.mode, st))};
const CsymSub kRc2Cbc = {"rc2cbc", Loop::Double, true, true, false,
    CSYM_CALL(RC2CBC(in, c.outBuf, n, nk, c.key1, &c.key1Len, &c.nbitsk, c.iv, &c.mode, st))};
// RC2CFB and RC2OFB take, where the others take nbits, the starting byte
// position in their 64-bit register: the handler passes 0.
const CsymSub kRc2Cfb = {"rc2cfb", Loop::Double, true, false, true,
    CSYM_CALL(RC2CFB(in, c.outBuf, n, nk, c.key1, &c.key1Len, &c.nbitsk, &c.nbits, c.iv, &c.mode, st))};
const CsymSub kRc2Ofb = {"rc2ofb", Loop::Double, true, false, true,
    CSYM_CALL(RC2OFB(in, c.outBuf, n, nk, c.key1, &c.key1Len, &c.nbitsk, &c.nbits, c.iv, &c.mode, st))};
const CsymSub kRc4 = {"rc4", Loop::Double, true, false, false,
    CSYM_CALL(RC4(in, c.outBuf, n, nk, c.key1, &c.key1Len, &c.mode, st))};
const CsymSub kRc5Cts = {"rc5cts", Loop::Rc5Cts, false, true, false,
    CSYM_CALL(RC5CTS(in, c.outBuf, n, nk, last, c.key1, &c.key1Len, &c.nrounds, c.iv, &c.mode, st))};
const CsymSub kRc5Cbc = {"rc5cbc", Loop::Double, true, true, false,
    CSYM_CALL(RC5CBC(in, c.outBuf, n, nk, c.key1, &c.key1Len, &c.nrounds, c.iv, &c.mode, st))};
const CsymSub kRc5Ecb = {"rc5ecb", Loop::Double, true, false, false,
    CSYM_CALL(RC5ECB(in, c.outBuf, n, nk, c.key1, &c.key1Len, &c.nrounds, &c.mode, st))};

#undef CSYM_CALL

// ---- Reading the options -------------------------------------------------

// What the set-up reads of one option row.
struct Option {
  bool listed;       // the sub-command has the option
  bool given;        // the option was given
  const char* text;  // a text option's value, or none
  u32 length;        // its character count
  i32 number;        // a number option's value
};

Option Opt(OptRow* rows, const char* name) {
  Option o{false, false, nullptr, 0, 0};
  const OptRow* row = OptGet(rows, name);
  if (!row) return o;
  o.listed = true;
  o.given = row->present != 0;
  if (!o.given) return o;
  if (row->value.type == kValString) {
    o.text = row->value.text;
    o.length = o.text ? row->value.length : 0;
  } else if ((row->value.type & 0xFF) == kValShort) {
    o.number = static_cast<u16>(row->value.s);  // the parser gives 0 to 65535
  }
  return o;
}

// ---- Set-up ---------------------------------------------------------------

// The output's conversion record, without a table (the enciphered output is
// written as it is); an existing output is refused unless o is given.
u16 CsymXtbl(OptRow* rows, const char* outName, CsymCtx& c) { return OptXtbl(rows, outName, &c.conv); }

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
  XtblFree(rows, c.conv);
  c.conv = conv;
  c.convOwned = 1;
  return 0;
}

u16 CsymOpenFiles(OptRow* rows, CsymCtx& c) {
  const u32 outKind = c.mode == 0 ? 3 : 1;
  const u32 inKind = c.mode == 0 ? 1 : 3;
  Option in = Opt(rows, "fin");
  (void)Opt(rows, "pipe");  // accepted; it has no effect
  u16 code = 0;
  c.outFile = OptOpenFile(rows, "fout", outKind | kUfWrite | kUfConvert, c.conv, &code);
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
  return HexUnescape(opt.text, buffer, &length);
}

u16 CsymKeys(OptRow* rows, CsymCtx& c) {
  u32 length = 0;
  u16 code = CsymKey(rows, "key1", c.key1, length);
  c.key1Len32 = code ? 0 : length;
  c.key1Len = static_cast<u16>(c.key1Len32);
  if (code) return code;
  if (Opt(rows, "key2").listed) {
    length = 0;
    if ((code = CsymKey(rows, "key2", c.key2, length)) != 0) return code;
    c.key2Len = static_cast<u16>(length);
  }
  if (Opt(rows, "key3").listed) {
    length = 0;
    if ((code = CsymKey(rows, "key3", c.key3, length)) != 0) return code;
    c.key3Len = static_cast<u16>(length);
  }
  if (Opt(rows, "iv").listed) {
    length = 0;
    if ((code = CsymKey(rows, "iv", c.iv, length)) != 0) return code;
    c.ivLen = static_cast<u16>(length);
  }
  return 0;
}

u16 CsymPadt(OptRow* rows, CsymCtx& c) {
  if (!Opt(rows, "padt").listed) return 0;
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

// The RC2 effective key bits and the RC5 rounds are the exports' to check.
u16 CsymBits(OptRow* rows, CsymCtx& c) {
  c.nbitsk = static_cast<u16>(Opt(rows, "nbitsk").number);
  c.nrounds = static_cast<u16>(Opt(rows, "nrounds").number);
  if (Opt(rows, "nbits").listed) {
    i32 nbits = Opt(rows, "nbits").number;
    if (nbits != 0 && nbits != 8 && nbits != 16 && nbits != 32 && nbits != 64) return AlertSet(kAlertBadBits);
    c.nbits = static_cast<u16>(nbits);
  }
  return 0;
}

// The common set-up. The order matters to what a failure leaves behind: up
// to the mode and translation checks nothing is created; from the opening of
// the files on, a new output file exists (empty, or with the blocks written)
// whatever fails later. With o the output goes to a temporary beside it
// that replaces the old file only when the command succeeds, so a failure
// keeps the old file, and an output that is also the input is read whole
// before it is replaced.
u16 CsymOpen(OptRow* rows, const char* outName, CsymCtx& c) {
  std::memset(&c, 0, sizeof c);
  u16 code = CsymXtbl(rows, outName, c);
  if (!code) code = CsymMode(rows, c);
  if (!code) code = CsymDecOpt(rows, c);
  if (!code) code = CsymOpenFiles(rows, c);
  if (!code) code = CsymAllocBufs(c);
  if (!code) code = CsymKeys(rows, c);
  if (!code) code = CsymPadt(rows, c);
  if (!code) code = CsymBits(rows, c);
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
    XtblFree(rows, c.conv);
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
  status = CsymOpen(rows, "fout", c);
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
  status = CsymOpen(rows, "fout", c);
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

// The options, each with its help line; every row of a sub-command begins
// with fin, fout, mode, key1 and ends with pipe, dectxt, dectbl, all
// mandatory but the last three.
constexpr OptRow kFin = OptDef("fin", kValString, 1, "file di input");
constexpr OptRow kFout = OptDef("fout", kValString, 1, "file di output");
constexpr OptRow kMode = OptDef("mode", kValShort, 1, "0 cifra, 1 decifra");
constexpr OptRow kKey1 = OptDef("key1", kValString, 1, "chiave 1");
constexpr OptRow kKey2 = OptDef("key2", kValString, 1, "chiave 2");
constexpr OptRow kKey3 = OptDef("key3", kValString, 1, "chiave 3");
constexpr OptRow kIv = OptDef("iv", kValString, 1, "vettore di inizializzazione");
constexpr OptRow kPadt = OptDef("padt", kValShort, 1, "padding: 0 PAD64, 1 PKCS#5");
constexpr OptRow kNbits = OptDef("nbits", kValShort, 1, "bit di retroazione: 8, 16, 32, 64");
constexpr OptRow kNbitsRc2 = OptDef("nbits", kValShort, 1, "bit di retroazione: 64 o 0");
constexpr OptRow kNbitsk = OptDef("nbitsk", kValShort, 1, "bit effettivi della chiave RC2");
constexpr OptRow kNrounds = OptDef("nrounds", kValShort, 1, "numero di round RC5");
constexpr OptRow kPipe = OptDef("pipe", kValSwitch, 0, "accettato, senza effetto");
constexpr OptRow kDectxt = OptDef("dectxt", kValSwitch, 0, "decifra in ASCII da EBCDIC");
constexpr OptRow kDectbl = OptDef("dectbl", kValString, 0, "tabella di conversione in decifratura");

constexpr OptRow kQdeaOptions[] = {kFin, kFout, kMode, kKey1, kPipe, kDectxt, kDectbl, OptEnd()};
constexpr OptRow kFealOptions[] = {kFin, kFout, kMode, kKey1, kPadt, kPipe, kDectxt, kDectbl, OptEnd()};
constexpr OptRow kDesxOptions[] = {kFin, kFout, kMode, kKey1, kPadt, kKey2, kKey3, kPipe, kDectxt, kDectbl, OptEnd()};
constexpr OptRow kDea3CbcOptions[] = {
    kFin, kFout, kMode, kKey1, kPadt, kKey2, kKey3, kIv, kPipe, kDectxt, kDectbl, OptEnd(),
};
constexpr OptRow kDea3EcbOptions[] = {
    kFin, kFout, kMode, kKey1, kPadt, kKey2, kKey3, kPipe, kDectxt, kDectbl, OptEnd(),
};
constexpr OptRow kDeaSbcOptions[] = {kFin, kFout, kMode, kKey1, kIv, kPipe, kDectxt, kDectbl, OptEnd()};
constexpr OptRow kDeaEcbOptions[] = {kFin, kFout, kMode, kKey1, kPadt, kPipe, kDectxt, kDectbl, OptEnd()};
constexpr OptRow kDeaCbcOptions[] = {kFin, kFout, kMode, kKey1, kPadt, kIv, kPipe, kDectxt, kDectbl, OptEnd()};
constexpr OptRow kDeaCfbOptions[] = {
    kFin, kFout, kMode, kKey1, kPadt, kIv, kNbits, kPipe, kDectxt, kDectbl, OptEnd(),
};
constexpr OptRow kDeaOfbOptions[] = {
    kFin, kFout, kMode, kKey1, kPadt, kIv, kNbits, kPipe, kDectxt, kDectbl, OptEnd(),
};
constexpr OptRow kIdeaEcbOptions[] = {kFin, kFout, kMode, kKey1, kPadt, kPipe, kDectxt, kDectbl, OptEnd()};
constexpr OptRow kIdeaCbcOptions[] = {kFin, kFout, kMode, kKey1, kPadt, kIv, kPipe, kDectxt, kDectbl, OptEnd()};
constexpr OptRow kIdeaCfbOptions[] = {
    kFin, kFout, kMode, kKey1, kPadt, kIv, kNbits, kPipe, kDectxt, kDectbl, OptEnd(),
};
constexpr OptRow kIdeaOfbOptions[] = {
    kFin, kFout, kMode, kKey1, kPadt, kIv, kNbits, kPipe, kDectxt, kDectbl, OptEnd(),
};
constexpr OptRow kRc2EcbOptions[] = {kFin, kFout, kMode, kKey1, kPadt, kNbitsk, kPipe, kDectxt, kDectbl, OptEnd()};
constexpr OptRow kRc2CbcOptions[] = {
    kFin, kFout, kMode, kKey1, kPadt, kIv, kNbitsk, kPipe, kDectxt, kDectbl, OptEnd(),
};
constexpr OptRow kRc2CfbOptions[] = {
    kFin, kFout, kMode, kKey1, kPadt, kIv, kNbitsRc2, kNbitsk, kPipe, kDectxt, kDectbl, OptEnd(),
};
constexpr OptRow kRc2OfbOptions[] = {
    kFin, kFout, kMode, kKey1, kPadt, kIv, kNbitsRc2, kNbitsk, kPipe, kDectxt, kDectbl, OptEnd(),
};
constexpr OptRow kRc4Options[] = {kFin, kFout, kMode, kKey1, kPadt, kPipe, kDectxt, kDectbl, OptEnd()};
constexpr OptRow kRc5CtsOptions[] = {kFin, kFout, kMode, kKey1, kIv, kNrounds, kPipe, kDectxt, kDectbl, OptEnd()};
constexpr OptRow kRc5CbcOptions[] = {
    kFin, kFout, kMode, kKey1, kPadt, kIv, kNrounds, kPipe, kDectxt, kDectbl, OptEnd(),
};
constexpr OptRow kRc5EcbOptions[] = {kFin, kFout, kMode, kKey1, kPadt, kNrounds, kPipe, kDectxt, kDectbl, OptEnd()};

// The handlers of the sub-command table.
u16 CsymQdea(OptRow* rows) { return CsymRun(kQdea, rows); }
u16 CsymFeal(OptRow* rows) { return CsymRun(kFeal, rows); }
u16 CsymDesx(OptRow* rows) { return CsymRun(kDesx, rows); }
u16 CsymDea3Cbc(OptRow* rows) { return CsymRun(kDea3Cbc, rows); }
u16 CsymDea3Ecb(OptRow* rows) { return CsymRun(kDea3Ecb, rows); }
u16 CsymDeaSbc(OptRow* rows) { return CsymRun(kDeaSbc, rows); }
u16 CsymDeaEcb(OptRow* rows) { return CsymRun(kDeaEcb, rows); }
u16 CsymDeaCbc(OptRow* rows) { return CsymRun(kDeaCbc, rows); }
u16 CsymDeaCfb(OptRow* rows) { return CsymRun(kDeaCfb, rows); }
u16 CsymDeaOfb(OptRow* rows) { return CsymRun(kDeaOfb, rows); }
u16 CsymIdeaEcb(OptRow* rows) { return CsymRun(kIdeaEcb, rows); }
u16 CsymIdeaCbc(OptRow* rows) { return CsymRun(kIdeaCbc, rows); }
u16 CsymIdeaCfb(OptRow* rows) { return CsymRun(kIdeaCfb, rows); }
u16 CsymIdeaOfb(OptRow* rows) { return CsymRun(kIdeaOfb, rows); }
u16 CsymRc2Ecb(OptRow* rows) { return CsymRun(kRc2Ecb, rows); }
u16 CsymRc2Cbc(OptRow* rows) { return CsymRun(kRc2Cbc, rows); }
u16 CsymRc2Cfb(OptRow* rows) { return CsymRun(kRc2Cfb, rows); }
u16 CsymRc2Ofb(OptRow* rows) { return CsymRun(kRc2Ofb, rows); }
u16 CsymRc4(OptRow* rows) { return CsymRun(kRc4, rows); }
u16 CsymRc5Cts(OptRow* rows) { return CsymRun(kRc5Cts, rows); }
u16 CsymRc5Cbc(OptRow* rows) { return CsymRun(kRc5Cbc, rows); }
u16 CsymRc5Ecb(OptRow* rows) { return CsymRun(kRc5Ecb, rows); }

}  // namespace

const SubCmdRow CsymCommands[] = {
    {"qdea", kQdeaOptions, CsymQdea, "cifratura QDEA"},
    {"feal", kFealOptions, CsymFeal, "cifratura FEAL-8"},
    {"desx", kDesxOptions, CsymDesx, "cifratura DESX"},
    {"dea3cbc", kDea3CbcOptions, CsymDea3Cbc, "cifratura DES triplo CBC"},
    {"dea3ecb", kDea3EcbOptions, CsymDea3Ecb, "cifratura DES triplo ECB"},
    {"deasbc", kDeaSbcOptions, CsymDeaSbc, "cifratura DES SBC"},
    {"deaecb", kDeaEcbOptions, CsymDeaEcb, "cifratura DES ECB"},
    {"deacbc", kDeaCbcOptions, CsymDeaCbc, "cifratura DES CBC"},
    {"deacfb", kDeaCfbOptions, CsymDeaCfb, "cifratura DES CFB"},
    {"deaofb", kDeaOfbOptions, CsymDeaOfb, "cifratura DES OFB"},
    {"ideaecb", kIdeaEcbOptions, CsymIdeaEcb, "cifratura IDEA ECB"},
    {"ideacbc", kIdeaCbcOptions, CsymIdeaCbc, "cifratura IDEA CBC"},
    {"ideacfb", kIdeaCfbOptions, CsymIdeaCfb, "cifratura IDEA CFB"},
    {"ideaofb", kIdeaOfbOptions, CsymIdeaOfb, "cifratura IDEA OFB"},
    {"rc2ecb", kRc2EcbOptions, CsymRc2Ecb, "cifratura RC2 ECB"},
    {"rc2cbc", kRc2CbcOptions, CsymRc2Cbc, "cifratura RC2 CBC"},
    {"rc2cfb", kRc2CfbOptions, CsymRc2Cfb, "cifratura RC2 CFB"},
    {"rc2ofb", kRc2OfbOptions, CsymRc2Ofb, "cifratura RC2 OFB"},
    {"rc4", kRc4Options, CsymRc4, "cifratura RC4"},
    {"rc5cts", kRc5CtsOptions, CsymRc5Cts, "cifratura RC5 CTS"},
    {"rc5cbc", kRc5CbcOptions, CsymRc5Cbc, "cifratura RC5 CBC"},
    {"rc5ecb", kRc5EcbOptions, CsymRc5Ecb, "cifratura RC5 ECB"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL CSYM(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(402, qel::CsymCommands, command, length, status);
}

}  // extern "C"
