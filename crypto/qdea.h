// QDEA: the library's own byte stream cipher beneath the QDEA export.
#pragma once

#include "qel.h"

namespace qel {

// The kept table, counter and CRC register back to zero.
void ResetQdeaForTests();

}  // namespace qel
