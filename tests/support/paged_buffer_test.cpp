// Paged buffers and filters: a model-based test against a plain byte vector,
// with and without a resident-block limit and a file behind the callbacks,
// and the buffer's documented edge cases.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/paged_buffer.h"
#include "support/convert.h"
#include "support/memory.h"
#include "support/trace.h"

namespace qel {
namespace {

// A backing store for the block callbacks: a temporary file read and written
// with pread/pwrite, independent of the library's own file driver.
struct Backing {
  int fd = -1;
  u32 blockSize = 0;
  int reads = 0;
  int writes = 0;
  bool failWrites = false;
  bool failReads = false;
  u32 failFrom = 0xFFFFFFFFu;  // writes of this block and later ones fail
  std::vector<u32> written;  // block indexes in the order written back
  // The span transfers, as (position, bytes asked for); a span write that
  // reaches past `fullAt` writes what fits before it and fails, as on a
  // full disk.
  std::vector<std::pair<uint64_t, u32>> spanReads, spanWrites;
  uint64_t fullAt = UINT64_MAX;
};

u16 BackingRead(u8* bytes, u32* size, u32 index, uintptr_t handle) {
  Backing* b = reinterpret_cast<Backing*>(handle);
  ++b->reads;
  if (b->failReads) return 201;
  ssize_t n = pread(b->fd, bytes, *size, static_cast<off_t>(index) * b->blockSize);
  if (n < 0) return 201;
  *size = static_cast<u32>(n);
  return 0;
}

u16 BackingWrite(u8* bytes, u32* size, u32 index, uintptr_t handle) {
  Backing* b = reinterpret_cast<Backing*>(handle);
  ++b->writes;
  if (b->failWrites || index >= b->failFrom) return 204;
  b->written.push_back(index);
  if (*size == 0) return 0;
  ssize_t n = pwrite(b->fd, bytes, *size, static_cast<off_t>(index) * b->blockSize);
  return n == static_cast<ssize_t>(*size) ? 0 : 204;
}

u32 SpanBytes(const BufSpan* pieces, u32 count) {
  u32 total = 0;
  for (u32 k = 0; k < count; ++k) total += pieces[k].size;
  return total;
}

u16 BackingReadSpan(const BufSpan* pieces, u32 count, uint64_t position, u32* done, uintptr_t handle) {
  Backing* b = reinterpret_cast<Backing*>(handle);
  ++b->reads;
  b->spanReads.push_back({position, SpanBytes(pieces, count)});
  if (b->failReads) return 201;
  *done = 0;
  for (u32 k = 0; k < count; ++k) {
    ssize_t n = pread(b->fd, pieces[k].bytes, pieces[k].size, static_cast<off_t>(position + *done));
    if (n < 0) return 201;
    *done += static_cast<u32>(n);
    if (static_cast<u32>(n) < pieces[k].size) break;
  }
  return 0;
}

u16 BackingWriteSpan(const BufSpan* pieces, u32 count, uint64_t position, u32* done, uintptr_t handle) {
  Backing* b = reinterpret_cast<Backing*>(handle);
  ++b->writes;
  b->spanWrites.push_back({position, SpanBytes(pieces, count)});
  *done = 0;
  for (u32 k = 0; k < count; ++k) {
    const uint64_t at = position + *done;
    const u32 fits = at >= b->fullAt ? 0 : static_cast<u32>(std::min<uint64_t>(pieces[k].size, b->fullAt - at));
    if (fits && pwrite(b->fd, pieces[k].bytes, fits, static_cast<off_t>(at)) != static_cast<ssize_t>(fits)) return 204;
    *done += fits;
    if (fits < pieces[k].size) return 204;
  }
  return 0;
}

void GiveSpans(PagedBuf* buf) {
  buf->readSpan = BackingReadSpan;
  buf->writeSpan = BackingWriteSpan;
}

// Parameters of a buffer of `limit` resident blocks of `blockSize` bytes,
// read from and written back to `backing`.
BufParams BackedBy(Backing& backing, u32 blockSize, u32 limit) {
  const uintptr_t handle = reinterpret_cast<uintptr_t>(&backing);
  return {blockSize, limit, BackingRead, BackingWrite, handle, handle, 0};
}

int TempFd() {
  char name[] = "/tmp/qel_cache_XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  return fd;
}

std::vector<u8> FileBytes(int fd) {
  off_t size = lseek(fd, 0, SEEK_END);
  std::vector<u8> bytes(static_cast<size_t>(size));
  if (size > 0) {
    EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), size);
  }
  return bytes;
}

// The model: the bytes, the two positions, and which bytes are defined.
// Bytes that come into being by growing the length over what a shrink cut
// off may come back from the backing store; they are left unchecked.
struct Model {
  std::vector<u8> data;
  std::vector<bool> defined;
  u32 readPos = 0;
  u32 writePos = 0;
  bool onePosition = false;
  bool staleAfterShrink = false;  // a backing store may hold bytes beyond a shrink
  size_t lowestShrink = SIZE_MAX;

  void Grow(size_t to) {
    size_t from = data.size();
    data.resize(to, 0);
    defined.resize(to, true);
    if (staleAfterShrink)
      for (size_t k = std::max(from, lowestShrink); k < to; ++k) defined[k] = false;
  }
  void Write(const std::vector<u8>& bytes) {
    if (writePos + bytes.size() > data.size()) Grow(writePos + bytes.size());
    for (size_t k = 0; k < bytes.size(); ++k) {
      data[writePos + k] = bytes[k];
      defined[writePos + k] = true;
    }
    writePos += static_cast<u32>(bytes.size());
    if (onePosition) readPos = writePos;
  }
  void Seek(u32 position, u32 which) {
    if (position == 0xFFFFFFFFu) position = static_cast<u32>(data.size());
    if (position > data.size()) Grow(position);
    if (onePosition) which = 3;
    if (which & 1) readPos = position;
    if (which & 2) writePos = position;
  }
  u32 ReadCount(u32 n) const { return readPos < data.size() ? std::min<u32>(n, static_cast<u32>(data.size()) - readPos) : 0; }
  void AdvanceRead(u32 n) {
    readPos += n;
    if (onePosition) writePos = readPos;
  }
  void SetLength(u32 length) {
    if (length < data.size()) {
      data.resize(length);
      defined.resize(length);
      lowestShrink = std::min<size_t>(lowestShrink, length);
    } else {
      Grow(length);
    }
    readPos = std::min(readPos, length);
    writePos = std::min(writePos, length);
    if (onePosition) writePos = readPos;
  }
};

struct ModelCase {
  const char* name;
  u32 blockSize;
  u32 limit;
  u32 flags;
  bool fileBacked;
  unsigned seed;
  bool spans;  // the span callbacks too: partial blocks, runs, read-ahead
};

void ExpectSameBytes(const Model& m, size_t at, const u8* got, u32 count, const std::string& where) {
  for (u32 k = 0; k < count; ++k) {
    if (!m.defined[at + k]) continue;
    ASSERT_EQ(got[k], m.data[at + k]) << where << " at " << at + k;
  }
}

void RunModel(const ModelCase& c) {
  SCOPED_TRACE(c.name);
  Backing backing;
  BufParams params = {c.blockSize, c.limit, nullptr, nullptr, 0, 0, c.flags};
  if (c.fileBacked) {
    backing.fd = TempFd();
    ASSERT_GE(backing.fd, 0);
    backing.blockSize = c.blockSize;
    params.readBlock = BackingRead;
    params.writeBlock = BackingWrite;
    params.readHandle = params.writeHandle = reinterpret_cast<uintptr_t>(&backing);
  }
  PagedBuf* buf = BufNew(&params);
  ASSERT_NE(buf, nullptr);
  if (c.spans) GiveSpans(buf);
  Model m;
  m.onePosition = (c.flags & kBufOnePosition) != 0;
  m.staleAfterShrink = c.fileBacked;
  std::mt19937 rng(c.seed);
  auto pick = [&](u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng); };
  const u32 span = c.blockSize * 12;
  for (int step = 0; step < 4000; ++step) {
    std::string where = "step " + std::to_string(step);
    u32 op = pick(0, 99);
    if (op < 35) {
      std::vector<u8> bytes(pick(0, c.blockSize * 3));
      for (u8& b : bytes) b = static_cast<u8>(pick(0, 255));
      ASSERT_EQ(BufWrite(buf, bytes.data(), static_cast<u32>(bytes.size())), 0) << where;
      m.Write(bytes);
    } else if (op < 55) {
      u32 which = pick(1, 3);
      u32 position = pick(0, 9) == 0 ? 0xFFFFFFFFu : pick(0, span);
      ASSERT_EQ(BufSeek(buf, position, which), 0);
      m.Seek(position, which);
    } else if (op < 85) {
      u32 n = pick(0, c.blockSize * 4);
      std::vector<u8> got(n + 1, 0xEE);
      size_t at = m.readPos;
      u32 expected = m.ReadCount(n);
      u16 code = 1;
      ASSERT_EQ(BufRead(buf, got.data(), n, &code), expected) << where;
      ASSERT_EQ(code, 0);
      ASSERT_EQ(got[expected], 0xEE) << where << ": wrote past the count";
      ExpectSameBytes(m, at, got.data(), expected, where);
      m.AdvanceRead(expected);
    } else if (op < 90) {
      u32 length = pick(0, 4) == 0 ? static_cast<u32>(m.data.size()) + pick(0, c.blockSize * 2)
                                   : pick(0, static_cast<u32>(m.data.size()));
      ASSERT_EQ(BufSetLength(buf, length), 0);
      m.SetLength(length);
    } else if (op < 95) {
      ASSERT_EQ(BufFlush(buf), 0);
    } else {
      u32 n = pick(0, 1) ? 0xFFFFFFFFu : pick(0, c.blockSize * 2);
      size_t at = m.readPos;
      u32 expected = m.ReadCount(n);
      char* text = BufTakeString(buf, n);
      ASSERT_NE(text, nullptr) << where;
      ASSERT_EQ(MemSize(text), expected);
      ASSERT_EQ(text[expected], '\0');
      ExpectSameBytes(m, at, reinterpret_cast<u8*>(text), expected, where);
      ObjDelete(text);
      m.AdvanceRead(expected);
    }
    ASSERT_EQ(BufLength(buf), m.data.size()) << where;
    ASSERT_EQ(BufTell(buf, 1), m.readPos) << where;
    ASSERT_EQ(BufTell(buf, 2), m.writePos) << where;
    if (c.limit != kBufNoLimit) {
      ASSERT_LE(buf->blocks->count, c.limit) << where;
    }
  }
  if (c.fileBacked) {
    // What reached the file must be the model's bytes.
    ASSERT_EQ(BufFlush(buf), 0);
    std::vector<u8> file = FileBytes(backing.fd);
    for (size_t k = 0; k < m.data.size(); ++k) {
      if (!m.defined[k]) continue;
      u8 stored = k < file.size() ? file[k] : 0;
      ASSERT_EQ(stored, m.data[k]) << "file byte " << k;
    }
    EXPECT_GT(backing.reads, 0);
    EXPECT_GT(backing.writes, 0);
  }
  EXPECT_EQ(ObjDelete(buf), 0);
  if (backing.fd >= 0) close(backing.fd);
}

TEST(PagedBufModel, RandomOperationsMatchAByteVector) {
  const ModelCase cases[] = {
      {"default blocks, no limit", 4096, kBufNoLimit, 0, false, 1, false},
      {"small blocks, no limit", 64, kBufNoLimit, 0, false, 2, false},
      {"small blocks, one position", 64, kBufNoLimit, kBufOnePosition, false, 3, false},
      {"limit 2, file behind", 64, 2, 0, true, 4, false},
      {"limit 2, file behind, one position", 64, 2, kBufOnePosition, true, 5, false},
      {"limit 3, odd block size, file behind", 100, 3, kBufOnePosition, true, 6, false},
      {"limit 1, file behind", 128, 1, 0, true, 7, false},
      {"limit 2, spans", 64, 2, 0, true, 8, true},
      {"limit 3, odd block size, spans, one position", 100, 3, kBufOnePosition, true, 9, true},
      {"limit 8, spans, one position", 64, 8, kBufOnePosition, true, 10, true},
      {"limit 1, spans", 128, 1, 0, true, 11, true},
  };
  for (const ModelCase& c : cases) RunModel(c);
}

std::vector<u32> UsedCounts(const PagedBuf* buf) {
  std::vector<u32> used;
  for (const BufBlock* b = buf->blocks->first; b; b = b->next) used.push_back(b->used);
  return used;
}

TEST(PagedBuf, PrintfAppendsAndTakeStringTakesAll) {
  MemPtr<PagedBuf> buf(BufNew());
  ASSERT_EQ(BufPrintf(buf.get(), "%s", "ab"), 0);
  ASSERT_EQ(BufPrintf(buf.get(), "%d", 12), 0);
  EXPECT_EQ(BufLength(buf.get()), 4u);
  MemPtr<char> first(BufTakeString(buf.get(), 0xFFFFFFFFu));
  ASSERT_TRUE(first);
  EXPECT_STREQ(first.get(), "ab12");
  EXPECT_EQ(MemSize(first.get()), 4u);
  MemPtr<char> second(BufTakeString(buf.get(), 0xFFFFFFFFu));
  ASSERT_TRUE(second);
  EXPECT_EQ(MemSize(second.get()), 0u);
  EXPECT_EQ(second.get()[0], '\0');
}

TEST(PagedBuf, PrintfCutsAtTheWorkBlockAndNeverBeyond) {
  MemPtr<PagedBuf> buf(BufNew());
  std::string longText(10000, 'x');
  ASSERT_EQ(BufPrintf(buf.get(), "%s", longText.c_str()), 0);
  EXPECT_EQ(BufLength(buf.get()), kBufPrintfBlock - 1);
}

TEST(PagedBuf, TenThousandBytesMakeThreeBlocks) {
  MemPtr<PagedBuf> buf(BufNew());
  std::vector<u8> bytes(10000, 7);
  ASSERT_EQ(BufWrite(buf.get(), bytes.data(), 10000), 0);
  EXPECT_EQ(UsedCounts(buf.get()), (std::vector<u32>{4096, 4096, 1808}));
}

TEST(PagedBuf, SeekAndTell) {
  MemPtr<PagedBuf> buf(BufNew());
  BufPrintf(buf.get(), "hello");
  BufSeek(buf.get(), 0, 3);
  BufSeek(buf.get(), 0xFFFFFFFFu, 2);
  EXPECT_EQ(BufTell(buf.get(), 2), 5u);
  EXPECT_EQ(BufTell(buf.get(), 3), 5u);
  EXPECT_EQ(BufTell(buf.get(), 1), 0u);

  MemPtr<PagedBuf> empty(BufNew());
  BufSeek(empty.get(), 100, 1);
  EXPECT_EQ(BufLength(empty.get()), 100u);

  XtrRaise(nullptr, 0);
  EXPECT_EQ(BufTell(buf.get(), 4), 0u);
  EXPECT_EQ(XtrLastAlert(nullptr), kBufBadWhich);
  EXPECT_EQ(BufTell(buf.get(), 0), 0u);

  BufParams one = {0, 0, nullptr, nullptr, 0, 0, kBufOnePosition};
  MemPtr<PagedBuf> onePos(BufNew(&one));
  std::vector<u8> ten(10, 1);
  BufWrite(onePos.get(), ten.data(), 10);
  EXPECT_EQ(BufTell(onePos.get(), 1), 10u);
  BufSeek(onePos.get(), 3, 1);  // one position: the write position follows
  EXPECT_EQ(BufTell(onePos.get(), 2), 3u);
}

TEST(PagedBuf, SetLengthCutsResidentBlocksAndClampsPositions) {
  MemPtr<PagedBuf> buf(BufNew());
  std::vector<u8> bytes(10000, 0x5A);
  BufWrite(buf.get(), bytes.data(), 10000);
  BufSeek(buf.get(), 9000, 1);
  ASSERT_EQ(BufSetLength(buf.get(), 5000), 0);
  EXPECT_EQ(UsedCounts(buf.get()), (std::vector<u32>{4096, 904, 0}));
  EXPECT_EQ(BufTell(buf.get(), 1), 5000u);
  EXPECT_EQ(BufTell(buf.get(), 2), 5000u);
  // Growing again shows zeros where the cut bytes were.
  BufSeek(buf.get(), 4990, 1);
  BufSetLength(buf.get(), 6000);
  u8 got[20];
  ASSERT_EQ(BufRead(buf.get(), got, 20), 20u);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(got[k], 0x5A);
  for (int k = 10; k < 20; ++k) EXPECT_EQ(got[k], 0);
}

TEST(PagedBuf, LimitOfTwoWritesBackTheFirstBlockWhenTheThirdIsNeeded) {
  Backing backing;
  backing.fd = TempFd();
  backing.blockSize = 256;
  BufParams params = BackedBy(backing, 256, 2);
  PagedBuf* buf = BufNew(&params);
  std::vector<u8> bytes(256 * 3);
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<u8>(k * 7);
  ASSERT_EQ(BufWrite(buf, bytes.data(), 512), 0);
  EXPECT_TRUE(backing.written.empty());
  ASSERT_EQ(BufWrite(buf, bytes.data() + 512, 256), 0);
  EXPECT_EQ(backing.written, std::vector<u32>{0});
  EXPECT_EQ(buf->blocks->count, 2u);
  ASSERT_EQ(ObjDelete(buf), 0);
  EXPECT_EQ(FileBytes(backing.fd), bytes);
  close(backing.fd);
}

TEST(PagedBuf, AFailedWriteBackLosesNoByte) {
  Backing backing;
  backing.fd = TempFd();
  backing.blockSize = 64;
  BufParams params = BackedBy(backing, 64, 2);
  PagedBuf* buf = BufNew(&params);
  std::vector<u8> bytes(64 * 3);
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<u8>(k + 1);
  ASSERT_EQ(BufWrite(buf, bytes.data(), 128), 0);
  backing.failWrites = true;
  // The third block needs a victim, which cannot be written back.
  EXPECT_EQ(BufWrite(buf, bytes.data() + 128, 64), kBufBlockFailed);
  EXPECT_EQ(BufTell(buf, 2), 128u);
  EXPECT_EQ(BufFlush(buf), kBufBlockFailed);
  // Nor can the buffer be released while its blocks are dirty.
  EXPECT_EQ(ObjDelete(buf), kBufBlockFailed);
  backing.failWrites = false;
  ASSERT_EQ(BufWrite(buf, bytes.data() + 128, 64), 0);
  ASSERT_EQ(ObjDelete(buf), 0);
  EXPECT_EQ(FileBytes(backing.fd), bytes);
  close(backing.fd);
}

// Blocks that cannot be written back stay dirty: the store is whole only
// up to the first of them. A write-through still reaches the store while
// every resident block is stuck, and the buffer keeps what the store holds.
TEST(PagedBuf, WriteThroughReachesTheStoreWhileTheBlocksAreStuck) {
  Backing backing;
  backing.fd = TempFd();
  backing.blockSize = 64;
  BufParams params = BackedBy(backing, 64, 2);
  PagedBuf* buf = BufNew(&params);
  std::vector<u8> model(64 * 3);
  for (size_t k = 0; k < model.size(); ++k) model[k] = static_cast<u8>(k + 1);
  ASSERT_EQ(BufWrite(buf, model.data(), 64), 0);
  ASSERT_EQ(BufFlush(buf), 0);
  EXPECT_EQ(BufWrittenLength(buf), 64u);
  backing.failFrom = 1;
  ASSERT_EQ(BufWrite(buf, model.data() + 64, 128), 0);  // block 0 made room, clean
  EXPECT_EQ(BufFlush(buf), kBufBlockFailed);
  EXPECT_EQ(BufWrittenLength(buf), 64u);
  // Block 0 is no longer resident and no block can be freed for it.
  ASSERT_EQ(BufWriteThrough(buf, 0, "HEAD", 4), 0);
  std::memcpy(model.data(), "HEAD", 4);
  std::vector<u8> stored = FileBytes(backing.fd);
  ASSERT_EQ(stored.size(), 64u);
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), model.begin()));
  EXPECT_EQ(BufWriteThrough(buf, 70, "xy", 2), kBufBlockFailed);  // block 1 still refused
  backing.failFrom = 0xFFFFFFFFu;
  // A resident block is patched, and its bytes up to the piece's end are stored.
  ASSERT_EQ(BufWriteThrough(buf, 130, "zz", 2), 0);
  std::memcpy(model.data() + 70, "xy", 2);
  std::memcpy(model.data() + 130, "zz", 2);
  EXPECT_EQ(FileBytes(backing.fd).size(), 132u);
  EXPECT_EQ(BufWrittenLength(buf), 64u);  // blocks 1 and 2 are still dirty
  std::vector<u8> back(model.size());
  BufSeek(buf, 0, kBufReadPos);
  ASSERT_EQ(BufRead(buf, back.data(), static_cast<u32>(back.size())), back.size());
  EXPECT_EQ(back, model);
  ASSERT_EQ(ObjDelete(buf), 0);
  EXPECT_EQ(FileBytes(backing.fd), model);
  close(backing.fd);
}

// A buffer over a store of `blocks` blocks of 64 bytes, each byte its
// position's low byte plus one, with the span callbacks; the length is the
// store's, as a stream knows it.
struct SpanFixture {
  Backing backing;
  PagedBuf* buf = nullptr;
  std::vector<u8> model;

  SpanFixture(u32 blocks, u32 limit) {
    backing.fd = TempFd();
    backing.blockSize = 64;
    model.resize(64u * blocks);
    for (size_t k = 0; k < model.size(); ++k) model[k] = static_cast<u8>(k + 1);
    if (!model.empty()) {
      EXPECT_EQ(pwrite(backing.fd, model.data(), model.size(), 0), static_cast<ssize_t>(model.size()));
    }
    BufParams params = BackedBy(backing, 64, limit);
    buf = BufNew(&params);
    GiveSpans(buf);
    BufSetLength(buf, static_cast<u32>(model.size()));
  }
  ~SpanFixture() {
    if (buf) {
      EXPECT_EQ(ObjDelete(buf), 0);
    }
    close(backing.fd);
  }
  void Write(u32 at, u32 n, u8 fill) {
    std::vector<u8> bytes(n, fill);
    BufSeek(buf, at, kBufWritePos);
    ASSERT_EQ(BufWrite(buf, bytes.data(), n), 0);
    if (at + n > model.size()) model.resize(at + n);
    std::fill(model.begin() + at, model.begin() + at + n, fill);
  }
  std::vector<u8> Read(u32 at, u32 n) {
    std::vector<u8> got(n);
    BufSeek(buf, at, kBufReadPos);
    got.resize(BufRead(buf, got.data(), n));
    return got;
  }
  std::vector<u8> Model(u32 at, u32 n) const { return {model.begin() + at, model.begin() + at + n}; }
};

using Transfers = std::vector<std::pair<uint64_t, u32>>;

// Writes into blocks the store holds never read them: each block keeps the
// bytes it was given, and joined pieces go back in one transfer. A piece
// apart from a block's own bytes reads the block around them, or, when the
// store cannot be read, sends them back first. A read of such a block
// reads it then, around what was written.
TEST(PagedBufSpans, WritesIntoStoredBlocksReadNothing) {
  {
    SpanFixture f(8, 2);
    f.Write(100, 10, 0xA1);  // inside block 1
    f.Write(110, 20, 0xA2);  // joins it, and runs into block 2
    ASSERT_EQ(BufFlush(f.buf), 0);
    EXPECT_EQ(f.backing.reads, 0);
    EXPECT_EQ(f.backing.spanWrites, (Transfers{{100, 30}}));
    f.Write(300, 5, 0xB1);  // block 4
    EXPECT_EQ(f.backing.reads, 0);
    f.Write(310, 2, 0xB2);  // apart from it
    EXPECT_EQ(f.backing.reads, 1);
    EXPECT_EQ(f.backing.spanWrites.size(), 1u);
    f.Write(320, 64, 0xC1);  // the whole of block 5: never partial
    EXPECT_EQ(f.backing.reads, 1);
    EXPECT_EQ(f.Read(90, 50), f.Model(90, 50));  // blocks 1 and 2 read now
    EXPECT_EQ(f.Read(0, 512), f.Model(0, 512));
    ASSERT_EQ(BufFlush(f.buf), 0);
    EXPECT_EQ(FileBytes(f.backing.fd), f.model);
  }
  {
    SpanFixture f(8, 2);
    f.buf->readSpan = nullptr;  // as for a file opened for writing only
    f.Write(300, 5, 0xB1);
    f.Write(310, 2, 0xB2);
    EXPECT_EQ(f.backing.spanWrites, (Transfers{{300, 5}}));
    ASSERT_EQ(BufFlush(f.buf), 0);
    EXPECT_EQ(f.backing.reads, 0);
    EXPECT_EQ(f.backing.spanWrites, (Transfers{{300, 5}, {310, 2}}));
    EXPECT_EQ(FileBytes(f.backing.fd), f.model);
  }
}

// Reading front to back takes 2, 4, 8 and then 16 blocks in one transfer
// (a limit of 64 allows 16), never past the length; the bytes across every
// boundary are the store's. Reads out of order take one block each, and a
// run stops before a resident block.
TEST(PagedBufSpans, ReadingFrontToBackTakesGrowingRuns) {
  {
    SpanFixture f(40, 64);
    for (u32 at = 0; at < 40 * 64; at += 50) ASSERT_EQ(f.Read(at, 50), f.Model(at, std::min(50u, 40 * 64 - at))) << at;
    EXPECT_EQ(f.backing.spanReads, (Transfers{{0, 128}, {128, 256}, {384, 512}, {896, 1024}, {1920, 640}}));
    EXPECT_EQ(f.backing.reads, 5);
  }
  {
    SpanFixture f(40, 64);
    for (u32 block : {30u, 10u, 20u, 21u}) ASSERT_EQ(f.Read(block * 64, 64), f.Model(block * 64, 64));
    EXPECT_EQ(f.backing.spanReads, (Transfers{{21 * 64, 128}}));  // 21 followed 20
    EXPECT_EQ(f.backing.reads, 4);
  }
  {
    SpanFixture f(12, 64);
    f.Write(3 * 64, 64, 0xEE);
    EXPECT_EQ(f.Read(0, 12 * 64), f.Model(0, 12 * 64));
    EXPECT_EQ(f.backing.spanReads, (Transfers{{0, 128}, {4 * 64, 8 * 64}}));
    EXPECT_EQ(f.backing.reads, 3);  // blocks 0-1, 2 alone, 4-11
  }
}

// The disk fills during a write-back of joined blocks: the blocks whose
// bytes all reached the store are clean, the others stay dirty and are
// counted out of what the store holds, and a later flush writes them.
// A victim's write-back that fails ends the write that needed the room.
TEST(PagedBufSpans, AFullStoreDuringAJoinedWriteBackLosesNothing) {
  SpanFixture f(0, 8);
  f.Write(0, 330, 0x11);
  f.backing.fullAt = 200;
  EXPECT_EQ(BufFlush(f.buf), kBufBlockFailed);
  EXPECT_EQ(f.backing.spanWrites, (Transfers{{0, 330}}));
  EXPECT_EQ(BufWrittenLength(f.buf), 192u);
  EXPECT_EQ(FileBytes(f.backing.fd).size(), 200u);
  f.backing.fullAt = UINT64_MAX;
  ASSERT_EQ(BufFlush(f.buf), 0);
  EXPECT_EQ(f.backing.spanWrites.back(), (std::pair<uint64_t, u32>{192, 138}));
  EXPECT_EQ(FileBytes(f.backing.fd), f.model);
  EXPECT_EQ(BufWrittenLength(f.buf), 330u);

  f.Write(0, 512, 0x22);  // all 8 resident blocks dirty
  f.backing.fullAt = 400;
  std::vector<u8> more(64, 0x33);
  BufSeek(f.buf, 512, kBufWritePos);
  EXPECT_EQ(BufWrite(f.buf, more.data(), 64), kBufBlockFailed);
  EXPECT_EQ(BufTell(f.buf, kBufWritePos), 512u);
  f.backing.fullAt = UINT64_MAX;
  ASSERT_EQ(BufWrite(f.buf, more.data(), 64), 0);
  f.model.insert(f.model.end(), more.begin(), more.end());
  ASSERT_EQ(BufFlush(f.buf), 0);
  EXPECT_EQ(FileBytes(f.backing.fd), f.model);
}

TEST(PagedBuf, AFailedBlockReadEndsTheReadWithTheCallbacksCode) {
  Backing backing;
  backing.fd = TempFd();
  backing.blockSize = 64;
  std::vector<u8> stored(200, 0x33);
  ASSERT_EQ(pwrite(backing.fd, stored.data(), stored.size(), 0), 200);
  BufParams params = BackedBy(backing, 64, 4);
  MemPtr<PagedBuf> buf(BufNew(&params));
  BufSetLength(buf.get(), 200);
  u8 got[200];
  ASSERT_EQ(BufRead(buf.get(), got, 64), 64u);
  backing.failReads = true;
  u16 code = 0;
  EXPECT_EQ(BufRead(buf.get(), got, 100, &code), 0u);
  EXPECT_EQ(code, 201);
  EXPECT_EQ(BufTell(buf.get(), 1), 64u);
  EXPECT_EQ(BufTakeString(buf.get(), 10), nullptr);
  EXPECT_EQ(XtrLastAlert(nullptr), 201);
  backing.failReads = false;
  EXPECT_EQ(BufRead(buf.get(), got, 200, &code), 136u);
  EXPECT_EQ(code, 0);
  close(backing.fd);
}

TEST(PagedBuf, WritesThatWouldReachFourGigabytesAreRefused) {
  MemPtr<PagedBuf> buf(BufNew());
  BufSeek(buf.get(), 0xFFFFFFF0u, 2);
  u8 bytes[32] = {};
  EXPECT_EQ(BufWrite(buf.get(), bytes, 32), kBufTooLarge);
  EXPECT_EQ(BufTell(buf.get(), 2), 0xFFFFFFF0u);
  EXPECT_EQ(UsedCounts(buf.get()).size(), 0u);
}

TEST(PagedBuf, AppendBufCopiesAcrossDifferentBlockSizes) {
  BufParams sevens = {7, 0, nullptr, nullptr, 0, 0, 0};
  BufParams fives = {5, 0, nullptr, nullptr, 0, 0, 0};
  MemPtr<PagedBuf> src(BufNew(&sevens));
  MemPtr<PagedBuf> dst(BufNew(&fives));
  std::string text = "the quick brown fox jumps over the lazy dog";
  BufWrite(src.get(), text.data(), static_cast<u32>(text.size()));
  BufPrintf(dst.get(), ">");
  BufSeek(src.get(), 4, 1);
  ASSERT_EQ(BufAppendBuf(dst.get(), src.get(), 15), 0);
  EXPECT_EQ(BufTell(src.get(), 1), 19u);
  ASSERT_EQ(BufAppendBuf(dst.get(), src.get(), 1000), 0);
  EXPECT_EQ(BufTell(src.get(), 1), text.size());
  MemPtr<char> all(BufTakeString(dst.get(), 0xFFFFFFFFu));
  EXPECT_EQ(std::string(all.get()), ">" + text.substr(4));
}

TEST(PagedBuf, FromMemAndReset) {
  MemPtr<PagedBuf> buf(BufFromMem("abcdef", 6));
  ASSERT_TRUE(buf);
  EXPECT_EQ(BufLength(buf.get()), 6u);
  EXPECT_EQ(BufTell(buf.get(), 2), 6u);
  EXPECT_EQ(BufTell(buf.get(), 1), 0u);
  ASSERT_EQ(BufReset(buf.get()), 0);
  EXPECT_EQ(BufLength(buf.get()), 0u);
  EXPECT_EQ(buf->blocks->count, 0u);
  BufPrintf(buf.get(), "x");
  MemPtr<char> text(BufTakeString(buf.get(), 0xFFFFFFFFu));
  EXPECT_STREQ(text.get(), "x");
}

TEST(PagedBuf, ConstructorFailsCleanlyWithoutMemory) {
  for (long n = 0; n < 2; ++n) {
    MemFailAfterForTests(n);
    EXPECT_EQ(BufNew(), nullptr) << n;
    EXPECT_EQ(XtrLastAlert(nullptr), kNoMemory);
  }
  MemFailAfterForTests(-1);
}

// Filters.

// A test filter that writes every byte twice, for chains that lengthen.
u16 Doubler(const u8* bytes, u32 n, PagedBuf* out, uintptr_t) {
  for (u32 k = 0; k < n; ++k) {
    u8 two[2] = {bytes[k], bytes[k]};
    if (u16 code = BufWrite(out, two, 2)) return code;
  }
  return 0;
}

// A test filter that adds its argument to every byte.
u16 Adder(const u8* bytes, u32 n, PagedBuf* out, uintptr_t argument) {
  std::vector<u8> shifted(bytes, bytes + n);
  for (u8& b : shifted) b = static_cast<u8>(b + argument);
  return BufWrite(out, shifted.data(), n);
}

std::string Contents(PagedBuf* buf) {
  BufSeek(buf, 0, 1);
  MemPtr<char> text(BufTakeString(buf, 0xFFFFFFFFu));
  return std::string(text.get(), MemSize(text.get()));
}

std::vector<u8> AllBytes() {
  std::vector<u8> bytes(256);
  for (int k = 0; k < 256; ++k) bytes[k] = static_cast<u8>(k);
  return bytes;
}

TEST(Filters, UniConvMapsEveryByteThroughTheTable) {
  std::vector<u8> table(256);
  for (int k = 0; k < 256; ++k) table[k] = static_cast<u8>(255 - k);
  table[0x41] = 0xC1;
  std::vector<u8> input = AllBytes();
  MemPtr<PagedBuf> out(BufNew());
  ASSERT_EQ(UniConv(input.data(), 256, out.get(), reinterpret_cast<uintptr_t>(table.data())), 0);
  std::string got = Contents(out.get());
  ASSERT_EQ(got.size(), 256u);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(static_cast<u8>(got[k]), table[k]) << k;
  EXPECT_EQ(static_cast<u8>(got[0x41]), 0xC1);
  EXPECT_EQ(static_cast<u8>(got[0xFF]), table[255]);

  MemPtr<PagedBuf> plain(BufNew());
  ASSERT_EQ(UniConv(input.data(), 256, plain.get(), 0), 0);
  EXPECT_EQ(Contents(plain.get()), std::string(input.begin(), input.end()));
  EXPECT_STREQ(UniversalConversion.name, "Universal conversion");
}

TEST(Filters, ChainsApplyTheirFiltersInOrder) {
  UfFilter ebcdic = UniversalConversion;
  ebcdic.argument = reinterpret_cast<uintptr_t>(AsciiToEbcdic.data());
  UfFilter doubler = {"double", Doubler, 0};
  UfFilter adder = {"add", Adder, 3};
  UfFilter* chain[] = {&ebcdic, &doubler, &adder, nullptr};
  const std::string text = "Hello, World 123";
  std::string expected;
  for (char c : text) {
    u8 b = static_cast<u8>(AsciiToEbcdic[static_cast<u8>(c)] + 3);
    expected += static_cast<char>(b);
    expected += static_cast<char>(b);
  }
  // FilterWrite with a chain of several filters, and with one.
  MemPtr<PagedBuf> out(BufNew());
  ASSERT_EQ(FilterWrite(text.data(), static_cast<u32>(text.size()), out.get(), chain), 0);
  EXPECT_EQ(Contents(out.get()), expected);
  UfFilter* single[] = {&ebcdic, nullptr};
  MemPtr<PagedBuf> one(BufNew());
  ASSERT_EQ(FilterWrite(text.data(), static_cast<u32>(text.size()), one.get(), single), 0);
  std::string converted;
  for (char c : text) converted += static_cast<char>(AsciiToEbcdic[static_cast<u8>(c)]);
  EXPECT_EQ(Contents(one.get()), converted);

  // FilterChain takes only what it is asked for from the source's position.
  MemPtr<PagedBuf> source(BufFromMem(text.data(), static_cast<u32>(text.size())));
  BufSeek(source.get(), 7, 1);
  MemPtr<PagedBuf> part(BufNew());
  ASSERT_EQ(FilterChain(source.get(), 5, part.get(), chain), 0);
  EXPECT_EQ(Contents(part.get()), expected.substr(14, 10));
  EXPECT_EQ(BufTell(source.get(), 1), 12u);

  // FilterRead delivers at most n bytes of the result.
  BufSeek(source.get(), 0, 1);
  char got[64] = {};
  u32 count = 0;
  ASSERT_EQ(FilterRead(source.get(), 6, got, &count, chain), 0);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(std::string(got, 6), expected.substr(0, 6));
}

TEST(Filters, FilterMem) {
  // An empty chain moves the bytes, also between overlapping places.
  char area[] = "0123456789";
  u32 n = 8;
  ASSERT_EQ(FilterMem(area, area + 2, &n, nullptr), 0);
  EXPECT_EQ(n, 8u);
  EXPECT_STREQ(area, "0101234567");
  UfFilter* empty[] = {nullptr};
  n = 3;
  char dst[4] = {};
  ASSERT_EQ(FilterMem("abc", dst, &n, empty), 0);
  EXPECT_STREQ(dst, "abc");

  // A lengthening filter has the excess cut off at n.
  UfFilter doubler = {"double", Doubler, 0};
  UfFilter* chain[] = {&doubler, nullptr};
  char out[8] = {};
  n = 4;
  ASSERT_EQ(FilterMem("wxyz", out, &n, chain), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(out, 4), "wwxx");

  // A filter record without a function is refused.
  UfFilter broken = {"broken", nullptr, 0};
  UfFilter* bad[] = {&broken, nullptr};
  n = 4;
  EXPECT_EQ(FilterMem("wxyz", out, &n, bad), kBufNoFilterFunction);
  UfFilter* badSecond[] = {&doubler, &broken, nullptr};
  MemPtr<PagedBuf> sink(BufNew());
  EXPECT_EQ(FilterWrite("ab", 2, sink.get(), badSecond), kBufNoFilterFunction);
}

}  // namespace
}  // namespace qel
