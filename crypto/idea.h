// IDEA: the block function and schedules beneath the IDEAECB, IDEACBC,
// IDEACFB and IDEAOFB exports.
#pragma once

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

// Every export's kept schedules and the OFB register back to zero.
void ResetIdeaForTests();

}  // namespace qel
