// MD2 (RFC 1319): the MD2 export.
//
// The message is padded with n bytes of value n (1..16) to a multiple of 16,
// followed by its 16-byte checksum; each 16-byte block updates the checksum
// and then runs 18 passes of the substitution over the 48-byte buffer
// state || block || state ^ block. The digest is the 16 state bytes.
#include <cstring>

#include "crypto/digest.h"
#include "support/alerts.h"

namespace qel {
namespace {

struct Md2Ctx {
  u8 state[16];
  u8 checksum[16];
  u32 count;  // bytes waiting in buffer, 0..15
  u8 buffer[16];
};

// The permutation of 0..255 built from the digits of pi.
constexpr u8 kPiSubst[256] = {
    41, 46, 67, 201, 162, 216, 124, 1, 61, 54, 84, 161, 236, 240, 6, 19,
    98, 167, 5, 243, 192, 199, 115, 140, 152, 147, 43, 217, 188, 76, 130, 202,
    30, 155, 87, 60, 253, 212, 224, 22, 103, 66, 111, 24, 138, 23, 229, 18,
    190, 78, 196, 214, 218, 158, 222, 73, 160, 251, 245, 142, 187, 47, 238, 122,
    169, 104, 121, 145, 21, 178, 7, 63, 148, 194, 16, 137, 11, 34, 95, 33,
    128, 127, 93, 154, 90, 144, 50, 39, 53, 62, 204, 231, 191, 247, 151, 3,
    255, 25, 48, 179, 72, 165, 181, 209, 215, 94, 146, 42, 172, 86, 170, 198,
    79, 184, 56, 210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4, 241,
    69, 157, 112, 89, 100, 113, 135, 32, 134, 91, 207, 101, 230, 45, 168, 2,
    27, 96, 37, 173, 174, 176, 185, 246, 28, 70, 97, 105, 52, 64, 126, 15,
    85, 71, 163, 35, 221, 81, 175, 58, 195, 92, 249, 206, 186, 197, 234, 38,
    44, 83, 13, 110, 133, 40, 132, 9, 211, 223, 205, 244, 65, 129, 77, 82,
    106, 220, 55, 200, 108, 193, 171, 250, 36, 225, 123, 8, 12, 189, 177, 74,
    120, 136, 149, 139, 227, 99, 232, 109, 233, 203, 213, 254, 59, 0, 29, 57,
    242, 239, 183, 14, 102, 88, 208, 228, 166, 119, 114, 248, 235, 117, 75, 10,
    49, 68, 80, 180, 143, 237, 31, 26, 219, 153, 141, 51, 159, 17, 131, 20,
};

void Md2Block(Md2Ctx& ctx, const u8* block) {
  u8 x[48];
  for (int j = 0; j < 16; ++j) {
    x[j] = ctx.state[j];
    x[16 + j] = block[j];
    x[32 + j] = static_cast<u8>(ctx.state[j] ^ block[j]);
  }
  u8 t = 0;
  for (int pass = 0; pass < 18; ++pass) {
    for (u8& v : x) t = v = static_cast<u8>(v ^ kPiSubst[t]);
    t = static_cast<u8>(t + pass);
  }
  std::memcpy(ctx.state, x, 16);
  u8 l = ctx.checksum[15];
  for (int j = 0; j < 16; ++j) l = ctx.checksum[j] ^= kPiSubst[block[j] ^ l];
}

void Md2Update(Md2Ctx& ctx, const u8* data, u32 len) {
  u32 index = ctx.count;
  if (index && len >= 16 - index) {
    u32 fill = 16 - index;
    std::memcpy(ctx.buffer + index, data, fill);
    Md2Block(ctx, ctx.buffer);
    data += fill, len -= fill, index = 0;
  }
  if (index == 0)
    for (; len >= 16; data += 16, len -= 16) Md2Block(ctx, data);
  std::memcpy(ctx.buffer + index, data, len);
  ctx.count = index + len;
}

// The context of the MD2 export, zero at load: the same as a fresh start.
Md2Ctx md2Context;

}  // namespace

void ResetMd2ForTests() { std::memset(&md2Context, 0, sizeof md2Context); }

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL MD2(const u8* data, const u32* len, const u16* init, const u16* final, u8* digest, u16* status) {
  Frame frame(51, status, data, len, init, final, digest, status);
  if (!data) return frame.bad(2, 1);
  if (!len) return frame.bad(5, 2);
  if (!init) return frame.bad(2, 3);
  if (!final) return frame.bad(2, 4);
  if (!digest) return frame.bad(2, 5);
  if (*init) std::memset(&md2Context, 0, sizeof md2Context);
  Md2Update(md2Context, data, *len);
  if (*final) {
    u8 padding[16];
    u32 n = 16 - md2Context.count;
    std::memset(padding, static_cast<int>(n), n);
    Md2Update(md2Context, padding, n);
    u8 checksum[16];
    std::memcpy(checksum, md2Context.checksum, 16);
    Md2Update(md2Context, checksum, 16);
    std::memcpy(digest, md2Context.state, 16);
    volatile u8* p = reinterpret_cast<volatile u8*>(&md2Context);
    for (size_t i = 0; i < sizeof md2Context; ++i) p[i] = 0;
  }
  return frame.done();
}

}  // extern "C"
