/*
 * Expands the export rows into a constant table, which lookups scan from the front by 16-bit id.
 */
#include "support/function_table.h"

namespace qel {

// Strips the parentheses around args, so that its commas separate the initializers of params.
#define QEL_UNPAREN(...) __VA_ARGS__
#define QEL_ARG(type, name, desc) (desc)
#define QEL_FUNC(name, id, ret, args) {id, #name, {QEL_UNPAREN args, QD_END}},
#define QEL_STEP(name, id, args) {id, #name, {QEL_UNPAREN args, QD_END}},
#define QEL_RAW(name, ret, args)

const FuncDesc FuncDescTable[] = {
#include "qel/exports.def"
    {0, nullptr, {}},
};

#undef QEL_UNPAREN
#undef QEL_ARG
#undef QEL_FUNC
#undef QEL_STEP
#undef QEL_RAW

const size_t FuncDescCount = sizeof FuncDescTable / sizeof FuncDescTable[0] - 1;

const FuncDesc* FuncDescFind(u16 id) {
  size_t i = 0;
  for (; i < FuncDescCount; ++i)
    if (static_cast<u16>(FuncDescTable[i].id) == id) break;
  // After a miss i equals FuncDescCount, the index of the terminating row.
  return &FuncDescTable[i];
}

}  // namespace qel
