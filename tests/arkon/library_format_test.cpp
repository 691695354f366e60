// The library format: the CRC-16 and the EBCDIC tables of stored names
// against independent makings of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "arkon/library_format.h"
#include "testing.h"

namespace qel::arkon {
namespace {

// CRC-16/ARC one bit at a time, as its definition reads.
u16 BitwiseCrc16(const Bytes& data) {
  u16 crc = 0;
  for (u8 byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<u16>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

TEST(ArkonCrc16, CheckValueAndBitwiseDefinition) {
  Bytes check = Text("123456789");
  EXPECT_EQ(Crc16(check.data(), check.size()), 0xBB3D);
  std::mt19937 rng(24);
  for (size_t n : {0, 1, 2, 7, 255, 256, 4097}) {
    Bytes data = RandomBytes(n, rng);
    EXPECT_EQ(Crc16(data.data(), data.size()), BitwiseCrc16(data)) << n;
    // In pieces, continued from the running value.
    size_t half = n / 2;
    u16 first = Crc16(data.data(), half);
    EXPECT_EQ(Crc16(data.data() + half, n - half, first), BitwiseCrc16(data)) << n;
  }
}

TEST(ArkonCrc16, CheckValueHoldsTheCrcAndItsMaskedCopy) {
  EXPECT_EQ(CheckValue(0xBB3D), (0xBB3Du ^ kCheckConstant) << 16 | 0xBB3Du);
  EXPECT_EQ(CheckValue(0), u32{kCheckConstant} << 16);
}

// dd's conv=ebcdic of bytes 0-255, with the nine entries the archiver
// changes.
TEST(ArkonEbcdic, TableIsDdWithNineChangesAndItsInverse) {
  ScratchDir dir("arkon-ebcdic-");
  ASSERT_TRUE(dir.made());
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  PutFile(dir / "ascii", all);
  std::string command = "dd if=" + (dir / "ascii") + " of=" + (dir / "ebcdic") + " conv=ebcdic status=none";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string dd = FileContents(dir / "ebcdic");
  ASSERT_EQ(dd.size(), 256u);
  const std::pair<u8, u8> kChanges[] = {{0x21, 0x4F}, {0x5B, 0x4A}, {0x5D, 0x5A}, {0x5E, 0x5F}, {0x7C, 0x6A},
                                        {0x7E, 0xA1}, {0xCB, 0x9A}, {0xD5, 0xAD}, {0xE5, 0xBD}};
  for (auto [from, to] : kChanges) {
    EXPECT_NE(static_cast<u8>(dd[from]), to) << "not a change: " << int{from};
    dd[from] = static_cast<char>(to);
  }
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(kAsciiToEbcdic[i], static_cast<u8>(dd[i])) << i;
    EXPECT_EQ(kEbcdicToAscii[kAsciiToEbcdic[i]], i) << i;
    EXPECT_EQ(kAsciiToEbcdic[kEbcdicToAscii[i]], i) << i;
  }
}

}  // namespace
}  // namespace qel::arkon
