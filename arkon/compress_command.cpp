// The commands C and A (commands.h): files appended to a library as
// members.
//
// A member is written in three steps. Zero bytes as long as its header
// will be are written at the library's end offset as a placeholder; the
// engine codes the file after them (or the file is copied as it is, when
// coding does not pay); then the real header goes over the placeholder and
// the library header, with the end offset after the new member, is
// rewritten. A file that fails before the last step leaves bytes beyond
// the end offset, which are not part of the library and which the next
// member overwrites.
#include <algorithm>
#include <cstring>

#include "arkon/commands.h"
#include "arkon/context_coder.h"
#include "arkon/dates.h"
#include "arkon/deflate_engine.h"
#include "arkon/file_layer.h"
#include "arkon/library_format.h"
#include "arkon/listing.h"
#include "arkon/passwords.h"
#include "arkon/platform.h"
#include "arkon/results.h"
#include "arkon/run_state.h"
#include "arkon/selection.h"

namespace qel::arkon {
namespace {

constexpr uint64_t kMaxU32 = 0xFFFFFFFFu;
constexpr size_t kCopyChunk = 32768;

void CloseLibrary(RunState& run) {
  if (run.library.Close() != 0 && run.result == kResultOk) run.result = kResultLibClose;
}

// The stored path and name that a list entry would get, for the lines of
// an entry that is not stored (cut to what the fields hold).
void EntryNames(RunState& run, const std::string& entry) {
  const OptionBlock& opt = run.opt;
  FileHeader& h = run.file;
  std::string_view name = SkipDrive(entry);
  size_t slash = name.rfind('/');
  std::string_view dir = slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
  std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::string path = SepToInternal((opt.newPath ? opt.newPathText : std::string(SkipDrive(opt.dirPart))) +
                                   std::string(dir));
  std::string stored = opt.newName ? opt.newNameText : std::string(file);
  path.resize(std::min<size_t>(path.size(), 255));
  stored.resize(std::min<size_t>(stored.size(), 255));
  std::memcpy(h.path, path.c_str(), path.size() + 1);
  std::memcpy(h.name, stored.c_str(), stored.size() + 1);
  h.pathLength = static_cast<u8>(path.size());
  h.nameLength = static_cast<u8>(stored.size());
}

// An entry dropped before compression: its lines with the file result set.
void DropEntry(RunState& run, size_t index, i16 fileResult) {
  run.fileResult = fileResult;
  EntryNames(run, run.fileList[index]);
  PrintColumnsCmp(run, index);
  PrintResultLine(run);
  run.present[index] = 1;
}

std::string SourcePath(const RunState& run, const std::string& entry) {
  return run.opt.rootPrefix + run.opt.dirPart + entry;
}

// Codes the open input into the library after a placeholder header; the
// library stands at its end offset.
void CodeFile(RunState& run) {
  FileHeader& h = run.file;
  LibHeader& lib = run.lib;
  uint64_t size = 0;
  if (!StreamSize(run.current.get(), size)) {
    run.result = kResultInputRead;
    return;
  }
  // The lengths of the format are u32 fields.
  if (size > kMaxU32 || lib.totalOriginal + size > kMaxU32) {
    run.fileResult = kResultNotCompressible;
    return;
  }
  u32 headerSize = MemberHdrSize(h);
  if (lib.endOffset + uint64_t{headerSize} > kMaxU32) {
    run.result = kResultLibWrite;
    return;
  }
  std::vector<u8> zeros(headerSize, 0);
  if (std::fwrite(zeros.data(), 1, zeros.size(), run.library.get()) != zeros.size()) {
    run.result = kResultLibWrite;
    return;
  }
  if (h.type == kTypeRaw)
    run.storeRaw = true;
  else if (h.type <= kTypeLastDeflate)
    DeflateFile(run);
  else
    PpmCompressFile(run);
  if (run.result == kResultOk && run.storeRaw) {
    std::clearerr(run.current.get());
    if (std::fseek(run.current.get(), 0, SEEK_SET) != 0)
      run.result = kResultInputRead;
    else if (SeekLibrary(run, lib.endOffset + uint64_t{headerSize}, true))
      StoreRaw(run);
  }
  if (run.result == kResultOk && lib.endOffset + uint64_t{headerSize} + run.stream.codedLength > kMaxU32)
    run.result = kResultLibWrite;
  if (run.result == kResultOk) CommitMember(run);
}

// One entry of the list: its member, then its result line.
void CompressEntry(RunState& run, size_t index) {
  const std::string& entry = run.fileList[index];
  bool filled = FillFileHeader(run, entry);
  std::string path = SourcePath(run, entry);
  if (IsLibOrEsito(run, path)) {
    run.fileResult = kResultOk;
    return;
  }
  if (!filled) EntryNames(run, entry);
  PrintColumns(run);
  if (filled && OpenFR(run, path)) {
    CodeFile(run);
    bool closed = run.current.Close() == 0;
    if (!closed) {
      if (run.result == kResultOk) run.result = kResultFileClose;
    } else if (run.opt.deleteAfter && run.result == kResultOk && run.fileResult != kResultNotCompressible &&
               !RemoveFile(path)) {
      run.result = kResultSourceRemove;
    }
  }
  PrintResultLine(run);
}

}  // namespace

bool SeekLibrary(RunState& run, uint64_t offset, bool writing) {
  std::FILE* fp = run.library.get();
  if (!fp || offset > static_cast<uint64_t>(INT64_MAX) || ::fseeko(fp, static_cast<off_t>(offset), SEEK_SET) != 0) {
    // A seek writes out what the buffer holds: its failure is a write
    // (or an earlier read) that failed.
    bool failed = fp && std::ferror(fp);
    run.result = !failed ? kResultPosition : writing ? kResultLibWrite : kResultLibRead;
    return false;
  }
  return true;
}

void CmdCompress(RunState& run) {
  run.fileList.clear();
  size_t count = run.opt.listFile ? ReadListFile(run) : FindFiles(run);
  if (count == 0) {
    if (run.result == kResultOk) run.result = kResultInputOpen;
    run.fileList.clear();
    return;
  }
  run.present.assign(count, 0);
  count = CheckListFiles(run, count);
  CheckPresent(run, count);
  if (run.result == kResultOk) CompressFiles(run);
  run.present.clear();
  run.fileList.clear();
}

size_t CheckListFiles(RunState& run, size_t count) {
  std::vector<std::string>& list = run.fileList;
  if (run.opt.listFile)
    for (size_t i = 0; i < count; ++i)
      if (!FileExists(SourcePath(run, list[i]))) DropEntry(run, i, kResultDescription);
  // A name given twice, or two names that differ only in case, are one
  // member: the first is stored.
  for (size_t i = 1; i < count; ++i)
    if (!run.present[i] && CmpPath(list[i], list[i - 1]) == 0) DropEntry(run, i, kResultAlreadyPresent);
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (run.present[i]) continue;
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  list.resize(kept);
  run.present.assign(kept, 0);
  return kept;
}

void ReportSkipped(RunState& run, size_t index) {
  PrintColumns(run);
  PrintResultLine(run);
  run.present[index] = 1;
}

void CompressFiles(RunState& run) {
  if (!OpenLibrary(run, run.opt.library, "rb+")) return;
  InitFileHeader(run);
  for (size_t i = 0; i < run.fileList.size() && run.result == kResultOk; ++i) {
    if (run.lib.memberCount >= kMaxMembers) {
      run.result = kResultLibFull;
      break;
    }
    if (!SeekLibrary(run, run.lib.endOffset, true)) break;
    if (run.present[i]) continue;
    CompressEntry(run, i);
  }
  CloseLibrary(run);
  if (run.result == kResultOk && run.filesHandled == 0) run.result = kResultInputOpen;
  PrintTotals(run);
}

void StoreRaw(RunState& run) {
  StreamLayerState& st = run.stream;
  FileHeader& h = run.file;
  st.crc = 0;
  st.originalLength = st.prepassLength = st.codedLength = 0;
  bool keyed = h.type != kTypeRaw;
  if (keyed) h.type = kTypeKeyed;
  std::vector<u8> buffer(kCopyChunk);
  uint64_t total = 0;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), run.current.get())) > 0) {
    if (total + n > kMaxU32) {
      run.result = kResultLibWrite;
      return;
    }
    st.crc = Crc16(buffer.data(), n, static_cast<u16>(st.crc));
    if (keyed)
      for (size_t i = 0; i < n; ++i) buffer[i] ^= run.memberKey[(total + i) & 0xFF];
    if (std::fwrite(buffer.data(), 1, n, run.library.get()) != n) {
      run.result = kResultLibWrite;
      return;
    }
    total += n;
  }
  // A read error must not pass for the end of the file.
  if (std::ferror(run.current.get())) {
    run.result = kResultInputRead;
    return;
  }
  st.originalLength = st.prepassLength = st.codedLength = static_cast<u32>(total);
  if (std::ferror(run.library.get())) run.result = kResultLibWrite;
}

void CommitMember(RunState& run) {
  FileHeader& h = run.file;
  LibHeader& lib = run.lib;
  const StreamLayerState& st = run.stream;
  h.checkValue = CheckValue(static_cast<u16>(st.crc));
  h.prepassLength = st.prepassLength;
  h.originalLength = st.originalLength;
  uint64_t memberLength = uint64_t{MemberHdrSize(h)} + st.codedLength;
  if (lib.endOffset + memberLength > kMaxU32 || lib.totalOriginal + uint64_t{h.originalLength} > kMaxU32) {
    run.result = kResultLibWrite;
    return;
  }
  h.memberLength = static_cast<u32>(memberLength);
  if (!SeekLibrary(run, lib.endOffset, true)) return;
  WriteFileHeader(run, run.library.get());
  if (run.result != kResultOk) return;
  lib.totalOriginal += h.originalLength;
  ++lib.memberCount;
  lib.endOffset += h.memberLength;
  if (!SeekLibrary(run, 0, true)) return;
  WriteLibHeader(run, run.library.get());
}

void InitLibHeader(RunState& run) {
  LibHeader& lib = run.lib;
  lib = LibHeader{};
  lib.magic = kLibMagic;
  lib.version = kLibVersion;
  lib.created = lib.updated = TimeToLocal(run, CurTime());
  lib.endOffset = kLibHeaderSize;
  LibPasswordValue(run.opt.libPwd, lib.passwordCheck);
}

void InitFileHeader(RunState& run) {
  const OptionBlock& opt = run.opt;
  FileHeader& h = run.file;
  // The presence check read members into the record: start afresh, keeping
  // the description block's buffer.
  std::vector<u8> desc = std::move(h.desc);
  h = FileHeader{};
  h.desc = std::move(desc);
  if (h.desc.size() < kDescKept + 1) h.desc.assign(kDescKept + 1, 0);
  h.magic = kMemberMagic;
  h.origin = kOriginPcDos;
  if (opt.filePwd.given) {
    h.flags |= kFlagFilePassword;
    PrepareFileKey(run);
  }
  size_t textLength = std::min<size_t>(opt.text.size(), 255);
  std::memcpy(h.text, opt.text.data(), textLength);
  h.text[textLength] = '\0';
  h.textLength = static_cast<u8>(textLength);
  if (opt.newLibPwd.given) std::memcpy(run.lib.passwordCheck, opt.newLibPwd.bytes, kPasswordCheckSize);
}

}  // namespace qel::arkon
