// Output names of extracted members: where D writes a member, shaped by
// -NP (a path in place of the stored path), -NN (a name in place of the
// stored name), -M (recreate the stored path) and -NC (turn VMS and MVS
// member names into plain file names).
//
// An output name has two owners. The -NP path and the -NN name are the
// caller's and are used as given. The stored path (with -M) and the stored
// name come from the library, which may have been made to escape the
// target: a stored path that is absolute or has a ".." component, and a
// name that holds '/', or is empty, "." or "..", are refused (file result
// 20) before anything is written, and the extraction enters the stored
// path's directories one by one without following links (member
// extraction, commands.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qel.h"

namespace qel::arkon {

struct RunState;

struct OutName {
  std::string base;                  // the -NP path, or empty: the current directory
  std::vector<std::string> libDirs;  // the stored path's directories (-M without -NP)
  std::string name;                  // the file name
  bool libraryName = false;          // name is the library's (stored, or after -NC)
  bool safe = true;                  // false: the library's part would leave the target
  // The whole path: base, the directories, the name.
  std::string Shown() const;
  // The directory part of Shown(), ending with '/' unless empty.
  std::string ShownDir() const;
};

// Starts the member's timer, chooses its output converter and forms its
// output name.
void BuildOutName(RunState& run, OutName& out);

// Creates the missing directories of the caller's -NP path, one component
// after another; 0 or result 20 when one cannot be created.
i16 MakePath(const RunState& run, const std::string& path);

// The path with a '/' appended when it is not empty and does not end with
// one.
std::string AddSlash(std::string_view path);

}  // namespace qel::arkon
