// The registry of the macro exports: for each one its macro id and, when
// this build holds it, the sub-command table that MacroRun parses with.
// The command-line front end makes its help from these tables, so qelrun
// reaches every macro's help by the macro's name. The rows are in
// macros/registry.def.
#pragma once

#include "qel.h"
#include "support/macro_frame.h"

namespace qel {

struct MacroEntry {
  const char* name;           // the export's name
  u16 id;                     // its macro id
  const SubCmdRow* commands;  // nullptr: the macro is not in this build
  const char* single;         // a single-command export: the row it runs
  const char* title;          // one line on what the macro does
};

// Every macro export, in the order of the ids, ended by a row of no name.
extern const MacroEntry MacroTable[];

// The row of the export called `name` (exactly), or nullptr.
const MacroEntry* MacroFind(const char* name);

// What the macro does: its title, or a single-command export's row
// description; nullptr for a macro not in this build.
const char* MacroPurpose(const MacroEntry& entry);

// The front end's descriptor of a macro this build holds, with `macro` as
// the export to call and `title` as the title line.
FrontDesc MacroFront(const MacroEntry& entry, MacroExport macro, const char* title);

}  // namespace qel
