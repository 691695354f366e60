// X509REQ: certification requests made from a configuration file and a key
// pair, dumped and checked.
#pragma once

#include "qel.h"
#include "support/macro_frame.h"

namespace qel {

// The room of gen's PIN: a longer pin is cut to its first 16 bytes.
constexpr u32 kReqPinRoom = 16;

// The PIN of gen: min(length of the pin text, *length) bytes of it copied
// into the buffer (no terminator), *length set to that count; the buffer
// is returned. Without pin, *length is 0 and the result nullptr.
u8* M509ReqPin(const OptRow* rows, u8* buffer, u32* length);

// gen, dump, chk, and a zero row.
extern const SubCmdRow X509ReqCommands[];

}  // namespace qel
