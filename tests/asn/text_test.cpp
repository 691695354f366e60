// Texts of string nodes, and object identifiers between arcs and content
// octets: every table row both ways, 0 arcs, the first subidentifier past
// one octet (against a small encoder written here), and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn/node.h"
#include "asn/text.h"
#include "asn_testing.h"

namespace qel {
namespace {

TEST(AsnToText, StringsByTheirTags) {
  struct Case {
    u8 tag;
    const char* hex;
    const char* text;  // nullptr: no text
  } cases[] = {
      {0x1E, "00410042", "AB"},   {0x1E, "004100", nullptr},  {0x1E, "041F0430", "\x1F\x30"},
      {0x1C, "00000041", "A"},    {0x1C, "000041", nullptr},  {0x1C, "0001F64100000042", "AB"},
      {0x13, "616263", "abc"},    {0x16, "61620063", "ab"},   {0x0C, "C3A8", "\xC3\xA8"},
      {0x14, "", ""},             {0x04, "616263", nullptr},  {0x80, "616263", nullptr},
      {0x1F, "61", "a"},          {0x30, "", nullptr},
  };
  for (const Case& c : cases) {
    const Bytes b = Hex(c.hex);
    AsnTree node(AsnNewOctets(c.tag, b.data(), static_cast<u32>(b.size())));
    AsnBlock<char> text(AsnToText(node.get()));
    if (!c.text) {
      EXPECT_EQ(text, nullptr) << c.hex;
      continue;
    }
    ASSERT_TRUE(text) << c.hex;
    EXPECT_EQ(std::string(text.get()), std::string(c.text)) << std::hex << int{c.tag} << " " << c.hex;
  }
  AsnTree integer(AsnNewInt(kAsnTagInteger, 65, nullptr, 0));
  EXPECT_EQ(AsnToText(integer.get()), nullptr);
  EXPECT_EQ(AsnToText(nullptr), nullptr);
}

// The content of arcs, by the rule written out once more: the first two
// arcs as one subidentifier 40a + b, every subidentifier in base 128.
Bytes ReferenceEncoding(const std::vector<u32>& arcs) {
  std::vector<uint64_t> subs{uint64_t{40} * arcs[0] + arcs[1]};
  subs.insert(subs.end(), arcs.begin() + 2, arcs.end());
  Bytes out;
  for (uint64_t v : subs) {
    Bytes groups{static_cast<u8>(v & 0x7F)};
    for (v >>= 7; v; v >>= 7) groups.insert(groups.begin(), static_cast<u8>(0x80 | (v & 0x7F)));
    Append(out, groups);
  }
  return out;
}

Bytes Encode(const std::vector<u32>& arcs) {
  u32 n = 99;
  AsnBlock<u8> out(AsnOidEncode(arcs.data(), static_cast<u32>(arcs.size()), &n));
  if (!out) {
    EXPECT_EQ(n, 0u);
    return {};
  }
  for (u32 i = n; i < kAsnOidContentMax; ++i) EXPECT_EQ(out.get()[i], 0);  // zero-filled
  return Bytes(out.get(), out.get() + n);
}

std::vector<u32> Decode(const Bytes& content, bool* ok) {
  u32 count = 99;
  AsnBlock<u32> arcs(AsnOidDecode(content.data(), static_cast<u32>(content.size()), &count));
  *ok = arcs != nullptr;
  if (!arcs) {
    EXPECT_EQ(count, 0u);
    return {};
  }
  for (u32 i = count; i <= kAsnOidArcsMax; ++i) EXPECT_EQ(arcs.get()[i], 0u);
  return std::vector<u32>(arcs.get(), arcs.get() + count);
}

TEST(AsnOidArcs, EveryTableRowBothWays) {
  for (i32 row = 0; row < kAsnOidRows; ++row) {
    const AsnOidRow& r = AsnOidTable[row];
    const std::vector<u32> arcs = Arcs(kOidDotted[row]);
    const Bytes content(r.content, r.content + r.length);
    EXPECT_EQ(Encode(arcs), content) << r.name;
    bool ok = false;
    EXPECT_EQ(Decode(content, &ok), arcs) << r.name;  // rows 65-67 with their 0 arcs
    EXPECT_TRUE(ok);
  }
}

TEST(AsnOidArcs, FirstSubidentifierPastOneOctet) {
  for (const char* dotted : {"2.40.1", "2.40.1.5", "2.47.5.1", "2.48.0", "2.100.3", "2.999.3", "2.999.4294967295",
                             "2.4294967215.1", "0.39.7.1", "1.0.0.0", "2.5.29.32.0", "2.5.0"}) {
    const std::vector<u32> arcs = Arcs(dotted);
    const Bytes want = ReferenceEncoding(arcs);
    EXPECT_EQ(ToHex(Encode(arcs)), ToHex(want)) << dotted;
    // Fewer than 3 content octets do not decode.
    bool ok = false;
    EXPECT_EQ(Decode(want, &ok), want.size() >= 3 ? arcs : std::vector<u32>{}) << dotted;
    EXPECT_EQ(ok, want.size() >= 3) << dotted;
  }
  bool ok = false;
  EXPECT_EQ(Decode(Hex("780105"), &ok), Arcs("2.40.1.5"));  // 0x78 is 2.40
  EXPECT_EQ(ToHex(Encode(Arcs("2.5.0"))), "5500");
  EXPECT_EQ(ToHex(Encode(Arcs("1.2.840.113549.0"))), "2A864886F70D00");
  EXPECT_EQ(ToHex(Encode(Arcs("2.5.29.32.0"))), "551D2000");
  EXPECT_EQ(Decode(Hex("550403"), &ok), Arcs("2.5.4.3"));
}

TEST(AsnOidArcs, Refusals) {
  EXPECT_TRUE(Encode({2, 5}).empty());
  EXPECT_TRUE(Encode({3, 1, 1}).empty());   // no first arc above 2
  EXPECT_TRUE(Encode({1, 40, 1}).empty());  // would be 2.0.1
  EXPECT_TRUE(Encode({0, 40, 1}).empty());
  u32 n = 7;
  EXPECT_EQ(AsnOidEncode(nullptr, 3, &n), nullptr);
  EXPECT_EQ(n, 0u);
  // 64 octets fit, 65 do not.
  std::vector<u32> arcs{1, 2};
  for (int i = 0; i < 12; ++i) arcs.push_back(0xFFFFFFFFu);  // 5 octets each
  arcs.push_back(0x3FFF);  // 1 + 60 + 2 octets
  EXPECT_EQ(Encode(arcs).size(), 63u);
  arcs.push_back(0x7F);
  EXPECT_EQ(Encode(arcs).size(), 64u);
  arcs.push_back(0x7F);
  EXPECT_TRUE(Encode(arcs).empty());

  bool ok = true;
  struct Case {
    const char* hex;
    bool decodes;
  } cases[] = {
      {"5504", false},                       // fewer than 3 octets
      {"550483", false},                     // cut short
      {"55048FFFFFFF7F", true},              // 0xFFFFFFFF
      {"5504908080808000", false},           // past 32 bits
      {"8FFFFFFF7F0102", true},              // 2.4294967215.1.2
      {"9080808080000102", false},           // the first subidentifier past its room
      {"2A0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D", true},  // 31 arcs
      {"2A0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E", false},
  };
  for (const Case& c : cases) {
    Decode(Hex(c.hex), &ok);
    EXPECT_EQ(ok, c.decodes) << c.hex;
  }
  EXPECT_EQ(AsnOidDecode(nullptr, 3, nullptr), nullptr);
}

}  // namespace
}  // namespace qel
