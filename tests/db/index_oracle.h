// What the index tests share: a reader of index files written here from the
// file layout alone (not the library's), a walker that checks every page of
// a file against the rules of the tree, a sorted model of an index's
// entries, and a fixture with one archive and helpers for the exports.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive_oracle.h"
#include "db/index.h"
#include "testing.h"

namespace dbtest {

using qel::Hex;
using qel::Text;

constexpr u32 kIdxRoot = 289;
constexpr u32 kIdxPage = 1024;
constexpr u32 kIdxFirstPage = kIdxRoot + kIdxPage;
constexpr u32 kIdxNone = 0xFFFFFFFF;
constexpr u32 kIdxFreed = 0xFFFFFFFE;

struct IndexHeader {
  u16 magic;
  u8 duplicates, version, environment;
  u32 created, modified, activeKeys, root, archiveCreated, firstFree;
  u16 depth;
  std::string definition;  // up to its terminator
  bool terminated;
  bool crcOk;
};

inline IndexHeader ParseIndexHeader(const Bytes& b) {
  IndexHeader h{};
  h.magic = Le16(b, 0);
  h.duplicates = b.at(2);
  h.version = b.at(3);
  h.environment = b.at(4);
  h.created = Le32(b, 5);
  h.modified = Le32(b, 9);
  h.activeKeys = Le32(b, 13);
  h.root = Le32(b, 17);
  h.archiveCreated = Le32(b, 21);
  h.firstFree = Le32(b, 25);
  h.depth = Le16(b, 29);
  const char* text = reinterpret_cast<const char*>(&b.at(31));
  const void* end = std::memchr(text, 0, 256);
  h.terminated = end != nullptr;
  h.definition.assign(text, end ? static_cast<const char*>(end) - text : 256);
  h.crcOk = Le16(b, 287) == X25(b.data(), 287);
  return h;
}

inline void RestampIndexHeader(Bytes& b) { SetLe16(b, 287, X25(b.data(), 287)); }

// An entry of the tree: the key bytes and the record.
struct IndexKey {
  Bytes key;
  u32 record;
  bool operator==(const IndexKey& o) const { return key == o.key && record == o.record; }
};

enum class KeyKind { kString, kDouble };

// The order of keys: strings byte by byte as signed 8-bit values, a shorter
// prefix first; doubles by value.
inline int CompareKeys(KeyKind kind, const Bytes& a, const Bytes& b) {
  if (kind == KeyKind::kDouble) {
    double x = 0, y = 0;
    std::memcpy(&x, a.data(), std::min<size_t>(8, a.size()));
    std::memcpy(&y, b.data(), std::min<size_t>(8, b.size()));
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int x = static_cast<int8_t>(a[i]), y = static_cast<int8_t>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

struct WalkReport {
  std::string fault;  // empty when every rule holds
  std::vector<IndexKey> keys;  // in key order
  IndexHeader header;
  u32 treePages = 0;  // the root included
  u32 freePages = 0;
};

// Checks a whole index file: each page is reached once, from the root or on
// the free list; a tree page carries its offset in word 0 (not the root),
// uses at most 1012 bytes tiled by whole entries, holds its keys in order and
// within its parent's separators, and is a leaf exactly at the header's
// depth; the file is the header and whole pages.
inline WalkReport WalkIndex(const Bytes& file, KeyKind kind) {
  WalkReport r;
  if (file.size() < kIdxFirstPage || (file.size() - kIdxRoot) % kIdxPage) {
    r.fault = "file size " + std::to_string(file.size());
    return r;
  }
  r.header = ParseIndexHeader(file);
  const IndexHeader& h = r.header;
  if (h.magic != 0xFF84 || !h.crcOk || h.root != kIdxRoot) {
    r.fault = "header";
    return r;
  }
  const bool unique = h.duplicates == 0;
  const size_t pages = (file.size() - kIdxRoot) / kIdxPage;
  std::vector<int> seen(pages, 0);
  auto pageIndex = [&](u32 offset) -> long {
    if (offset < kIdxRoot || (offset - kIdxRoot) % kIdxPage) return -1;
    const size_t i = (offset - kIdxRoot) / kIdxPage;
    return i < pages ? static_cast<long>(i) : -1;
  };
  auto inOrder = [&](const Bytes& a, const Bytes& b) {
    const int c = CompareKeys(kind, a, b);
    return unique ? c < 0 : c <= 0;
  };
  // Depth first, each page within the bounds its parent gives.
  std::function<bool(u32, u32, const Bytes*, const Bytes*)> visit = [&](u32 offset, u32 level, const Bytes* lo,
                                                                           const Bytes* hi) -> bool {
    const long i = pageIndex(offset);
    if (i < 0 || (offset == kIdxRoot) != (level == 0)) return r.fault = "child " + std::to_string(offset), false;
    if (seen[i]++) return r.fault = "page reached twice " + std::to_string(offset), false;
    ++r.treePages;
    const u8* p = &file[offset];
    auto w = [&](u32 at) { return Le32(file, offset + at); };
    if (level && w(0) != offset) return r.fault = "word 0 of " + std::to_string(offset), false;
    const u32 used = w(4), leftmost = w(8);
    if (used > 1012) return r.fault = "used " + std::to_string(used), false;
    const bool leaf = level + 1 == h.depth;
    if (level >= h.depth || (leftmost == kIdxNone) != leaf) return r.fault = "leaf level", false;
    // The entries and their keys.
    std::vector<std::pair<u32, Bytes>> entries;  // child, key
    std::vector<u32> records;
    for (u32 at = 0; at < used;) {
      if (used - at < 12) return r.fault = "entry cut", false;
      const u32 child = Le32(file, offset + 12 + at), record = Le32(file, offset + 16 + at),
                length = Le32(file, offset + 20 + at);
      if (length > (kind == KeyKind::kDouble ? 8u : 128u)) return r.fault = "key length", false;
      const u32 size = 12 + 8 * ((length + 7) / 8);
      if (size > used - at) return r.fault = "entry past used", false;
      if ((child == kIdxNone) != leaf) return r.fault = "entry child", false;
      entries.push_back({child, Bytes(p + 24 + at, p + 24 + at + length)});
      records.push_back(record);
      at += size;
    }
    for (size_t k = 0; k < entries.size(); ++k) {
      const Bytes& key = entries[k].second;
      if (k && !inOrder(entries[k - 1].second, key)) return r.fault = "keys out of order", false;
      if ((lo && !inOrder(*lo, key)) || (hi && !inOrder(key, *hi))) return r.fault = "key outside its separators", false;
    }
    const Bytes* left = lo;
    if (!leaf && !visit(leftmost, level + 1, lo, entries.empty() ? hi : &entries[0].second)) return false;
    for (size_t k = 0; k < entries.size(); ++k) {
      r.keys.push_back({entries[k].second, records[k]});
      left = &entries[k].second;
      const Bytes* right = k + 1 < entries.size() ? &entries[k + 1].second : hi;
      if (!leaf && !visit(entries[k].first, level + 1, left, right)) return false;
    }
    return true;
  };
  if (!visit(kIdxRoot, 0, nullptr, nullptr)) return r;
  for (u32 at = h.firstFree; at != kIdxNone;) {
    const long i = pageIndex(at);
    if (i <= 0) return r.fault = "free link " + std::to_string(at), r;
    if (seen[i]++) return r.fault = "free page reached twice " + std::to_string(at), r;
    if (Le32(file, at + 8) != kIdxFreed) return r.fault = "free page unmarked", r;
    ++r.freePages;
    at = Le32(file, at);
  }
  for (size_t i = 0; i < pages; ++i)
    if (!seen[i]) return r.fault = "page " + std::to_string(kIdxRoot + i * kIdxPage) + " unreached", r;
  return r;
}

// The entries an index should hold, in its order: a new duplicate comes
// first among its equals, and a key is its first 128 bytes.
class IndexModel {
 public:
  IndexModel(KeyKind kind, bool duplicates) : kind_(kind), duplicates_(duplicates) {}

  static Bytes Cut(Bytes key) {
    if (key.size() > 128) key.resize(128);
    return key;
  }
  bool Contains(const Bytes& key) const {
    auto it = LowerBound(key);
    return it != keys_.end() && CompareKeys(kind_, it->key, key) == 0;
  }
  // False when a unique index refuses the key.
  bool Insert(const Bytes& key, u32 record) {
    if (!duplicates_ && Contains(key)) return false;
    keys_.insert(LowerBound(key), {key, record});
    return true;
  }
  // Removes the first entry of that key and record in order.
  bool Erase(const Bytes& key, u32 record) {
    for (auto it = LowerBound(key); it != keys_.end() && CompareKeys(kind_, it->key, key) == 0; ++it) {
      if (duplicates_ && it->record != record) continue;
      keys_.erase(it);
      return true;
    }
    return false;
  }
  // The first entry whose key is not smaller, or nullptr.
  const IndexKey* NotBelow(const Bytes& key) const {
    auto it = LowerBound(key);
    return it == keys_.end() ? nullptr : &*it;
  }
  // The records of the entries of one key, in order.
  std::vector<u32> RecordsOf(const Bytes& key) const {
    std::vector<u32> out;
    for (auto it = LowerBound(key); it != keys_.end() && CompareKeys(kind_, it->key, key) == 0; ++it)
      out.push_back(it->record);
    return out;
  }
  std::vector<u32> Records() const {
    std::vector<u32> out;
    for (const IndexKey& k : keys_) out.push_back(k.record);
    return out;
  }
  const std::vector<IndexKey>& keys() const { return keys_; }
  size_t size() const { return keys_.size(); }
  KeyKind kind() const { return kind_; }

 private:
  std::vector<IndexKey>::const_iterator LowerBound(const Bytes& key) const {
    return std::lower_bound(keys_.begin(), keys_.end(), key,
                            [this](const IndexKey& e, const Bytes& k) { return CompareKeys(kind_, e.key, k) < 0; });
  }
  std::vector<IndexKey>::iterator LowerBound(const Bytes& key) {
    return std::lower_bound(keys_.begin(), keys_.end(), key,
                            [this](const IndexKey& e, const Bytes& k) { return CompareKeys(kind_, e.key, k) < 0; });
  }

  KeyKind kind_;
  bool duplicates_;
  std::vector<IndexKey> keys_;
};

inline Bytes DoubleKey(double x) {
  Bytes b(8);
  std::memcpy(b.data(), &x, 8);
  return b;
}

// An archive with the index exports at hand.
class IndexTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    qel::NdxCacheResetForTests();
  }
  u16 Status() const { return status_; }

  // CREANDX on the open archive `db`.
  u16 MakeIndex(u32* db, const std::string& name, const std::string& definition, u16 duplicates) {
    const std::string path = Path(name);
    const u16 n = static_cast<u16>(path.size()), d = static_cast<u16>(definition.size());
    status_ = 0xFFFF;
    const u16 r = CREANDX(db, path.c_str(), &n, &duplicates, definition.c_str(), &d, &status_);
    EXPECT_EQ(r, status_);
    return r;
  }
  u16 OpenIndex(u32* db, u32* ndx, const std::string& name) {
    const std::string path = Path(name);
    const u16 n = static_cast<u16>(path.size());
    status_ = 0xFFFF;
    const u16 r = OPENNDX(db, ndx, path.c_str(), &n, &status_);
    EXPECT_EQ(r, status_);
    return r;
  }
  // CLOSENDX as a host calls it after dealing with any alert: one that still
  // stood would be its result.
  u16 CloseIndex(u32* db, u32* ndx) {
    qel::StatusWord = 0;
    status_ = 0xFFFF;
    return CLOSENDX(db, ndx, &status_);
  }
  // The record of the current entry, read with GETRCNDX; 0 on failure.
  u32 CurrentRecord(u32* db, u32* ndx) {
    u32 n = 0;
    if (GETRCNDX(db, ndx, &status_) && status_ != 113) return 0;
    RECNUM(db, &n, &status_);
    return n;
  }
  // Every record in key order (forward) or in reverse, through the exports.
  std::vector<u32> Walk(u32* db, u32* ndx, bool forward) {
    std::vector<u32> out;
    u16 r = forward ? FRSTKEY(db, ndx, &status_) : LASTKEY(db, ndx, &status_);
    while (r == 0) {
      out.push_back(CurrentRecord(db, ndx));
      r = forward ? NEXTKEY(db, ndx, &status_) : PREVKEY(db, ndx, &status_);
    }
    EXPECT_EQ(r, 124);
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
  }

  u16 status_ = 0;
};

}  // namespace dbtest
