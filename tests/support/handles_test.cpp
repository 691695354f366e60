// Handle tables: rotation, full tables, ranges and kinds.
#include <gtest/gtest.h>

#include <vector>

#include "support/handles.h"
#include "support/alerts.h"
#include "support/trace.h"

namespace qel {
namespace {

// Exercises the handle tables through HdlAlloc, HdlGet and HdlFree, with handles running from 1 to
// 256 and 0 meaning that nothing was stored. The tables outlive a single test, so the fixture
// resets them before and after each one, and the expected handle numbers depend on that. Alerts
// persist too, so tests that check one first clear it with XtrRaise(nullptr, 0). The objects serve
// only as distinct addresses to store and compare.
class Handles : public ::testing::Test {
 protected:
  void SetUp() override { ResetHandlesForTests(); }
  void TearDown() override { ResetHandlesForTests(); }
  // Must exceed 256, so that the full-table test still has a distinct, non-null address for the
  // object that does not fit.
  int objects[300] = {};
  void* Obj(int i) { return &objects[i]; }
};

TEST_F(Handles, RotationStartsAfterTheSlotFilledLast) {
  EXPECT_EQ(HdlAlloc(&ObjHandle, Obj(0), kHdlCertificate), 2u);
  EXPECT_EQ(HdlAlloc(&ObjHandle, Obj(1), kHdlCertificate), 3u);
  EXPECT_EQ(HdlAlloc(&ObjHandle, Obj(2), kHdlCertificate), 4u);
  // Handle is i + 2: i = 3 gives 5 and i = 254 gives 256, the last slot.
  for (int i = 3; i < 255; ++i) ASSERT_EQ(HdlAlloc(&ObjHandle, Obj(i), kHdlCrl), static_cast<u32>(i + 2));
  // 255 given (2..256); the rotation wraps to handle 1.
  EXPECT_EQ(HdlAlloc(&ObjHandle, Obj(255), kHdlCrl), 1u);
  XtrRaise(nullptr, 0);
  EXPECT_EQ(HdlAlloc(&ObjHandle, Obj(256), kHdlCrl), 0u);
  EXPECT_EQ(XtrLastAlert(nullptr), kHdlFull);
  EXPECT_EQ(MapLibCode(kHdlFull), 30);
  // Read after the mapping to 30, this still holds the original code.
  EXPECT_EQ(UntranslatedCode, kHdlFull);
  // Every handle names its own object.
  for (u32 h = 1; h <= 256; ++h) EXPECT_EQ(HdlGet(&ObjHandle, h, kHdlAnyKind), Obj(h == 1 ? 255 : h - 2)) << h;
  // A freed slot is the only one left, wherever the rotation stands.
  ASSERT_EQ(HdlFree(&ObjHandle, 77, kHdlAnyKind), 0);
  EXPECT_EQ(HdlAlloc(&ObjHandle, Obj(1), kHdlRsaKey), 77u);
}

TEST_F(Handles, AFreedHandleComesBackOnlyAfterTheRotation) {
  for (int i = 0; i < 9; ++i) ASSERT_EQ(HdlAlloc(&DbHandle, Obj(i), kHdlArchive), static_cast<u32>(i + 2));
  ASSERT_EQ(HdlFree(&DbHandle, 3, kHdlArchive), 0);
  EXPECT_EQ(HdlGet(&DbHandle, 3, kHdlArchive), nullptr);
  // Handles 2 to 10 were given out, so the next is 11 although 3 is free; a stale 3 does not at
  // once name a new object.
  EXPECT_EQ(HdlAlloc(&DbHandle, Obj(20), kHdlArchive), 11u);
  // The tables are separate.
  EXPECT_EQ(HdlAlloc(&NdxHandle, Obj(21), kHdlIndex), 2u);
  EXPECT_EQ(HdlAlloc(&ObjHandle, Obj(22), kHdlPkcs7), 2u);
  EXPECT_EQ(HdlGet(&DbHandle, 2, kHdlArchive), Obj(0));
}

TEST_F(Handles, OutOfRangeAndEmptySlots) {
  struct Case {
    u32 handle;
    // 0 and 257 lie just outside the range and raise an alert; 1 and 256 are its ends, where an
    // empty slot gives null without one.
    u16 code;
  } cases[] = {{0, kHdlOutOfRange}, {257, kHdlOutOfRange}, {0xFFFFFFFF, kHdlOutOfRange}, {1, 0}, {256, 0}, {5, 0}};
  for (const Case& c : cases) {
    XtrRaise(nullptr, 0);
    EXPECT_EQ(HdlGet(&ObjHandle, c.handle, kHdlAnyKind), nullptr) << c.handle;
    EXPECT_EQ(XtrLastAlert(nullptr), c.code) << c.handle;
    // Cleared again, or an alert left by HdlGet could pass for one from HdlFree.
    XtrRaise(nullptr, 0);
    EXPECT_EQ(HdlFree(&ObjHandle, c.handle, kHdlAnyKind), c.code) << c.handle;
    EXPECT_EQ(XtrLastAlert(nullptr), c.code) << c.handle;
  }
  u32 h = HdlAlloc(&ObjHandle, Obj(0), kHdlRequest);
  ASSERT_EQ(HdlFree(&ObjHandle, h, kHdlRequest), 0);
  XtrRaise(nullptr, 0);
  EXPECT_EQ(HdlFree(&ObjHandle, h, kHdlRequest), 0);  // twice: no error
  EXPECT_EQ(HdlGet(&ObjHandle, h, kHdlRequest), nullptr);
  EXPECT_EQ(XtrLastAlert(nullptr), 0);
  // Nothing null, and nothing without a kind, is stored.
  EXPECT_EQ(HdlAlloc(&ObjHandle, nullptr, kHdlRequest), 0u);
  EXPECT_EQ(HdlAlloc(&ObjHandle, Obj(1), 0), 0u);
}

TEST_F(Handles, AHandleOfAnotherKindIsLikeAnEmptySlot) {
  u32 crt = HdlAlloc(&ObjHandle, Obj(0), kHdlCertificate);
  u32 key = HdlAlloc(&ObjHandle, Obj(1), kHdlRsaKey);
  struct Case {
    u32 handle;
    // A mask: one matching bit among several is enough.
    u32 kinds;
    void* expected;
  } cases[] = {
      {crt, kHdlCertificate, Obj(0)},
      {crt, kHdlRsaKey, nullptr},
      {crt, kHdlRequest | kHdlCertificate | kHdlCrl, Obj(0)},
      {crt, kHdlRequest | kHdlCrl, nullptr},
      {key, kHdlRsaKey, Obj(1)},
      {key, kHdlPkcs7, nullptr},
      {key, kHdlAnyKind, Obj(1)},
  };
  for (const Case& c : cases) {
    XtrRaise(nullptr, 0);
    EXPECT_EQ(HdlGet(&ObjHandle, c.handle, c.kinds), c.expected) << c.handle << " " << c.kinds;
    EXPECT_EQ(XtrLastAlert(nullptr), 0);
  }
  // Freeing as another kind leaves the object in place.
  EXPECT_EQ(HdlFree(&ObjHandle, crt, kHdlPkcs7), 0);
  // The mismatched free also returned 0, so only this lookup shows that nothing was removed.
  EXPECT_EQ(HdlGet(&ObjHandle, crt, kHdlCertificate), Obj(0));
  EXPECT_EQ(HdlFree(&ObjHandle, crt, kHdlCertificate), 0);
  EXPECT_EQ(HdlGet(&ObjHandle, crt, kHdlAnyKind), nullptr);
}

}  // namespace
}  // namespace qel
