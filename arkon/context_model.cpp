// The context model of compression types 10 to 13 (the rules are described
// in context_model.h). Every list walk, tie and free-list order below is
// part of the coded format.
#include "arkon/context_model.h"

#include <cstring>

namespace qel::arkon {
namespace {

// Park-Miller: x <- 16807 x mod (2^31 - 1), by Schrage's method so that no
// product leaves 32 bits.
struct RandomTableData {
  uint16_t value[PpmModel::kHashSize];
  RandomTableData() {
    constexpr int32_t kA = 16807, kM = 2147483647, kQ = 127773, kR = 2836;
    int32_t x = 10;
    for (uint16_t& v : value) {
      x = kA * (x % kQ) - kR * (x / kQ);
      if (x < 0) x += kM;
      v = static_cast<uint16_t>(x & PpmModel::kHashMask);
    }
  }
};

}  // namespace

const uint16_t* PpmModel::RandomTable() {
  static const RandomTableData table;
  return table.value;
}

void PpmModel::PpmParams(unsigned index) {
  contextNodes_ = kPpmParamTable[index].contextNodes;
  allNodes_ = kPpmParamTable[index].allNodes;
}

void PpmModel::PpmInitModel() {
  const unsigned k = contextNodes_, n = allNodes_;
  maxOrder = kTopOrder;
  order4Countdown = static_cast<uint16_t>(k / 4);
  singleEsc[0] = 16;
  for (unsigned i = 1; i < kMaxPath; ++i) singleEsc[i] = 15;
  std::memset(history, 0, sizeof(history));
  std::memset(hashHead_, 0xFF, sizeof(hashHead_));
  for (unsigned c = 0; c < k; ++c) {
    order[c] = kUnused;
    link[c] = kNone;
    hashNext[c] = kNone;
    lruPrev[c] = static_cast<uint16_t>(c == 0 ? kNone : c - 1);
    lruNext[c] = static_cast<uint16_t>(c + 1 == k ? kNone : c + 1);
  }
  lruHead_ = 0;
  lruTail_ = static_cast<uint16_t>(k - 1);
  for (unsigned s = k; s < n; ++s) link[s] = static_cast<uint16_t>(s + 1 == n ? kNone : s + 1);
  freeHead_ = static_cast<uint16_t>(k);
  reclaimCursor_ = 0;
  reclaims = 0;
  pathLength_ = 0;
  std::memset(excluded_, 0, sizeof(excluded_));
  excludedCount_ = 0;
  searchOrder_ = kMaxPath;
}

unsigned PpmModel::HashOf(const uint8_t* bytes, unsigned k) const {
  const uint16_t* random = RandomTable();
  unsigned v = 0;
  for (unsigned j = 0; j < k; ++j) v = random[(bytes[j] + v) & kHashMask];
  return v;
}

bool PpmModel::Matches(uint16_t context, unsigned k) const {
  return order[context] == k && std::memcmp(ctxBytes[context], history, k) == 0;
}

uint16_t PpmModel::PpmContextHash() {
  const uint16_t* random = RandomTable();
  hashValue_[0] = 0;
  for (unsigned k = 1; k < kMaxPath; ++k) hashValue_[k] = random[(history[k - 1] + hashValue_[k - 1]) & kHashMask];
  pathLength_ = 0;
  for (unsigned i = 0; i < excludedCount_; ++i) excluded_[excludedList_[i]] = 0;
  excludedCount_ = 0;
  searchOrder_ = kMaxPath;
  return PpmFindContext();
}

uint16_t PpmModel::PpmFindContext() {
  for (unsigned k = searchOrder_; k-- > 0;) {
    for (uint16_t c = hashHead_[hashValue_[k]]; c != kNone; c = hashNext[c]) {
      if (Matches(c, k)) {
        searchOrder_ = k;
        return c;
      }
    }
  }
  return kNone;
}

void PpmModel::PpmTouch(uint16_t context) {
  if (context == lruHead_) return;
  const uint16_t prev = lruPrev[context], next = lruNext[context];
  lruNext[prev] = next;
  if (next != kNone)
    lruPrev[next] = prev;
  else
    lruTail_ = prev;
  lruPrev[context] = kNone;
  lruNext[context] = lruHead_;
  lruPrev[lruHead_] = context;
  lruHead_ = context;
}

void PpmModel::FreeNode(uint16_t node) {
  link[node] = freeHead_;
  freeHead_ = node;
}

uint16_t PpmModel::TakeNode() {
  const uint16_t node = freeHead_;
  freeHead_ = link[node];
  return node;
}

unsigned PpmModel::FreeNodes() const {
  unsigned n = 0;
  for (uint16_t s = freeHead_; s != kNone; s = link[s]) ++n;
  return n;
}

// Takes a context out of its hash chain, found from its own bytes and order.
void PpmModel::Unlink(uint16_t context) {
  uint16_t* at = &hashHead_[HashOf(ctxBytes[context], order[context])];
  while (*at != kNone && *at != context) at = &hashNext[*at];
  if (*at == context) *at = hashNext[context];
}

void PpmModel::Halve(uint16_t context) {
  unsigned sum = 0, low = 0;
  for (uint16_t n = context; n != kNone; n = link[n]) {
    if (count[n] != 1) count[n] = static_cast<uint16_t>(count[n] >> 1);
    sum += count[n];
    if (count[n] < 3) ++low;
  }
  total[context] = static_cast<uint16_t>(sum);
  lowCount[context] = static_cast<uint8_t>(low);
}

void PpmModel::PpmUpdate(uint8_t s) {
  for (unsigned i = pathLength_; i-- > 0;) {
    const PathEntry entry = path_[i];
    const uint16_t ctx = entry.context;
    uint16_t node = entry.node;
    if (!entry.escaped) {
      if (++count[node] == 3) --lowCount[ctx];
    } else {
      // Entries 0 to i are still to be updated; the others are done.
      if (freeHead_ == kNone) PpmReclaim(i + 1);
      const uint16_t added = TakeNode();
      link[node] = added;
      symbol[added] = s;
      count[added] = 1;
      link[added] = kNone;
      node = added;
      ++novel[ctx];
      ++lowCount[ctx];
    }
    ++total[ctx];
    const unsigned c = count[node];
    if (2 * c < total[ctx] / (novel[ctx] + 1u))
      --adapt[ctx];
    else if (adapt[ctx] < 4)
      ++adapt[ctx];
    if (adapt[ctx] == 0 || total[ctx] > kHalveAbove) {
      ++adapt[ctx];
      Halve(ctx);
    }
  }
}

uint16_t PpmModel::PpmNewContext(unsigned k, uint8_t s) {
  const uint16_t c = lruTail_;
  PpmTouch(c);
  if (order[c] != kUnused) {
    if (order[c] == kTopOrder && order4Countdown > 0 && --order4Countdown == 0) maxOrder = kTopOrder - 1;
    Unlink(c);
    for (uint16_t n = link[c], next; n != kNone; n = next) {
      next = link[n];
      FreeNode(n);
    }
  }
  std::memcpy(ctxBytes[c], history, 4);
  order[c] = static_cast<uint8_t>(k);
  symbol[c] = s;
  count[c] = 1;
  link[c] = kNone;
  total[c] = 1;
  lowCount[c] = 1;
  novel[c] = 0;
  adapt[c] = 4;
  hashNext[c] = hashHead_[hashValue_[k]];
  hashHead_[hashValue_[k]] = c;
  return c;
}

void PpmModel::MoveHistory(uint8_t s) {
  history[3] = history[2];
  history[2] = history[1];
  history[1] = history[0];
  history[0] = s;
}

bool PpmModel::StillToUpdate(uint16_t context, unsigned pending) const {
  for (unsigned i = 0; i < pending; ++i)
    if (path_[i].context == context) return true;
  return false;
}

// Frees symbol nodes from the next context after the cursor that has some
// and is not still to be updated: symbols of the smallest count go, the
// other counts are divided by that count + 1. One always exists: the path
// holds at most 5 x 255 further nodes, and every parameter row has more
// symbol nodes than that.
void PpmModel::PpmReclaim(unsigned pending) {
  const unsigned k = contextNodes_;
  ++reclaims;
  do {
    reclaimCursor_ = static_cast<uint16_t>(reclaimCursor_ + 1u == k ? 0 : reclaimCursor_ + 1);
  } while (link[reclaimCursor_] == kNone || StillToUpdate(reclaimCursor_, pending));
  const uint16_t ctx = reclaimCursor_;

  unsigned smallest = count[ctx];
  for (uint16_t n = link[ctx]; n != kNone; n = link[n])
    if (count[n] < smallest) smallest = count[n];
  const unsigned t = smallest + 1;

  if (count[ctx] < t) {
    // The context node takes the symbol of the first further node that
    // stays, or of the last one; the nodes up to it go.
    uint16_t n = link[ctx];
    while (count[n] < t && link[n] != kNone) {
      const uint16_t next = link[n];
      FreeNode(n);
      n = next;
    }
    symbol[ctx] = symbol[n];
    count[ctx] = count[n];
    link[ctx] = link[n];
    FreeNode(n);
    if (link[ctx] == kNone) {
      total[ctx] = count[ctx];
      lowCount[ctx] = total[ctx] < 3 ? 1 : 0;
      novel[ctx] = 0;
      return;
    }
  }
  count[ctx] = static_cast<uint16_t>(count[ctx] / t);
  unsigned sum = count[ctx], low = count[ctx] < 3 ? 1 : 0, added = 0;
  uint16_t prev = ctx;
  for (uint16_t n = link[ctx], next; n != kNone; n = next) {
    next = link[n];
    if (count[n] < t) {
      link[prev] = next;
      FreeNode(n);
      continue;
    }
    count[n] = static_cast<uint16_t>(count[n] / t);
    sum += count[n];
    if (count[n] < 3) ++low;
    ++added;
    prev = n;
  }
  total[ctx] = static_cast<uint16_t>(sum);
  lowCount[ctx] = static_cast<uint8_t>(low);
  novel[ctx] = static_cast<uint8_t>(added);
}

}  // namespace qel::arkon
