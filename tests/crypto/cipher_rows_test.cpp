// The function descriptor rows of the IDEA, FEAL, RC2, RC4, RC5 and QDEA
// exports: each trace id names its export with its number of arguments,
// and a key whose length is an argument is described as counted by it.
#include <gtest/gtest.h>

#include "qel.h"
#include "support/function_table.h"

namespace qel {
namespace {

size_t ArgumentCount(const FuncDesc& row) {
  size_t n = 0;
  while (n < 32 && row.params[n] != QD_END) ++n;
  return n;
}

TEST(CipherRows, TraceIdsNameTheirExports) {
  struct Row {
    u16 id;
    const char* name;
    size_t args;
    int keyArg;     // 0-based position of the key
    int keylenArg;  // 0-based position of its length, or -1 for a fixed key
  };
  const Row rows[] = {
      {44, "IDEAECB", 7, 4, -1}, {42, "IDEACBC", 8, 4, -1},  {43, "IDEACFB", 9, 4, -1},  {45, "IDEAOFB", 9, 4, -1},
      {36, "FEAL", 7, 4, -1},    {66, "RC2ECB", 9, 4, 5},    {64, "RC2CBC", 10, 4, 5},   {65, "RC2CFB", 11, 4, 5},
      {67, "RC2OFB", 11, 4, 5},  {68, "RC4", 8, 4, 5},       {71, "RC5ECB", 9, 4, 5},    {69, "RC5CBC", 10, 4, 5},
      {70, "RC5CTS", 11, 5, 6},  {80, "QDEA", 8, 4, 5},
  };
  for (const Row& r : rows) {
    const FuncDesc* row = FuncDescFind(r.id);
    ASSERT_NE(row->name, nullptr) << r.name;
    EXPECT_STREQ(row->name, r.name);
    EXPECT_EQ(ArgumentCount(*row), r.args) << r.name;
    EXPECT_EQ(row->params[0], QD_IN_BYTES(2)) << r.name << ": in, counted by len";
    EXPECT_EQ(row->params[1], QD_OUT_BYTES(2)) << r.name << ": out, counted by len";
    EXPECT_EQ(row->params[r.args - 1], QD_STATUS) << r.name;
    if (r.keylenArg >= 0) {
      EXPECT_EQ(row->params[r.keyArg], QD_IN_BYTES(static_cast<u32>(r.keylenArg)) | QD_SECRET)
          << r.name << ": secret key by keylen";
    } else {
      u32 size = r.id == 36 ? 8 : 16;
      EXPECT_EQ(row->params[r.keyArg], QD_FIXED(QD_BYTE, size) | QD_SECRET) << r.name << ": fixed secret key";
    }
  }
}

}  // namespace
}  // namespace qel
