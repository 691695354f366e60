// CSYM: one file enciphered or deciphered with one symmetric cipher in one
// mode of operation, streamed in 1040-byte blocks through the cipher exports.
#pragma once

#include "qel.h"
#include "support/macro_frame.h"

namespace qel {

// Bytes read per block: a base of 1024 plus 16. Every buffer has 8 bytes
// more, for the padding of a full last block or the tail that rc5cts joins.
constexpr u32 kCsymBlockSize = 1040;
constexpr u32 kCsymBufferRoom = kCsymBlockSize + 8;

// The padding exports PAD64 and PADPKCS5.
using CsymPadFn = u16(QELCALL*)(u8* buf, u32* len, const u16* kind, u16* status);

// The context of one call: zeroed, filled by the set-up as far as it gets,
// used by the block loop, wiped and emptied by the tear-down.
struct CsymCtx {
  UfFile* inFile;
  UfFile* outFile;
  UfConv* conv;    // given to the output file
  u16 convOwned;   // 1 when dectxt or dectbl built conv
  u16 mode;        // 0 encipher, 1 decipher
  u8* inBuf;       // the first block buffer
  u8* outBuf;      // where the cipher export writes
  u32 blockSize;
  u8* key1;
  u8* key2;
  u8* key3;
  u32 key1Len32;
  u16 key1Len;
  u16 key2Len;
  u16 key3Len;
  u8* iv;
  u16 ivLen;
  u16 nbits;
  u16 nbitsk;
  u16 nrounds;
  u16 padArgEnc;   // kind given to padFn when enciphering: add
  u16 padArgDec;   // when deciphering: remove (2 for PAD64, 1 for PADPKCS5)
  CsymPadFn padFn; // none when the sub-command has no padt
};

// The 22 sub-commands, in the order of the command's help, and a zero row.
extern const SubCmdRow CsymCommands[];

// Zero-fills n bytes of a block, then frees it; none does nothing.
void FreeWiped(void* block, u32 n);

}  // namespace qel
