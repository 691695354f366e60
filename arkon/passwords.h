// Passwords and member key tables.
//
// Neither password is stored. The library header keeps an 8-byte check of
// the library password, each member header an 8-byte check of its file
// password, and a given password is tested against them. Every member's
// coded bytes are XORed with a 256-byte member key table made from its file
// password (or none) and its compression date, so no two members written in
// different seconds share a table.
//
// This keeps out the casual reader and no one else: the table repeats every
// 256 bytes and is keyed by a date that the header shows, so the data of a
// member without a file password are plainly readable, and one known
// stretch of plain bytes gives the table of any member. The library
// password only gates the commands that test it.
//
// Derivations (DesBlock is DES with the bits of every byte taken least
// significant first; the constants are in library_format.h):
//   library check of p:  c = KeyCrc16(p padded with blanks to 256 bytes);
//                        check = DesBlock(key c, block c); no password: 8 blanks
//   file key table:      PwdScramble(p) over 256 zero bytes; zero without -PF
//   password value:      KeyCrc16(file key table); 8 blanks without -PF
//   member check:        DesBlock(key DateDigits(date), block password value)
//   member key table:    file key table XOR DateMix(DateDigits(date))
#pragma once

#include <string_view>

#include "arkon/options.h"
#include "qel.h"

namespace qel::arkon {

struct RunState;

// Decodes a password value into the start of `out` (256 bytes): "/" and two
// hexadecimal digits give that byte, any other character itself; at most
// 256 bytes, the rest of the value ignored. Returns 0, or 10 for a "/" not
// followed by two hexadecimal digits.
i16 PwdDecode(std::string_view value, u8* out, u16& length);

// DES of one block in place under an 8-byte key, the bits of each byte of
// key and block taken least significant first; direction 1 enciphers, any
// other value deciphers.
void DesBlock(const u8* key, u8* block, i16 direction);

// Spreads a password over the 256-byte table (password, then what the
// table held): a forward and a backward chain of DES blocks keyed by the
// table's own bytes.
void PwdScramble(u8* table, const u8* password, u16 length);

// The 8 digits of the date in base kDateBase, least significant first.
u8* DateDigits(u32 date, u8* out);

// XORs the table with the 256 bytes expanded from the 8 date digits at the
// start of `dates` (a 256-byte work buffer, overwritten).
void DateMix(u8* table, u8* dates);

// Four CRC-16s of the 256-byte block, each started at one of
// kKeyCrcOffsets, high byte first. `out` may lie in the block.
void KeyCrc16(u8* out, const u8* block);

// The three checks.
// Library password check of a password buffer (256 bytes, blank-padded);
// `out` may be the buffer's first 8 bytes.
void LibPasswordCheck(const u8* buffer, u8* out);
// Member password check: the 8-byte password value enciphered under the
// date's digits.
void MemberPasswordCheck(const u8* value, u32 date, u8* out);
// The check a member without a file password carries.
void BlankPasswordCheck(u32 date, u8* out);

// The member key table of a date from the file key table.
void MemberKeyTable(const u8* fileKey, u32 date, u8* out);

// The check that a password option gives the library: its check when the
// option was given, else 8 blanks.
void LibPasswordValue(const PasswordBuffer& pwd, u8* out);

// Before the options are read: the three password buffers blank, their
// lengths 0, the file key table zero.
void ResetPasswords(RunState& run);

// Once per run when -PF was given: the file key table from the password,
// and the password value in the first 8 bytes of the -PF buffer.
void PrepareFileKey(RunState& run);

// Tests the current member's file password check against -PF (or against
// no password); on a match makes the member key table and returns 1, else
// sets file result 3 and returns 0.
int CheckFilePwd(RunState& run);

// Clears a secret so that the compiler keeps the stores.
void WipeBytes(void* p, size_t n);

}  // namespace qel::arkon
