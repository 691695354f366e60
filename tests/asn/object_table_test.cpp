// The object handle table: kinds kept apart on lookup, each kind released
// by its own routine, records taken out by their consumers, a full table.
#include <gtest/gtest.h>

#include "asn/object_table.h"
#include "asn/rsa_key.h"
#include "support/alerts.h"

namespace qel {
namespace {

class ObjectTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ObjReleaseAllForTests();
    ResetAlertsForTests();
  }
  void TearDown() override { ObjReleaseAllForTests(); }
};

TEST_F(ObjectTable, LookupsAcceptOnlyTheirKinds) {
  const ObjKind trees[] = {kObjRequest, kObjCertificate, kObjCrl, kObjPkcs7};
  u32 handles[4];
  for (int i = 0; i < 4; ++i) handles[i] = ObjPut(AsnNewConstructed(kAsnTagSequence), trees[i]);
  const u32 key = ObjPut(RsaKeyRecAlloc(), kObjRsaKey);
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(handles[i], 0u);
    EXPECT_NE(ObjTree(handles[i], trees[i]), nullptr);
    EXPECT_EQ(ObjTree(handles[i], kObjTrees & ~trees[i]), nullptr) << "another tree kind";
    EXPECT_EQ(ObjKey(handles[i]), nullptr);
  }
  EXPECT_NE(ObjKey(key), nullptr);
  EXPECT_EQ(ObjTree(key, kObjTrees), nullptr) << "a key record is no tree";
  EXPECT_EQ(ObjGet(0, kHdlAnyKind), nullptr);
  EXPECT_EQ(ObjGet(257, kHdlAnyKind), nullptr);

  // Released only by a lookup of its kind, then gone; the others stay.
  EXPECT_FALSE(ObjRelease(key, kObjCertificate));
  EXPECT_TRUE(ObjRelease(key, kObjRsaKey));
  EXPECT_EQ(ObjKey(key), nullptr);
  EXPECT_FALSE(ObjRelease(key, kObjRsaKey)) << "an empty slot";
  EXPECT_TRUE(ObjRelease(handles[2], kObjTrees));
  EXPECT_NE(ObjTree(handles[1], kObjCertificate), nullptr);
}

TEST_F(ObjectTable, AConsumerTakesTheRecord) {
  RsaKeyRecord* record = RsaKeyRecAlloc();
  const u32 handle = ObjPut(record, kObjRsaKey);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(ObjTake(handle, kObjCertificate), nullptr);
  RsaKeyPtr taken(static_cast<RsaKeyRecord*>(ObjTake(handle, kObjRsaKey)));
  EXPECT_EQ(taken.get(), record);
  EXPECT_EQ(ObjKey(handle), nullptr);
}

TEST_F(ObjectTable, AFullTableReleasesTheObjectAndRaises30) {
  for (u32 i = 0; i < kHandleSlots; ++i) ASSERT_NE(ObjPut(AsnNewNull(), kObjCertificate), 0u) << i;
  EXPECT_EQ(ObjPut(RsaKeyRecAlloc(), kObjRsaKey), 0u);  // the record is wiped and released
  EXPECT_EQ(StatusWord, 30);
  EXPECT_EQ(UntranslatedCode, kHdlFull);
  EXPECT_EQ(ObjPut(nullptr, kObjCrl), 0u);
}

}  // namespace
}  // namespace qel
