// The archive file, byte for byte. Every number is little-endian.
//
// An archive is a header followed, without a gap, by fixed-length records
// numbered from 1; record i starts at header size + (i - 1) * record size.
//
// Header (64 + 52 n bytes for n fields):
//
//   offset size field
//        0    2 magic 0xFF81
//        2    1 version, always 3
//        3    1 creation environment code
//        4    1 modification environment code
//        5    4 creation time (seconds since 1970); an index names its
//               archive by it
//        9    4 modification time
//       13    4 number of records, active and deleted
//       17    4 end of data: header size + records * record size
//       21    4 header size = 64 + 52 n
//       25    4 record size = 8 + the sum of the field sizes
//       29   22 reserved, zero
//       51    4 reserved, zero
//       55    4 number of deleted records
//       59    1 reserved, zero
//       60    2 number of fields n
//       62 52 n field descriptors, in record order
//  62 + 52n   2 CRC-16/X.25 of every byte before it
//
// Field descriptor (52 bytes):
//
//        0   40 name, blank-padded, no terminator
//       40    1 type code: 0 C text, 1 N packed number (8 bytes),
//               2 B raw bytes, 3 D date text (19 bytes)
//       41    4 size in bytes
//       45    1 decimals (N fields)
//       46    2 reserved, zero
//       48    4 reserved, written as 0 and ignored when read
//
// Record (8-byte record header, then the fields in descriptor order, each
// exactly its size wide):
//
//        0    2 CRC-16/X.25 of bytes 2 to the end of the record
//        2    4 markers 0x82 0xFF 0x83 0xFF
//        6    1 flags: 0x80 deleted; 0x40 text in ASCII (clear: the C and
//               D fields hold EBCDIC)
//        7    1 zero
//        8    . fields
//
// The check value is CRC-16/X.25: reflected polynomial 0x1021 (0x8408 as
// shifted right), initial value 0xFFFF, final complement; "123456789" gives
// 0x906E. It is stored low byte first.
#pragma once

#include "qel.h"

namespace qel::archive {

constexpr u16 kMagic = 0xFF81;
constexpr u8 kVersion = 3;

// Header offsets.
constexpr u32 kOffMagic = 0;
constexpr u32 kOffVersion = 2;
constexpr u32 kOffCreationEnv = 3;
constexpr u32 kOffModificationEnv = 4;
constexpr u32 kOffCreated = 5;
constexpr u32 kOffModified = 9;
constexpr u32 kOffRecords = 13;
constexpr u32 kOffEndOfData = 17;
constexpr u32 kOffHeaderSize = 21;
constexpr u32 kOffRecordSize = 25;
constexpr u32 kOffReserved22 = 29;
constexpr u32 kReserved22Size = 22;
constexpr u32 kOffReserved4 = 51;
constexpr u32 kOffDeleted = 55;
constexpr u32 kOffReservedByte = 59;
constexpr u32 kOffFieldCount = 60;
constexpr u32 kOffFields = 62;  // the fixed part ends here
constexpr u32 kChecksumSize = 2;
constexpr u32 kHeaderBase = kOffFields + kChecksumSize;  // 64: the header of no fields

// Field descriptor offsets.
constexpr u32 kFieldDescSize = 52;
constexpr u32 kFldOffName = 0;
constexpr u32 kFieldNameSize = 40;
constexpr u32 kFldOffType = 40;
constexpr u32 kFldOffSize = 41;
constexpr u32 kFldOffDecimals = 45;
constexpr u32 kFldOffReserved2 = 46;
constexpr u32 kFldOffReserved4 = 48;

// The header size of n fields.
constexpr u32 HeaderSize(u32 fields) { return kHeaderBase + kFieldDescSize * fields; }

// Record header.
constexpr u32 kRecOffChecksum = 0;
constexpr u32 kRecOffMarkers = 2;
constexpr u8 kMarkers[4] = {0x82, 0xFF, 0x83, 0xFF};
constexpr u32 kRecOffFlags = 6;
constexpr u32 kRecOffZero = 7;
constexpr u32 kRecordHeaderSize = 8;  // the first field starts here
constexpr u8 kFlagDeleted = 0x80;
constexpr u8 kFlagAscii = 0x40;

// Field types (DbFldType).
enum DbFldType : u8 { kTypeC = 0, kTypeN = 1, kTypeB = 2, kTypeD = 3 };
constexpr u32 kSizeN = 8;
constexpr u32 kSizeD = 19;

// The date pattern of D fields: '@' a decimal digit, anything else itself.
constexpr char kDatePattern[] = "@@@@-@@-@@ @@:@@:@@";
// The value of a D field in a fresh record.
constexpr char kDefaultDate[] = "1970-01-01 01:00:00";
// A packed N value of zero (and of a NaN): eight bytes 0xFF.
constexpr u8 kPackedZeroByte = 0xFF;

// The environment codes of header bytes 3 and 4. This system writes 0.
struct EnvironmentRow {
  u8 code;
  const char* name;
};
constexpr EnvironmentRow kEnvironments[] = {
    {0x00, "PC DOS"}, {0x10, "GCOS/7"}, {0x20, "VAX VMS"}, {0x30, "AS/400"}, {0x40, "MVS"},     {0x50, "CMS"},
    {0x60, "UNIX"},   {0x70, "OS/2"},   {0x80, "TANDEM"},  {0x90, "VSE"},    {0xA0, "AMIGAOS"}, {0xB0, "MAC"},
};
constexpr const char* kUnknownEnvironment = "UNKNOWN";
constexpr u8 kThisEnvironment = 0x00;

}  // namespace qel::archive
