// IDEA: the block function and schedules beneath the IDEAECB, IDEACBC,
// IDEACFB and IDEAOFB exports.
#pragma once

#include <cstddef>

#include "qel.h"

namespace qel {

// The 52 16-bit subkeys of one direction, each held in a 32-bit word. The
// all-zero schedule is the schedule of the all-zero key in either direction.
struct IdeaKeySched {
  u32 k[52];
};

// The encryption schedule of a 16-byte key.
void IdeaEncryptionKey(const u8* key, IdeaKeySched& out);
// The decryption schedule that undoes `enc`.
void IdeaDecryptionKey(const IdeaKeySched& enc, IdeaKeySched& out);
// One 8-byte block under either schedule; `in` and `out` may be the same.
void IdeaBlock(const IdeaKeySched& sched, const u8* in, u8* out);

// `blocks` independent blocks of `in` into `out` (which may be `in`), several
// at once in vector registers where the processor allows: sixteen with AVX2,
// eight with SSE2, else one by one with IdeaBlock.
void IdeaBlocks(const IdeaKeySched& sched, const u8* in, u8* out, size_t blocks);
// The widest group IdeaBlocks can use here (16, 8 or 1); tests can narrow
// it to reach each path, and widen it back to the detected width.
int IdeaLanesAvailable();
void UseIdeaLanesForTests(int blocks);
// Sixteen-block groups, in the file built for AVX2 (x86-64 only).
void IdeaGroupsAvx2(const IdeaKeySched& sched, const u8* in, u8* out, size_t groups);

// Every export's kept schedules and the OFB register back to zero.
void ResetIdeaForTests();

}  // namespace qel
