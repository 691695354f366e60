// Opens the input as an archive file and works on it through the exports:
// every record read (raw and translated), every field taken, a record
// translated in place, one deleted and one appended, then the file closed
// and opened again. A file the library wrote after a good open must open
// again; nothing may read or write outside its buffers.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qel.h"
#include "support/handles.h"
#include "support/alerts.h"

namespace {

using u64 = unsigned long long;

std::string& Dir() {
  static std::string dir = [] {
    char pattern[] = "/tmp/qeldbfuzzXXXXXX";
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

constexpr u32 kRecordsTried = 16;
// Record buffers beyond this size would only measure the allocator.
constexpr u32 kLargestRecord = 1u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size >= 29 && Le32(data + 25) > kLargestRecord) return 0;
  const std::string path = Dir() + "/in.db";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  const u16 len = static_cast<u16>(path.size());
  u32 h = 0;
  u16 status = 0;
  if (OPENDB(&h, path.c_str(), &len, &status) != 0) return 0;
  u16 fields = 0;
  u32 records = 0, recordSize = 0;
  FLDCOUNT(&h, &fields, &status);
  RECCOUNT(&h, &records, &status);
  RECSIZE(&h, &recordSize, &status);
  std::vector<u8> value(recordSize + 8);
  double number;
  const u32 last = records < kRecordsTried ? records : kRecordsTried;
  for (u32 n = 1; n <= last + 1; ++n) {
    GETREC(&h, &n, &status);
    for (u16 i = 1; i <= fields && i <= 64; ++i) GETFLD(&h, &i, value.data(), &number, &status);
    GETRECA(&h, &n, &status);
    for (u16 i = 1; i <= fields && i <= 64; ++i) GETFLD(&h, &i, value.data(), &number, &status);
    u16 flag;
    ISRECDEL(&h, &n, &flag, &status);
  }
  u32 one = 1;
  GETAPUT(&h, &one, &status);
  DELREC(&h, &one, &status);
  // An append lands after the records the header counts; a count far past
  // the input's end would only make a large sparse file.
  if (size >= 29 && static_cast<u64>(Le32(data + 21)) + static_cast<u64>(records) * recordSize <= size) {
    INITREC(&h, &status);
    ADDREC(&h, &status);
  }
  qel::StatusWord = 0;
  if (CLOSEDB(&h, &status) == 0) {
    // The header the library wrote must be one it accepts.
    if (OPENDB(&h, path.c_str(), &len, &status) != 0) std::abort();
    qel::StatusWord = 0;
    CLOSEDB(&h, &status);
  }
  qel::ResetHandlesForTests();
  return 0;
}
