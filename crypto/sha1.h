// SHA-1 (FIPS 180-1): the caller-held context and its driver, used by the
// SHA1 export and by the DSS code, and the two block functions beneath them.
//
// The call protocol of a driver call is the digest exports' one: `init`
// starts a message, `final` ends it and writes the 20-byte digest, h[0..4]
// big-endian. A call without `final` must pass a multiple of 64 bytes; the
// tail of a final call (fewer than 64 bytes) is padded there, so a message
// is never carried over between calls as a partial block.
#pragma once

#include <cstddef>

#include "qel.h"

namespace qel {

struct Sha1Ctx {
  u32 h[5];      // chaining value
  u32 countLo;   // message length in bits, low word
  u32 countHi;   // message length in bits, high word
  u32 data[16];  // the block being compressed, as big-endian words
};

// h = the standard initial value; the bit count = 0.
void Sha1Init(Sha1Ctx* ctx);

// One compression of ctx->data[0..15] (already big-endian words) into
// ctx->h; ctx->data is not changed.
void Sha1Transform(Sha1Ctx* ctx);

// The driver on a caller's context: no alert and no trace frame. A bad
// argument sets the status word to its code, stores it through `status`
// (when not NULL) and returns it: 3 for a NULL len, ctx, init, final or
// digest; 2 for a NULL data; 5 for a length of 0, and for a length that is
// not a multiple of 64 in a call without `final`. Success returns 0 and
// writes nothing through `status`.
u16 Sha1Digest(const u8* data, const u32* len, Sha1Ctx* ctx, const u16* init, const u16* final, u8* digest,
               u16* status);

// The block functions: `blocks` whole 64-byte blocks of `data` into h.
// Sha1Blocks uses the processor's SHA instructions when it has them and the
// portable code otherwise; the other two are each one path, for tests.
void Sha1Blocks(u32 h[5], const u8* data, size_t blocks);
void Sha1BlocksPortable(u32 h[5], const u8* data, size_t blocks);
// Only when Sha1HardwareAvailable() is true.
void Sha1BlocksHardware(u32 h[5], const u8* data, size_t blocks);
bool Sha1HardwareAvailable();

// The SHA1 export's context back to its state at load (all zero).
void ResetSha1ForTests();

}  // namespace qel
