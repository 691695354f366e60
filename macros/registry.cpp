// The registry of the macro exports, made from the rows of registry.def.
#include "macros/registry.h"

#include <cstring>

namespace qel {

// The sub-command tables of the macros this build holds.
#define QEL_MACRO(name, id, commands, title) extern const SubCmdRow commands[];
// The first pass over registry.def only declares the tables, so that the second pass below can
// take their addresses; a row still to come declares nothing.
#define QEL_MACRO_ONE(name, id, commands, row) extern const SubCmdRow commands[];
#define QEL_MACRO_TO_COME(name, id)
#include "macros/registry.def"
#undef QEL_MACRO
#undef QEL_MACRO_ONE
#undef QEL_MACRO_TO_COME

// Each row fills either single or title, never both, and a row to come has neither; the closing
// row's null name is what ends MacroFind's loop.
const MacroEntry MacroTable[] = {
#define QEL_MACRO(name, id, commands, title) {#name, id, commands, nullptr, title},
#define QEL_MACRO_ONE(name, id, commands, row) {#name, id, commands, row, nullptr},
#define QEL_MACRO_TO_COME(name, id) {#name, id, nullptr, nullptr, nullptr},
#include "macros/registry.def"
#undef QEL_MACRO
#undef QEL_MACRO_ONE
#undef QEL_MACRO_TO_COME
    {nullptr, 0, nullptr, nullptr, nullptr},
};

const MacroEntry* MacroFind(const char* name) {
  // The test of name sits in the loop condition, so a null name skips the strcmp and gives
  // nullptr.
  for (const MacroEntry* e = MacroTable; name && e->name; ++e)
    if (std::strcmp(e->name, name) == 0) return e;
  return nullptr;
}

const char* MacroPurpose(const MacroEntry& entry) {
  if (!entry.commands) return nullptr;
  if (!entry.single) return entry.title;
  for (const SubCmdRow* row = entry.commands; row->name; ++row)
    if (std::strcmp(row->name, entry.single) == 0) return row->description;
  return nullptr;
}

// The table is passed on untested, so the caller must choose an entry whose commands is not null.
FrontDesc MacroFront(const MacroEntry& entry, MacroExport macro, const char* title) {
  return FrontDesc{entry.name, title, macro, entry.commands, entry.single};
}

}  // namespace qel
