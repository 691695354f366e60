// TA: a whole file converted from one character set or text encoding into
// another, streamed in fixed chunks through the encoding exports.
#pragma once

#include "qel.h"
#include "support/macro_frame.h"

namespace qel {

// The 19 sub-commands, in the order of the command's help, and a zero row.
extern const SubCmdRow TaCommands[];

// The streaming decoder of the 20-letter text of RBAU (ebau): letters in,
// bytes out, the letters of a group cut by the end of one call and the bits
// of an unfinished byte kept for the next call. `first` starts afresh;
// `last` writes the bits left over as one more byte, filled with zero bits.
// A call must hold at least three letters with those pending (5), and its
// buffers (2, 3). Returns the alert, also stored through `status`.
u16 TaEbauStream(const u8* letters, const u32* count, u8* bytes, u32* produced, const u16* first, const u16* last,
                 u16* status);

}  // namespace qel
