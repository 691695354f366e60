// The context model of compression types 10 to 13: for each byte of the
// pre-pass code, the contexts of orders 0 to 4 (the up to four bytes before
// it) with the symbols seen in each and their counts.
//
// Nodes. A fixed pool of N nodes, numbered by u16 (0xFFFF is none). Nodes
// 0 to K - 1 are context nodes, K to N - 1 symbol nodes. Every node holds a
// symbol, its count (at least 1) and a link: the next symbol node of the
// same context, or the next node of the free list. A context node is also
// the first symbol node of its own context, so a context's symbol list is
// the context node, then its links. A context node further holds its order
// (0xFF while unused), the four history bytes it was made with (the first
// `order` of them identify it), its place in a hash chain and in the
// recency list, the sum of its counts (total), how many of its symbols have
// a count below 3 (lowCount), how many symbols it learnt after it was made
// (novel, always the number of its further symbol nodes) and a small
// counter (adapt) whose running out halves the counts.
//
// Finding a context. The hash of order 0 is 0; that of order k is the
// random table entry at (history byte k - 1 + hash of order k - 1) & 0x3FFF,
// the random table being the first 16384 outputs of the Park-Miller
// generator from seed 10, masked to 14 bits. Contexts of every order share
// the 16384 chains; a search walks the chain of each order from the longest
// down and takes the first context of that order and history.
//
// Learning. After a symbol is coded, every context on its path (those that
// escaped, then the one that held it) learns it: a held symbol's count
// grows, an escaped context gets a new symbol node. Contexts of the orders
// the search did not find are then made, each from the least recently used
// context node. When the free list of symbol nodes runs dry, a round-robin
// cursor picks a context (not one still to be updated), drops its rarest
// symbols and divides the other counts. Once K / 4 order-4 contexts have
// been recycled, no new order-4 context is made.
//
// The coder drives one PpmModel in the same way when compressing and when
// extracting, so both sides hold the same model at every step. Every rule
// here, ties and list orders included, is part of the coded format:
// changing any of them makes existing libraries unreadable.
#pragma once

#include <cstdint>

namespace qel::arkon {

// Context nodes and nodes in all, by compression type - 10.
struct PpmParamRow {
  uint16_t contextNodes;
  uint16_t allNodes;
};

inline constexpr PpmParamRow kPpmParamTable[4] = {
    {5000, 16375},   // type 10
    {10000, 65500},  // type 11
    {30000, 32750},  // type 12
    {22000, 65500},  // type 13
};

class PpmModel {
 public:
  static constexpr uint16_t kNone = 0xFFFF;
  static constexpr uint8_t kUnused = 0xFF;
  static constexpr unsigned kMaxContexts = 30000;
  static constexpr unsigned kMaxNodes = 65500;
  static constexpr unsigned kHashSize = 16384;
  static constexpr unsigned kHashMask = kHashSize - 1;
  static constexpr unsigned kTopOrder = 4;
  static constexpr unsigned kMaxPath = kTopOrder + 1;
  static constexpr uint16_t kHalveAbove = 7999;

  // One context tried for the current symbol: the node that held it, or
  // the last node of the context's list when it escaped.
  struct PathEntry {
    uint16_t context;
    uint16_t node;
    bool escaped;
  };

  // Sets K and N for compression type index + 10.
  void PpmParams(unsigned index);
  // The whole model to its start state.
  void PpmInitModel();
  // Hashes the current history, empties the path and the exclusion set and
  // returns the longest context of the history, or kNone.
  uint16_t PpmContextHash();
  // The longest context of the history below the search order, or kNone.
  uint16_t PpmFindContext();
  // Moves a context to the head of the recency list.
  void PpmTouch(uint16_t context);
  // Teaches the model `symbol` along the path.
  void PpmUpdate(uint8_t symbol);
  // Makes the order-k context of the current history, holding `symbol`.
  uint16_t PpmNewContext(unsigned order, uint8_t symbol);
  // h3 = h2, h2 = h1, h1 = h0, h0 = symbol.
  void MoveHistory(uint8_t symbol);

  // The path and the exclusion set, filled by the coder.
  void AddPath(uint16_t context, uint16_t node, bool escaped) { path_[pathLength_++] = {context, node, escaped}; }
  void Exclude(uint8_t value) {
    if (excluded_[value]) return;
    excluded_[value] = 1;
    excludedList_[excludedCount_++] = value;
  }
  bool Excluded(unsigned value) const { return value < 256 && excluded_[value]; }
  unsigned ExcludedCount() const { return excludedCount_; }
  unsigned PathLength() const { return pathLength_; }
  const PathEntry& Path(unsigned i) const { return path_[i]; }

  uint16_t ContextNodes() const { return contextNodes_; }
  uint16_t AllNodes() const { return allNodes_; }
  // Free symbol nodes (walks the list; for tests).
  unsigned FreeNodes() const;
  // The random table; value i is the (i + 1)-th Park-Miller output & 0x3FFF.
  static const uint16_t* RandomTable();

  // Per node.
  uint8_t symbol[kMaxNodes];
  uint16_t count[kMaxNodes];
  uint16_t link[kMaxNodes];
  // Per context node.
  uint8_t order[kMaxContexts];
  uint8_t ctxBytes[kMaxContexts][4];
  uint16_t hashNext[kMaxContexts];
  uint16_t lruNext[kMaxContexts];
  uint16_t lruPrev[kMaxContexts];
  uint16_t total[kMaxContexts];
  uint8_t lowCount[kMaxContexts];
  uint8_t novel[kMaxContexts];
  uint8_t adapt[kMaxContexts];

  uint8_t maxOrder;
  uint16_t order4Countdown;
  uint8_t singleEsc[kMaxPath];
  uint8_t history[4];  // h0 (the most recent byte) to h3
  uint32_t reclaims;   // runs of PpmReclaim since PpmInitModel (a statistic)

 private:
  unsigned HashOf(const uint8_t* bytes, unsigned k) const;
  bool Matches(uint16_t context, unsigned k) const;
  void Unlink(uint16_t context);
  void FreeNode(uint16_t node);
  uint16_t TakeNode();
  bool StillToUpdate(uint16_t context, unsigned pending) const;
  void PpmReclaim(unsigned pending);
  void Halve(uint16_t context);

  uint16_t contextNodes_ = kPpmParamTable[0].contextNodes;
  uint16_t allNodes_ = kPpmParamTable[0].allNodes;

  uint16_t hashHead_[kHashSize];
  unsigned hashValue_[kMaxPath];  // of the current history, orders 0-4
  unsigned searchOrder_;
  uint16_t lruHead_, lruTail_;
  uint16_t freeHead_;
  uint16_t reclaimCursor_;

  PathEntry path_[kMaxPath];
  unsigned pathLength_;
  uint8_t excluded_[256];
  uint8_t excludedList_[256];
  unsigned excludedCount_;
};

}  // namespace qel::arkon
