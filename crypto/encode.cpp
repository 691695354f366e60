// Text and alphabet encodings: bytes to text of a restricted alphabet (the
// exports whose names begin with R, and DSC86/DSC87) and back (E, DSC68 and
// DSC78).
#include "crypto/random.h"

namespace qel {

const char Alphabet64[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789()";

}  // namespace qel
