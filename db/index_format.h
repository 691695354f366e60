// The index file, byte for byte. Every number is little-endian.
//
// An index is a B-tree of keys, each pointing to a record of one archive.
// The file is a 289-byte header, the root page right after it, and further
// pages of 1024 bytes, so every page but the root starts at 289 + 1024 k
// (k >= 1) and the file is 289 + 1024 k bytes long.
//
// Header (289 bytes):
//
//   offset size field
//        0    2 magic 0xFF84
//        2    1 duplicates allowed (0 no, else yes)
//        3    1 version, 3
//        4    1 environment code, 0
//        5    4 creation time (seconds since 1970)
//        9    4 modification time (now, whenever the header is written)
//       13    4 number of active keys
//       17    4 offset of the root page, always 289
//       21    4 creation time of the archive the index belongs to: the
//               archive and the index match when it equals the archive's
//       25    4 first free page, 0xFFFFFFFF when none
//       29    2 depth of the tree (1 for the root alone)
//       31  256 key definition text, terminated
//      287    2 CRC-16/X.25 of bytes 0-286 (as the archive's), low byte first
//
// Page (1024 bytes):
//
//        0    4 the page's own offset in the file (the root's carries no
//               meaning and is 0)
//        4    4 bytes used by entries, at most 1012
//        8    4 leftmost child page, 0xFFFFFFFF in a leaf; 0xFFFFFFFE marks
//               a freed page
//       12 1012 the entries, packed one after the other in ascending key
//               order
//
// Entry (12 + 8 * ceil(key length / 8) bytes):
//
//        0    4 child page: the subtree of the keys between this entry and
//               the next; 0xFFFFFFFF in a leaf
//        4    4 record number
//        8    4 key length, at most 128
//       12    . the key bytes, padded to a multiple of 8 (pad bytes carry no
//               meaning)
//
// Entry offsets count from the start of the entry area (page byte 12); -1
// stands for the place before the first entry and the page's used count for
// the place after the last. Every entry, inner ones too, carries a record.
//
// A freed page has 0xFFFFFFFE in word 8 and, in word 0, the offset of the
// next free page (0xFFFFFFFF ends the list); the header's first free page
// heads the list.
#pragma once

#include "qel.h"

namespace qel::index {

constexpr u16 kMagic = 0xFF84;
constexpr u8 kVersion = 3;
constexpr u8 kThisEnvironment = 0x00;

// Header offsets.
constexpr u32 kOffMagic = 0;
constexpr u32 kOffDuplicates = 2;
constexpr u32 kOffVersion = 3;
constexpr u32 kOffEnvironment = 4;
constexpr u32 kOffCreated = 5;
constexpr u32 kOffModified = 9;
constexpr u32 kOffActiveKeys = 13;
constexpr u32 kOffRoot = 17;
constexpr u32 kOffArchiveCreated = 21;
constexpr u32 kOffFirstFree = 25;
constexpr u32 kOffDepth = 29;
constexpr u32 kOffKeyDefinition = 31;
constexpr u32 kKeyDefinitionSize = 256;  // the text and its terminator
constexpr u32 kOffChecksum = 287;
constexpr u32 kHeaderSize = 289;

// Pages.
constexpr u32 kPageSize = 1024;
constexpr u32 kRootOffset = kHeaderSize;             // 289
constexpr u32 kFirstPageOffset = kRootOffset + kPageSize;  // 1313: the size of a new index
constexpr u32 kPageOffOwn = 0;
constexpr u32 kPageOffUsed = 4;
constexpr u32 kPageOffLeftmost = 8;
constexpr u32 kPageOffEntries = 12;
constexpr u32 kPageCapacity = kPageSize - kPageOffEntries;  // 1012 bytes of entries
constexpr u32 kPageUnderfull = kPageCapacity / 2;           // a page other than the root below 506
constexpr u32 kNoPage = 0xFFFFFFFF;     // no child (a leaf), no free page, an empty cache slot
constexpr u32 kFreedPage = 0xFFFFFFFE;  // word 8 of a freed page

// Entries.
constexpr u32 kEntOffChild = 0;
constexpr u32 kEntOffRecord = 4;
constexpr u32 kEntOffKeyLength = 8;
constexpr u32 kEntOffKey = 12;
constexpr u32 kKeyMax = 128;       // longer keys are cut to this
constexpr u32 kDoubleKeyMax = 8;   // a key of type double
constexpr u32 kEntrySizeMax = kEntOffKey + kKeyMax;  // 140

constexpr u32 EntrySize(u32 keyLength) { return kEntOffKey + 8 * ((keyLength + 7) / 8); }

// True for an offset where a page other than the root may start in a file
// of `fileSize` bytes.
constexpr bool PagePlace(u32 offset, u32 fileSize) {
  return offset >= kFirstPageOffset && (offset - kRootOffset) % kPageSize == 0 &&
         static_cast<unsigned long long>(offset) + kPageSize <= fileSize;
}

// Little-endian words of a header or page image.
inline u16 Get16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
inline u32 Get32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}
inline void Put16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
inline void Put32(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
  p[2] = static_cast<u8>(v >> 16);
  p[3] = static_cast<u8>(v >> 24);
}

}  // namespace qel::index
