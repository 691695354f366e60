// FEAL-8: the schedule beneath the FEAL export.
#pragma once

#include "qel.h"

namespace qel {

// The export's kept schedule back to zero (the rotation table stays built).
void ResetFealForTests();

}  // namespace qel
