// RC4: the generator state beneath the RC4 export.
#pragma once

#include "qel.h"

namespace qel {

// The kept state back to never keyed (all zero).
void ResetRc4ForTests();

}  // namespace qel
