// What the file macros share.
#include "macros/file_macro.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/alerts.h"

namespace qel {

// The text still belongs to the option row, so it must not be freed or used after the row is gone.
const char* FileMacroText(const OptRow* rows, const char* name) {
  const OptRow* row = OptGet(rows, name);
  if (!row || !row->present || row->value.type != kValString) return nullptr;
  return row->value.text;
}

// An absent option, a non-numeric one and a given 0 all yield 0; FileMacroGiven tells an absent
// option from a present one.
i32 FileMacroNumber(const OptRow* rows, const char* name) {
  const OptRow* row = OptGet(rows, name);
  if (!row || !row->present) return 0;
  switch (row->value.type & 0xFF) {
    case kValShort:
      return row->value.s;
    case kValInt:
    case kValLong:
      return row->value.i;
    default:
      return 0;
  }
}

bool FileMacroGiven(const OptRow* rows, const char* name) {
  const OptRow* row = OptGet(rows, name);
  return row && row->present;
}

u32 FileMacroRead(UfFile* in, u8* buffer, u32 n, u16* status) {
  // Cleared first so that an alert left by earlier work is not taken for a failure of this read.
  StatusWord = 0;
  u32 got = UfRead(in, buffer, n);
  if (StatusWord != 0 || UfError(in)) *status = AlertSet(kAlertCannotRead);
  return got;
}

void FileMacroWrite(UfFile* out, const void* bytes, u32 n, u16* status) {
  // *status is written only on failure, so a series of writes can share one status and be tested
  // at the end.
  if (UfWrite(out, bytes, n) != 0 || UfError(out)) *status = AlertSet(kAlertCannotWrite);
}

// Both files are closed even after an error, and the first error is the one kept. The nulled
// pointers make a second call harmless.
u16 FileMacroClose(UfFile*& in, UfFile*& out, u16* status) {
  if (in) {
    if (UfClose(in) != 0 && *status == 0) *status = AlertSet(kAlertCannotCloseInput);
    in = nullptr;
  }
  if (out) {
    if (UfClose(out) != 0 && *status == 0) *status = AlertSet(kAlertCannotCloseOutput);
    out = nullptr;
  }
  return *status;
}

bool FileMacroBuffer::Make(u32 n) {
  // The old block is wiped and released first, so its contents are lost even when the new
  // allocation fails.
  Free();
  block_ = static_cast<u8*>(MemAlloc(n));
  size_ = block_ ? n : 0;
  return block_ != nullptr;
}

void FileMacroBuffer::Free() {
  if (!block_) return;
  // Must precede the release and the reset of size_, which says how much to clear.
  FileMacroWipe(block_, size_);
  ObjDelete(block_);
  block_ = nullptr;
  size_ = 0;
}

void FileMacroWipe(void* bytes, u32 n) {
  // Volatile keeps the compiler from dropping stores to memory that is about to be freed.
  volatile u8* p = static_cast<volatile u8*>(bytes);
  for (u32 i = 0; p && i < n; ++i) p[i] = 0;
}

int TempFile::Make(const char* beside, const char* tag) {
  const char* slash = std::strrchr(beside, '/');
  // Keeps the directory with its slash: "data/pins.db" gives "data/", and a bare name gives the
  // current directory. Staying there lets Place rename within one file system.
  std::string pattern(beside, slash ? static_cast<size_t>(slash - beside + 1) : 0);
  pattern += tag;
  pattern += "XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd >= 0) name_ = pattern;
  return fd;
}

bool TempFile::Remove() {
  if (name_.empty()) return true;
  // A file that is already missing counts as removed.
  const bool gone = std::remove(name_.c_str()) == 0 || errno == ENOENT;
  name_.clear();
  return gone;
}

bool TempFile::Place(const char* target, bool replace) {
  if (replace) {
    if (std::rename(name_.c_str(), target) != 0) return false;
  } else if (::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, target, RENAME_NOREPLACE) != 0) {
    // A file system without the exclusive rename: a hard link refuses an
    // existing name the same way.
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(name_.c_str(), target) != 0) return false;
    ::unlink(name_.c_str());
  }
  // Forgetting the name stops a later Remove from acting on it; after a failure it stays, so
  // Remove can still clean up.
  name_.clear();
  return true;
}

}  // namespace qel
