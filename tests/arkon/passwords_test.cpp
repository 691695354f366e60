// Passwords and key tables: the archiver's DES against OpenSSL's, every
// derivation re-made from the published constants with OpenSSL's DES
// (password_oracle.h), bytes frozen by a known answer, and the password
// value decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "arkon/library_format.h"
#include "arkon/passwords.h"
#include "arkon/results.h"
#include "arkon/run_state.h"
#include "password_oracle.h"
#include "testing.h"

namespace qel::arkon {
namespace {

using namespace oracle;

// ---- The library's side -------------------------------------------------------

Bytes Arr(const u8* p, size_t n) { return Bytes(p, p + n); }

// Copies only the password's own bytes and leaves the rest of the buffer as it was, so a test that
// reuses `run` calls ResetPasswords first or the tail of a longer password would remain. The
// password may be at most 256 bytes. Callers skip this for an empty password, because it sets
// `given` and none would then count as one.
void GivePassword(PasswordBuffer& pwd, const Bytes& password) {
  std::memcpy(pwd.bytes, password.data(), password.size());
  pwd.length = static_cast<u16>(password.size());
  pwd.given = true;
}

// Each test gets its own RunState, reset before its passwords are, so no key or result carries
// over from another test.
class ArkonPasswords : public SeededTest<104> {
 protected:
  void SetUp() override {
    ResetState(run);
    ResetPasswords(run);
  }
  RunState run;
};

// DesBlock works in place: 1 as last argument enciphers, 0 deciphers, and the second call has to
// bring back the block.
TEST_F(ArkonPasswords, DesBlockIsDesOnBitReversedBytes) {
  for (int i = 0; i < 200; ++i) {
    Bytes key = Random(8), block = Random(8);
    Bytes b = block;
    DesBlock(key.data(), b.data(), 1);
    EXPECT_EQ(b, OracleDes(key, block));
    DesBlock(key.data(), b.data(), 0);
    EXPECT_EQ(b, block);
  }
  // The bit DES ignores is each key byte's most significant one.
  Bytes key = Random(8), block = Random(8), a = block, b = block, flipped = key;
  // Reversing the bits moves 0x80 to 0x01, the parity bit that DES leaves out of its key schedule.
  for (u8& x : flipped) x ^= 0x80;
  DesBlock(key.data(), a.data(), 1);
  DesBlock(flipped.data(), b.data(), 1);
  EXPECT_EQ(a, b);
}

// A table of passwords (none, short, one byte, 8, 255 and 256 bytes, with
// blanks and high bytes) and dates (0, small, recent, near the top).
TEST_F(ArkonPasswords, DerivationsMatchTheConstants) {
  const Bytes kPasswords[] = {Bytes{},          Text("x"),         Text("Segreto"),  Text("12345678"),
                              Text("two words"), Bytes{0xFF, 0x00, 0x80}, Random(255), Random(256)};
  // The low byte's parity picks a branch of the mix: date 1 has first digit 1, which is odd and
  // becomes 254, while 1234567890 has 210, which is even and stays.
  const u32 kDates[] = {0, 1, 9, 86399, 0x3A4B5C6D, 1234567890, 0xFFFFFFFF};
  for (const Bytes& password : kPasswords) {
    SCOPED_TRACE(testing::Message() << "password of " << password.size() << " bytes");
    if (!password.empty()) {
      u8 check[8];
      LibPasswordCheck(Padded(password).data(), check);
      EXPECT_EQ(Arr(check, 8), OracleLibCheck(password));
    }
    ResetPasswords(run);
    if (!password.empty()) GivePassword(run.opt.filePwd, password);
    // This has to come before MemberPasswordCheck: it fills `fileKey` with the scrambled password
    // and leaves in the first eight bytes of `filePwd` the value that check enciphers under the
    // date's digits.
    PrepareFileKey(run);
    EXPECT_EQ(Arr(run.fileKey, 256), password.empty() ? Bytes(256, 0) : OracleScramble(password));
    for (u32 date : kDates) {
      SCOPED_TRACE(date);
      u8 check[8], table[256], digits[8];
      EXPECT_EQ(Arr(DateDigits(date, digits), 8), OracleDigits(date));
      MemberPasswordCheck(run.opt.filePwd.bytes, date, check);
      EXPECT_EQ(Arr(check, 8), OracleMemberCheck(password, date));
      MemberKeyTable(run.fileKey, date, table);
      EXPECT_EQ(Arr(table, 256), OracleMemberTable(password, date));
      // What CheckFilePwd accepts on reading is what was written.
      run.file.compressed = date;
      std::memcpy(run.file.passwordCheck, check, 8);
      // Cleared so that the comparison below shows CheckFilePwd built the table itself.
      std::memset(run.memberKey, 0, 256);
      EXPECT_EQ(CheckFilePwd(run), 1);
      EXPECT_EQ(Arr(run.memberKey, 256), Arr(table, 256));
    }
  }
}

TEST_F(ArkonPasswords, NoPasswordChecksAreBlanks) {
  u8 value[8];
  LibPasswordValue(run.opt.libPwd, value);
  EXPECT_EQ(Arr(value, 8), Blanks(8));
  u8 blank[8];
  // Even without a password the check depends on the date, since the blanks are enciphered under
  // its digits.
  BlankPasswordCheck(0x3A4B5C6D, blank);
  EXPECT_EQ(Arr(blank, 8), OracleDes(OracleDigits(0x3A4B5C6D), Blanks(8)));
  // The member key table without -PF is the expanded date alone.
  u8 table[256];
  MemberKeyTable(run.fileKey, 0x3A4B5C6D, table);
  EXPECT_EQ(Arr(table, 256), OracleMix(0x3A4B5C6D));
}

// The bytes a library carries, frozen: a change here makes every library
// written before it unreadable.
TEST_F(ArkonPasswords, KnownAnswers) {
  Bytes password = Text("Segreto");
  u8 check[8];
  LibPasswordCheck(Padded(password).data(), check);
  EXPECT_EQ(Arr(check, 8), Hex("F81E5F6226B7DD8A"));
  GivePassword(run.opt.filePwd, password);
  PrepareFileKey(run);
  // These are no longer the password's characters but four CRC-16s of the scrambled password,
  // rotated by 0, 64, 128 and 192 bytes, each high byte first.
  EXPECT_EQ(Arr(run.opt.filePwd.bytes, 8), Hex("C3C955289328C082"));
  MemberPasswordCheck(run.opt.filePwd.bytes, 1234567890, check);
  EXPECT_EQ(Arr(check, 8), Hex("72DF7F730713550D"));
  u8 table[256];
  MemberKeyTable(run.fileKey, 1234567890, table);
  EXPECT_EQ(Arr(table, 16), Hex("0EF328ECA58A3FD1896800303C3FF02E"));
  EXPECT_EQ(Arr(table + 240, 16), Hex("2B7FB4FA212BE6B23230E6E3172D5B6E"));
  BlankPasswordCheck(1234567890, check);
  EXPECT_EQ(Arr(check, 8), Hex("3A557B32F7409957"));
}

TEST_F(ArkonPasswords, CheckFilePwdRefusesTheWrongPassword) {
  const u32 date = 1234567890;
  const struct {
    const char* written;  // "" for none
    const char* given;
    int accepted;
  } kCases[] = {
      {"Segreto", "Segreto", 1}, {"Segreto", "segreto", 0}, {"Segreto", "", 0},
      {"", "Segreto", 0},        {"", "", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.written << " / " << c.given);
    ResetPasswords(run);
    // A refusal in the case before would otherwise still stand here.
    run.fileResult = 0;
    if (*c.given) GivePassword(run.opt.filePwd, Text(c.given));
    PrepareFileKey(run);
    // The stored check comes from the oracle, so reading is tested without relying on the
    // library's own writing side.
    Bytes check = OracleMemberCheck(Text(c.written), date);
    run.file.compressed = date;
    std::memcpy(run.file.passwordCheck, check.data(), 8);
    EXPECT_EQ(CheckFilePwd(run), c.accepted);
    EXPECT_EQ(run.fileResult, c.accepted ? 0 : kResultFilePassword);
  }
}

// The two dates differ only in their first digit, 0 against 1. The mix keeps 0 but turns 1 into
// 254, and its running XOR carries that difference into all eight digits and from there through
// the whole table.
TEST_F(ArkonPasswords, SameFileInAnotherSecondGetsOtherKeys) {
  GivePassword(run.opt.filePwd, Text("Segreto"));
  PrepareFileKey(run);
  u8 a[8], b[8], ta[256], tb[256];
  MemberPasswordCheck(run.opt.filePwd.bytes, 1000000000, a);
  MemberPasswordCheck(run.opt.filePwd.bytes, 1000000001, b);
  MemberKeyTable(run.fileKey, 1000000000, ta);
  MemberKeyTable(run.fileKey, 1000000001, tb);
  EXPECT_NE(Arr(a, 8), Arr(b, 8));
  EXPECT_NE(Arr(ta, 256), Arr(tb, 256));
}

// A slash takes exactly two hex digits of either case. Decoding ends once 256 bytes are out, so
// what follows is not looked at: 256 characters and a lone slash succeed, and in the last case
// `/41` gives byte 256 and the final slash is ignored.
TEST(ArkonPwdDecode, ValuesAndMalformedSlashes) {
  const struct {
    std::string value;
    i16 result;
    Bytes bytes;
  } kCases[] = {
      {"abc", 0, Text("abc")},
      {"/41", 0, Text("A")},
      {"/4a/4A", 0, Bytes{0x4A, 0x4A}},
      {"x/00y", 0, Bytes{'x', 0x00, 'y'}},
      {"/ff/FF", 0, Bytes{0xFF, 0xFF}},
      {"Case", 0, Text("Case")},
      {"/", kResultSyntax, {}},
      {"ab/", kResultSyntax, {}},
      {"/4", kResultSyntax, {}},
      {"/4G", kResultSyntax, {}},
      {"/G4", kResultSyntax, {}},
      {"/ 41", kResultSyntax, {}},
      {"//41", kResultSyntax, {}},
      {std::string(300, 'p'), 0, Bytes(256, 'p')},
      {std::string(256, 'p') + "/", 0, Bytes(256, 'p')},
      {std::string(255, 'p') + "/41/", 0, Text(std::string(255, 'p') + "A")},
  };
  for (const auto& c : kCases) {
    u8 out[256];
    std::memset(out, 0x20, sizeof out);
    u16 length = 999;
    EXPECT_EQ(PwdDecode(c.value, out, length), c.result) << c.value;
    // After a syntax error the test expects nothing of the buffer or the length.
    if (c.result) continue;
    EXPECT_EQ(Arr(out, length), c.bytes) << c.value;
    // The rest of the buffer stays blank.
    for (size_t i = length; i < 256; ++i) ASSERT_EQ(out[i], 0x20) << c.value;
  }
}

}  // namespace
}  // namespace qel::arkon
