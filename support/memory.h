// Memory blocks with a header, class objects and growable stacks.
#pragma once

#include <cstddef>
#include <memory>

#include "qel.h"

namespace qel {

// Support code recorded when memory is exhausted (alert 10 to the callers).
constexpr u16 kNoMemory = 17;

struct ObjClass {
  u16 (*ctor)(void* object, void* argument);  // 0 or a support code; may be null
  u16 (*dtor)(void* object);                  // 0 or a support code; may be null
  u32 size;                                   // bytes of the class's record
};

// A zero-filled block of n user bytes followed by one more zero byte, so a
// block filled with n characters is a NUL-terminated text. nullptr when
// memory is exhausted, with support code 17 recorded.
void* MemAlloc(u32 n);
u32 MemSize(const void* block);
// Resizes keeping min(old, n) bytes; the rest is zero. On failure returns
// nullptr and leaves the old block as it was. The result is a plain block.
void* MemRealloc(void* block, u32 n);
void* MemDup(const void* source, u32 n);
char* StrDup(const char* text);

// A new zeroed object of the class, its constructor run with the argument;
// nullptr when memory or the constructor fails.
void* ObjNew(const ObjClass* cls, void* argument);
// Runs the class's destructor, then releases the block; a destructor's
// failure is returned and the block is then kept. Accepts any block.
u16 ObjDelete(void* block);

// Releases a block (or object) at the end of a scope.
struct MemDeleter {
  void operator()(void* block) const {
    if (block) ObjDelete(block);
  }
};
template <class T>
using MemPtr = std::unique_ptr<T, MemDeleter>;

// A stack of fixed-size elements, grown by steps of about 4 KiB.
struct Stack {
  u8* storage;  // MemAlloc block, nullptr until the first push
  u32 elementSize;
  u32 count;
  u32 capacity;
};
extern const ObjClass* const StackClass;  // argument: pointer to the u32 element size

// The new top element, zero-filled; nullptr when the storage cannot grow.
void* StkPush(Stack* stack);
// Removes the top element; it stays readable until the next push.
void* StkPop(Stack* stack);
// Element i below the top (0 = top).
void* StkPeek(Stack* stack, u32 i);
u32 StkCount(const Stack* stack);

// Test hook: the allocation after `n` more succeed fails (-1: never).
void MemFailAfterForTests(long n);

}  // namespace qel
