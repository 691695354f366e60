// What the archive tests share: a reader of archive files written here from
// the file layout alone (not the library's), with its own bitwise
// CRC-16/X.25, and a fixture that gives each test a fresh directory, a fixed
// clock and empty handle tables.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qel.h"
#include "support/clock.h"
#include "support/handles.h"
#include "support/alerts.h"

namespace dbtest {

using Bytes = std::vector<u8>;

// CRC-16/X.25 one bit at a time: reflected 0x1021, start 0xFFFF, final
// complement.
inline u16 X25(const u8* p, size_t n) {
  u16 crc = 0xFFFF;
  while (n--) {
    crc ^= *p++;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<u16>((crc >> 1) ^ 0x8408) : static_cast<u16>(crc >> 1);
  }
  return static_cast<u16>(~crc);
}

inline u16 Le16(const Bytes& b, size_t at) { return static_cast<u16>(b.at(at) | b.at(at + 1) << 8); }
inline u32 Le32(const Bytes& b, size_t at) {
  return static_cast<u32>(b.at(at)) | static_cast<u32>(b.at(at + 1)) << 8 | static_cast<u32>(b.at(at + 2)) << 16 |
         static_cast<u32>(b.at(at + 3)) << 24;
}
inline void SetLe16(Bytes& b, size_t at, u16 v) {
  b.at(at) = static_cast<u8>(v);
  b.at(at + 1) = static_cast<u8>(v >> 8);
}
inline void SetLe32(Bytes& b, size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<u8>(v >> (8 * i));
}

struct Field {
  std::string name;  // the 40 bytes as stored
  u8 type;
  u32 size;
  u8 decimals;
  u32 reservedBytes;  // the six reserved bytes, ORed together
};

struct Archive {
  u16 magic;
  u8 version, creationEnv, modificationEnv;
  u32 created, modified, records, endOfData, headerSize, recordSize, deleted;
  u16 fieldCount;
  u32 reservedOr;  // every reserved header byte ORed together
  std::vector<Field> fields;
  bool headerCrcOk;
  size_t headerBytes;  // where the header ends as read: 64 + 52 n
};

inline Archive Parse(const Bytes& b) {
  Archive a{};
  a.magic = Le16(b, 0);
  a.version = b.at(2);
  a.creationEnv = b.at(3);
  a.modificationEnv = b.at(4);
  a.created = Le32(b, 5);
  a.modified = Le32(b, 9);
  a.records = Le32(b, 13);
  a.endOfData = Le32(b, 17);
  a.headerSize = Le32(b, 21);
  a.recordSize = Le32(b, 25);
  for (size_t i = 29; i < 55; ++i) a.reservedOr |= b.at(i);
  a.deleted = Le32(b, 55);
  a.reservedOr |= b.at(59);
  a.fieldCount = Le16(b, 60);
  for (size_t i = 0; i < a.fieldCount; ++i) {
    size_t at = 62 + 52 * i;
    Field f;
    f.name.assign(reinterpret_cast<const char*>(&b.at(at)), 40);
    f.type = b.at(at + 40);
    f.size = Le32(b, at + 41);
    f.decimals = b.at(at + 45);
    f.reservedBytes = b.at(at + 46) | b.at(at + 47) | b.at(at + 48) | b.at(at + 49) | b.at(at + 50) | b.at(at + 51);
    a.fields.push_back(f);
  }
  size_t end = 62 + 52 * a.fieldCount;
  a.headerCrcOk = Le16(b, end) == X25(b.data(), end);
  a.headerBytes = end + 2;
  return a;
}

// Record n (1-based) of a file, as the header places it.
inline Bytes RecordOf(const Bytes& file, const Archive& a, u32 n) {
  size_t at = a.headerSize + static_cast<size_t>(n - 1) * a.recordSize;
  return Bytes(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + a.recordSize));
}

// A record verifies when its markers are in place and its check value over
// bytes 2 to the end is the stored one.
inline bool RecordOk(const Bytes& r) {
  return r.size() >= 8 && r[2] == 0x82 && r[3] == 0xFF && r[4] == 0x83 && r[5] == 0xFF && r[7] == 0 &&
         Le16(r, 0) == X25(r.data() + 2, r.size() - 2);
}

// Puts a fresh check value on record n of a file image.
inline void Restamp(Bytes& file, const Archive& a, u32 n) {
  size_t at = a.headerSize + static_cast<size_t>(n - 1) * a.recordSize;
  SetLe16(file, at, X25(file.data() + at + 2, a.recordSize - 2));
}
inline void RestampHeader(Bytes& file) {
  size_t end = 62 + 52 * static_cast<size_t>(Le16(file, 60));
  SetLe16(file, end, X25(file.data(), end));
}

// Read in one piece: index files of tens of megabytes are read too.
inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  Bytes bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}
inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline void WriteText(const std::string& path, const std::string& text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}

inline u32 gClock = 1700000000;
inline u32 FixedClock() { return gClock; }

// A fresh directory per test, a fixed clock, no handles, no alert.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qeldbXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    gClock = 1700000000;
    qel::SetClockForTests(FixedClock);
    qel::ResetHandlesForTests();
    qel::ResetAlertsForTests();
  }
  void TearDown() override {
    qel::SetClockForTests(nullptr);
    qel::ResetHandlesForTests();
    qel::ResetAlertsForTests();
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // CREATEDB of `name` from a definition text; the status.
  u16 Create(const std::string& name, const std::string& definition) {
    WriteText(Path("def.txt"), definition);
    std::string path = Path(name), def = Path("def.txt");
    u16 n = static_cast<u16>(path.size()), d = static_cast<u16>(def.size()), status = 0xFFFF;
    u16 r = CREATEDB(path.c_str(), &n, def.c_str(), &d, &status);
    EXPECT_EQ(r, status);
    return r;
  }
  u16 Open(const std::string& name, u32* handle) {
    std::string path = Path(name);
    u16 n = static_cast<u16>(path.size()), status = 0xFFFF;
    u16 r = OPENDB(handle, path.c_str(), &n, &status);
    EXPECT_EQ(r, status);
    return r;
  }
  u16 Close(u32* handle) {
    u16 status = 0xFFFF;
    return CLOSEDB(handle, &status);
  }
  // A counted-name export called on a file of the directory.
  template <class Fn>
  u16 ByName(Fn fn, const std::string& name) {
    std::string path = Path(name);
    u16 n = static_cast<u16>(path.size()), status = 0xFFFF;
    u16 r = fn(path.c_str(), &n, &status);
    EXPECT_EQ(r, status);
    return r;
  }
  Bytes Read(const std::string& name) const { return ReadFile(Path(name)); }

  std::string dir_;
};

}  // namespace dbtest
