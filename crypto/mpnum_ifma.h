// The multiprecision unit's AVX-512 IFMA product, built in its own file
// (crypto/mpnum_ifma.cpp) for those instructions.
#pragma once

#include <cstdint>

namespace qel {

// r = a b 2^(-52 limbs) mod m, almost: below 2m for a and b below 2m when
// 4m < 2^(52 limbs). Numbers are arrays of 24 52-bit limbs, little-endian,
// zero above `limbs` (6 to 24); k0 = -m^-1 mod 2^52. r may be a or b.
void MpAmm52(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* m,
             std::uint64_t k0, int limbs);

}  // namespace qel
