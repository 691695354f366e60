// Lengths near 4 GiB for real, opt-in: QEL_HUGE_TESTS=1 runs them (they
// need 4 GiB of memory and some seconds, so CI does not). A buffer of
// 0xFFFFFFF8 bytes ends right before a page that may not be touched; the
// ciphers run in place over it and must stop at its end.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "qel.h"

namespace qel {
namespace {

constexpr u32 kLength = 0xFFFFFFF8u;

// kLength zero bytes followed by a page without access, or nullptr.
class GuardedBuffer {
 public:
  GuardedBuffer() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t data = (kLength + page_ - 1) / page_ * page_;
    size_ = data + page_;
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<u8*>(p);
    if (mprotect(base_ + data, page_, PROT_NONE) != 0) return;
    start_ = base_ + data - kLength;
  }
  ~GuardedBuffer() {
    if (base_) munmap(base_, size_);
  }
  u8* get() const { return start_; }

 private:
  u8* base_ = nullptr;
  u8* start_ = nullptr;
  size_t page_ = 0, size_ = 0;
};

bool Wanted() {
  const char* v = std::getenv("QEL_HUGE_TESTS");
  return v && *v && std::strcmp(v, "0") != 0;
}

TEST(HugeLengths, Rc4AndDesEcbInPlaceStopAtTheEndOfTheBuffer) {
  if (!Wanted()) GTEST_SKIP() << "set QEL_HUGE_TESTS=1 to run (needs 4 GiB)";
  GuardedBuffer buffer;
  ASSERT_NE(buffer.get(), nullptr);
  u8* data = buffer.get();
  const u8 key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  u16 newKey = 1, keyLength = 8, mode = 0, status = 0;
  u32 length = kLength;
  ASSERT_EQ(RC4(data, data, &length, &newKey, key, &keyLength, &mode, &status), 0);
  // The keystream of zero bytes, as a short call gives it from a fresh key.
  std::vector<u8> head(64, 0);
  u32 n = 64;
  ASSERT_EQ(RC4(head.data(), head.data(), &n, &newKey, key, &keyLength, &mode, &status), 0);
  EXPECT_EQ(std::memcmp(data, head.data(), 64), 0);
  // DES in ECB mode over the same bytes, both ways, ends as it began.
  std::vector<u8> tail(data + kLength - 64, data + kLength);
  ASSERT_EQ(DEAECB(data, data, &length, &newKey, key, &mode, &status), 0);
  u16 back = 1;
  ASSERT_EQ(DEAECB(data, data, &length, &newKey, key, &back, &status), 0);
  EXPECT_EQ(std::memcmp(data, head.data(), 64), 0);
  EXPECT_EQ(std::memcmp(data + kLength - 64, tail.data(), 64), 0);
}

}  // namespace
}  // namespace qel
