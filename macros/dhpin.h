// DHPIN: one-time PINs from Diffie-Hellman key pairs, kept in a record
// database with a unique index; generation, check and re-keying.
#pragma once

#include "qel.h"
#include "support/macro_frame.h"

namespace qel {

// The PIN record: the 125 bytes of its nine fields as one image, each field
// at its offset (the archive adds its 8-byte record header in front).
namespace pinrec {
constexpr u32 kSize = 125;
constexpr u32 kOffCf = 0;  // 16 bytes, never filled
constexpr u32 kCfSize = 16;
constexpr u32 kOffCreated = 16;  // "YYYY-MM-DD hh:mm:ss" of the generation
constexpr u32 kOffStart = 35;    // start of validity, or the zero date
constexpr u32 kOffEnd = 54;      // end of validity, or the zero date
constexpr u32 kDateSize = 19;
constexpr u32 kOffP = 73;        // the prime, most significant byte first
constexpr u32 kOffXserver = 81;  // the server's private value, clear or DES-ECB
constexpr u32 kOffHash = 89;     // RIPEMD-160 of the 8 PIN bytes: the index key
constexpr u32 kHashSize = 20;
constexpr u32 kOffZserver = 109;  // the shared value, left-aligned
constexpr u32 kOffControl = 117;  // HF1 MAC of bytes 0-116, or zero
constexpr u32 kNumberSize = 8;
constexpr u32 kMacked = 117;    // the bytes the MAC covers
constexpr u32 kMacRoom = 120;   // ... padded to whole DES blocks
}  // namespace pinrec

// The validity field of a record without a period.
inline constexpr char kPinZeroDate[] = "0000-00-00 00:00:00";

// gen, chk and cryp, and a zero row.
extern const SubCmdRow DhpinCommands[];

// PUTFLD / GETFLD of the nine fields between the archive's record buffer
// and a 125-byte image, each while *status is 0; returns *status.
u16 DhpinPutFields(u32* db, const u8* record, u16* status);
u16 DhpinGetFields(u32* db, u8* record, u16* status);

// A new empty PIN database and its unique index on HashYclient. Both are
// made under exclusive temporary names beside their names and take those
// names only when both are whole: with `replace` over what is there,
// without it only where nothing is (206). 0 or the alert; the old files
// are untouched on failure. A failing CREATEDB, OPENDB, CREANDX or CLOSEDB
// also writes its line to the standard error stream.
u16 DhpinCreateDb(const char* dbName, const char* ixName, bool replace);
// OPENDB, then OPENNDX; when the index cannot be opened the archive is
// closed again. Returns *status.
u16 DhpinOpenDb(u32* db, u32* ndx, const char* dbName, const char* ixName, u16* status);
// The clock's seconds, 4 bytes least significant first, then t0+t1, t1+t2,
// t2+t3 and t3+byte 4 (mod 256); the 8 bytes XORed with 8 of OS entropy
// (none while the generator's test hook has it off).
void DhpinClockSeed(u8 seed[8]);
// The library clock as "YYYY-MM-DD hh:mm:ss" (UTC), 19 characters, no
// terminator: 1, or 0 with the alert in *status.
u16 DhpinNow(char text[19], u16* status);
// The MAC of a record image under a key: bytes 0-116, PAD64 mode 0 to 120,
// HF1 from the key. Returns *status.
u16 DhpinMac(const u8* record, const u8 key[8], u8 mac[8], u16* status);
// FINDKEY of a HashYclient value: *found 1 when the index holds it (the
// index's current entry is then its record), 0 when not. Returns *status.
u16 DhpinFind(u32* db, u32* ndx, const u8 hash[20], u16* found, u16* status);
// The validity period and the MAC of a record (key nullptr: none).
// 250 outside the period, 251 for a protected record whose MAC does not
// verify under the key or that is checked without one. Returns *status.
u16 DhpinCheckRec(const u8* record, const u8* key, u16* status);
// Takes a record from the old key's protection (when its MAC verifies
// under it) and puts an unprotected one under the new key; either key may
// be nullptr, not both (214). 1 when the record is to be written back, 0
// after an alert.
u16 DhpinRekey(u8* record, const u8* newKey, const u8* oldKey, u16* status);

}  // namespace qel
