// DES-based hashes and MACs: HF1, HF2, MACISO and MACSISO.
#pragma once

namespace qel {

// The kept schedules of MACISO and MACSISO back to their state at load
// (all zero: the schedule of the all-zero key).
void ResetDesHashForTests();

}  // namespace qel
