// PADFILE: a file padded to a whole number of blocks, or such padding taken
// off again.
//
// A padded file is the data, one byte 0x80, then zero bytes up to the next
// multiple of the block length lblk (1 to 65535). Data whose length is
// already a multiple of lblk get a whole block of padding, 0x80 and lblk - 1
// zeros, so the padding is always there: 1 to lblk bytes, at most 65535.
//
//   pad: the input is read in blocks of lblk bytes, one block ahead; a full
//     block with more data after it is written as it is, and the last block
//     (short, or empty when the length is a multiple of lblk) is completed
//     with the marker and zeros and written whole.
//   depad: the input is read in pieces of 131070 bytes, twice the longest
//     padding. A full piece is written only once the piece after it is known
//     to be full too; so when the end comes, the last piece and the one
//     before it (when the last is short) are both at hand, and the marker is
//     looked for across them: from the last byte backwards, over the zero
//     bytes, to a byte that must be 0x80. What comes before it is the data.
//     Any padding pad writes is found, whatever the block length.
//
// Both buffers are zeroed before they are freed.
#include "macros/padfile.h"

#include <cstring>

#include "macros/file_macro.h"
#include "support/alerts.h"
#include "support/file_layer.h"
#include "support/macro_frame.h"

namespace qel {

namespace {

constexpr i32 kLongestBlock = 65535;
constexpr u32 kPiece = 2 * kLongestBlock;  // 131070
constexpr u8 kMarker = 0x80;

struct PadFiles {
  UfConv* conv = nullptr;
  UfFile* in = nullptr;
  UfFile* out = nullptr;
};

// The output's conversion record (an existing fout without o: 206), then
// fin for reading and fout for writing, both binary.
u16 PadOpenFiles(OptRow* rows, PadFiles& f) {
  u16 code = OptXtbl(rows, "fout", &f.conv);
  if (code) return code;
  f.in = OptOpenFile(rows, "fin", 1 | kUfRead, nullptr, &code);
  if (!f.in) return code ? code : AlertSet(kAlertCannotOpenInput);
  f.out = OptOpenFile(rows, "fout", 2 | kUfWrite, f.conv, &code);
  if (!f.out) return code ? code : AlertSet(kAlertCannotOpenOutput);
  return 0;
}

u16 PadCloseFiles(OptRow* rows, PadFiles& f, u16* status) {
  FileMacroClose(f.in, f.out, status);
  XtblFree(rows, f.conv);
  f.conv = nullptr;
  return *status;
}

// Two buffers of `size` bytes; 10 when memory runs out.
u16 PadAlloc(FileMacroBuffer buffers[2], u32 size) {
  if (!buffers[0].Make(size) || !buffers[1].Make(size)) return AlertSet(kAlertNoMemory);
  return 0;
}

u16 PadPad(OptRow* rows) {
  PadFiles f;
  FileMacroBuffer buffers[2];
  StatusWord = 0;
  u16 status = PadOpenFiles(rows, f);
  // A negative length counts as a large one.
  const i32 lblk = FileMacroNumber(rows, "lblk");
  if (!status && (lblk <= 0 || lblk > kLongestBlock)) status = AlertSet(kAlertBadPaddingLength);
  const u32 n = status ? 0 : static_cast<u32>(lblk);
  if (!status) status = PadAlloc(buffers, n);
  u8* block[2] = {buffers[0].data(), buffers[1].data()};
  u32 count[2] = {0, 0};
  int a = 0;
  if (!status) count[a] = FileMacroRead(f.in, block[a], n, &status);
  while (!status && count[a] == n) {
    count[1 - a] = FileMacroRead(f.in, block[1 - a], n, &status);
    if (status) break;
    FileMacroWrite(f.out, block[a], n, &status);
    a = 1 - a;
  }
  // The last block, short or empty: the marker, then zeros to its end.
  if (!status) {
    block[a][count[a]] = kMarker;
    std::memset(block[a] + count[a] + 1, 0, n - count[a] - 1);
    FileMacroWrite(f.out, block[a], n, &status);
  }
  buffers[0].Free();
  buffers[1].Free();
  return PadCloseFiles(rows, f, &status);
}

u16 PadDepad(OptRow* rows) {
  PadFiles f;
  FileMacroBuffer buffers[2];
  StatusWord = 0;
  u16 status = PadOpenFiles(rows, f);
  if (!status) status = PadAlloc(buffers, kPiece);
  u8* piece[2] = {buffers[0].data(), buffers[1].data()};
  u32 count[2] = {0, 0};
  int last = 0, before = -1;  // the last piece, and the one before it when held
  if (!status) count[last] = FileMacroRead(f.in, piece[last], kPiece, &status);
  while (!status && count[last] == kPiece) {
    const int next = 1 - last;
    count[next] = FileMacroRead(f.in, piece[next], kPiece, &status);
    if (status || count[next] == 0) break;  // a full last piece holds all its padding
    if (count[next] < kPiece) {
      before = last;
      last = next;
      break;
    }
    FileMacroWrite(f.out, piece[last], kPiece, &status);
    last = next;
  }
  if (!status) {
    // From the end backwards over the zero bytes, across both pieces.
    int in = last;
    u32 at = count[last];
    while (true) {
      while (at > 0 && piece[in][at - 1] == 0) --at;
      if (at > 0 || in == before || before < 0) break;
      in = before;
      at = count[before];
    }
    if (at == 0 || piece[in][at - 1] != kMarker) {
      status = AlertSet(kAlertBadPadding);
    } else {
      if (in == last && before >= 0) FileMacroWrite(f.out, piece[before], count[before], &status);
      if (!status) FileMacroWrite(f.out, piece[in], at - 1, &status);
    }
  }
  buffers[0].Free();
  buffers[1].Free();
  return PadCloseFiles(rows, f, &status);
}

constexpr OptRow kPadOptions[] = {
    OptDef("fin", kValString, 1, "file di input"),
    OptDef("fout", kValString, 1, "file di output"),
    OptDef("lblk", kValInt, 1, "lunghezza del blocco, da 1 a 65535"),
    OptEnd(),
};
constexpr OptRow kDepadOptions[] = {
    OptDef("fin", kValString, 1, "file di input"),
    OptDef("fout", kValString, 1, "file di output"),
    OptEnd(),
};

}  // namespace

const SubCmdRow PadfileCommands[] = {
    {"pad", kPadOptions, PadPad, "riempimento a blocchi interi (0x80 e zeri)"},
    {"depad", kDepadOptions, PadDepad, "toglie il riempimento"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL PADFILE(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(414, qel::PadfileCommands, command, length, status);
}

}  // extern "C"
