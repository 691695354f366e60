// The ARKON library file, byte for byte. Every number is little-endian.
//
// A library is a 51-byte library header at offset 0 followed by its members
// back to back; each member is a member header and then its coded data. The
// header's end offset is the offset just after the last member: a new
// member is written there, and bytes beyond it are not part of the library.
//
// Library header (51 bytes):
//
//   offset size field
//        0    2 magic 0xFF76 (bytes 76 FF)
//        2    1 version: 0x32 written; readers take 0x31 and 0x32, C only 0x32
//        3    4 creation date, local seconds
//        7    4 date of the header's last write, local seconds
//       11    4 total original length of the members
//       15    4 end offset: 51 + the sum of the member lengths
//       19    2 member count
//       21    8 library password check (8 blanks: no password)
//       29   20 reserved: zero when new, carried over by every rewrite
//       49    2 CRC-16 of bytes 0 to 48
//
// Member header (52 + S + N + T + L + E bytes):
//
//        0    4 magic 0xFF78FF77 (bytes 77 FF 78 FF)
//        4    1 origin: environment code in the high four bits
//        5    1 type: 0-9 Deflate, 10-13 context model, 98 stored as it is,
//               99 stored through the member key table
//        6    4 compression date, local seconds (keys the member)
//       10    4 original length
//       14    4 length after the run-length pre-pass
//       18    4 member length: header size + coded data length
//       22    4 check value: CRC-16 of the original bytes in the low half,
//               that CRC XOR kCheckConstant in the high half
//       26    8 file password check
//       34    4 original file date, local seconds
//       38    1 flags: bit 0 the member has a file password
//       39    5 reserved, carried over and never interpreted
//       44    1 S, stored path length
//       45    1 N, stored name length
//       46    1 T, text length
//       47    2 D, description block length, or 0xFFFF when the block begins
//               with its own length L as 4 bytes (those 4 included)
//       49    1 E, extra data length
//       50    S stored path: directories, each followed by the byte 0x01;
//               no root, no drive
//     50+S    N stored name
//   50+S+N    T text
//        .    L description block (D, or L from its first 4 bytes)
//        .    E extra data, carried over uninterpreted
//        .    2 CRC-16 of every header byte before it
//
// Stored path, name and text are EBCDIC for the environments that say so
// (kEnvironments) and ASCII otherwise; the description block and the extra
// data are never converted. The CRC-16 is CRC-16/ARC (reflected polynomial
// 0xA001, start 0, no final XOR) over the bytes as they are on disk.
//
// Dates are seconds since 1970-01-01 00:00:00 counted in local time: the UTC
// count shifted by the zone's offset at that instant (TimeToLocal).
//
// Every coded byte of types 0-13 and 99 is XORed with the member key table
// at the count of coded bytes before it, modulo 256 (passwords.h).
//
// Bounds kept by the readers: a description block longer than
// kMaxDescLength, a length-prefixed one shorter than its 4-byte prefix, a
// member length below its header size, a header cut by the end of the file
// and an end offset below 51 are damage, reported before anything is read
// on.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "qel.h"
#include "support/convert.h"

namespace qel::arkon {

struct RunState;

// ---- Format constants: never change -----------------------------------------
// A library is readable only by a build that derives its checks and key
// tables with the values that wrote it.
constexpr u16 kCheckConstant = 0x5AA5;               // high half of the check value
constexpr u32 kDateBase = 10;                        // DateDigits' divisor
constexpr u32 kDateLag = 5;                          // DateMix's lag
constexpr u32 kKeyCrcOffsets[4] = {0, 64, 128, 192};  // KeyCrc16's start offsets
// ---- end of the format constants ---------------------------------------------

// Library header.
constexpr u16 kLibMagic = 0xFF76;
constexpr u8 kLibVersion = 0x32;
constexpr u8 kLibVersionOld = 0x31;
constexpr u32 kLibOffMagic = 0;
constexpr u32 kLibOffVersion = 2;
constexpr u32 kLibOffCreated = 3;
constexpr u32 kLibOffUpdated = 7;
constexpr u32 kLibOffTotalOriginal = 11;
constexpr u32 kLibOffEndOffset = 15;
constexpr u32 kLibOffMemberCount = 19;
constexpr u32 kLibOffPasswordCheck = 21;
constexpr u32 kLibOffReserved = 29;
constexpr u32 kLibOffCrc = 49;
constexpr u32 kLibHeaderSize = 51;  // also the offset of the first member
constexpr u32 kLibReservedSize = 20;
constexpr u32 kMaxMembers = 65535;

// Member header.
constexpr u32 kMemberMagic = 0xFF78FF77;
constexpr u32 kMemOffMagic = 0;
constexpr u32 kMemOffOrigin = 4;
constexpr u32 kMemOffType = 5;
constexpr u32 kMemOffCompressed = 6;
constexpr u32 kMemOffOriginalLength = 10;
constexpr u32 kMemOffPrepassLength = 14;
constexpr u32 kMemOffMemberLength = 18;
constexpr u32 kMemOffCheckValue = 22;
constexpr u32 kMemOffPasswordCheck = 26;
constexpr u32 kMemOffFileDate = 34;
constexpr u32 kMemOffFlags = 38;
constexpr u32 kMemOffReserved = 39;
constexpr u32 kMemOffPathLength = 44;
constexpr u32 kMemOffNameLength = 45;
constexpr u32 kMemOffTextLength = 46;
constexpr u32 kMemOffDescLength = 47;
constexpr u32 kMemOffExtraLength = 49;
constexpr u32 kMemberFixedSize = 50;  // the stored path starts here
constexpr u32 kMemberReservedSize = 5;
constexpr u32 kCrcSize = 2;
constexpr u32 kPasswordCheckSize = 8;
constexpr u16 kDescLengthInBlock = 0xFFFF;  // D: the block holds its own length
constexpr u32 kDescLengthPrefix = 4;
constexpr u32 kMaxDescLength = 64000000;
constexpr u32 kDescKept = 512;  // what a reader keeps of a block it does not need whole
constexpr u32 kAttributesLength = 4;  // the block of a member written here
constexpr u8 kFlagFilePassword = 0x01;
constexpr u8 kStoredSeparator = 0x01;

// Compression types.
constexpr u8 kTypeDefault = 5;
constexpr u8 kTypeLastDeflate = 9;
constexpr u8 kTypeFirstModel = 10;
constexpr u8 kTypeLastModel = 13;
constexpr u8 kTypeRaw = 98;    // the file's bytes as they are
constexpr u8 kTypeKeyed = 99;  // the file's bytes through the member key table

// Environments (origin byte >> 4): the listing name and whether stored
// path, name and text are EBCDIC. This program writes kOriginPcDos.
struct EnvironmentRow {
  const char* name;
  bool ebcdic;
};
constexpr EnvironmentRow kEnvironments[16] = {
    {"PC-DOS", false}, {"GCOS7", true},   {"DEC-VMS", false}, {"AS/400", true},
    {"IBM-MVS", true}, {"IBM-CMS", true}, {"*IX", false},     {"PC-OS2", false},
    {"TANDEM", false}, {"VSE", true},     {"AMIGA", false},   {"MAC", false},
    {"", true},        {"", true},        {"", true},         {"", true},
};
constexpr u8 kOriginPcDos = 0x00;
constexpr u8 kOriginDecVms = 0x20;
constexpr u8 kOriginAs400 = 0x30;
constexpr u8 kOriginIbmMvs = 0x40;
constexpr u8 kOriginIbmCms = 0x50;
constexpr u8 kOriginUnix = 0x60;
constexpr u8 kOriginPcOs2 = 0x70;
constexpr u8 kOriginVse = 0x90;
constexpr u8 kOriginMac = 0xB0;
inline const EnvironmentRow& Environment(u8 origin) { return kEnvironments[origin >> 4]; }

// The character tables of EBCDIC names: the POSIX dd "ebcdic" table with
// nine entries changed (0x21, 0x5B, 0x5D, 0x5E, 0x7C, 0x7E, 0xCB, 0xD5,
// 0xE5 become 0x4F, 0x4A, 0x5A, 0x5F, 0x6A, 0xA1, 0x9A, 0xAD, 0xBD), and its
// inverse. The library's own conversion tables are exactly these.
inline constexpr const std::array<u8, 256>& kAsciiToEbcdic = qel::AsciiToEbcdic;
inline constexpr const std::array<u8, 256>& kEbcdicToAscii = qel::EbcdicToAscii;

// CRC-16/ARC, one byte or a run of bytes on from `crc`.
inline u16 Crc16Byte(u16 crc, u8 byte) {
  return static_cast<u16>(qel::Crc16Table[(crc ^ byte) & 0xFF] ^ (crc >> 8));
}
inline u16 Crc16(const u8* data, size_t n, u16 crc = 0) { return qel::Crc16Step(crc, data, n); }

// The check value of a member whose original bytes have the CRC `crc`.
constexpr u32 CheckValue(u16 crc) { return static_cast<u32>(crc ^ kCheckConstant) << 16 | crc; }

// ---- The headers in memory ----------------------------------------------------

struct LibHeader {
  u16 magic = 0;
  u8 version = 0;
  u32 created = 0;
  u32 updated = 0;
  u32 totalOriginal = 0;
  u32 endOffset = 0;
  u16 memberCount = 0;
  u8 passwordCheck[kPasswordCheckSize] = {};
  u8 reserved[kLibReservedSize] = {};
  u16 crc = 0;
};

struct FileHeader {
  u32 magic = 0;
  u8 origin = 0;
  u8 type = 0;
  u32 compressed = 0;  // compression date
  u32 originalLength = 0;
  u32 prepassLength = 0;
  u32 memberLength = 0;
  u32 checkValue = 0;
  u8 passwordCheck[kPasswordCheckSize] = {};
  u32 fileDate = 0;
  u8 flags = 0;
  u8 reserved[kMemberReservedSize] = {};
  u8 pathLength = 0;  // S
  u8 nameLength = 0;  // N
  u8 textLength = 0;  // T
  u16 descLength = 0;  // D
  u8 extraLength = 0;  // E
  u16 crc = 0;
  // Stored path, name and text in ASCII, NUL-terminated.
  char path[256] = {};
  char name[256] = {};
  char text[256] = {};
  // The description block: the first descHeld bytes of it, then a NUL; at
  // least kDescKept + 1 bytes. A reader keeps the whole block only when its
  // command needs it (DescBlockLength tells the length on disk).
  std::vector<u8> desc;
  u32 descHeld = 0;
  u8 extra[256] = {};
};

// The 4 bytes at p as a little-endian number.
inline u32 GetU32Le(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}
inline void PutU32Le(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

// L: D, or the length the block's first 4 bytes hold when D is 0xFFFF.
u32 DescBlockLength(const FileHeader& h);
// The member header's size on disk, 52 + S + N + T + L + E.
u32 MemberHdrSize(const FileHeader& h);

// ---- Field readers and writers ---------------------------------------------------
// A reader adds the bytes it reads to *crc unless crc is null and returns
// false when the stream ends or fails first. A writer adds the bytes to *crc
// unless crc is null and returns false when a byte cannot be written.

bool GetU16(u16& out, std::FILE* in, u16* crc);
bool GetU32(u32& out, std::FILE* in, u16* crc);
bool GetBytes(u8* out, std::FILE* in, u32 n, u16* crc);
// n bytes into out, then a NUL; each byte enters the CRC as stored and, for
// an EBCDIC environment, is then turned into ASCII.
bool GetText(char* out, std::FILE* in, u32 n, u16* crc, bool ebcdic);

bool PutInt(u32 value, std::FILE* out, u32 bytes, u16* crc);
bool PutBytes(const u8* bytes, std::FILE* out, u32 n, u16* crc);
// n bytes of text, turned into EBCDIC on the way for an EBCDIC environment.
bool PutText(const char* text, std::FILE* out, u32 n, u16* crc, bool ebcdic);

// ---- Headers -------------------------------------------------------------------

// Reads and checks the library header at the stream's position into
// run.lib; tests the library password for C, D and K and applies -PLN.
// Sets the global result on failure (31, 11, 33, 34).
void ReadLibHeader(RunState& run, std::FILE* in);

// Reads and checks a member header into run.file; returns its size, or 0
// with the global result set (39, 50, 18).
u32 ReadMemberHeader(RunState& run, std::FILE* in);
// The variable parts after the fixed 50 bytes; false with the result set.
bool ReadMemberVar(RunState& run, std::FILE* in, u16& crc);

// Writes run.lib with a fresh update date and CRC (result 28 on failure).
void WriteLibHeader(RunState& run, std::FILE* out);
// Writes run.file with its CRC; returns the header size (result 28 on
// failure).
u32 WriteFileHeader(RunState& run, std::FILE* out);

// Writes the member header in memory to `out` and copies the member's data
// from the library stream after it; counts the member in run.lib.
void CopyMember(RunState& run, std::FILE* out, u32 memberLength);

// Fills run.file for the file `name` (relative to the base directory) about
// to be compressed: type, compression date, password check and member key
// table, stored path and name. False with file result 2 when the stored
// path or name would not fit its one-byte length.
bool FillFileHeader(RunState& run, std::string_view name);

// Seconds (UTC, as the clock gives them) to local seconds and back, by the
// zone's offset at that instant. Local seconds outside u32 are clamped.
// Result 9 when the platform cannot tell the offset.
u32 TimeToLocal(RunState& run, int64_t t);
int64_t TimeToUtc(RunState& run, u32 local);

}  // namespace qel::arkon
