// TA: a whole file converted from one character set or text encoding into
// another.
//
// Every sub-command streams the input in fixed chunks through one export
// and writes what comes out; no header, no length, nothing but the
// converted bytes. The chunk sizes are whole groups of each encoding (3072
// bytes are 1024 groups of three, 4108 bytes 316 blocks of 13, 8192 hex
// digits 4096 bytes), so chunking never shows in the output:
//
//   ascebcd, ebcdasc, convalf: byte for byte (EBCDIC, or a 256-byte table
//     file and its inverse).
//   dsc87/dsc78, dsc86/dsc68, rac86/eac68, reda/eeda, rhex/ehex, and
//     rbase64/ebase64 without options: each chunk through the export alone;
//     the last chunk is handed over as it is, whatever its length.
//   rirv/eirv, rbau/ebau: the 13-bit encodings write 13-bit groups of the
//     bit string, so the file is read one chunk ahead and its last chunk is
//     first padded by PAD13 (1 or 2 bytes that count themselves); decoding
//     gives the padded bytes back, and PAD13 then removes the padding from
//     the final tail of k bytes (k = the decoded length mod 13, 13 for 0).
//     The decoder holds back the last 13 bytes it produced until the end,
//     so the tail can always be found whole. ebau's groups of 3 or 4
//     letters run across chunks: TaEbauStream keeps the letters and bits
//     from one chunk to the next.
//
// base64 with lines (rbase64 -config, ebase64 -dis):
//
//   configuration of rbase64: a text file; lines beginning with '#' or '/'
//     are comments; "rl=N" sets the line length (a multiple of 4, 4 to 1000,
//     64 when not given), "header=TEXT" lines are written before the data,
//     the first "trailer=TEXT" line after it; any other line after a header
//     ends the header part. The data follows as lines of N characters, the
//     last one shorter and padded with '='; then every further "trailer="
//     line is written followed by an empty line.
//   ebase64 -dis: the body is taken from the part after a header line
//     holding "Content-Transfer-Encoding:" and "base64" (a MIME message), or
//     else from the start of the file (a PEM block: a dash line, optional
//     header lines and an empty line, the base64 lines, a dash line). A
//     base64 line holds only base64 characters and '=' and does not begin
//     with one of the MIME or PEM header words; the body ends at its first
//     other line, and reading ends at the next empty line. Only the body's
//     lines are decoded.
//
// Text outputs are written with LF line ends; the configuration file and
// the input of -dis may have LF or CRLF line ends.
#include "macros/ta.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "macros/file_macro.h"
#include "support/alerts.h"
#include "support/file_layer.h"
#include "support/macro_frame.h"
#include "support/memory.h"
#include "support/trace.h"

namespace qel {

namespace {

// Every buffer has room beyond its chunk or output size, for the padding
// of the 13-bit encodings and the line end of a base64 line.
constexpr u32 kSpare = 52;
// The bytes the 13-bit decoders hold back: the longest final tail.
constexpr u32 kHeldBack = 13;
// Lines of the configuration file and of -dis input, line end included.
constexpr u32 kLineRoom = 1000;

// What the export calls of one command share.
struct TaCtx {
  u16 offset;     // dsc87 ... dsc68: the alphabet offset
  u16 direction;  // convalf: 0 through the table, 1 through its inverse
  u16 first;      // ebau: 1 for the first call of the file
  u16 last;       // ebau: 1 for the last
  u8 table[256];  // convalf
};

// One export call on `count` bytes of `in`; *room holds the output room on
// entry and the length produced on return.
using TaCall = void (*)(TaCtx& c, u8* in, u32* count, u8* out, u32* room, u16* status);

enum class Loop : u8 { Plain, Encode13, Decode13 };
// The file-layer kinds of input and output: 0 reads kind 1 and writes kind
// 2, 1 the reverse (all binary kinds alike), 2 as convalf's mode says.
enum class Side : u8 { Encode, Decode, ByMode };

struct TaSub {
  Loop loop;
  u32 chunk;
  u32 room;
  Side side;
  bool sameLength;  // as many bytes written as read
  bool table;       // convalf: the table file and the direction
  TaCall call;
};

// {loop, chunk read, output room, file kinds, as many bytes written as read,
// convalf's table, the export's call with the sub-command's arguments}
#define TA_CALL(body) [](TaCtx& c, u8* in, u32* n, u8* out, u32* room, u16* st) { (void)c, (void)room; body; }
#define TA_TEXT(p) reinterpret_cast<char*>(p)

const TaSub kAscebcd = {Loop::Plain, 4096, 4096, Side::Encode, true, false, TA_CALL(ASCEBCD(in, n, out, st))};
const TaSub kEbcdasc = {Loop::Plain, 4096, 4096, Side::Decode, true, false, TA_CALL(EBCDASC(in, n, out, st))};
const TaSub kConvalf = {Loop::Plain, 4096, 4096, Side::ByMode, true, true,
                        TA_CALL(CONVALF(in, n, out, c.table, &c.direction, st))};
const TaSub kDsc87 = {Loop::Plain, 7168, 8192, Side::Encode, false, false,
                      TA_CALL(DSC87(in, n, TA_TEXT(out), room, &c.offset, st))};
const TaSub kDsc78 = {Loop::Plain, 8192, 7168, Side::Decode, false, false,
                      TA_CALL(DSC78(TA_TEXT(in), n, out, room, &c.offset, st))};
const TaSub kDsc86 = {Loop::Plain, 3072, 4096, Side::Encode, false, false,
                      TA_CALL(DSC86(in, n, TA_TEXT(out), room, &c.offset, st))};
const TaSub kDsc68 = {Loop::Plain, 4096, 3072, Side::Decode, false, false,
                      TA_CALL(DSC68(TA_TEXT(in), n, out, room, &c.offset, st))};
const TaSub kRbase64 = {Loop::Plain, 3072, 4096, Side::Encode, false, false,
                      TA_CALL(RBASE64(in, n, TA_TEXT(out), room, st))};
const TaSub kEbase64 = {Loop::Plain, 4096, 3072, Side::Decode, false, false,
                      TA_CALL(EBASE64(TA_TEXT(in), n, out, room, st))};
const TaSub kRac86 = {Loop::Plain, 3072, 4096, Side::Encode, false, false,
                      TA_CALL(RAC86(in, n, TA_TEXT(out), room, st))};
const TaSub kEac68 = {Loop::Plain, 4096, 3072, Side::Decode, false, false,
                      TA_CALL(EAC68(TA_TEXT(in), n, out, room, st))};
const TaSub kReda = {Loop::Plain, 4096, 6146, Side::Encode, false, false,
                      TA_CALL(REDA(in, n, TA_TEXT(out), room, st))};
const TaSub kEeda = {Loop::Plain, 4095, 4096, Side::Decode, false, false,
                      TA_CALL(EEDA(TA_TEXT(in), n, out, room, st))};
const TaSub kRhex = {Loop::Plain, 4096, 8192, Side::Encode, false, false,
                      TA_CALL(RHEX(in, n, TA_TEXT(out), room, st))};
const TaSub kEhex = {Loop::Plain, 8192, 4096, Side::Decode, false, false,
                      TA_CALL(EHEX(TA_TEXT(in), n, out, room, st))};
const TaSub kRirv = {Loop::Encode13, 4108, 5162, Side::Encode, false, false,
                      TA_CALL(RIRV(in, n, TA_TEXT(out), room, st))};
const TaSub kEirv = {Loop::Decode13, 4096, 4096, Side::Decode, false, false,
                      TA_CALL(EIRV(TA_TEXT(in), n, out, room, st))};
const TaSub kRbau = {Loop::Encode13, 4108, 10279, Side::Encode, false, false,
                      TA_CALL(RBAU(in, n, TA_TEXT(out), room, st))};
const TaSub kEbau = {Loop::Decode13, 4096, 4096, Side::Decode, false, false,
                     TA_CALL(TaEbauStream(in, n, out, room, &c.first, &c.last, st))};

#undef TA_CALL
#undef TA_TEXT

// ---- Files and buffers --------------------------------------------------------

struct TaFiles {
  UfConv* conv = nullptr;
  UfFile* in = nullptr;
  UfFile* out = nullptr;
  FileMacroBuffer inBuf;
  FileMacroBuffer outBuf;
};

u16 TaAllocBuffers(TaFiles& f, u32 inSize, u32 outSize) {
  if (!f.inBuf.Make(inSize + kSpare)) return AlertSet(kAlertNoMemory);
  if (!f.outBuf.Make(outSize + kSpare)) {
    f.inBuf.Free();
    return AlertSet(kAlertNoMemory);
  }
  return 0;
}

// Opens fin for reading and fout for writing (refused when it exists and o
// was not given) with the given modes, then takes the two buffers.
u16 TaOpen(OptRow* rows, TaFiles& f, u32 inMode, u32 outMode, u32 inSize, u32 outSize) {
  u16 code = OptXtbl(rows, "fout", &f.conv);
  if (code) return code;
  f.in = OptOpenFile(rows, "fin", inMode | kUfRead, nullptr, &code);
  if (!f.in) return code ? code : AlertSet(kAlertCannotOpenInput);
  f.out = OptOpenFile(rows, "fout", outMode | kUfWrite, f.conv, &code);
  if (!f.out) return code ? code : AlertSet(kAlertCannotOpenOutput);
  return TaAllocBuffers(f, inSize, outSize);
}

// Both files binary: flag 0 reads kind 1 and writes kind 2, flag 1 the
// reverse.
u16 TaOpenFiles(OptRow* rows, TaFiles& f, u32 inSize, u32 outSize, bool flag) {
  return TaOpen(rows, f, flag ? 2 : 1, flag ? 1 : 2, inSize, outSize);
}

// One side a text file: flag 0 a binary input and a text output (rbase64
// -config), flag 1 a text input and a binary output (ebase64 -dis).
u16 TaOpenText(OptRow* rows, TaFiles& f, u32 inSize, u32 outSize, bool flag) {
  return TaOpen(rows, f, flag ? kUfText : 1, flag ? 1 : kUfText, inSize, outSize);
}

u16 TaCloseFiles(OptRow* rows, TaFiles& f, u16* status) {
  FileMacroClose(f.in, f.out, status);
  f.inBuf.Free();
  f.outBuf.Free();
  XtblFree(rows, f.conv);
  f.conv = nullptr;
  return *status;
}

// convalf's table: the first 256 bytes of the file `tbl`.
u16 TaLoadTable(OptRow* rows, u8 table[256]) {
  u16 code = 0;
  UfFile* file = OptOpenFile(rows, "tbl", 1 | kUfRead, nullptr, &code);
  if (!file) return AlertSet(kAlertCannotOpenTable);
  StatusWord = 0;
  u32 n = UfRead(file, table, 256);
  u16 status = 0;
  if (StatusWord || UfError(file)) status = AlertSet(kAlertCannotReadTable);
  else if (n < 256) status = AlertSet(kAlertTableSize);
  if (UfClose(file) != 0 && !status) status = AlertSet(kAlertCannotCloseTable);
  return status;
}

// ---- The three loops ------------------------------------------------------------

bool DecodeSide(const TaSub& sub, OptRow* rows) {
  if (sub.side == Side::ByMode) return FileMacroNumber(rows, "mode") == 1;
  return sub.side == Side::Decode;
}

u16 TaOpenRow(const TaSub& sub, OptRow* rows, TaFiles& f, TaCtx& c, u32 outExtra) {
  StatusWord = 0;
  u16 status = TaOpenFiles(rows, f, sub.chunk, sub.room + outExtra, DecodeSide(sub, rows));
  if (!status && sub.table) {
    status = TaLoadTable(rows, c.table);
    c.direction = static_cast<u16>(FileMacroNumber(rows, "mode"));
  }
  c.offset = static_cast<u16>(FileMacroNumber(rows, "offset"));
  return status;
}

// Each chunk through the export alone; an empty file makes one call with a
// count of 0, which the exports refuse.
u16 TaPlainLoop(const TaSub& sub, OptRow* rows) {
  TaFiles f;
  TaCtx c{};
  u16 status = TaOpenRow(sub, rows, f, c, 0);
  u32 room = sub.room;
  for (bool first = true; !status; first = false) {
    u32 n = FileMacroRead(f.in, f.inBuf.data(), sub.chunk, &status);
    if (status || (n == 0 && !first)) break;
    sub.call(c, f.inBuf.data(), &n, f.outBuf.data(), &room, &status);
    if (!status) FileMacroWrite(f.out, f.outBuf.data(), sub.sameLength ? n : room, &status);
  }
  return TaCloseFiles(rows, f, &status);
}

// rirv, rbau: the last chunk (the chunk before the end of the file) is
// padded by PAD13 before it is encoded.
u16 TaEncode13Loop(const TaSub& sub, OptRow* rows) {
  TaFiles f;
  TaCtx c{};
  FileMacroBuffer second;
  u16 status = TaOpenRow(sub, rows, f, c, 0);
  if (!status && !second.Make(sub.chunk + kSpare)) status = AlertSet(kAlertNoMemory);
  u8* chunk[2] = {f.inBuf.data(), second.data()};
  u32 count[2] = {0, 0};
  int a = 0;
  if (!status) count[a] = FileMacroRead(f.in, chunk[a], sub.chunk, &status);
  u32 room = sub.room;
  while (!status) {
    bool last = true;
    if (count[a] == sub.chunk) {
      count[1 - a] = FileMacroRead(f.in, chunk[1 - a], sub.chunk, &status);
      if (status) break;
      last = count[1 - a] == 0;
    }
    if (last) {
      const u16 add = 0;
      PAD13(chunk[a], &count[a], &add, &status);
    }
    if (!status) sub.call(c, chunk[a], &count[a], f.outBuf.data(), &room, &status);
    if (!status) FileMacroWrite(f.out, f.outBuf.data(), room, &status);
    if (last) break;
    a = 1 - a;
  }
  return TaCloseFiles(rows, f, &status);
}

// eirv, ebau: decoded bytes go out 13 behind, so that when the last chunk
// is decoded the final tail (at most 13 bytes) is still at hand, whatever
// the last chunk alone produced. The export writes behind the bytes held.
u16 TaDecode13Loop(const TaSub& sub, OptRow* rows) {
  TaFiles f;
  TaCtx c{};
  FileMacroBuffer second;
  u16 status = TaOpenRow(sub, rows, f, c, kHeldBack);
  if (!status && !second.Make(sub.chunk + kSpare)) status = AlertSet(kAlertNoMemory);
  u8* chunk[2] = {f.inBuf.data(), second.data()};
  u32 count[2] = {0, 0};
  int a = 0;
  if (!status) count[a] = FileMacroRead(f.in, chunk[a], sub.chunk, &status);
  u8* out = f.outBuf.data();
  u32 held = 0;
  uint64_t total = 0;  // bytes decoded so far
  c.first = 1;
  while (!status) {
    if (count[a] == sub.chunk) {
      count[1 - a] = FileMacroRead(f.in, chunk[1 - a], sub.chunk, &status);
      if (status) break;
    }
    c.last = count[a] < sub.chunk || count[1 - a] == 0;
    u32 produced = sub.room;
    sub.call(c, chunk[a], &count[a], out + held, &produced, &status);
    if (status) break;
    c.first = 0;
    total += produced;
    const u32 have = held + produced;
    if (!c.last) {
      held = have < kHeldBack ? have : kHeldBack;
      FileMacroWrite(f.out, out, have - held, &status);
      std::memmove(out, out + (have - held), held);
      a = 1 - a;
      continue;
    }
    // The final tail: as long as the padded length mod 13, which is where
    // PAD13 finds its count.
    u32 k = static_cast<u32>(total % 13);
    if (k == 0) k = 13;
    if (k > have) k = have;  // only for input that no encoder wrote
    FileMacroWrite(f.out, out, have - k, &status);
    if (status) break;
    std::memmove(out, out + (have - k), k);
    const u16 remove = 1;
    if (k) PAD13(out, &k, &remove, &status);
    if (!status) FileMacroWrite(f.out, out, k, &status);
    break;
  }
  return TaCloseFiles(rows, f, &status);
}

u16 TaRun(const TaSub& sub, OptRow* rows) {
  switch (sub.loop) {
    case Loop::Plain:
      return TaPlainLoop(sub, rows);
    case Loop::Encode13:
      return TaEncode13Loop(sub, rows);
    case Loop::Decode13:
      return TaDecode13Loop(sub, rows);
  }
  return 0;
}

// ---- ebau's decoder -----------------------------------------------------------------

// The letter values of the 20-letter alphabet; every other byte counts 0.
int LetterValue(u8 c) {
  static constexpr char kLetters[] = "ADEGHIJKLMOPQRSUVWXY";
  const char* at = c ? std::strchr(kLetters, c) : nullptr;
  return at ? static_cast<int>(at - kLetters) : 0;
}

// The state kept from one call to the next.
struct EbauState {
  u8 group[4];
  u32 letters;  // in the group
  u32 bits;     // not yet written, the low bits of the accumulator
  u32 accumulator;
};
EbauState ebauState;

}  // namespace

u16 TaEbauStream(const u8* letters, const u32* count, u8* bytes, u32* produced, const u16* first, const u16* last,
                 u16* status) {
  auto fail = [status](u16 code) { return *status = AlertSet(code); };
  if (!letters) return fail(kAlertBadInput);
  if (!bytes || !produced) return fail(kAlertNoOutput);
  if (!count || !first || !last) return fail(kAlertBadLength);
  EbauState& s = ebauState;
  if (*first) s = EbauState{};
  // Letters of a group begun in the call before count too: a last chunk of
  // one or two letters may complete it.
  if (uint64_t{*count} + s.letters < 3) return fail(kAlertBadLength);
  u32 out = 0;
  for (u32 i = 0; i < *count; ++i) {
    s.group[s.letters++] = letters[i];
    const int a = LetterValue(s.group[0]), b = LetterValue(s.group[1]);
    u32 value;
    if (s.letters == 3 && (a != 0 || b != 0)) {
      value = static_cast<u32>(a * 400 + b * 20 + LetterValue(s.group[2]) - 20);
    } else if (s.letters == 4) {
      value = static_cast<u32>(LetterValue(s.group[2]) * 20 + LetterValue(s.group[3]) + 7980);
    } else {
      continue;
    }
    s.letters = 0;
    // Groups beyond 13 bits come only from foreign text: cut to 13 bits.
    s.accumulator = (s.accumulator << 13) | (value & 0x1FFF);
    s.bits += 13;
    while (s.bits >= 8) {
      bytes[out++] = static_cast<u8>(s.accumulator >> (s.bits - 8));
      s.bits -= 8;
    }
    s.accumulator &= (1u << s.bits) - 1;
  }
  if (*last && s.bits) {
    bytes[out++] = static_cast<u8>(s.accumulator << (8 - s.bits));
    s.bits = 0;
    s.accumulator = 0;
  }
  *produced = out;
  return *status = 0;
}

namespace {

// ---- rbase64 with a configuration ---------------------------------------------

bool Begins(const char* line, const char* word) { return std::strncmp(line, word, std::strlen(word)) == 0; }

// A line without its line end (LF, CRLF or none).
std::string WithoutLineEnd(const char* text) {
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The value of a "key=value" line, written with one LF as its line end.
std::string LineValue(const char* line) {
  const char* eq = std::strchr(line, '=');
  return eq ? WithoutLineEnd(eq + 1) + "\n" : std::string();
}

void WriteText(UfFile* out, const std::string& text, u16* status) {
  if (!*status && !text.empty()) FileMacroWrite(out, text.data(), static_cast<u32>(text.size()), status);
}

u16 TaRbase64Cfg(OptRow* rows) {
  TaFiles f;
  StatusWord = 0;
  u16 status = TaOpenText(rows, f, 750, kLineRoom, false);
  if (status) return TaCloseFiles(rows, f, &status);
  const char* name = FileMacroText(rows, "config");
  std::FILE* config = name ? std::fopen(name, "rb") : nullptr;
  if (!config) {
    if (TraceActive()) XtrPrintf(TraceContext, "Impossibile aprire file config %s", name ? name : "");
    status = AlertSet(kAlertCannotOpenInput);
    return TaCloseFiles(rows, f, &status);
  }

  // The header part: the line length, the header lines and the first
  // trailer line.
  char line[kLineRoom];
  int length = 64;
  bool header = false, trailer = false;
  std::string trailerText;
  while (std::fgets(line, sizeof line, config)) {
    if (line[0] == '#' || line[0] == '/') continue;
    if (Begins(line, "rl")) {
      const char* eq = std::strchr(line, '=');
      if (!eq) continue;
      const int value = std::atoi(eq + 1);
      if (value <= 0 || value % 4 != 0 || value > 1000) {
        if (TraceActive())
          XtrPrintf(TraceContext,
                    "Errore nel file di configurazione: RecLen = %d (deve essere multiplo di 4 e <1000) ", value);
        if (!status) status = AlertSet(kAlertBadConfiguration);
      } else {
        length = value;
      }
    } else if (Begins(line, "header")) {
      header = true;
      WriteText(f.out, LineValue(line), &status);
    } else if (Begins(line, "trailer")) {
      trailer = true;
      trailerText = LineValue(line);
      break;
    } else if (header) {
      break;
    }
  }

  // The data: lines of `length` characters, each a chunk of length / 4 * 3
  // bytes through RBASE64.
  const u32 chunk = static_cast<u32>(length) / 4 * 3;
  u32 room = kLineRoom;
  u8* text = f.outBuf.data();
  while (!status) {
    u32 n = FileMacroRead(f.in, f.inBuf.data(), chunk, &status);
    if (status || n == 0) break;
    RBASE64(f.inBuf.data(), &n, reinterpret_cast<char*>(text), &room, &status);
    if (status) break;
    text[room] = '\n';
    FileMacroWrite(f.out, text, room + 1, &status);
  }

  // The trailers: the first one as it is, every further one followed by an
  // empty line.
  if (trailer) WriteText(f.out, trailerText, &status);
  while (std::fgets(line, sizeof line, config)) {
    if (line[0] == '#' || line[0] == '/') continue;
    if (Begins(line, "trailer") && std::strchr(line, '=')) WriteText(f.out, LineValue(line) + "\n", &status);
  }
  std::fclose(config);
  return TaCloseFiles(rows, f, &status);
}

// ---- ebase64 -dis ---------------------------------------------------------------------

// Lines that look like base64 but are headers of MIME parts and PEM blocks.
constexpr const char* kMimeHdrWords[] = {
    "Certificate", "Content",    "DEK-Info",   "Data:",     "Data:",    "Exponent",   "From:",   "Issuer",
    "Key-Info",    "MIME-Version", "Message-ID", "Message-Id", "Modulus", "Originator", "Proc-Type", "Public",
    "Recipient",   "Serial",     "Signature",  "Subject",   "To:",      "Validity",   "Version", "X-",
    "application", "attribute",  "charset",    "content",   "extension", "filename",  "iana-token", "issuer",
    "name=",       "parameter",  "serial",     "smime",     "subject",  "subtype",    "token",   "tspecials",
    "type",        "value",      "x-",
};
static_assert(sizeof kMimeHdrWords / sizeof kMimeHdrWords[0] == 43);

bool MimeHdrWord(const char* line) {
  for (const char* word : kMimeHdrWords)
    if (Begins(line, word)) return true;
  return false;
}

bool B64Line(const char* line) {
  for (const char* p = line; *p; ++p) {
    const char c = *p;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
          c == '='))
      return false;
  }
  return true;
}

// Cuts up to two line-end characters, then trailing blanks; *length gets
// what remains.
void TaTrimEol(char* line, u32* length) {
  size_t n = std::strlen(line);
  for (int i = 0; i < 2 && n && (line[n - 1] == '\n' || line[n - 1] == '\r'); ++i) --n;
  while (n && (line[n - 1] == ' ' || line[n - 1] == '\t')) --n;
  line[n] = '\0';
  *length = static_cast<u32>(n);
}

enum LineKind { kBase64Line, kTextLine, kDashLine, kEmptyLine };

// The walk over the lines: state 0 before the body, 1 after an opening dash
// line, 2 after two dash lines, 3 in the body, 4 after it, 5 the end.
constexpr u8 kNextState[5][4] = {
    // base64 text dash empty
    {3, 0, 1, 0},
    {3, 1, 2, 3},
    {3, 2, 2, 2},
    {3, 4, 4, 4},
    {4, 4, 4, 5},
};

// Trims and classifies the line; returns the state after it, *alert22 set
// for a text or empty line straight after two dash lines.
int B64LineState(char* line, u32* length, int state, bool* alert22) {
  TaTrimEol(line, length);
  LineKind kind;
  if (*length == 0) kind = kEmptyLine;
  else if (B64Line(line) && !MimeHdrWord(line)) kind = kBase64Line;
  else if (line[0] == '-') kind = kDashLine;
  else kind = kTextLine;
  *alert22 = state == 2 && (kind == kTextLine || kind == kEmptyLine);
  return kNextState[state][kind];
}

// One line of the input, at most 999 characters; false at the end.
bool NextLine(UfFile* in, char* line, u16* status) {
  StatusWord = 0;
  UfGets(in, line, kLineRoom);
  if (StatusWord || UfError(in)) {
    *status = AlertSet(kAlertCannotRead);
    return false;
  }
  return line[0] != '\0' || !UfEof(in);
}

u16 TaEbase64Mime(OptRow* rows) {
  TaFiles f;
  StatusWord = 0;
  u16 status = TaOpenText(rows, f, kLineRoom, 750, true);
  char* line = reinterpret_cast<char*>(f.inBuf.data());

  // A MIME part: its body follows the header naming the base64 encoding.
  // Without one, the whole file is searched from its start.
  bool found = false;
  while (!status && NextLine(f.in, line, &status))
    if (std::strstr(line, "Content-Transfer-Encoding:") && std::strstr(line, "base64")) {
      found = true;
      break;
    }
  if (!status && !found) {
    UfFile* again = nullptr;
    if (UfClose(f.in) != 0) status = AlertSet(kAlertCannotCloseInput);
    f.in = nullptr;
    if (!status) {
      u16 code = 0;
      again = OptOpenFile(rows, "fin", kUfText | kUfRead, nullptr, &code);
      if (!again) status = AlertSet(kAlertCannotOpenInput);
    }
    f.in = again;
    line = reinterpret_cast<char*>(f.inBuf.data());
  }

  // The first alert of the walk is its result.
  u16 kept = 0;
  auto keep = [&kept](u16 code) {
    if (!kept) kept = code;
  };
  int state = 0;
  uint64_t decoded = 0;
  u32 room = 750;
  while (!status && state != 5 && NextLine(f.in, line, &status)) {
    u32 length = 0;
    bool alert22 = false;
    state = B64LineState(line, &length, state, &alert22);
    // A text or empty line after two dash lines is kept as the result but
    // does not end the walk.
    if (alert22) keep(AlertRaise(kAlertBadEncoding));
    if (state != 3 || length == 0) continue;
    u16 refused = 0;
    EBASE64(line, &length, f.outBuf.data(), &room, &refused);
    if (refused) {
      keep(refused);
      AlertRaise(kAlertBadEncoding);
      break;
    }
    FileMacroWrite(f.out, f.outBuf.data(), room, &status);
    decoded += room;
  }
  if (!status && decoded == 0) keep(AlertRaise(kAlertBadEncoding));
  if (!kept) kept = status;
  TaCloseFiles(rows, f, &status);
  return kept ? kept : status;
}

// ---- Handlers ---------------------------------------------------------------------------

u16 TaRbase64(OptRow* rows) { return FileMacroGiven(rows, "config") ? TaRbase64Cfg(rows) : TaRun(kRbase64, rows); }
u16 TaEbase64(OptRow* rows) { return FileMacroGiven(rows, "dis") ? TaEbase64Mime(rows) : TaRun(kEbase64, rows); }
u16 TaAscebcd(OptRow* rows) { return TaRun(kAscebcd, rows); }
u16 TaEbcdasc(OptRow* rows) { return TaRun(kEbcdasc, rows); }
u16 TaConvalf(OptRow* rows) { return TaRun(kConvalf, rows); }
u16 TaDsc87(OptRow* rows) { return TaRun(kDsc87, rows); }
u16 TaDsc78(OptRow* rows) { return TaRun(kDsc78, rows); }
u16 TaDsc86(OptRow* rows) { return TaRun(kDsc86, rows); }
u16 TaDsc68(OptRow* rows) { return TaRun(kDsc68, rows); }
u16 TaRac86(OptRow* rows) { return TaRun(kRac86, rows); }
u16 TaEac68(OptRow* rows) { return TaRun(kEac68, rows); }
u16 TaReda(OptRow* rows) { return TaRun(kReda, rows); }
u16 TaEeda(OptRow* rows) { return TaRun(kEeda, rows); }
u16 TaRhex(OptRow* rows) { return TaRun(kRhex, rows); }
u16 TaEhex(OptRow* rows) { return TaRun(kEhex, rows); }
u16 TaRirv(OptRow* rows) { return TaRun(kRirv, rows); }
u16 TaEirv(OptRow* rows) { return TaRun(kEirv, rows); }
u16 TaRbau(OptRow* rows) { return TaRun(kRbau, rows); }
u16 TaEbau(OptRow* rows) { return TaRun(kEbau, rows); }

constexpr OptRow kFileOptions[] = {
    OptDef("fin", kValString, 1, "file di input"),
    OptDef("fout", kValString, 1, "file di output"),
    OptEnd(),
};
constexpr OptRow kConvalfOptions[] = {
    OptDef("fin", kValString, 1, "file di input"),
    OptDef("fout", kValString, 1, "file di output"),
    OptDef("tbl", kValString, 1, "file della tabella di 256 byte"),
    OptDef("mode", kValShort, 1, "0 tabella, 1 tabella inversa"),
    OptEnd(),
};
constexpr OptRow kOffsetOptions[] = {
    OptDef("fin", kValString, 1, "file di input"),
    OptDef("fout", kValString, 1, "file di output"),
    OptDef("offset", kValShort, 1, "offset dell'alfabeto"),
    OptEnd(),
};
constexpr OptRow kRbase64Options[] = {
    OptDef("fin", kValString, 1, "file di input"),
    OptDef("fout", kValString, 1, "file di output"),
    OptDef("config", kValString, 0, "file di configurazione delle righe"),
    OptEnd(),
};
constexpr OptRow kEbase64Options[] = {
    OptDef("fin", kValString, 1, "file di input"),
    OptDef("fout", kValString, 1, "file di output"),
    OptDef("dis", kValSwitch, 0, "estrae il corpo base64 di un messaggio MIME o PEM"),
    OptEnd(),
};

}  // namespace

const SubCmdRow TaCommands[] = {
    {"ascebcd", kFileOptions, TaAscebcd, "da ASCII a EBCDIC"},
    {"ebcdasc", kFileOptions, TaEbcdasc, "da EBCDIC a ASCII"},
    {"convalf", kConvalfOptions, TaConvalf, "conversione con tabella"},
    {"dsc87", kOffsetOptions, TaDsc87, "da 8 a 7 bit"},
    {"dsc78", kOffsetOptions, TaDsc78, "da 7 a 8 bit"},
    {"dsc86", kOffsetOptions, TaDsc86, "da 8 a 6 bit"},
    {"dsc68", kOffsetOptions, TaDsc68, "da 6 a 8 bit"},
    {"rbase64", kRbase64Options, TaRbase64, "codifica base64"},
    {"ebase64", kEbase64Options, TaEbase64, "decodifica base64"},
    {"rac86", kFileOptions, TaRac86, "codifica alfabeto di 64 caratteri"},
    {"eac68", kFileOptions, TaEac68, "decodifica alfabeto di 64 caratteri"},
    {"reda", kFileOptions, TaReda, "codifica alfabeto di 43 caratteri"},
    {"eeda", kFileOptions, TaEeda, "decodifica alfabeto di 43 caratteri"},
    {"rhex", kFileOptions, TaRhex, "codifica esadecimale"},
    {"ehex", kFileOptions, TaEhex, "decodifica esadecimale"},
    {"rirv", kFileOptions, TaRirv, "codifica alfabeto di 93 caratteri"},
    {"eirv", kFileOptions, TaEirv, "decodifica alfabeto di 93 caratteri"},
    {"rbau", kFileOptions, TaRbau, "codifica alfabeto di 20 lettere"},
    {"ebau", kFileOptions, TaEbau, "decodifica alfabeto di 20 lettere"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL TA(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(400, qel::TaCommands, command, length, status);
}

}  // extern "C"
