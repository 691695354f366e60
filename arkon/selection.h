// File and member selection: the file argument's directory and pattern
// parts, the sorted list of files to compress (a directory search,
// recursive with -M, or a list file), and the name tests with which every
// command selects members.
//
// Names on Linux are case-sensitive, so files are opened with the case the
// caller gave; the tests that select and compare names ignore the case of
// ASCII letters, as the archiver always has (stored names keep their case,
// listings show them upper-cased). Two names that differ only in case are
// the same member.
//
// A stored path has no root: every command matches members against the
// directory part without its root prefix ('/' and leading "." or ".."
// components), which the file search splits off (GetDirPart).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qel.h"

namespace qel::arkon {

struct RunState;

// The file argument as the commands use it: for C, a name without
// wildcards that names an existing directory selects every file in it
// ("/" and "*" appended; names often have no dot here).
std::string GetFileArg(const RunState& run, std::string_view arg);

// The list of files to compress, by directory search (C without a list
// file): every regular file of the directory part whose name matches the
// pattern, is not excluded by -Y and passes the -D test on its local
// modification time; with -M the directories below too (also those whose
// names begin with a dot, never one reached through a link), each entry
// then carrying its path below the directory part. Sorted by CmpMembers;
// the root prefix is split off the directory part. Returns the count
// (results 17, 18 on failure).
size_t FindFiles(RunState& run);
// One directory of the search: `relative` below the directory part.
size_t FindFilesDir(RunState& run, const std::string& relative, size_t count);

// The list of files to compress from the list file (pattern part of
// "@name"): one name a line, trailing blanks, tabs and line ends cut,
// empty lines skipped, names taken as they are. Sorted; the pattern
// becomes "*". 45 when the list cannot be opened, 49 when it cannot be
// closed.
size_t ReadListFile(RunState& run);

// Wildcard match, case-insensitive: '?' one character, '*' any run. After a
// '*' the segment up to the next '*' is matched at its first place in the
// name and never retried further on, so "*.Z" does not match "A.Z.Z".
bool WildMatch(std::string_view name, std::string_view pattern);

// Case-insensitive comparisons (ASCII letters); CmpPath first passes over
// the root of each (SkipDrive). The difference of the first characters
// that differ, 0 when equal; a shorter string compares as if ended by NUL.
int CmpPath(std::string_view a, std::string_view b);
int CmpNoCase(std::string_view a, std::string_view b);
int CmpNoCaseN(std::string_view a, std::string_view b, size_t n);
// The order of the file list: CmpPath, then CmpNoCase, then byte order, so
// the order does not depend on the directory's.
int CmpMembers(std::string_view a, std::string_view b);

// True when the current member's stored path lies under `directory`
// (native form; its first characters, ignoring case); the rest of the
// stored path, native, into *rest when rest is given.
bool MatchSubpath(const RunState& run, std::string* rest, std::string_view directory);

// `a` followed by `b`.
std::string JoinPath(std::string_view a, std::string_view b);
// True when the path names a directory (links followed).
bool IsDirectory(const std::string& path);
// Splits the root prefix off `path`: returns it, leaves the rest in path.
std::string GetDirPart(std::string& path);

// The index of `name` in the first `count` entries of a list sorted by
// CmpPath, or -1.
long BSearchName(std::string_view name, const std::vector<std::string>& list, size_t count);

// The directory part without its root, in stored form: what stored paths
// are compared with.
std::string StoredDirPart(const RunState& run);
// True when the name is excluded by -Y.
bool Excluded(const RunState& run, std::string_view name);
// The member filter of D, X, V and (without the date test) K: the stored
// path equals the directory part, or lies under it with -M; the stored name
// matches the pattern and is not excluded; the original file date passes -D.
bool SelectMember(const RunState& run, bool testDate);

}  // namespace qel::arkon
