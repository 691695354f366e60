// What the MD4 and MD5 exports share, and the test resets of every digest
// export's static context.
//
// MD4 and MD5 buffer a message the same way: bytes that do not fill a
// 64-byte block wait in the context until the next call completes them, so
// a call may pass any length; the bit count is 64 bits, low word first; the
// last block carries 0x80, zeros to 56 bytes modulo 64 and the bit count
// little-endian; the digest is the four state words little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qel.h"

namespace qel {

struct Md5Ctx {
  u32 state[4];
  u32 count[2];    // message length in bits, low word first
  u8 buffer[64];   // bytes of an unfinished block
};

// `blocks` whole 64-byte blocks of `data` into a state.
using Md5BlockFn = void (*)(u32 state[4], const u8* data, size_t blocks);

inline void Md5CtxStart(Md5Ctx& ctx) {
  std::memset(&ctx, 0, sizeof ctx);
  ctx.state[0] = 0x67452301u, ctx.state[1] = 0xEFCDAB89u, ctx.state[2] = 0x98BADCFEu, ctx.state[3] = 0x10325476u;
}

inline void Md5CtxUpdate(Md5Ctx& ctx, const u8* data, u32 len, Md5BlockFn blocks) {
  u32 index = (ctx.count[0] >> 3) & 63;
  u32 low = ctx.count[0] + (len << 3);
  if (low < ctx.count[0]) ++ctx.count[1];
  ctx.count[1] += len >> 29;
  ctx.count[0] = low;
  if (index && len >= 64 - index) {
    u32 fill = 64 - index;
    std::memcpy(ctx.buffer + index, data, fill);
    blocks(ctx.state, ctx.buffer, 1);
    data += fill, len -= fill, index = 0;
  }
  if (index == 0 && len >= 64) {
    blocks(ctx.state, data, len / 64);
    data += len & ~63u, len &= 63;
  }
  std::memcpy(ctx.buffer + index, data, len);
}

// Pads, writes the 16-byte digest and zeroes the whole context.
inline void Md5CtxFinish(Md5Ctx& ctx, u8* digest, Md5BlockFn blocks) {
  u8 length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<u8>(ctx.count[i / 4] >> (8 * (i % 4)));
  static const u8 padding[64] = {0x80};
  u32 index = (ctx.count[0] >> 3) & 63;
  Md5CtxUpdate(ctx, padding, index < 56 ? 56 - index : 120 - index, blocks);
  Md5CtxUpdate(ctx, length, 8, blocks);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<u8>(ctx.state[i / 4] >> (8 * (i % 4)));
  volatile u8* p = reinterpret_cast<volatile u8*>(&ctx);
  for (size_t i = 0; i < sizeof ctx; ++i) p[i] = 0;
}

// The work of the MD4 and MD5 exports once their arguments are checked: a
// new message on `init`, the data, and the digest on `final`.
inline void Md5CtxCall(Md5Ctx& ctx, const u8* data, u32 len, bool init, bool final, u8* digest, Md5BlockFn blocks) {
  if (init) Md5CtxStart(ctx);
  Md5CtxUpdate(ctx, data, len, blocks);
  if (final) Md5CtxFinish(ctx, digest, blocks);
}

// Each export's context back to its state at load (all zero).
void ResetMd2ForTests();
void ResetMd4ForTests();
void ResetMd5ForTests();
void ResetRipemdForTests();
// The RIPEMD export's state set to a message in progress: a chaining value
// and a byte count, as if that many bytes had been hashed.
void RipemdResumeForTests(const u32 chain[5], uint64_t total);

}  // namespace qel
