// Raw Deflate (RFC 1951) encoder and decoder, free of the rest of the
// library so that the buffer compressor and the archiver can share it.
//
// The encoder keeps a 64 KiB window (two 32 KiB halves), hash chains of
// three-byte strings and a symbol buffer of 8191 literals and matches per
// block; every block is coded with the fixed codes or with dynamic trees,
// never as a stored block: where storing would pay, it reports that the
// caller should store the whole input instead. The decoder reads every block
// type into a 32 KiB window and builds its lookup tables in a fixed pool of
// 2500 entries. Neither allocates; each object owns all its work areas, so a
// caller keeps one per user.
//
// What differs between callers is a parameter: the hash width, the level
// row, the byte source and sink, the store decision, and the mapping of the
// decoder's results to the caller's own error codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel::deflate {

// One row of a level table. good: a previous match at least this long
// quarters the chain search; lazy: no new search while the previous match
// is at least this long (levels 4-9), or the longest match whose strings are
// all entered in the hash (levels 1-3); nice: a match of this length ends
// the search; chain: the longest hash chain followed.
struct LevelRow {
  uint16_t good;
  uint16_t lazy;
  uint16_t nice;
  uint16_t chain;
};

// The buffer compressor's level table, levels 1-9 (row 0 unused).
inline constexpr LevelRow kLevelTable[10] = {
    {0, 0, 0, 0},
    {4, 4, 16, 4},
    {4, 5, 16, 8},
    {4, 6, 32, 32},
    {4, 4, 16, 16},
    {8, 64, 258, 128},
    {8, 128, 258, 256},
    {8, 128, 258, 512},
    {32, 258, 258, 1024},
    {32, 258, 258, 4096},
};

// Bytes in: Read fills up to `max` bytes and returns their count, 0 at the
// end of the input.
class ByteSource {
 public:
  virtual size_t Read(uint8_t* dst, size_t max) = 0;

 protected:
  ~ByteSource() = default;
};

// Bytes out: Write takes all `n` bytes or returns false, which stops the
// coder at once.
class ByteSink {
 public:
  virtual bool Write(const uint8_t* src, size_t n) = 0;

 protected:
  ~ByteSink() = default;
};

// The store decision of the encoder's block flush. The encoder proposes to
// store the whole input when the first and last block would code no shorter
// than its bytes, or when a block plus its 4 length bytes would not be
// longer stored and the bytes written so far plus the block's best coded
// bytes are at least `StoreBound(covered)`, `covered` being the input bytes
// that the stream covers once the block is in.
class StorePolicy {
 public:
  // False keeps the encoder from ever proposing to store.
  virtual bool MayStore() { return true; }
  // The bound of the second rule, given the input bytes the stream covers.
  virtual uint64_t StoreBound(uint64_t covered) { return covered; }

 protected:
  ~StorePolicy() = default;
};

struct EncoderParams {
  unsigned hashBits = 13;  // 9 to 15; each new byte shifts the hash by 5
  unsigned level = 6;      // 1-3 the fast loop, 4-9 lazy evaluation
  LevelRow row = kLevelTable[6];
};

enum class EncodeResult {
  kDone,      // the whole stream was written to the sink
  kStore,     // storing pays better: the caller stores the input instead
  kStopped,   // the sink refused bytes
  kBadLevel,  // level outside 1-9 or hash width outside 9-15: nothing coded
};

class Encoder {
 public:
  Encoder();
  // Codes everything the source gives into one raw Deflate stream.
  EncodeResult Run(const EncoderParams& params, ByteSource& source, ByteSink& sink, StorePolicy& policy);
  // Bits of complete blocks written by the last Run.
  uint64_t BitsWritten() const { return compressedBits_; }

  static constexpr unsigned kWindowSize = 32768;
  static constexpr unsigned kMinMatch = 3;
  static constexpr unsigned kMaxMatch = 258;
  static constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;
  static constexpr unsigned kMaxDist = kWindowSize - kMinLookahead;
  static constexpr unsigned kTooFar = 4096;
  static constexpr unsigned kSymbolBufferSize = 8192;
  static constexpr unsigned kLiteralCodes = 286;
  static constexpr unsigned kDistanceCodes = 30;
  static constexpr unsigned kBitLengthCodes = 19;
  static constexpr unsigned kHeapSize = 2 * kLiteralCodes + 1;
  static constexpr unsigned kWideBits = 16;

  struct TreeNode {
    uint16_t freq;
    uint16_t code;
    uint16_t dad;
    uint16_t len;
  };

 private:
  struct TreeDesc {
    TreeNode* tree;
    const TreeNode* staticTree;
    const uint8_t* extraBits;
    unsigned extraBase;
    unsigned elems;
    unsigned maxLength;
    int maxCode;
  };

  void FillWindow();
  void InsertString(unsigned pos, unsigned& head);
  unsigned LongestMatch(unsigned curMatch);
  unsigned LongestMatchNarrow(unsigned curMatch);
  bool Tally(unsigned dist, unsigned lc);
  bool FlushBlock(bool last);
  void DeflateFast();
  void DeflateLazy();

  void InitBlock();
  void BuildTree(TreeDesc& desc);
  void GenBitLen(TreeDesc& desc);
  void GenCodes(TreeNode* tree, int maxCode);
  void PqDownHeap(TreeNode* tree, int k);
  void ScanTree(TreeNode* tree, int maxCode);
  void SendTree(TreeNode* tree, int maxCode);
  int BuildBitLengthTree();
  void SendAllTrees(int lcodes, int dcodes, int blcodes);
  void CompressBlock(const TreeNode* ltree, const TreeNode* dtree);

  void SendBits(uint32_t value, unsigned length);
  void SendCode(unsigned symbol, const TreeNode* tree) { SendBits(tree[symbol].code, tree[symbol].len); }
  void SpillBits();
  void FlushOutput();
  void WindUp();

  // Window: two halves plus room for the match compare to run past the end
  // of the data, which is zeroed there so results never depend on old bytes.
  uint8_t window_[2 * kWindowSize + 1024];
  uint16_t prev_[kWindowSize];
  uint16_t head_[1u << 15];
  // The same positions again in chains of a wider hash, which only the
  // match search walks. The wide hash is the narrow one with more bits of
  // the three bytes above it, so a wide chain is the part of a narrow chain
  // whose strings can still match, and the search skips most of the strings
  // that merely share the narrow hash. rank_ numbers each position within
  // its narrow chain (modulo 2^16, counted in chainCount_), which tells the
  // search how far down the narrow chain a position is: it stops exactly
  // where the chain length stops a walk of the narrow chain. With chains of
  // fewer than 32 the upkeep costs more than the search saves; then
  // wideChains_ is false and only the narrow chains are kept.
  uint16_t widePrev_[kWindowSize];
  uint16_t wideHead_[1u << kWideBits];
  uint16_t rank_[kWindowSize];
  uint16_t chainCount_[1u << 15];
  unsigned wideHashHead_;  // the wide chain's head before the last insert
  unsigned hashBits_;
  bool wideChains_;
  uint8_t litBuf_[kSymbolBufferSize];
  uint16_t distBuf_[kSymbolBufferSize];  // 0 for a literal, else distance

  TreeNode dynLtree_[kHeapSize];
  TreeNode dynDtree_[2 * kDistanceCodes + 1];
  TreeNode blTree_[2 * kBitLengthCodes + 1];
  TreeDesc lDesc_, dDesc_, blDesc_;
  uint16_t blCount_[16];
  int heap_[kHeapSize];
  int heapLen_, heapMax_;
  uint8_t depth_[kHeapSize];
  uint64_t optLen_, staticLen_;

  // Run state.
  ByteSource* source_;
  ByteSink* sink_;
  StorePolicy* policy_;
  unsigned hashMask_;
  unsigned level_;
  LevelRow row_;
  unsigned strStart_, lookahead_, matchStart_, prevLength_;
  long blockStart_;
  unsigned insH_;
  bool eof_;
  uint64_t bytesRead_;
  unsigned lastLit_, lastDist_;
  uint64_t compressedBits_;
  bool store_, stopped_;

  // Bit writer: bits go out least significant first, low byte first.
  uint64_t bitBuf_;
  unsigned bitCount_;
  uint8_t out_[16384];
  unsigned outPos_;
};

// ---------------------------------------------------------------------------

enum class InflateResult {
  kDone,        // the final block was decoded and every byte passed on
  kBadCode,     // invalid code, bad stored length, bad counts or distance
  kNoRoom,      // the table pool is exhausted
  kStopped,     // malformed or truncated stream: decoding ended early
  kFull,        // the output would pass its limit: decoding ended early
  kSinkFailed,  // the sink refused bytes
  kEndOfBlock,  // inside the decoder only: a block's end code was read
};

class Decoder {
 public:
  // Decodes one raw Deflate stream from the source. The sink receives the
  // output in pieces of 2048 bytes (the last may be shorter); bytes that
  // would pass `limit` end the decoding. After an early end the bytes still
  // in the window are not passed on.
  InflateResult Run(ByteSource& source, ByteSink& sink, uint64_t limit);
  // Bytes passed to the sink by the last Run.
  uint64_t Produced() const { return passed_; }
  // The last Run stopped (kStopped) because its input ended before the
  // final block did, not because of a malformed stream.
  bool InputEnded() const { return inputEnded_; }

  static constexpr unsigned kWindowSize = 32768;
  static constexpr unsigned kStagingSize = 2048;
  static constexpr unsigned kPoolSize = 2500;

  // A table entry: op 0-14 a base value (length or distance) with that
  // many extra bits, or a code-length symbol (op 0); 15 end of block; 16 a
  // literal; 17-31 a link to a sub-table of (op - 16) index bits at `value`;
  // 99 an invalid code. `bits` is what the entry consumes.
  struct Entry {
    uint8_t op;
    uint8_t bits;
    uint16_t value;
  };

 private:
  enum class Kind { kCodeLengths, kLiterals, kDistances };
  enum class Build { kComplete, kIncomplete, kOversubscribed, kNoRoom };

  Build BuildTable(const uint8_t* lens, unsigned n, Kind kind, unsigned root, unsigned& start);
  InflateResult Stored();
  InflateResult Fixed();
  InflateResult Dynamic();
  InflateResult Codes(unsigned lstart, unsigned lbits, unsigned dstart, unsigned dbits);
  InflateResult CodesOneSymbol(unsigned lstart, unsigned lbits, unsigned dstart, unsigned dbits);
  int Decode(unsigned start, unsigned bits, Entry& e);

  bool Refill();
  bool Need(unsigned n);
  uint32_t Take(unsigned n) {
    uint32_t v = static_cast<uint32_t>(bitBuf_ & ((1ull << n) - 1));
    bitBuf_ >>= n;
    bitCount_ -= n;
    return v;
  }
  bool PutWindow();
  InflateResult Truncated() {
    inputEnded_ = true;
    return InflateResult::kStopped;
  }

  Entry pool_[kPoolSize];
  unsigned poolUsed_;
  bool fixedPresent_;
  unsigned fixedL_, fixedD_;
  unsigned lastIncompleteMax_;  // longest code of the last incomplete set

  ByteSource* source_;
  ByteSink* sink_;
  uint64_t limit_;
  uint8_t in_[4096];
  unsigned inPos_, inEnd_;
  bool inEof_;
  uint64_t bitBuf_;
  unsigned bitCount_;

  uint8_t window_[kWindowSize + 8];  // 8 bytes of slack for word copies
  unsigned wpos_;
  uint64_t produced_;  // bytes decoded, in the window or passed on
  uint64_t passed_;
  bool inputEnded_ = false;
};

}  // namespace qel::deflate
