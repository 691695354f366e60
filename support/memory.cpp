// Memory blocks, class objects and stacks.
//
// Every block carries a header in front of the user bytes: the size word
// (user bytes plus the header) and the block's class (nullptr for a plain
// block). One zero byte always follows the user bytes.
#include "support/memory.h"

#include <cstdlib>
#include <cstring>

#include "support/trace.h"

namespace qel {

namespace {

struct MemHdr {
  u32 size;  // user size + sizeof(MemHdr)
  const ObjClass* cls;
};
static_assert(sizeof(MemHdr) % alignof(std::max_align_t) == 0 || sizeof(MemHdr) == 16);

long failAfter = -1;

MemHdr* Header(const void* block) {
  return reinterpret_cast<MemHdr*>(const_cast<char*>(static_cast<const char*>(block)) - sizeof(MemHdr));
}

bool InjectedFailure() {
  if (failAfter < 0) return false;
  if (failAfter == 0) return true;
  --failAfter;
  return false;
}

}  // namespace

void MemFailAfterForTests(long n) { failAfter = n; }

void* MemAlloc(u32 n) {
  // The size word holds the header too; refuse what it cannot describe.
  if (n > 0xFFFFFFFFu - sizeof(MemHdr) - 1 || InjectedFailure()) {
    XtrRaise(nullptr, kNoMemory);
    return nullptr;
  }
  void* raw = std::calloc(1, sizeof(MemHdr) + static_cast<size_t>(n) + 1);
  if (!raw) {
    XtrRaise(nullptr, kNoMemory);
    return nullptr;
  }
  MemHdr* hdr = static_cast<MemHdr*>(raw);
  hdr->size = static_cast<u32>(n + sizeof(MemHdr));
  hdr->cls = nullptr;
  return hdr + 1;
}

u32 MemSize(const void* block) { return Header(block)->size - static_cast<u32>(sizeof(MemHdr)); }

void* MemRealloc(void* block, u32 n) {
  if (!block) return MemAlloc(n);
  void* fresh = MemAlloc(n);
  if (!fresh) return nullptr;
  u32 old = MemSize(block);
  std::memcpy(fresh, block, old < n ? old : n);
  std::free(Header(block));
  return fresh;
}

void* MemDup(const void* source, u32 n) {
  void* block = MemAlloc(n);
  if (block && n) std::memcpy(block, source, n);
  return block;
}

char* StrDup(const char* text) {
  size_t n = std::strlen(text);
  if (n > 0xFFFF0000u) {
    XtrRaise(nullptr, kNoMemory);
    return nullptr;
  }
  return static_cast<char*>(MemDup(text, static_cast<u32>(n)));
}

void* ObjNew(const ObjClass* cls, void* argument) {
  // Rounded up to whole 8-byte units; a size that cannot be rounded within
  // 32 bits is refused like exhausted memory.
  if (cls->size > 0xFFFFFFF0u) {
    XtrRaise(nullptr, kNoMemory);
    return nullptr;
  }
  u32 size = (cls->size + 7u) & ~7u;
  void* object = MemAlloc(size);
  if (!object) return nullptr;
  Header(object)->cls = cls;
  if (cls->ctor) {
    if (u16 code = cls->ctor(object, argument)) {
      ObjDelete(object);
      XtrRaise(nullptr, code);  // the constructor's code stays the last one
      return nullptr;
    }
  }
  return object;
}

u16 ObjDelete(void* block) {
  if (!block) return 0;
  MemHdr* hdr = Header(block);
  if (hdr->cls && hdr->cls->dtor) {
    u16 code = hdr->cls->dtor(block);
    if (code) return code;
  }
  std::free(hdr);
  return 0;
}

namespace {

u16 StackCtor(void* object, void* argument) {
  Stack* stack = static_cast<Stack*>(object);
  u32 size = argument ? *static_cast<const u32*>(argument) : 0;
  if (size == 0) return XtrRaise(nullptr, 2008);
  stack->elementSize = size;
  return 0;
}

u16 StackDtor(void* object) {
  Stack* stack = static_cast<Stack*>(object);
  if (!stack->storage) return 0;
  u16 code = ObjDelete(stack->storage);
  if (code == 0) stack->storage = nullptr;
  return code;
}

constexpr ObjClass kStackClass = {StackCtor, StackDtor, sizeof(Stack)};

}  // namespace

const ObjClass* const StackClass = &kStackClass;

void* StkPush(Stack* stack) {
  if (stack->count == stack->capacity) {
    // Grow by about 4 KiB; an element larger than that grows one at a time.
    u32 step = 4096 / stack->elementSize;
    if (step == 0) step = 1;
    unsigned long long want = static_cast<unsigned long long>(stack->capacity + step) * stack->elementSize;
    if (want > 0xFFFF0000ull) return nullptr;
    void* grown = MemRealloc(stack->storage, static_cast<u32>(want));
    if (!grown) return nullptr;
    stack->storage = static_cast<u8*>(grown);
    stack->capacity += step;
  }
  u8* top = stack->storage + static_cast<size_t>(stack->count) * stack->elementSize;
  std::memset(top, 0, stack->elementSize);
  ++stack->count;
  return top;
}

void* StkPop(Stack* stack) {
  if (stack->count == 0) return nullptr;
  --stack->count;
  return stack->storage + static_cast<size_t>(stack->count) * stack->elementSize;
}

void* StkPeek(Stack* stack, u32 i) {
  if (i >= stack->count) return nullptr;
  return stack->storage + static_cast<size_t>(stack->count - 1 - i) * stack->elementSize;
}

u32 StkCount(const Stack* stack) { return stack->count; }

}  // namespace qel
