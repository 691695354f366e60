// Splay-tree prefix code: an adaptive binary code in which every symbol is
// sent as its path from the root of a code tree (1 for a right child, 0 for
// a left one), after which the tree is semi-splayed so that recent symbols
// get shorter paths. Symbols are the 256 byte values and an end symbol
// (256); the leaf of symbol s is node s + 256, internal nodes are 0-255 with
// 0 the root. Bits are packed least significant first; the last byte is
// padded with zero bits.
//
// The tree starts balanced: up[i] = (i - 1) / 2, left[j] = 2j + 1,
// right[j] = 2j + 2, which puts bytes 0-254 at depth 8 and byte 255 and the
// end symbol at depth 9. No path is longer than 256 bits.
#include <cstdint>

#include "compress/container.h"

namespace qel {
namespace {

constexpr unsigned kEndSymbol = 256;
constexpr unsigned kLeafBase = 256;
constexpr unsigned kRoot = 0;

u8 up[513];
u16 left[256];
u16 right[256];

void SplayInit() {
  for (unsigned i = 1; i <= 512; ++i) up[i] = static_cast<u8>((i - 1) / 2);
  for (unsigned j = 0; j < 256; ++j) {
    left[j] = static_cast<u16>(2 * j + 1);
    right[j] = static_cast<u16>(2 * j + 2);
  }
}

// Semi-splay: each step swaps the symbol's subtree with the sibling of its
// parent, halving its depth on the way up to the root.
void SplayStep(unsigned symbol) {
  unsigned a = symbol + kLeafBase;
  do {
    unsigned c = up[a];
    if (c == kRoot) {
      a = c;
      continue;
    }
    unsigned d = up[c];
    unsigned b = left[d];
    if (c == b) {
      b = right[d];
      right[d] = static_cast<u16>(a);
    } else {
      left[d] = static_cast<u16>(a);
    }
    if (a == left[c])
      left[c] = static_cast<u16>(b);
    else
      right[c] = static_cast<u16>(b);
    up[a] = static_cast<u8>(d);
    up[b] = static_cast<u8>(c);
    a = d;
  } while (a != kRoot);
}

struct BitWriter {
  u8* out;
  u32 bytes = 0;
  unsigned count = 0;
  u8 pending = 0;

  void Put(unsigned bit) {
    pending = static_cast<u8>(pending | bit << count);
    if (++count == 8) {
      out[bytes++] = pending;
      pending = 0;
      count = 0;
    }
  }
  void Finish() {
    if (count) out[bytes++] = pending;
  }
};

void SplayPutSym(unsigned symbol, BitWriter& w) {
  bool isRight[kLeafBase + 1];
  unsigned depth = 0;
  for (unsigned node = symbol + kLeafBase; node != kRoot; node = up[node]) isRight[depth++] = right[up[node]] == node;
  while (depth > 0) w.Put(isRight[--depth] ? 1 : 0);
  SplayStep(symbol);
}

// The next symbol from the bits at *position, or -1 when the input ends
// before a leaf is reached.
int SplayGetSym(const u8* in, u32 inlen, uint64_t* position) {
  uint64_t bit = *position;
  const uint64_t end = static_cast<uint64_t>(inlen) * 8;
  unsigned node = kRoot;
  while (node < kLeafBase) {
    if (bit >= end) return -1;
    unsigned b = (in[bit >> 3] >> (bit & 7)) & 1;
    ++bit;
    node = b ? right[node] : left[node];
  }
  *position = bit;
  unsigned symbol = node - kLeafBase;
  SplayStep(symbol);
  return static_cast<int>(symbol);
}

}  // namespace

void SplayCompress(const u8* in, const u32* inlen, u8* out, u32* outlen, u16* method) {
  SplayInit();
  BitWriter w{out};
  for (u32 i = 0; i < *inlen; ++i) {
    SplayPutSym(in[i], w);
    // No gain possible any more: stop coding input, close the stream.
    if (w.bytes >= *inlen) {
      *method = cmp::kStored;
      break;
    }
  }
  SplayPutSym(kEndSymbol, w);
  w.Finish();
  *outlen = w.bytes;
}

void SplayExpand(const u8* in, u32* inlen, u8* out, u32* outlen, u16* method, u32 capacity) {
  SplayInit();
  uint64_t position = 0;
  u32 produced = 0;
  for (;;) {
    int symbol = SplayGetSym(in, *inlen, &position);
    if (symbol < 0 || symbol == static_cast<int>(kEndSymbol)) break;
    if (produced >= capacity) break;
    out[produced++] = static_cast<u8>(symbol);
  }
  *outlen = produced;
  *inlen = static_cast<u32>((position + 7) / 8);
  *method = cmp::kSplay;
}

}  // namespace qel
