// Password values, the archiver's DES, and the derivations of checks and
// key tables (passwords.h explains them).
#include "arkon/passwords.h"

#include <cstring>

#include "arkon/library_format.h"
#include "arkon/results.h"
#include "arkon/run_state.h"
#include "crypto/des.h"

namespace qel::arkon {
namespace {

// Turns password values into the checks and key tables that the archiver compares and applies.
// ResetPasswords prepares the buffers, PwdDecode fills them, and PrepareFileKey then spreads the
// file password into run.fileKey. For each member CheckFilePwd compares a check made from that
// table and the member's date, and on a match MemberKeyTable derives run.memberKey. Library
// passwords take a shorter way, through LibPasswordCheck alone.
constexpr u8 kBlank = 0x20;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

u8 ReverseBits(u8 b) {
  // Swaps the nibbles, then the pairs, then single bits: 0x01 becomes 0x10, 0x40 and last 0x80.
  b = static_cast<u8>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<u8>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<u8>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

}  // namespace

void WipeBytes(void* p, size_t n) { explicit_bzero(p, n); }

i16 PwdDecode(std::string_view value, u8* out, u16& length) {
  length = 0;
  for (size_t i = 0; i < value.size() && length < 256; ++i) {
    if (value[i] != '/') {
      out[length++] = static_cast<u8>(value[i]);
      continue;
    }
    // "/41" gives the byte 0x41. A value that ends too early yields -1 here and is refused like a
    // wrong digit.
    int hi = i + 1 < value.size() ? HexDigit(value[i + 1]) : -1;
    int lo = i + 2 < value.size() ? HexDigit(value[i + 2]) : -1;
    if (hi < 0 || lo < 0) return kResultSyntax;
    out[length++] = static_cast<u8>(hi << 4 | lo);
    i += 2;
  }
  return kResultOk;
}

// Our DES numbers the bits of a byte from the least significant; the
// shared routine from the most significant. Reversing every byte on the way
// in and out turns one into the other.
void DesBlock(const u8* key, u8* block, i16 direction) {
  u8 k[8], b[8];
  for (int i = 0; i < 8; ++i) {
    k[i] = ReverseBits(key[i]);
    b[i] = ReverseBits(block[i]);
  }
  DesKeySched sched;
  DesKeySchedule(k, sched);
  qel::DesBlock(sched, b, b, direction == 1);
  for (int i = 0; i < 8; ++i) block[i] = ReverseBits(b[i]);
  WipeBytes(k, sizeof k);
  WipeBytes(b, sizeof b);
  WipeBytes(&sched, sizeof sched);
}

void PwdScramble(u8* table, const u8* password, u16 length) {
  // Only the password's own bytes are replaced; the rest stay zero from ResetPasswords, not blank
  // as in the library check.
  std::memcpy(table, password, length < 256 ? length : 256);
  u8 keys[256];
  // The keys are a copy because the chains below overwrite the table they come from.
  std::memcpy(keys, table, sizeof keys);
  DesBlock(keys, table, 1);
  for (int i = 8; i <= 248; i += 8) {
    for (int j = 0; j < 8; ++j) table[i + j] ^= table[i - 8 + j];
    DesBlock(keys + i, table + i, 1);
  }
  // Starts at 240 because the last block, at 248, has no successor. This pass carries the later
  // bytes back to the front, as the first carried the early ones to the end.
  for (int i = 240; i >= 0; i -= 8) {
    for (int j = 0; j < 8; ++j) table[i + j] ^= table[i + 8 + j];
    DesBlock(keys + i, table + i, 1);
  }
  WipeBytes(keys, sizeof keys);
}

u8* DateDigits(u32 date, u8* out) {
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<u8>(date);
    date /= kDateBase;
  }
  return out;
}

void DateMix(u8* table, u8* dates) {
  // An odd first byte is inverted and so becomes even: 0x35 turns into 0xCA.
  if (dates[0] & 1) dates[0] = static_cast<u8>(~dates[0]);
  // A running XOR, each step using the byte just changed: 2, 1, 4 become 2, 3, 7.
  for (int i = 0; i < 7; ++i) dates[i + 1] ^= dates[i];
  // Must run upwards, since later bytes build on earlier results. kDateLag may not exceed 8, or
  // the first step would index before the buffer.
  for (u32 i = 8; i < 256; ++i) dates[i] = static_cast<u8>(dates[i - kDateLag] ^ (i & 0xFF));
  for (int i = 0; i < 256; ++i) table[i] ^= dates[i];
}

// `out` may be the block's own first bytes: all four CRCs are made first.
void KeyCrc16(u8* out, const u8* block) {
  u8 crcs[8];
  for (int k = 0; k < 4; ++k) {
    u16 crc = 0;
    // The block is read as a ring: from offset 200, the byte after 255 is byte 0.
    for (u32 j = 0; j < 256; ++j) crc = Crc16Byte(crc, block[(j + kKeyCrcOffsets[k]) % 256]);
    crcs[2 * k] = static_cast<u8>(crc >> 8);
    crcs[2 * k + 1] = static_cast<u8>(crc);
  }
  std::memcpy(out, crcs, sizeof crcs);
  WipeBytes(crcs, sizeof crcs);
}

void LibPasswordCheck(const u8* buffer, u8* out) {
  u8 key[8];
  // The key goes to a local array first, so the whole buffer has been read before `out` overwrites
  // its start.
  KeyCrc16(key, buffer);
  std::memcpy(out, key, sizeof key);
  DesBlock(key, out, 1);
  WipeBytes(key, sizeof key);
}

void MemberPasswordCheck(const u8* value, u32 date, u8* out) {
  u8 digits[8];
  DateDigits(date, digits);
  std::memmove(out, value, 8);
  DesBlock(digits, out, 1);
}

void BlankPasswordCheck(u32 date, u8* out) {
  u8 blanks[8];
  std::memset(blanks, kBlank, sizeof blanks);
  MemberPasswordCheck(blanks, date, out);
}

void MemberKeyTable(const u8* fileKey, u32 date, u8* out) {
  u8 dates[256] = {};
  DateDigits(date, dates);
  // Works on a copy, so the file key table stays intact for the next member.
  std::memmove(out, fileKey, 256);
  DateMix(out, dates);
  WipeBytes(dates, sizeof dates);
}

void LibPasswordValue(const PasswordBuffer& pwd, u8* out) {
  if (pwd.given)
    LibPasswordCheck(pwd.bytes, out);
  else
    std::memset(out, kBlank, kPasswordCheckSize);
}

void ResetPasswords(RunState& run) {
  for (PasswordBuffer* pwd : {&run.opt.filePwd, &run.opt.libPwd, &run.opt.newLibPwd}) {
    std::memset(pwd->bytes, kBlank, sizeof pwd->bytes);
    pwd->length = 0;
    pwd->given = false;
  }
  // PwdScramble relies on these zeros after a short password, and without -PF they are the file
  // key table itself.
  WipeBytes(run.fileKey, sizeof run.fileKey);
}

void PrepareFileKey(RunState& run) {
  PasswordBuffer& pwd = run.opt.filePwd;
  if (!pwd.given) return;
  PwdScramble(run.fileKey, pwd.bytes, pwd.length);
  // Overwrites the start of the password, so a second call would scramble this value instead and
  // give another table.
  KeyCrc16(pwd.bytes, run.fileKey);
}

int CheckFilePwd(RunState& run) {
  u8 value[8];
  if (run.opt.filePwd.given)
    KeyCrc16(value, run.fileKey);
  else
    std::memset(value, kBlank, sizeof value);
  u8 check[8];
  MemberPasswordCheck(value, run.file.compressed, check);
  bool match = std::memcmp(check, run.file.passwordCheck, sizeof check) == 0;
  WipeBytes(value, sizeof value);
  // On a mismatch run.memberKey keeps its former contents, so it is valid only after a return of
  // 1.
  if (!match) {
    run.fileResult = kResultFilePassword;
    return 0;
  }
  MemberKeyTable(run.fileKey, run.file.compressed, run.memberKey);
  return 1;
}

}  // namespace qel::arkon
