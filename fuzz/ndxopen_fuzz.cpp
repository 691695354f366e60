// Takes the input as an index file of a fixed archive (NAME C 200, AMOUNT N,
// CODE C 4, with 64 records) and works on it through the exports: open,
// walks both ways, searches, a key added and one deleted, close. The
// harness puts the archive's creation time into the header and gives it a
// fresh check value, so that inputs reach the pages. Whatever the pages
// hold, nothing may read or write outside its buffers, and an index the
// library closed must open again.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qel.h"
#include "support/alerts.h"
#include "support/handles.h"

namespace {

constexpr u32 kRecords = 64;
constexpr u32 kSteps = 32;  // each walk's bound
constexpr size_t kLargest = 1 << 20;

std::string& Dir() {
  static std::string dir = [] {
    char pattern[] = "/tmp/qelndxfuzzXXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    return std::string(made);
  }();
  return dir;
}

u32 Le32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

// CRC-16/X.25, bit by bit.
u16 X25(const u8* p, size_t n) {
  u16 crc = 0xFFFF;
  while (n--) {
    crc ^= *p++;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<u16>((crc >> 1) ^ 0x8408) : static_cast<u16>(crc >> 1);
  }
  return static_cast<u16>(~crc);
}

// The archive, made once; its creation time links an index to it.
u32 ArchiveCreated(const std::string& db) {
  static u32 created = [&] {
    const std::string def = Dir() + "/def.txt";
    FILE* f = std::fopen(def.c_str(), "w");
    if (!f) std::abort();
    std::fputs("NAME, C, 200\nAMOUNT, N\nCODE, C, 4\n", f);
    std::fclose(f);
    const u16 dbLen = static_cast<u16>(db.size()), defLen = static_cast<u16>(def.size());
    u16 status;
    if (CREATEDB(db.c_str(), &dbLen, def.c_str(), &defLen, &status)) std::abort();
    u32 h = 0;
    if (OPENDB(&h, db.c_str(), &dbLen, &status)) std::abort();
    const u16 name = 1, amount = 2;
    for (u32 i = 0; i < kRecords; ++i) {
      char text[201];
      std::snprintf(text, sizeof text, "%-200s", i % 5 ? "record" : "");
      text[7 + i % 9] = static_cast<char>('a' + i % 26);
      const double x = (i % 16) * 0.5;
      INITREC(&h, &status);
      PUTFLD(&h, &name, text, nullptr, &status);
      PUTFLD(&h, &amount, nullptr, &x, &status);
      ADDREC(&h, &status);
    }
    CLOSEDB(&h, &status);
    FILE* in = std::fopen(db.c_str(), "rb");
    u8 header[9];
    if (!in || std::fread(header, 1, sizeof header, in) != sizeof header) std::abort();
    std::fclose(in);
    return Le32(header + 5);
  }();
  return created;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > kLargest) return 0;
  const std::string db = Dir() + "/fuzz.db", path = Dir() + "/in.ndx";
  const u32 created = ArchiveCreated(db);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size >= 289) {
    for (int i = 0; i < 4; ++i) bytes[21 + i] = static_cast<char>(created >> (8 * i));
    const u16 crc = X25(reinterpret_cast<const u8*>(bytes.data()), 287);
    bytes[287] = static_cast<char>(crc);
    bytes[288] = static_cast<char>(crc >> 8);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);

  const u16 dbLen = static_cast<u16>(db.size()), len = static_cast<u16>(path.size());
  u32 h = 0, x = 0;
  u16 status = 0;
  if (OPENDB(&h, db.c_str(), &dbLen, &status)) std::abort();
  if (OPENNDX(&h, &x, path.c_str(), &len, &status) == 0) {
    // Walks both ways, bounded: a damaged tree may end them early.
    u16 r = FRSTKEY(&h, &x, &status);
    for (u32 i = 0; r == 0 && i < kSteps; ++i) {
      GETRCNDX(&h, &x, &status);
      r = NEXTKEY(&h, &x, &status);
    }
    r = LASTKEY(&h, &x, &status);
    for (u32 i = 0; r == 0 && i < kSteps; ++i) r = PREVKEY(&h, &x, &status);
    // Searches for the keys of a few records; one of them is added again
    // and the one found deleted.
    const u32 pick = size ? data[0] % kRecords + 1 : 1;
    for (u32 n : {1u, pick, kRecords}) {
      GETREC(&h, &n, &status);
      u16 mode = 0;
      for (int i = 0; i < 4 && FINDKEY(&h, &x, &mode, &status) == 0; ++i) {
      }
      FINDKYNE(&h, &x, &status);
    }
    ADDKEY(&h, &x, &pick, &status);
    GETREC(&h, &pick, &status);
    u16 mode = 0;
    if (FINDKEY(&h, &x, &mode, &status) == 0) DELKEY(&h, &x, &status);
    u32 count;
    KEYCOUNT(&h, &x, &count, &status);
    qel::StatusWord = 0;
    if (CLOSENDX(&h, &x, &status) == 0) {
      // The header and root the library wrote must be ones it accepts.
      if (OPENNDX(&h, &x, path.c_str(), &len, &status) != 0) std::abort();
      qel::StatusWord = 0;
      CLOSENDX(&h, &x, &status);
    }
  }
  qel::StatusWord = 0;
  CLOSEDB(&h, &status);
  qel::ResetHandlesForTests();
  return 0;
}
