// X509CRT: certificates issued from a request, dumped and checked.
#pragma once

#include "qel.h"
#include "support/macro_frame.h"

namespace qel {

// gen, dump, chk, and a zero row.
extern const SubCmdRow X509CrtCommands[];

}  // namespace qel
