// Key definitions: which texts compile to which trees and which are refused
// with which alert, the key each tree makes of a record, the key's type, the
// fields it reads, and the order of the three kinds of key.
#include <cmath>
#include <limits>

#include "index_oracle.h"
#include "support/handles.h"
#include "support/memory.h"

namespace {

using namespace dbtest;

// The tree as text: a field by its name (blanks trimmed), an integer by its
// value, "+" and the functions with their operands in parentheses.
std::string Render(const qel::DbDesc* db, const qel::KeyExprNode* n) {
  if (!n) return "?";
  const u32 token = n->words[0];
  if (token == 261) {
    std::string name(db->fields[n->words[1]].name, 40);
    return name.substr(0, name.find_last_not_of(' ') + 1);
  }
  if (token == 258) return std::to_string(n->value.i);
  static const char* functions[] = {"lower", "upper", "rtrim", "ltrim", "substr"};
  std::string head = token == '+' ? "+" : token >= 512 && token <= 516 ? functions[token - 512] : "#";
  std::string out = head + "(";
  for (int i = 0; i < 3 && n->sub[i]; ++i) out += (i ? "," : "") + Render(db, n->sub[i]);
  return out + ")";
}

class KeyCompiler : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    ASSERT_EQ(Create("k.db", "CODE, C, 4\nNAME, C, 20\nAMOUNT, N\nWHEN, D\nRAW, B, 6\n\"FIELD 1\", C, 3\n"), 0);
    ASSERT_EQ(Open("k.db", &db_), 0);
    desc_ = static_cast<qel::DbDesc*>(qel::HdlGet(&qel::DbHandle, db_, qel::kHdlArchive));
    ASSERT_NE(desc_, nullptr);
  }
  void TearDown() override {
    if (ndx_) CloseIndex(&db_, &ndx_);
    Close(&db_);
    IndexTest::TearDown();
  }
  // The tree of a definition as text, or the alert as "alert N".
  std::string Compile(const std::string& definition, u16* type = nullptr) {
    qel::KeyExprNode* tree = nullptr;
    qel::StatusWord = 0;
    const u16 code = qel::NdxKeyCompile(desc_, definition.c_str(), &tree);
    if (code) {
      EXPECT_EQ(tree, nullptr);
      EXPECT_EQ(qel::StatusWord, code);
      return "alert " + std::to_string(code);
    }
    std::string text = Render(desc_, tree);
    if (type) *type = qel::NdxKeyType(tree);
    qel::ObjDelete(tree);
    return text;
  }
  // A record with these C fields and amount.
  void Add(const std::string& code, const std::string& name, double amount) {
    std::string c = code, n = name;
    c.resize(4, ' ');
    n.resize(20, ' ');
    const u16 one = 1, two = 2, three = 3;
    u16 s;
    ASSERT_EQ(INITREC(&db_, &s), 0);
    ASSERT_EQ(PUTFLD(&db_, &one, c.data(), nullptr, &s), 0);
    ASSERT_EQ(PUTFLD(&db_, &two, n.data(), nullptr, &s), 0);
    ASSERT_EQ(PUTFLD(&db_, &three, nullptr, &amount, &s), 0);
    ASSERT_EQ(ADDREC(&db_, &s), 0);
  }
  // The key an index of `definition` makes of record n, or "alert N".
  std::string KeyOf(const std::string& definition, u32 n) {
    qel::KeyExprNode* tree = nullptr;
    qel::StatusWord = 0;
    if (u16 code = qel::NdxKeyCompile(desc_, definition.c_str(), &tree)) return "compile " + std::to_string(code);
    qel::Value key{};
    const u16 code = qel::NdxKeyBuild(&db_, n, tree, &key);
    std::string out = code ? "alert " + std::to_string(code)
                           : key.type == 5 ? "double " + std::to_string(key.d) : std::string(key.text, key.length);
    qel::ValRelease(&key);
    qel::ObjDelete(tree);
    return out;
  }
  u32 db_ = 0, ndx_ = 0;
  qel::DbDesc* desc_ = nullptr;
};

TEST_F(KeyCompiler, TreesAndRefusals) {
  const struct {
    const char* definition;
    const char* expected;
  } cases[] = {
      {"NAME", "NAME"},
      {"AMOUNT + NAME", "+(AMOUNT,NAME)"},
      {"upper(rtrim(NAME)) + CODE", "+(upper(rtrim(NAME)),CODE)"},
      {"CODE + NAME + WHEN", "+(+(CODE,NAME),WHEN)"},
      {"(CODE + NAME)", "+(CODE,NAME)"},
      {"((NAME))", "NAME"},
      {"CODE + (NAME + WHEN)", "+(CODE,+(NAME,WHEN))"},
      {"substr(upper(NAME), 2, 5)", "substr(upper(NAME),2,5)"},
      {"substr(NAME,1,3)+lower(ltrim(CODE))", "+(substr(NAME,1,3),lower(ltrim(CODE)))"},
      {"\"FIELD 1\" + RAW", "+(FIELD 1,RAW)"},
      {"\t NAME\n", "NAME"},
      // Keywords are lower case only: UPPER is read as a field name.
      {"UPPER(NAME)", "alert 102"},
      {"Upper(NAME)", "alert 102"},
      // A name is looked up when it is read, before the parser sees it.
      {"NAME BOGUS", "alert 102"},
      {"BOGUS +", "alert 102"},
      {"NAME $", "alert 102"},
      {"NAME CODE", "alert 132"},
      {"substr(NAME, 1.5, 3)", "alert 132"},
      {"substr(NAME, 1)", "alert 132"},
      {"substr(NAME, 1, 2, 3)", "alert 132"},
      {"substr(NAME, CODE, 3)", "alert 132"},
      {"NAME +", "alert 132"},
      {"(NAME", "alert 132"},
      {"NAME)", "alert 132"},
      {"NAME - CODE", "alert 132"},
      {"NAME + 5", "alert 132"},
      {"5", "alert 132"},
      {"", "alert 132"},
      {"upper NAME", "alert 132"},
      {"ltrim(NAME, 2)", "alert 132"},
      {"upper()", "alert 132"},
      {"NAME + (", "alert 132"},
      // The lexer's own failures: an open quote (support code 5001, alert
      // 30) and an integer past 32 bits (2010, alert 216).
      {"\"NAME", "alert 30"},
      {"substr(NAME, 99999999999, 1)", "alert 216"},
  };
  for (const auto& c : cases) EXPECT_EQ(Compile(c.definition), c.expected) << c.definition;
}

TEST_F(KeyCompiler, KeyTypes) {
  const std::pair<const char*, u16> cases[] = {
      {"NAME", 513}, {"RAW", 513}, {"WHEN", 513}, {"AMOUNT", 5}, {"(AMOUNT)", 5},
      {"AMOUNT + NAME", 513}, {"upper(AMOUNT)", 513},
  };
  for (const auto& [definition, type] : cases) {
    u16 got = 0;
    Compile(definition, &got);
    EXPECT_EQ(got, type) << definition;
    // KEYTYPE answers the same for an index of that definition.
    ASSERT_EQ(MakeIndex(&db_, "t.ndx", definition, 0), 0);
    ASSERT_EQ(OpenIndex(&db_, &ndx_, "t.ndx"), 0);
    u16 exported = 0;
    EXPECT_EQ(KEYTYPE(&db_, &ndx_, &exported, &status_), 0);
    EXPECT_EQ(exported, type) << definition;
    ASSERT_EQ(CloseIndex(&db_, &ndx_), 0);
  }
}

TEST_F(KeyCompiler, KeysOfARecord) {
  Add("ab", "  Mixed Case", 3.0);
  const struct {
    const char* definition;
    const char* key;
  } cases[] = {
      {"NAME", "  Mixed Case        "},  // 20 bytes, the trailing blanks kept
      {"rtrim(NAME)", "  Mixed Case"},
      {"ltrim(rtrim(NAME))", "Mixed Case"},
      {"upper(NAME) + CODE", "  MIXED CASE        ab  "},
      {"lower(substr(NAME, 3, 5))", "mixed"},
      {"substr(NAME, 18, 10)", "   "},
      {"substr(NAME, 30, 2)", ""},
      {"AMOUNT", "double 3.000000"},
      {"rtrim(CODE) + AMOUNT", "ab3.000000"},
      // substr from 0: the value function's support code 2007, which no
      // alert translates (30).
      {"substr(NAME, 0, 2)", "alert 30"},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyOf(c.definition, 1), c.key) << c.definition;
  // Record numbers that cannot be read give 109.
  EXPECT_EQ(KeyOf("NAME", 2), "alert 109");
  u32 one = 1;
  ASSERT_EQ(DELREC(&db_, &one, &status_), 0);
  EXPECT_EQ(KeyOf("NAME", 1), "alert 109");
}

TEST_F(KeyCompiler, FieldsDefinitionAndKeyCut) {
  ASSERT_EQ(Close(&db_), 0);
  ASSERT_EQ(Create("six.db", "A, C, 1\nNAME, C, 200\nB, C, 1\nC, C, 1\nCODE, C, 2\nD, C, 1\n"), 0);
  ASSERT_EQ(Open("six.db", &db_), 0);
  const std::string definition = "upper(NAME) + CODE";
  ASSERT_EQ(MakeIndex(&db_, "six.ndx", definition, 0), 0);
  ASSERT_EQ(OpenIndex(&db_, &ndx_, "six.ndx"), 0);
  u8 flags[7];
  std::memset(flags, 0xAA, sizeof flags);
  ASSERT_EQ(KEYFLD(&db_, &ndx_, flags, &status_), 0);
  EXPECT_EQ(Bytes(flags, flags + 7), (Bytes{0, 0, 1, 0, 0, 1, 0}));
  char text[256];
  u16 length = 0;
  ASSERT_EQ(KEYDEF(&db_, &ndx_, text, &length, &status_), 0);
  EXPECT_EQ(length, definition.size());
  EXPECT_STREQ(text, definition.c_str());

  // A key of 202 bytes is stored as its first 128: a record whose key
  // differs only after them is a duplicate.
  auto add = [&](char fill) {
    std::string name(200, 'n');
    name[150] = fill;
    const u16 two = 2;
    u16 s;
    INITREC(&db_, &s);
    PUTFLD(&db_, &two, name.data(), nullptr, &s);
    return ADDKREC(&db_, &ndx_, &s);
  };
  EXPECT_EQ(add('x'), 0);
  EXPECT_EQ(add('y'), 122);
  u32 records = 0;
  EXPECT_EQ(RECCOUNT(&db_, &records, &status_), 0);
  EXPECT_EQ(records, 1u);
  ASSERT_EQ(CloseIndex(&db_, &ndx_), 0);
  const WalkReport walk = WalkIndex(Read("six.ndx"), KeyKind::kString);
  ASSERT_EQ(walk.fault, "");
  ASSERT_EQ(walk.keys.size(), 1u);
  EXPECT_EQ(walk.keys[0].key, Bytes(128, 'N'));
}

TEST(KeyCompare, SignedBytesAndNumbers) {
  auto str = [](const Bytes& a, const Bytes& b) {
    const int c = qel::NdxCmpStr(a.data(), static_cast<u16>(a.size()), b.data(), static_cast<u16>(b.size()));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  };
  EXPECT_EQ(str(Text("abc"), Text("abcd")), -1);
  EXPECT_EQ(str(Text("abcd"), Text("abc")), 1);
  EXPECT_EQ(str(Text("abc"), Text("abc")), 0);
  // Bytes 0x80 to 0xFF sort before 0x00 to 0x7F.
  EXPECT_EQ(str(Hex("616280"), Hex("616201")), -1);
  EXPECT_EQ(str(Hex("ff"), Hex("00")), -1);
  EXPECT_EQ(str(Hex("7f"), Hex("80")), 1);
  EXPECT_EQ(str({}, Hex("80")), -1);

  auto dbl = [](double x, double y) {
    return qel::NdxCmpDbl(reinterpret_cast<const u8*>(&x), 8, reinterpret_cast<const u8*>(&y), 8);
  };
  EXPECT_EQ(dbl(1.0, 2.0), -1);
  EXPECT_EQ(dbl(2.0, 1.0), 1);
  EXPECT_EQ(dbl(0.5, 0.5), 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(dbl(nan, 1.0), -1);  // unordered
  EXPECT_EQ(dbl(1.0, nan), -1);
  auto in = [](i32 x, i32 y) {
    return qel::NdxCmpInt(reinterpret_cast<const u8*>(&x), 4, reinterpret_cast<const u8*>(&y), 4);
  };
  EXPECT_EQ(in(-5, 3), -1);
  EXPECT_EQ(in(7, -3), 1);
  EXPECT_EQ(in(4, 4), 0);
}

// The order through an index of the raw field: keys that differ in their
// third byte sort 0x80 before 0x01, and a prefix before its extensions.
TEST_F(KeyCompiler, IndexOrderOfSignedBytes) {
  ASSERT_EQ(MakeIndex(&db_, "r.ndx", "RAW", 0), 0);
  ASSERT_EQ(OpenIndex(&db_, &ndx_, "r.ndx"), 0);
  const Bytes raws[] = {Hex("616201000000"), Hex("616280000000"), Hex("7f0000000000"), Hex("800000000000"),
                        Hex("000000000000")};
  const u16 five = 5;
  for (const Bytes& raw : raws) {
    u16 s;
    ASSERT_EQ(INITREC(&db_, &s), 0);
    ASSERT_EQ(PUTFLD(&db_, &five, raw.data(), nullptr, &s), 0);
    ASSERT_EQ(ADDKREC(&db_, &ndx_, &s), 0);
  }
  EXPECT_EQ(Walk(&db_, &ndx_, true), (std::vector<u32>{4, 5, 2, 1, 3}));
  EXPECT_EQ(Walk(&db_, &ndx_, false), (std::vector<u32>{4, 5, 2, 1, 3}));
}

}  // namespace
