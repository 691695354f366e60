// RC2: the schedules beneath the RC2ECB, RC2CBC, RC2CFB and RC2OFB exports.
#pragma once

#include "qel.h"

namespace qel {

// Every export's kept schedule back to never keyed.
void ResetRc2ForTests();

}  // namespace qel
