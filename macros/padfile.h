// PADFILE: a file padded to a whole number of blocks (0x80, then zeros), or
// such padding taken off again.
#pragma once

#include "qel.h"
#include "support/macro_frame.h"

namespace qel {

// pad and depad, and a zero row.
extern const SubCmdRow PadfileCommands[];

}  // namespace qel
