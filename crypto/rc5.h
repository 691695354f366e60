// RC5-32: the kept keys beneath the RC5ECB, RC5CBC and RC5CTS exports.
#pragma once

#include "qel.h"

namespace qel {

// Every export's kept key back to never keyed.
void ResetRc5ForTests();

}  // namespace qel
