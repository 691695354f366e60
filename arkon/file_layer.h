// The archiver's file layer: opening the library, the temporary library,
// the file to compress, the file to extract and the result file, each with
// its result code; closing stream variables; whether a path exists or is
// the library; a file's attribute word; the name lists.
//
// Every open failure sets the global result; only the attribute operations
// set the file result.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "arkon/platform.h"
#include "qel.h"

namespace qel::arkon {

struct RunState;

// Opens run.library with mode "rb", "rb+" or "wb" (or "wbx": only when no
// file of that name exists) and the library's 32 KiB buffer. 25 when "rb"
// does not open, else 27; 19 when there is no buffer.
bool OpenLibrary(RunState& run, const std::string& name, const char* mode);
// A stream without buffer of its own: 25 for "rb", else 27.
Stream OpenCheck(RunState& run, const std::string& name, const char* mode);

// "CL" and the last six digits of the current time in seconds.
std::string TempLibName();
// Creates the temporary library beside run.opt.library (or beside the file
// `beside` names), exclusively and readable by the owner only ("CL" and six
// digits, another number when the name is taken), with the shared buffer;
// remembers its path in run.tempLibPath. Empty with 27 (19 for the buffer;
// the file is removed again).
Stream OpenTempLib(RunState& run);
Stream OpenTempLib(RunState& run, const std::string& beside);

// The file to compress, a regular file only, read with the shared buffer
// into run.current; its attributes and date go into the member header.
// 45, or 19 for the buffer.
bool OpenFR(RunState& run, const std::string& path);
// The file to extract into run.current, from its start ("wb") or appended
// to ("ab"), with the shared buffer. 47, or 19 for the buffer.
bool OpenFW(RunState& run, const std::string& path);
bool OpenFA(RunState& run, const std::string& path);
// Makes an output that D opened itself (beneath its target) the current
// file, as OpenFW does: the shared buffer (19), then under -DB and -I the
// MVS prefix.
bool AdoptOutput(RunState& run, std::FILE* fp);
// The result file run.opt.esitoName, as text, into run.esito. 14.
bool OpenEsito(RunState& run);

// Close the stream a variable holds and clear it; the close's status, 0
// when nothing was open. Callers turn a failure into 29 or 49.
int CloseFp(Stream& stream);
int CloseFile(Stream& stream);

// 1 when the path names a regular file that opens for reading.
int FileExists(const std::string& path);
// 1 when the path is the library or, with -E/-ED, the result file: the same
// device and inode when both exist, else the same full path.
int IsLibOrEsito(const RunState& run, const std::string& path);

// The attribute word of the file into the first 4 bytes of the description
// block (zero with file result 9 when it cannot be read), description
// length 4, original file date from the open stream.
void GetAttributes(RunState& run, const std::string& path, std::FILE* fp);
// Restores the file's attribute word from the description block; file
// result 9 when that fails.
void SetAttributes(RunState& run, const std::string& path);

// Blocks of the name lists: a new block only when p is null, else null.
void* MallocIfNull(void* p, size_t n);
void* CallocIfNull(void* p, size_t n, size_t size);
// Resizes a list of `count` entries to `bytes`; when that fails, frees the
// entries and the list and returns null.
void** ReallocList(void** list, size_t bytes, size_t count);

// There is no user interrupt: always 0.
int UserBreak();
double AbsDouble(double x);

}  // namespace qel::arkon
