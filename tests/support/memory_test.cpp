// Memory blocks, class objects and stacks.
#include <gtest/gtest.h>

#include <cstring>

#include "support/memory.h"
#include "support/trace.h"

namespace qel {
namespace {

// Exercises the allocator, the class-driven object layer built on it, and the growing stack that
// is itself such an object. Blocks from each layer go back through ObjDelete. Tests provoke
// exhaustion with MemFailAfterForTests, which lets the given number of allocations succeed and
// then fails; -1 turns it off. That setting outlives a single test, so the fixture resets it in
// TearDown, even when an ASSERT leaves a test early. Failures show up as a null result plus the
// code read by XtrLastAlert.
class Memory : public ::testing::Test {
 protected:
  void TearDown() override { MemFailAfterForTests(-1); }
};

TEST_F(Memory, BlocksAreZeroedAndTerminated) {
  char* empty = static_cast<char*>(MemAlloc(0));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(MemSize(empty), 0u);
  EXPECT_EQ(empty[0], '\0');
  EXPECT_EQ(ObjDelete(empty), 0);

  char* text = static_cast<char*>(MemAlloc(5));
  ASSERT_NE(text, nullptr);
  // Six bytes are read from a five-byte block: index 5 is the terminating zero, which MemSize does
  // not count. The memcpy below leaves it alone, so the text compares as a C string.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(text[i], '\0');
  std::memcpy(text, "hello", 5);
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(MemSize(text), 5u);

  char* copy = static_cast<char*>(MemDup(text, 5));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "hello");
  EXPECT_NE(copy, text);
  char* dup = StrDup("abc");
  EXPECT_STREQ(dup, "abc");
  EXPECT_EQ(MemSize(dup), 3u);
  ObjDelete(dup);
  ObjDelete(copy);
  ObjDelete(text);
}

TEST_F(Memory, ReallocKeepsThePrefixAndZeroesTheRest) {
  u8* block = static_cast<u8*>(MemAlloc(10));
  for (int i = 0; i < 10; ++i) block[i] = static_cast<u8>(0xA0 + i);
  block = static_cast<u8*>(MemRealloc(block, 4));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(MemSize(block), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(block[i], 0xA0 + i);
  EXPECT_EQ(block[4], 0);  // the terminating zero byte
  block = static_cast<u8*>(MemRealloc(block, 10));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(block[i], 0xA0 + i);
  // The bound of 11 takes in the terminator of the ten-byte block. Bytes 4 to 9 held 0xA4 to 0xA9
  // before the shrink and must not reappear.
  for (int i = 4; i < 11; ++i) EXPECT_EQ(block[i], 0) << i;
  u8* fresh = static_cast<u8*>(MemRealloc(nullptr, 3));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(MemSize(fresh), 3u);
  ObjDelete(fresh);

  // A failed resize leaves the old block as it was.
  MemFailAfterForTests(0);
  XtrRaise(nullptr, 0);
  // The result is not assigned to block, since the null would lose the only pointer to memory that
  // is still owned.
  EXPECT_EQ(MemRealloc(block, 100), nullptr);
  EXPECT_EQ(XtrLastAlert(nullptr), kNoMemory);
  MemFailAfterForTests(-1);
  EXPECT_EQ(MemSize(block), 10u);
  EXPECT_EQ(block[3], 0xA3);
  ObjDelete(block);
}

TEST_F(Memory, ExhaustionRecordsCode17) {
  struct Case {
    const char* what;
    bool injected;  // exhausted by the test hook, or a size no block can have
    void* (*take)();
  } cases[] = {
      {"MemAlloc", true, [] { return MemAlloc(8); }},
      {"MemDup", true, [] { return MemDup("abc", 3); }},
      {"StrDup", true, [] { return static_cast<void*>(StrDup("abc")); }},
      {"MemAlloc too large", false, [] { return MemAlloc(0xFFFFFFFFu); }},
  };
  for (const Case& c : cases) {
    // The oversized request runs with the hook off, so only its size can make it fail: 0xFFFFFFFF
    // bytes plus a terminator do not fit in 32 bits.
    MemFailAfterForTests(c.injected ? 0 : -1);
    XtrRaise(nullptr, 0);
    EXPECT_EQ(c.take(), nullptr) << c.what;
    EXPECT_EQ(XtrLastAlert(nullptr), kNoMemory) << c.what;
  }
  // The failure comes after the given number of successful allocations.
  MemFailAfterForTests(2);
  void* a = MemAlloc(1);
  void* b = MemAlloc(1);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(MemAlloc(1), nullptr);
  MemFailAfterForTests(-1);
  ObjDelete(a);
  ObjDelete(b);
}

// A class that counts its constructions and destructions.
struct Probe {
  u32 value;
  u8 spare[9];  // 13 bytes in all
};
int constructed = 0, destroyed = 0, refuseDestroy = 0;
// Counts before looking at the argument, so a refused construction is counted too. A non-null
// argument points to the u16 code to fail with.
u16 ProbeCtor(void* object, void* argument) {
  ++constructed;
  if (argument) return *static_cast<u16*>(argument);
  static_cast<Probe*>(object)->value = 99;
  return 0;
}
// Counts refused calls as well. With refuseDestroy at 1, the first delete returns 3008 and the
// second succeeds, which makes two calls for one object.
u16 ProbeDtor(void*) {
  ++destroyed;
  if (refuseDestroy) {
    --refuseDestroy;
    return 3008;
  }
  return 0;
}
const ObjClass kProbe = {ProbeCtor, ProbeDtor, 13};
const ObjClass kPlain = {nullptr, nullptr, 13};

TEST_F(Memory, ObjectsRunTheirClass) {
  constructed = destroyed = refuseDestroy = 0;
  u8* plain = static_cast<u8*>(ObjNew(&kPlain, nullptr));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(MemSize(plain), 16u);  // rounded up to a multiple of 8
  for (int i = 0; i < 17; ++i) EXPECT_EQ(plain[i], 0) << i;
  EXPECT_EQ(ObjDelete(plain), 0);

  Probe* probe = static_cast<Probe*>(ObjNew(&kProbe, nullptr));
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->value, 99u);
  EXPECT_EQ(constructed, 1);
  // A destructor's failure is returned and the object kept.
  refuseDestroy = 1;
  EXPECT_EQ(ObjDelete(probe), 3008);
  EXPECT_EQ(probe->value, 99u);
  EXPECT_EQ(ObjDelete(probe), 0);
  EXPECT_EQ(destroyed, 2);

  // A refusing constructor: NULL, the object destroyed again, its code kept.
  u16 code = 7002;
  XtrRaise(nullptr, 0);
  EXPECT_EQ(ObjNew(&kProbe, &code), nullptr);
  EXPECT_EQ(XtrLastAlert(nullptr), 7002);
  EXPECT_EQ(destroyed, 3);

  MemFailAfterForTests(0);
  EXPECT_EQ(ObjNew(&kProbe, nullptr), nullptr);
  EXPECT_EQ(constructed, 2);  // no constructor ran without memory
  MemFailAfterForTests(-1);

  // Rounding 0xFFFFFFFC up to a multiple of 8 gives 0x100000000, which wraps to 0 in a u32; the
  // request must fail instead of yielding a tiny block.
  const ObjClass huge = {nullptr, nullptr, 0xFFFFFFFCu};
  EXPECT_EQ(ObjNew(&huge, nullptr), nullptr);
  EXPECT_EQ(XtrLastAlert(nullptr), kNoMemory);
}

struct StackOf {
  Stack* stack;
  explicit StackOf(u32 size) : stack(static_cast<Stack*>(ObjNew(StackClass, &size))) {}
  ~StackOf() {
    if (stack) {
      EXPECT_EQ(ObjDelete(stack), 0);
    }
  }
};

TEST_F(Memory, StacksGrowByAbout4KiB) {
  struct Case {
    u32 elementSize;
    // The step is 4096 / elementSize rounded down, but at least 1: 4096 / 20 gives 204, while 5000
    // exceeds 4096 and still gets 1.
    u32 step;
  } cases[] = {{20, 204}, {136, 30}, {1, 4096}, {4096, 1}, {5000, 1}};
  for (const Case& c : cases) {
    StackOf s(c.elementSize);
    ASSERT_NE(s.stack, nullptr);
    EXPECT_EQ(StkCount(s.stack), 0u);
    // Enough pushes to grow into a third step: for 20-byte elements, 409 pushes end at a capacity
    // of 612.
    u32 pushes = 2 * c.step + 1;
    for (u32 i = 0; i < pushes; ++i) {
      u8* top = static_cast<u8*>(StkPush(s.stack));
      ASSERT_NE(top, nullptr);
      for (u32 k = 0; k < c.elementSize; ++k) ASSERT_EQ(top[k], 0);
      std::memset(top, static_cast<int>(i & 0xFF), c.elementSize);  // the whole element is ours
      u32 expected = (i / c.step + 1) * c.step;
      ASSERT_EQ(s.stack->capacity, expected) << c.elementSize << " push " << i + 1;
    }
    EXPECT_EQ(StkCount(s.stack), pushes);
    // StkPeek counts down from the top, so index 0 is the last push and pushes - 1 the first,
    // which was filled with 0.
    EXPECT_EQ(*static_cast<u8*>(StkPeek(s.stack, 0)), (pushes - 1) & 0xFF);
    EXPECT_EQ(*static_cast<u8*>(StkPeek(s.stack, pushes - 1)), 0);
    EXPECT_EQ(StkPeek(s.stack, pushes), nullptr);
  }
}

TEST_F(Memory, StackPopAndFailedGrowth) {
  StackOf s(sizeof(u32));
  // 4096 / 4 is 1024, so this loop fills the first step exactly and the next push has to allocate.
  for (u32 i = 0; i < 1024; ++i) *static_cast<u32*>(StkPush(s.stack)) = i;
  EXPECT_EQ(s.stack->capacity, 1024u);
  MemFailAfterForTests(0);
  EXPECT_EQ(StkPush(s.stack), nullptr);
  MemFailAfterForTests(-1);
  EXPECT_EQ(StkCount(s.stack), 1024u);
  EXPECT_EQ(*static_cast<u32*>(StkPeek(s.stack, 0)), 1023u);
  // A popped element stays readable until the next push.
  u32* popped = static_cast<u32*>(StkPop(s.stack));
  EXPECT_EQ(*popped, 1023u);
  EXPECT_EQ(StkCount(s.stack), 1023u);
  EXPECT_EQ(*static_cast<u32*>(StkPeek(s.stack, 0)), 1022u);
  // Pushed again, the element comes back zeroed.
  EXPECT_EQ(*static_cast<u32*>(StkPush(s.stack)), 0u);
  while (StkCount(s.stack)) StkPop(s.stack);
  EXPECT_EQ(StkPop(s.stack), nullptr);
}

TEST_F(Memory, StackRefusesElementSizeZero) {
  u32 zero = 0;
  // The size arrives through the constructor argument, so a null argument is refused just like a
  // size of zero.
  EXPECT_EQ(ObjNew(StackClass, &zero), nullptr);
  EXPECT_EQ(ObjNew(StackClass, nullptr), nullptr);
}

}  // namespace
}  // namespace qel
