// The function descriptor table: one row per traced function, made from the
// export rows of include/qel/*.def.
#pragma once

#include <cstddef>

#include "qel.h"

namespace qel {

struct FuncDesc {
  u32 id;            // compared as u16
  const char* name;  // nullptr in the terminating row
  u32 params[32];    // the arguments' descriptors, then QD_END
};

extern const FuncDesc FuncDescTable[];
extern const size_t FuncDescCount;  // rows before the terminating row

// The row of an id, or the terminating row when the id has none.
const FuncDesc* FuncDescFind(u16 id);

}  // namespace qel
