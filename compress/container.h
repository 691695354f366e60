// The CMP container: a 15-byte header, then the payload.
//
//   offset size field
//   0      1    method: 0 stored, 1-9 Deflate at that level, 11 splay-tree
//                code, 12 LZRW3-A, 13 LZRW1-A (10 and above 13 never exist)
//   1      4    total length of the container = payload length + 15
//   5      2    CRC of the payload as coded (before scrambling)
//   7      4    original length
//   11     2    CRC of the original bytes
//   13     2    CRC of header bytes 0-12
//   15     ...  payload, scrambled from its byte 3 on
//
// Multi-byte fields are little-endian; every CRC is CRC-16/X.25 computed
// afresh (start 0xFFFF, final complement).
//
// Scrambler: a 32-bit state starts as payload length + method (mod 2^32);
// for i = 0..255 the state is multiplied by kScramblerMultiplier (mod 2^32)
// and keystream byte i is the low byte of state + i. Payload byte i, for
// 3 <= i < payload length, is XORed with keystream byte i mod 256. The
// operation is its own inverse.
#pragma once

#include "qel.h"

namespace qel {

namespace cmp {

inline constexpr u32 kHeaderSize = 15;
inline constexpr u32 kMethodAt = 0;
inline constexpr u32 kTotalLengthAt = 1;
inline constexpr u32 kPayloadCrcAt = 5;
inline constexpr u32 kOriginalLengthAt = 7;
inline constexpr u32 kOriginalCrcAt = 11;
inline constexpr u32 kHeaderCrcAt = 13;
inline constexpr u32 kHeaderCheckedBytes = 13;  // bytes 0-12 under the header CRC

inline constexpr u16 kStored = 0;
inline constexpr u16 kDeflateFirst = 1;
inline constexpr u16 kDeflateLast = 9;
inline constexpr u16 kSplay = 11;
inline constexpr u16 kLzrw3a = 12;
inline constexpr u16 kLzrw1a = 13;
inline constexpr u16 kAutomatic = 0;  // as a request: splay below 250 bytes, else Deflate 5
inline constexpr u32 kAutomaticSplayBelow = 250;
inline constexpr u16 kAutomaticDeflateLevel = 5;

// The scrambler multiplier, frozen by a known-answer test: containers
// written with one value cannot be read with another.
inline constexpr u16 kScramblerMultiplier = 0x9E37;
inline constexpr u32 kScrambleFrom = 3;

inline bool MethodExists(u16 method) { return method <= kDeflateLast || (method >= kSplay && method <= kLzrw1a); }

struct CmpHeader {
  u8 method;
  u32 totalLength;
  u16 payloadCrc;
  u32 originalLength;
  u16 originalCrc;
  u16 headerCrc;
};

inline u16 GetU16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
inline u32 GetU32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
inline void PutU16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
inline void PutU32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

inline CmpHeader ReadHeader(const u8* p) {
  CmpHeader h;
  h.method = p[kMethodAt];
  h.totalLength = GetU32(p + kTotalLengthAt);
  h.payloadCrc = GetU16(p + kPayloadCrcAt);
  h.originalLength = GetU32(p + kOriginalLengthAt);
  h.originalCrc = GetU16(p + kOriginalCrcAt);
  h.headerCrc = GetU16(p + kHeaderCrcAt);
  return h;
}

// Writes every field but the header CRC, which the caller computes over the
// 13 bytes written.
inline void WriteHeader(u8* p, const CmpHeader& h) {
  p[kMethodAt] = h.method;
  PutU32(p + kTotalLengthAt, h.totalLength);
  PutU16(p + kPayloadCrcAt, h.payloadCrc);
  PutU32(p + kOriginalLengthAt, h.originalLength);
  PutU16(p + kOriginalCrcAt, h.originalCrc);
  PutU16(p + kHeaderCrcAt, h.headerCrc);
}

// Scrambles or unscrambles a payload in place.
void ScramblePayload(u8* payload, u32 length, u8 method);
// CRC-16/X.25 of n bytes, computed afresh.
u16 FreshFcs16(const u8* data, u32 n);

}  // namespace cmp

// The coders behind the methods. Each works on whole buffers in memory.

// Deflate at `*level` 1-9; *outlen the stream length, or *inlen when the
// whole input should be stored. Status word 11 for a bad level.
u16 DflCompress(const u8* in, const u32* inlen, u8* out, u32* outlen, const u16* level);
// Inflates *inlen bytes into at most `capacity` bytes of out; *outlen the
// bytes produced. Status word 2, 3, 5 or 1 for bad arguments, 11 for a bad
// code, 10 when the table pool is exhausted.
u16 InfDecompress(const u8* in, const u32* inlen, u8* out, u32* outlen, const u16* method, u32 capacity);

// LZRW3-A and LZRW1-A, sharing one table of 4096 offsets.
inline constexpr u32 kLzrwTableSize = 4096;
void Lzrw3aCompress(u32* work, const u8* in, u32 inlen, u8* out, u32* outlen);
void Lzrw1aCompress(u32* work, const u8* in, u32 inlen, u8* out, u32* outlen);
// Decoders: stop at the end of the payload, at a copy reaching outside the
// output and at `capacity` output bytes.
void Lzrw3aDecompress(u32* work, const u8* in, u32 inlen, u8* out, u32* outlen, u32 capacity);
void Lzrw1aDecompress(u32* work, const u8* in, u32 inlen, u8* out, u32* outlen, u32 capacity);
// The process-wide LZRW work area.
u32* LzrwWorkArea();

// Splay-tree prefix code. SplayCompress sets *method to 0 when it gives up;
// SplayExpand sets *inlen to the bytes consumed and *method to 11.
void SplayCompress(const u8* in, const u32* inlen, u8* out, u32* outlen, u16* method);
void SplayExpand(const u8* in, u32* inlen, u8* out, u32* outlen, u16* method, u32 capacity);

// Clears the state the coders keep between calls (the LZRW1-A table).
void ResetCompressForTests();

}  // namespace qel
