// What the file macros HASH, TA and PADFILE share: their options read from
// the merged rows, chunk reads and writes that turn a failure of the file
// layer into the macros' alerts (201 read, 204 write), the closing of both
// files (202, 205), work buffers that are zeroed before they are freed, and
// the exclusive temporaries that become an output only when it is whole.
//
// Each helper takes the handler's result variable: the first alert of a
// command is the one that stands, so a close failure after a read failure
// is not reported over it.
#pragma once

#include <string>

#include "qel.h"
#include "support/file_layer.h"
#include "support/memory.h"
#include "support/option_parser.h"

namespace qel {

// The text of a string option, or nullptr when it was not given.
const char* FileMacroText(const OptRow* rows, const char* name);
// The value of a number option (short, int or long), 0 when not given.
i32 FileMacroNumber(const OptRow* rows, const char* name);
// True when the option (a switch) was given.
bool FileMacroGiven(const OptRow* rows, const char* name);

// Up to `n` bytes into `buffer`; fewer only at the end of the file. A read
// that fails sets *status to 201 (also when it returned no byte: a failure
// must not pass for the end of the file).
u32 FileMacroRead(UfFile* in, u8* buffer, u32 n, u16* status);
// Writes `n` bytes; a failure sets *status to 204.
void FileMacroWrite(UfFile* out, const void* bytes, u32 n, u16* status);
// Closes the input (202 when that fails) and the output (205), each only
// setting *status when no alert stands yet; the handles become nullptr.
// Returns *status.
u16 FileMacroClose(UfFile*& in, UfFile*& out, u16* status);

// A work buffer of the library's allocator: zero-filled when made, zeroed
// again over its whole size before it is freed, since it held file data.
class FileMacroBuffer {
 public:
  FileMacroBuffer() = default;
  ~FileMacroBuffer() { Free(); }
  FileMacroBuffer(const FileMacroBuffer&) = delete;
  FileMacroBuffer& operator=(const FileMacroBuffer&) = delete;

  // A new block of `n` bytes; false when memory runs out (the caller raises 10).
  bool Make(u32 n);
  void Free();
  u8* data() const { return block_; }
  u32 size() const { return size_; }

 private:
  u8* block_ = nullptr;
  u32 size_ = 0;
};

// Zeroes `n` bytes in a way the compiler keeps.
void FileMacroWipe(void* bytes, u32 n);

// An exclusive temporary file (mode 0600) in the directory of a name; it is
// removed when the object goes unless it was placed.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() { Remove(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // The open descriptor, or -1: a new file whose name is the directory of
  // `beside`, `tag` and six random characters.
  int Make(const char* beside, const char* tag);
  const char* name() const { return name_.c_str(); }
  u16 length() const { return static_cast<u16>(name_.size() > 0xFFFF ? 0xFFFF : name_.size()); }
  // False when the file could not be removed.
  bool Remove();
  // Puts the file in the place of `target`: over what is there with
  // `replace`, else only where nothing is (EEXIST). False with errno set.
  bool Place(const char* target, bool replace);

 private:
  std::string name_;
};

}  // namespace qel
