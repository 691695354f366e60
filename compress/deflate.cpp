// Deflate encoder: raw RFC 1951 streams of fixed-code and dynamic-tree
// blocks.
//
// Matching runs over a 64 KiB window. Every position's three-byte string is
// entered in a hash chain (head_ holds the newest position of each hash,
// prev_ links each position to the previous one of the same hash), and
// again in the chains of a wider hash that the match search walks. Levels
// 1-3 take a match at once; levels 4-9 defer it by one byte and keep the
// longer of the two. When the current position reaches 32768 + 32506, the
// upper half moves down and the chains drop by 32768.
//
// Symbols collect in a block buffer; a block ends after 8191 symbols, or
// earlier (levels 3 and above, checked every 4096 symbols) when it is mostly
// literals and already codes to less than half its bytes. Each block gets
// Huffman trees built from its own frequencies and is written with whichever
// of the fixed and the dynamic codes is shorter; a stored block is never
// written, the store decision goes to the caller instead.
#include "compress/deflate.h"

#include <array>
#include <cstring>

namespace qel::deflate {
namespace {

constexpr unsigned kLengthCodes = 29;
constexpr unsigned kLiterals = 256;
constexpr unsigned kEndBlock = 256;
constexpr unsigned kMaxBits = 15;
constexpr unsigned kMaxBlBits = 7;
constexpr unsigned kRep3To6 = 16;
constexpr unsigned kRepZero3To10 = 17;
constexpr unsigned kRepZero11To138 = 18;
constexpr unsigned kHashShift = 5;

constexpr uint8_t kExtraLengthBits[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kExtraDistBits[Encoder::kDistanceCodes] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kExtraBlBits[Encoder::kBitLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order in which the bit-length code lengths are sent.
constexpr uint8_t kBlOrder[Encoder::kBitLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr unsigned Reverse(unsigned code, unsigned len) {
  unsigned r = 0;
  for (unsigned i = 0; i < len; ++i, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

// Length and distance code tables, and the fixed trees, made at compile
// time.
struct CodeTables {
  uint8_t lengthCode[256];  // match length - 3 to length code
  uint16_t baseLength[kLengthCodes];
  uint8_t distCode[512];  // distance - 1 to distance code, see DistCode
  uint16_t baseDist[Encoder::kDistanceCodes];
  Encoder::TreeNode staticLtree[288];  // 286 symbols and 2 that never occur
  Encoder::TreeNode staticDtree[Encoder::kDistanceCodes];
};

constexpr CodeTables MakeCodeTables() {
  CodeTables t{};
  unsigned length = 0;
  unsigned code = 0;
  for (code = 0; code < kLengthCodes - 1; ++code) {
    t.baseLength[code] = static_cast<uint16_t>(length);
    for (unsigned n = 0; n < (1u << kExtraLengthBits[code]); ++n) t.lengthCode[length++] = static_cast<uint8_t>(code);
  }
  // Length 258 has a code of its own rather than the last one of code 27.
  t.lengthCode[length - 1] = static_cast<uint8_t>(code);
  t.baseLength[code] = 0;  // unused: 258 - 3 comes from lengthCode directly
  unsigned dist = 0;
  for (code = 0; code < 16; ++code) {
    t.baseDist[code] = static_cast<uint16_t>(dist);
    for (unsigned n = 0; n < (1u << kExtraDistBits[code]); ++n) t.distCode[dist++] = static_cast<uint8_t>(code);
  }
  dist >>= 7;  // from here on distances are counted in units of 128
  for (; code < Encoder::kDistanceCodes; ++code) {
    t.baseDist[code] = static_cast<uint16_t>(dist << 7);
    for (unsigned n = 0; n < (1u << (kExtraDistBits[code] - 7)); ++n)
      t.distCode[256 + dist++] = static_cast<uint8_t>(code);
  }
  unsigned count[kMaxBits + 1] = {};
  for (unsigned n = 0; n < 288; ++n) {
    unsigned len = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
    t.staticLtree[n].len = static_cast<uint16_t>(len);
    ++count[len];
  }
  unsigned next[kMaxBits + 1] = {};
  unsigned c = 0;
  for (unsigned bits = 1; bits <= kMaxBits; ++bits) next[bits] = c = (c + count[bits - 1]) << 1;
  for (unsigned n = 0; n < 288; ++n)
    t.staticLtree[n].code = static_cast<uint16_t>(Reverse(next[t.staticLtree[n].len]++, t.staticLtree[n].len));
  for (unsigned n = 0; n < Encoder::kDistanceCodes; ++n) {
    t.staticDtree[n].len = 5;
    t.staticDtree[n].code = static_cast<uint16_t>(Reverse(n, 5));
  }
  return t;
}

constexpr CodeTables kTables = MakeCodeTables();

inline unsigned DistCode(unsigned dist) {
  return dist < 256 ? kTables.distCode[dist] : kTables.distCode[256 + (dist >> 7)];
}

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The length of the common prefix of two strings that agree in their first
// two bytes, compared eight bytes at a time, at most kMaxMatch.
inline unsigned MatchLength(const uint8_t* scan, const uint8_t* match) {
  constexpr unsigned kMax = Encoder::kMaxMatch;
  for (unsigned len = 2; len < kMax; len += 8) {
    const uint64_t diff = Load64(scan + len) ^ Load64(match + len);
    if (diff) {
      len += static_cast<unsigned>(__builtin_ctzll(diff)) >> 3;
      return len < kMax ? len : kMax;
    }
  }
  return kMax;
}

}  // namespace

Encoder::Encoder() {
  lDesc_ = {dynLtree_, kTables.staticLtree, kExtraLengthBits, kLiterals + 1, kLiteralCodes, kMaxBits, 0};
  dDesc_ = {dynDtree_, kTables.staticDtree, kExtraDistBits, 0, kDistanceCodes, kMaxBits, 0};
  blDesc_ = {blTree_, nullptr, kExtraBlBits, 0, kBitLengthCodes, kMaxBlBits, 0};
}

EncodeResult Encoder::Run(const EncoderParams& params, ByteSource& source, ByteSink& sink, StorePolicy& policy) {
  if (params.level < 1 || params.level > 9 || params.hashBits < 9 || params.hashBits > 15)
    return EncodeResult::kBadLevel;
  source_ = &source;
  sink_ = &sink;
  policy_ = &policy;
  hashMask_ = (1u << params.hashBits) - 1;
  hashBits_ = params.hashBits;
  level_ = params.level;
  row_ = params.row;
  bitBuf_ = 0;
  bitCount_ = 0;
  outPos_ = 0;
  compressedBits_ = 0;
  store_ = stopped_ = false;
  bytesRead_ = 0;
  std::memset(head_, 0, sizeof(uint16_t) * (hashMask_ + 1));
  wideChains_ = row_.chain >= 32;
  if (wideChains_) {
    std::memset(wideHead_, 0, sizeof(wideHead_));
    std::memset(chainCount_, 0, sizeof(uint16_t) * (hashMask_ + 1));
  }
  InitBlock();

  strStart_ = 0;
  blockStart_ = 0;
  matchStart_ = 0;
  prevLength_ = kMinMatch - 1;
  eof_ = false;
  lookahead_ = 0;
  FillWindow();
  while (lookahead_ < kMinLookahead && !eof_) FillWindow();
  insH_ = 0;
  for (unsigned j = 0; j < kMinMatch - 1; ++j) insH_ = ((insH_ << kHashShift) ^ window_[j]) & hashMask_;

  if (level_ <= 3)
    DeflateFast();
  else
    DeflateLazy();
  if (store_) return EncodeResult::kStore;
  if (stopped_) return EncodeResult::kStopped;
  return EncodeResult::kDone;
}

// Slides the window when the position has reached the upper end of the
// match range, then reads as much as fits. At the end of the input the bytes
// after the data are zeroed, so the match compare sees the same bytes in
// every run.
void Encoder::FillWindow() {
  if (strStart_ >= kWindowSize + kMaxDist) {
    std::memcpy(window_, window_ + kWindowSize, kWindowSize);
    matchStart_ -= kWindowSize;
    strStart_ -= kWindowSize;
    blockStart_ -= static_cast<long>(kWindowSize);
    for (unsigned n = 0; n <= hashMask_; ++n) {
      unsigned m = head_[n];
      head_[n] = static_cast<uint16_t>(m >= kWindowSize ? m - kWindowSize : 0);
    }
    for (unsigned n = 0; n < kWindowSize; ++n) {
      unsigned m = prev_[n];
      prev_[n] = static_cast<uint16_t>(m >= kWindowSize ? m - kWindowSize : 0);
    }
    for (unsigned n = 0; wideChains_ && n < (1u << kWideBits); ++n) {
      unsigned m = wideHead_[n];
      wideHead_[n] = static_cast<uint16_t>(m >= kWindowSize ? m - kWindowSize : 0);
    }
    for (unsigned n = 0; wideChains_ && n < kWindowSize; ++n) {
      unsigned m = widePrev_[n];
      widePrev_[n] = static_cast<uint16_t>(m >= kWindowSize ? m - kWindowSize : 0);
    }
  }
  if (eof_) return;
  unsigned end = strStart_ + lookahead_;
  size_t more = 2 * kWindowSize - end;
  size_t n = more ? source_->Read(window_ + end, more) : 0;
  if (n == 0) {
    eof_ = true;
    std::memset(window_ + end, 0, sizeof(window_) - end);
    return;
  }
  lookahead_ += static_cast<unsigned>(n);
  bytesRead_ += n;
}

inline void Encoder::InsertString(unsigned pos, unsigned& head) {
  insH_ = ((insH_ << kHashShift) ^ window_[pos + kMinMatch - 1]) & hashMask_;
  head = head_[insH_];
  prev_[pos & (kWindowSize - 1)] = static_cast<uint16_t>(head);
  head_[insH_] = static_cast<uint16_t>(pos);
  if (!wideChains_) return;
  uint32_t mix = (Load32(window_ + pos) & 0xFFFFFF) * 0x9E3779B1u;
  unsigned wide = insH_ | (mix >> (16 + hashBits_)) << hashBits_;
  wideHashHead_ = wideHead_[wide];
  widePrev_[pos & (kWindowSize - 1)] = static_cast<uint16_t>(wideHashHead_);
  wideHead_[wide] = static_cast<uint16_t>(pos);
  rank_[pos & (kWindowSize - 1)] = ++chainCount_[insH_];
}

// Follows the hash chain from curMatch and returns the longest match found
// (at least prevLength_), its start in matchStart_. The walk goes along the
// wide chain, which leaves out only strings that cannot match in three
// bytes; a position ranked past the chain length ends it. Candidates that do
// not match at the current best length are skipped before a full compare.
unsigned Encoder::LongestMatch(unsigned curMatch) {
  unsigned chain = row_.chain;
  if (prevLength_ >= row_.good) chain >>= 2;
  if (!wideChains_ || chain == 0 || prevLength_ < kMinMatch - 1) return LongestMatchNarrow(curMatch);
  const uint8_t* scan = window_ + strStart_;
  unsigned bestLen = prevLength_;
  const unsigned limit = strStart_ > kMaxDist ? strStart_ - kMaxDist : 0;
  const unsigned nice = row_.nice;
  const unsigned first = curMatch;  // the caller checked its distance
  const uint16_t top = chainCount_[insH_];
  const uint16_t scanStart = Load16(scan);
  uint16_t scanEnd = Load16(scan + bestLen - 1);
  // Ranks only grow down the chain, so the chain length's stop is tested
  // at every eighth candidate, and at each one that could be taken.
  unsigned steps = 0;
  for (curMatch = wideHashHead_; curMatch > limit || curMatch == first;
       curMatch = widePrev_[curMatch & (kWindowSize - 1)]) {
    const unsigned slot = curMatch & (kWindowSize - 1);
    if ((++steps & 7) == 0 && static_cast<uint16_t>(top - rank_[slot]) > chain) break;
    const uint8_t* match = window_ + curMatch;
    if (Load16(match + bestLen - 1) != scanEnd || Load16(match) != scanStart) continue;
    if (static_cast<uint16_t>(top - rank_[slot]) > chain) break;
    const unsigned len = MatchLength(scan, match);
    if (len > bestLen) {
      matchStart_ = curMatch;
      bestLen = len;
      if (len >= nice) break;
      scanEnd = Load16(scan + bestLen - 1);
    }
  }
  return bestLen;
}

// The search along the narrow chain itself: without wide chains, and for
// the cases they do not cover: a best length below 2, where a string
// matching in two bytes counts, and a chain length of 0, which does not
// limit the walk.
unsigned Encoder::LongestMatchNarrow(unsigned curMatch) {
  unsigned chain = row_.chain;
  const uint8_t* scan = window_ + strStart_;
  unsigned bestLen = prevLength_;
  const unsigned limit = strStart_ > kMaxDist ? strStart_ - kMaxDist : 0;
  const unsigned nice = row_.nice;
  if (prevLength_ >= row_.good) chain >>= 2;
  const uint16_t scanStart = Load16(scan);
  uint16_t scanEnd = Load16(scan + bestLen - 1);
  do {
    const uint8_t* match = window_ + curMatch;
    // The two bytes ending at the best length, then the first two.
    if (Load16(match + bestLen - 1) != scanEnd || Load16(match) != scanStart) continue;
    const unsigned len = MatchLength(scan, match);
    if (len > bestLen) {
      matchStart_ = curMatch;
      bestLen = len;
      if (len >= nice) break;
      scanEnd = Load16(scan + bestLen - 1);
    }
  } while ((curMatch = prev_[curMatch & (kWindowSize - 1)]) > limit && --chain != 0);
  return bestLen;
}

// Records a literal (dist 0) or a match (dist, length - 3); true when the
// block should end here.
bool Encoder::Tally(unsigned dist, unsigned lc) {
  litBuf_[lastLit_] = static_cast<uint8_t>(lc);
  distBuf_[lastLit_++] = static_cast<uint16_t>(dist);
  if (dist == 0) {
    ++dynLtree_[lc].freq;
  } else {
    ++lastDist_;
    --dist;
    ++dynLtree_[kTables.lengthCode[lc] + kLiterals + 1].freq;
    ++dynDtree_[DistCode(dist)].freq;
  }
  if (level_ > 2 && (lastLit_ & 0xFFF) == 0) {
    uint64_t outLength = static_cast<uint64_t>(lastLit_) * 8;
    uint64_t inLength = static_cast<uint64_t>(static_cast<long>(strStart_) - blockStart_);
    for (unsigned d = 0; d < kDistanceCodes; ++d) outLength += dynDtree_[d].freq * (5ull + kExtraDistBits[d]);
    outLength >>= 3;
    if (lastDist_ < lastLit_ / 2 && outLength < inLength / 2) return true;
  }
  return lastLit_ == kSymbolBufferSize - 1;
}

void Encoder::DeflateFast() {
  unsigned hashHead = 0;
  unsigned matchLength = 0;
  prevLength_ = kMinMatch - 1;
  while (lookahead_ != 0) {
    InsertString(strStart_, hashHead);
    if (hashHead != 0 && strStart_ - hashHead <= kMaxDist) {
      matchLength = LongestMatch(hashHead);
      if (matchLength > lookahead_) matchLength = lookahead_;
    }
    bool flush;
    if (matchLength >= kMinMatch) {
      flush = Tally(strStart_ - matchStart_, matchLength - kMinMatch);
      lookahead_ -= matchLength;
      if (matchLength <= row_.lazy) {
        --matchLength;
        do {
          ++strStart_;
          InsertString(strStart_, hashHead);
        } while (--matchLength != 0);
        ++strStart_;
      } else {
        strStart_ += matchLength;
        matchLength = 0;
        insH_ = window_[strStart_];
        insH_ = ((insH_ << kHashShift) ^ window_[strStart_ + 1]) & hashMask_;
      }
    } else {
      flush = Tally(0, window_[strStart_]);
      --lookahead_;
      ++strStart_;
    }
    if (flush) {
      if (!FlushBlock(false)) return;
      blockStart_ = strStart_;
    }
    while (lookahead_ < kMinLookahead && !eof_) FillWindow();
  }
  FlushBlock(true);
}

void Encoder::DeflateLazy() {
  unsigned hashHead = 0;
  bool matchAvailable = false;
  unsigned matchLength = kMinMatch - 1;
  while (lookahead_ != 0) {
    InsertString(strStart_, hashHead);
    prevLength_ = matchLength;
    unsigned prevMatch = matchStart_;
    matchLength = kMinMatch - 1;
    if (hashHead != 0 && prevLength_ < row_.lazy && strStart_ - hashHead <= kMaxDist) {
      matchLength = LongestMatch(hashHead);
      if (matchLength > lookahead_) matchLength = lookahead_;
      if (matchLength == kMinMatch && strStart_ - matchStart_ > kTooFar) --matchLength;
    }
    if (prevLength_ >= kMinMatch && matchLength <= prevLength_) {
      bool flush = Tally(strStart_ - 1 - prevMatch, prevLength_ - kMinMatch);
      lookahead_ -= prevLength_ - 1;
      prevLength_ -= 2;
      do {
        ++strStart_;
        InsertString(strStart_, hashHead);
      } while (--prevLength_ != 0);
      matchAvailable = false;
      matchLength = kMinMatch - 1;
      ++strStart_;
      if (flush) {
        if (!FlushBlock(false)) return;
        blockStart_ = strStart_;
      }
    } else if (matchAvailable) {
      if (Tally(0, window_[strStart_ - 1])) {
        if (!FlushBlock(false)) return;
        blockStart_ = strStart_;
      }
      ++strStart_;
      --lookahead_;
    } else {
      matchAvailable = true;
      ++strStart_;
      --lookahead_;
    }
    while (lookahead_ < kMinLookahead && !eof_) FillWindow();
  }
  if (matchAvailable) Tally(0, window_[strStart_ - 1]);
  FlushBlock(true);
}

// Codes the buffered block. Returns false when coding must stop: storing
// was chosen or the sink refused bytes.
bool Encoder::FlushBlock(bool last) {
  BuildTree(lDesc_);
  BuildTree(dDesc_);
  int maxBlIndex = BuildBitLengthTree();
  uint64_t optBytes = (optLen_ + 3 + 7) >> 3;
  uint64_t staticBytes = (staticLen_ + 3 + 7) >> 3;
  uint64_t storedLen = static_cast<uint64_t>(static_cast<long>(strStart_) - blockStart_);
  if (staticBytes <= optBytes) optBytes = staticBytes;

  if (policy_->MayStore()) {
    if (last && compressedBits_ == 0 && storedLen <= optBytes) {
      store_ = true;
      return false;
    }
    // Storing the whole input pays only when the stream so far, this block
    // coded at its best included, is no shorter than the input it covers:
    // bytes against bytes. A stream that compresses well keeps its Huffman
    // coding across an incompressible block.
    const uint64_t writtenBytes = (compressedBits_ + 7) >> 3;
    const uint64_t covered = bytesRead_ - lookahead_;
    if (storedLen + 4 <= optBytes && writtenBytes + optBytes >= policy_->StoreBound(covered)) {
      store_ = true;
      return false;
    }
  }
  if (staticBytes == optBytes) {
    SendBits((1u << 1) + last, 3);
    CompressBlock(kTables.staticLtree, kTables.staticDtree);
    compressedBits_ += 3 + staticLen_;
  } else {
    SendBits((2u << 1) + last, 3);
    SendAllTrees(lDesc_.maxCode + 1, dDesc_.maxCode + 1, maxBlIndex + 1);
    CompressBlock(dynLtree_, dynDtree_);
    compressedBits_ += 3 + optLen_;
  }
  InitBlock();
  if (last) WindUp();
  return !stopped_;
}

void Encoder::InitBlock() {
  for (unsigned n = 0; n < kLiteralCodes; ++n) dynLtree_[n].freq = 0;
  for (unsigned n = 0; n < kDistanceCodes; ++n) dynDtree_[n].freq = 0;
  for (unsigned n = 0; n < kBitLengthCodes; ++n) blTree_[n].freq = 0;
  dynLtree_[kEndBlock].freq = 1;
  optLen_ = staticLen_ = 0;
  lastLit_ = lastDist_ = 0;
}

// Heap of tree nodes ordered by frequency, then by depth.
static inline bool Smaller(const Encoder::TreeNode* tree, int n, int m, const uint8_t* depth) {
  return tree[n].freq < tree[m].freq || (tree[n].freq == tree[m].freq && depth[n] <= depth[m]);
}

void Encoder::PqDownHeap(TreeNode* tree, int k) {
  int v = heap_[k];
  int j = k << 1;
  while (j <= heapLen_) {
    if (j < heapLen_ && Smaller(tree, heap_[j + 1], heap_[j], depth_)) ++j;
    if (Smaller(tree, v, heap_[j], depth_)) break;
    heap_[k] = heap_[j];
    k = j;
    j <<= 1;
  }
  heap_[k] = v;
}

// Builds the Huffman tree of a descriptor from its frequencies, with code
// lengths limited to the descriptor's maximum, and its codes. Adds the
// block's coded size with this tree to optLen_ and with the fixed tree to
// staticLen_.
void Encoder::BuildTree(TreeDesc& desc) {
  TreeNode* tree = desc.tree;
  const TreeNode* stree = desc.staticTree;
  int elems = static_cast<int>(desc.elems);
  int maxCode = -1;
  int node = elems;
  heapLen_ = 0;
  heapMax_ = kHeapSize;
  for (int n = 0; n < elems; ++n) {
    if (tree[n].freq != 0) {
      heap_[++heapLen_] = maxCode = n;
      depth_[n] = 0;
    } else {
      tree[n].len = 0;
    }
  }
  // A code needs at least two symbols; force them with frequency 1 (their
  // bits are not counted, since they are never sent).
  while (heapLen_ < 2) {
    int added = heap_[++heapLen_] = (maxCode < 2 ? ++maxCode : 0);
    tree[added].freq = 1;
    depth_[added] = 0;
    --optLen_;
    if (stree) staticLen_ -= stree[added].len;
  }
  desc.maxCode = maxCode;
  for (int n = heapLen_ / 2; n >= 1; --n) PqDownHeap(tree, n);
  do {
    int n = heap_[1];
    heap_[1] = heap_[heapLen_--];
    PqDownHeap(tree, 1);
    int m = heap_[1];
    heap_[--heapMax_] = n;
    heap_[--heapMax_] = m;
    tree[node].freq = static_cast<uint16_t>(tree[n].freq + tree[m].freq);
    depth_[node] = static_cast<uint8_t>((depth_[n] >= depth_[m] ? depth_[n] : depth_[m]) + 1);
    tree[n].dad = tree[m].dad = static_cast<uint16_t>(node);
    heap_[1] = node++;
    PqDownHeap(tree, 1);
  } while (heapLen_ >= 2);
  heap_[--heapMax_] = heap_[1];
  GenBitLen(desc);
  GenCodes(tree, maxCode);
}

// Code lengths from the tree, walking it from the root; lengths past the
// maximum are folded back by moving leaves down from shallower levels.
void Encoder::GenBitLen(TreeDesc& desc) {
  TreeNode* tree = desc.tree;
  const TreeNode* stree = desc.staticTree;
  int maxCode = desc.maxCode;
  unsigned maxLength = desc.maxLength;
  int overflow = 0;
  for (unsigned bits = 0; bits <= kMaxBits; ++bits) blCount_[bits] = 0;
  tree[heap_[heapMax_]].len = 0;
  int h;
  for (h = heapMax_ + 1; h < static_cast<int>(kHeapSize); ++h) {
    int n = heap_[h];
    unsigned bits = tree[tree[n].dad].len + 1u;
    if (bits > maxLength) bits = maxLength, ++overflow;
    tree[n].len = static_cast<uint16_t>(bits);
    if (n > maxCode) continue;  // an inner node
    ++blCount_[bits];
    unsigned xbits = n >= static_cast<int>(desc.extraBase) ? desc.extraBits[n - desc.extraBase] : 0;
    uint64_t f = tree[n].freq;
    optLen_ += f * (bits + xbits);
    if (stree) staticLen_ += f * (stree[n].len + xbits);
  }
  if (overflow == 0) return;
  do {
    unsigned bits = maxLength - 1;
    while (blCount_[bits] == 0) --bits;
    --blCount_[bits];
    blCount_[bits + 1] = static_cast<uint16_t>(blCount_[bits + 1] + 2);
    --blCount_[maxLength];
    overflow -= 2;
  } while (overflow > 0);
  for (unsigned bits = maxLength; bits != 0; --bits) {
    unsigned n = blCount_[bits];
    while (n != 0) {
      int m = heap_[--h];
      if (m > maxCode) continue;
      if (tree[m].len != bits) {
        optLen_ += (static_cast<int64_t>(bits) - tree[m].len) * static_cast<int64_t>(tree[m].freq);
        tree[m].len = static_cast<uint16_t>(bits);
      }
      --n;
    }
  }
}

void Encoder::GenCodes(TreeNode* tree, int maxCode) {
  uint16_t next[kMaxBits + 1];
  unsigned code = 0;
  for (unsigned bits = 1; bits <= kMaxBits; ++bits) next[bits] = static_cast<uint16_t>(code = (code + blCount_[bits - 1]) << 1);
  for (int n = 0; n <= maxCode; ++n) {
    unsigned len = tree[n].len;
    if (len == 0) continue;
    tree[n].code = static_cast<uint16_t>(Reverse(next[len]++, len));
  }
}

// Counts the run-length symbols that will code the tree's lengths.
void Encoder::ScanTree(TreeNode* tree, int maxCode) {
  int prevLen = -1;
  int nextLen = tree[0].len;
  int count = 0;
  int maxCount = 7, minCount = 4;
  if (nextLen == 0) maxCount = 138, minCount = 3;
  tree[maxCode + 1].len = 0xFFFF;  // guard
  for (int n = 0; n <= maxCode; ++n) {
    int curLen = nextLen;
    nextLen = tree[n + 1].len;
    if (++count < maxCount && curLen == nextLen) continue;
    if (count < minCount) {
      blTree_[curLen].freq = static_cast<uint16_t>(blTree_[curLen].freq + count);
    } else if (curLen != 0) {
      if (curLen != prevLen) ++blTree_[curLen].freq;
      ++blTree_[kRep3To6].freq;
    } else if (count <= 10) {
      ++blTree_[kRepZero3To10].freq;
    } else {
      ++blTree_[kRepZero11To138].freq;
    }
    count = 0;
    prevLen = curLen;
    if (nextLen == 0)
      maxCount = 138, minCount = 3;
    else if (curLen == nextLen)
      maxCount = 6, minCount = 3;
    else
      maxCount = 7, minCount = 4;
  }
}

// Sends the tree's lengths with the bit-length code (the guard set by
// ScanTree is still in place).
void Encoder::SendTree(TreeNode* tree, int maxCode) {
  int prevLen = -1;
  int nextLen = tree[0].len;
  int count = 0;
  int maxCount = 7, minCount = 4;
  if (nextLen == 0) maxCount = 138, minCount = 3;
  for (int n = 0; n <= maxCode; ++n) {
    int curLen = nextLen;
    nextLen = tree[n + 1].len;
    if (++count < maxCount && curLen == nextLen) continue;
    if (count < minCount) {
      do SendCode(curLen, blTree_);
      while (--count != 0);
    } else if (curLen != 0) {
      if (curLen != prevLen) {
        SendCode(curLen, blTree_);
        --count;
      }
      SendCode(kRep3To6, blTree_);
      SendBits(count - 3, 2);
    } else if (count <= 10) {
      SendCode(kRepZero3To10, blTree_);
      SendBits(count - 3, 3);
    } else {
      SendCode(kRepZero11To138, blTree_);
      SendBits(count - 11, 7);
    }
    count = 0;
    prevLen = curLen;
    if (nextLen == 0)
      maxCount = 138, minCount = 3;
    else if (curLen == nextLen)
      maxCount = 6, minCount = 3;
    else
      maxCount = 7, minCount = 4;
  }
}

int Encoder::BuildBitLengthTree() {
  ScanTree(dynLtree_, lDesc_.maxCode);
  ScanTree(dynDtree_, dDesc_.maxCode);
  BuildTree(blDesc_);
  int maxBlIndex;
  for (maxBlIndex = kBitLengthCodes - 1; maxBlIndex >= 3; --maxBlIndex)
    if (blTree_[kBlOrder[maxBlIndex]].len != 0) break;
  optLen_ += 3 * (maxBlIndex + 1) + 5 + 5 + 4;
  return maxBlIndex;
}

void Encoder::SendAllTrees(int lcodes, int dcodes, int blcodes) {
  SendBits(lcodes - 257, 5);
  SendBits(dcodes - 1, 5);
  SendBits(blcodes - 4, 4);
  for (int rank = 0; rank < blcodes; ++rank) SendBits(blTree_[kBlOrder[rank]].len, 3);
  SendTree(dynLtree_, lcodes - 1);
  SendTree(dynDtree_, dcodes - 1);
}

void Encoder::CompressBlock(const TreeNode* ltree, const TreeNode* dtree) {
  for (unsigned i = 0; i < lastLit_ && !stopped_; ++i) {
    unsigned lc = litBuf_[i];
    unsigned dist = distBuf_[i];
    if (dist == 0) {
      SendCode(lc, ltree);
      continue;
    }
    // Each code goes out with its extra bits in one piece (at most 20 and
    // 28 bits).
    unsigned code = kTables.lengthCode[lc];
    const TreeNode& length = ltree[code + kLiterals + 1];
    unsigned extra = kExtraLengthBits[code];
    SendBits(length.code | ((lc - kTables.baseLength[code]) & ((1u << extra) - 1)) << length.len, length.len + extra);
    --dist;
    code = DistCode(dist);
    const TreeNode& distance = dtree[code];
    extra = kExtraDistBits[code];
    SendBits(distance.code | (dist - kTables.baseDist[code]) << distance.len, distance.len + extra);
  }
  SendCode(kEndBlock, ltree);
}

inline void Encoder::SendBits(uint32_t value, unsigned length) {
  bitBuf_ |= static_cast<uint64_t>(value) << bitCount_;
  bitCount_ += length;
  if (bitCount_ >= 32) SpillBits();
}

// Moves the low 32 bits of the bit buffer to the output buffer.
void Encoder::SpillBits() {
  if (outPos_ + 4 > sizeof(out_)) FlushOutput();
  uint32_t word = static_cast<uint32_t>(bitBuf_);
  out_[outPos_] = static_cast<uint8_t>(word);
  out_[outPos_ + 1] = static_cast<uint8_t>(word >> 8);
  out_[outPos_ + 2] = static_cast<uint8_t>(word >> 16);
  out_[outPos_ + 3] = static_cast<uint8_t>(word >> 24);
  outPos_ += 4;
  bitBuf_ >>= 32;
  bitCount_ -= 32;
}

void Encoder::FlushOutput() {
  if (outPos_ && !stopped_ && !sink_->Write(out_, outPos_)) stopped_ = true;
  outPos_ = 0;
}

// Writes the bits still pending, the last byte padded with zero bits.
void Encoder::WindUp() {
  while (bitCount_ > 0) {
    if (outPos_ == sizeof(out_)) FlushOutput();
    out_[outPos_++] = static_cast<uint8_t>(bitBuf_);
    bitBuf_ >>= 8;
    bitCount_ = bitCount_ > 8 ? bitCount_ - 8 : 0;
  }
  bitBuf_ = 0;
  FlushOutput();
}

}  // namespace qel::deflate
