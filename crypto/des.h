// DES (DEA): the block function beneath SetKey/EcbEncrypt and the framed
// mode exports. The schedule layout is private to crypto/des.cpp; other code
// builds schedules with DesKeySchedule (what SetKey does) and runs blocks
// with DesBlock.
#pragma once

#include "qel.h"

namespace qel {

// The schedule of an 8-byte key, as SetKey makes it.
void DesKeySchedule(const u8* key, DesKeySched& sched);

// One 8-byte block under a schedule made by SetKey; `in` and `out` may be
// the same bytes.
void DesBlock(const DesKeySched& sched, const u8* in, u8* out, bool encipher);

// Every export's kept schedule(s) and the OFB register back to their state
// at load (all zero).
void ResetDesForTests();

}  // namespace qel
