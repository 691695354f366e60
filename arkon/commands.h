// The archiver's commands on the run state.
//
//   C, A   CmdCompress: the files of the file argument appended as members,
//          each coded by its engine or stored; the library header is
//          rewritten after every member, so the library is whole after each
//          file even when a later one fails.
//   K      CmdDelete: the library without the selected members.
//   D, X   CmdExtract: the selected members restored to files (D) or
//          decoded and their check values tested (X).
//   V      CmdExtract or, with -VS and a wildcard or -M, CmdViewSorted: the
//          selected members listed, in stored order or by path and name.
//   R      CmdRebuild: a new library (the file argument) holding every member
//          of a damaged library that can still be found whole.
//
// Rewrites (K, and C with -O replacing members) write an exclusive
// temporary library beside the library, with the library's permissions,
// and put it in the library's place by one rename; a rewrite that fails
// removes the temporary, so no failure leaves a library missing, cut or
// empty. Appending (C) writes in place, after the last member, and updates
// the header only once a member is whole.
//
// Lengths are u32 fields: a file of 4 GiB or more, or one that would take
// the library's total original length past 4 GiB - 1, is refused with file
// result 2 and the library left as it was; a library that would grow past
// 4 GiB - 1 while a member is coded stops with 28.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "qel.h"

namespace qel::arkon {

struct RunState;

// ---- C and A ------------------------------------------------------------------

void CmdCompress(RunState& run);
// Appends every list entry whose present flag is clear.
void CompressFiles(RunState& run);
// Completes the member just coded: check value, lengths, its header over
// the placeholder, then the library header.
void CommitMember(RunState& run);
// The header of a library that does not exist yet.
void InitLibHeader(RunState& run);
// The member header fields that every file of the run shares.
void InitFileHeader(RunState& run);
// Copies the current input into the library as type 98, or as 99 through
// the member key table.
void StoreRaw(RunState& run);
// Drops list-file entries that cannot be opened (9) or name a file twice
// (1); returns the new count.
size_t CheckListFiles(RunState& run, size_t count);
// Prints the lines of the member that holds list entry `index` and flags
// the entry as not to be stored.
void ReportSkipped(RunState& run, size_t index);

// ---- Presence, replacement, K ---------------------------------------------------

// Before C stores anything: creates a library that does not exist, flags
// the files already present (without -O) or rewrites the library without
// the members they replace (with -O).
void CheckPresent(RunState& run, size_t count);
// True when a member of the library might concern the command.
bool FindMember(RunState& run);
void MarkPresent(RunState& run, size_t count);
// Writes the temporary library without the members that -O replaces.
void RemoveReplaced(RunState& run, size_t count);
void CmdDelete(RunState& run);
// Writes the temporary library without the selected members.
void DeleteMembers(RunState& run);

// ---- D, X, V ----------------------------------------------------------------------

void CmdExtract(RunState& run);
void CmdViewSorted(RunState& run);
void ListSorted(RunState& run);
// V's lines (details.cpp): the block of the current member's details, or
// under -Q its compact listing line; the library summary after the last.
void PrintFileInfo(RunState& run);
void PrintLibInfo(RunState& run);

// Extracts (D) or verifies (X) the member whose header was just read, the
// library standing at its coded data and its key table made.
void ExtractMember(RunState& run);
// The decoder of the stored types 98 and 99.
void StoredCopyOut(RunState& run);

// ---- R ------------------------------------------------------------------------------

// Refuses an output that is the library (37), then RebuildLib.
void CmdRebuild(RunState& run);
void RebuildLib(RunState& run, const std::string& output);
// Reads from `position` (when not negative) until the `n` bytes of `magic`,
// least significant first, have been read in a row; returns the offset of
// their first byte, the stream standing after them. -1 with 31 at the end
// of the stream, 26 when it fails, 39 when the position cannot be set.
int64_t ScanMagic(RunState& run, std::FILE* in, int64_t position, u32 magic, int n);
// The name line of the current member (the rule before the first).
void RebuildNameLine(RunState& run);

// ---- Shared --------------------------------------------------------------------------

// Positions the library stream; 39 on failure, or 28 (writing) or 26 when
// the stream has failed.
bool SeekLibrary(RunState& run, uint64_t offset, bool writing = false);
// Puts the temporary library in the library's place by one rename (36 on
// failure), or removes it when the rewrite failed.
void ReplaceLibrary(RunState& run);

}  // namespace qel::arkon
