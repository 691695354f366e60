// The archiver's file layer over the platform's streams.
#include "arkon/file_layer.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>

#include "arkon/dates.h"
#include "arkon/library_format.h"
#include "arkon/results.h"
#include "arkon/run_state.h"
#include "arkon/stream_layer.h"

namespace qel::arkon {
namespace {

// How many names the temporary library tries before it gives up.
constexpr u32 kTempNameTries = 1000;

// The buffer, made on first use; false when there is no memory for it.
bool HaveBuffer(std::unique_ptr<char[]>& buffer) {
  // The nothrow form turns a lack of memory into a null pointer, which the caller reports as a
  // result code. A buffer once made stays with the run and serves the streams opened later.
  if (!buffer) buffer.reset(new (std::nothrow) char[kStreamBufferSize]);
  return buffer != nullptr;
}

// Gives the stream a 32 KiB buffer with full buffering; 19 and the stream
// closed when that fails.
bool Buffer(RunState& run, Stream& stream, std::unique_ptr<char[]>& buffer) {
  // setvbuf has to come before any read or write on the stream, so every opener calls this
  // directly after the open. The stream uses the memory without owning it, so the buffer must live
  // until the stream is closed.
  if (HaveBuffer(buffer) && std::setvbuf(stream.get(), buffer.get(), _IOFBF, kStreamBufferSize) == 0) return true;
  stream.Close();
  run.result = kResultNoMemoryBuffer;
  return false;
}

bool OpenCurrent(RunState& run, const std::string& path, const char* mode, bool regularOnly, i16 failure) {
  run.current = Stream(OpenStream(path, mode, regularOnly));
  if (!run.current) {
    run.result = failure;
    return false;
  }
  return Buffer(run, run.current, run.sharedBuffer);
}

i16 OpenFailure(const char* mode) {
  // Only the exact mode "rb" counts as reading; "rb+" updates the library and reports the write
  // failure.
  return std::string(mode) == "rb" ? kResultLibOpenRead : kResultLibOpenWrite;
}

// An extracted file of an MVS member begins with its block length as a
// record prefix when both -DB and -I are given.
bool OpenOutput(RunState& run, const std::string& path, const char* mode) {
  if (!OpenCurrent(run, path, mode, false, kResultOutputOpen)) return false;
  if (run.opt.binary && run.opt.mvsPrefix && !std::ferror(run.current.get())) PutMvsPrefix(run);
  return true;
}

}  // namespace

bool OpenLibrary(RunState& run, const std::string& name, const char* mode) {
  run.library = Stream(OpenStream(name, mode));
  if (!run.library) {
    run.result = OpenFailure(mode);
    return false;
  }
  // The library has a buffer apart from the shared one because it stays open while a member is
  // extracted through run.current.
  return Buffer(run, run.library, run.libBuffer);
}

Stream OpenCheck(RunState& run, const std::string& name, const char* mode) {
  Stream stream(OpenStream(name, mode));
  if (!stream) run.result = OpenFailure(mode);
  return stream;
}

std::string TempLibName() {
  char digits[32];
  // Padding to six digits keeps the size()-6 below from going under zero. A time of 1700000123
  // gives "CL000123", and a time of 42 gives "CL000042".
  std::snprintf(digits, sizeof digits, "%06lu", static_cast<unsigned long>(CurTime()));
  std::string all(digits);
  return "CL" + all.substr(all.size() - 6);
}

Stream OpenTempLib(RunState& run) { return OpenTempLib(run, run.opt.library); }

Stream OpenTempLib(RunState& run, const std::string& beside) {
  size_t slash = beside.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : beside.substr(0, slash + 1);
  // Skips "CL" and reads the digits as decimal, so "CL000123" starts the search at 123.
  u32 number = static_cast<u32>(std::stoul(TempLibName().substr(2)));
  Stream stream;
  for (u32 tries = 0; tries < kTempNameTries && !stream; ++tries) {
    char name[16];
    // The modulo keeps the number at six digits: after 999999 the next try is CL000000.
    std::snprintf(name, sizeof name, "CL%06u", (number + tries) % 1000000);
    run.tempLibPath = dir + name;
    stream = Stream(CreateExclusive(run.tempLibPath));
    // Only a taken name is worth another number; a missing directory or a refused permission would
    // fail the same way each time.
    if (!stream && errno != EEXIST) break;
  }
  if (!stream) {
    // An empty path tells the rest of the run that there is no temporary library on disk.
    run.tempLibPath.clear();
    run.result = kResultLibOpenWrite;
    return stream;
  }
  // Buffer has already closed the stream and set the result, so what remains is to remove the file
  // just created.
  if (!Buffer(run, stream, run.sharedBuffer)) {
    RemoveFile(run.tempLibPath);
    run.tempLibPath.clear();
  }
  return stream;
}

bool OpenFR(RunState& run, const std::string& path) {
  if (!OpenCurrent(run, path, "rb", true, kResultInputOpen)) return false;
  // Unreadable attributes mark only the file result; the open still succeeds and the member can be
  // compressed.
  GetAttributes(run, path, run.current.get());
  return true;
}

bool OpenFW(RunState& run, const std::string& path) { return OpenOutput(run, path, "wb"); }

bool OpenFA(RunState& run, const std::string& path) { return OpenOutput(run, path, "ab"); }

bool AdoptOutput(RunState& run, std::FILE* fp) {
  run.current = Stream(fp);
  // The buffer comes first because the prefix below is already output. On failure the stream is
  // closed here, so the caller has only its temporary file to remove.
  if (!Buffer(run, run.current, run.sharedBuffer)) return false;
  if (run.opt.binary && run.opt.mvsPrefix && !std::ferror(run.current.get())) PutMvsPrefix(run);
  return true;
}

bool OpenEsito(RunState& run) {
  run.esito = Stream(OpenStream(run.opt.esitoName, "w"));
  if (run.esito) return true;
  run.result = kResultEsitoOpen;
  return false;
}

int CloseFp(Stream& stream) { return stream.Close(); }

int CloseFile(Stream& stream) { return stream.Close(); }

int FileExists(const std::string& path) {
  Stream stream(OpenStream(path, "rb", true));
  return stream ? 1 : 0;
}

int IsLibOrEsito(const RunState& run, const std::string& path) {
  // The full path is preferred; until it is filled in, the name as given on the command stands in
  // for it.
  const std::string& library = run.libPath.empty() ? run.opt.library : run.libPath;
  if (SameFile(path, library)) return 1;
  const std::string& esito = run.esitoPath.empty() ? run.opt.esitoName : run.esitoPath;
  return run.opt.esito && SameFile(path, esito) ? 1 : 0;
}

void GetAttributes(RunState& run, const std::string& path, std::FILE* fp) {
  FileHeader& h = run.file;
  u32 word = 0;
  if (!GetAttributeWord(path, word)) {
    word = 0;
    run.fileResult = kResultDescription;
  }
  // The block only grows, so a longer one left by an earlier member is reused; descLength and
  // descHeld, not the vector's size, tell how much of it counts.
  if (h.desc.size() < kDescKept + 1) h.desc.resize(kDescKept + 1);
  PutU32Le(h.desc.data(), word);
  h.desc[kAttributesLength] = 0;
  h.descLength = kAttributesLength;
  h.descHeld = kAttributesLength;
  h.fileDate = FileDate(run, fp);
}

void SetAttributes(RunState& run, const std::string& path) {
  const FileHeader& h = run.file;
  // A block too short for the word yields 0, and that 0 is still applied to the file.
  u32 word = h.desc.size() >= kAttributesLength ? GetU32Le(h.desc.data()) : 0;
  if (!SetAttributeWord(path, word)) run.fileResult = kResultDescription;
}

// Null has two meanings, that p was already set or that malloc failed, so the caller must look at
// p to tell them apart.
void* MallocIfNull(void* p, size_t n) { return p ? nullptr : std::malloc(n); }

void* CallocIfNull(void* p, size_t n, size_t size) { return p ? nullptr : std::calloc(n, size); }

void** ReallocList(void** list, size_t bytes, size_t count) {
  // A failed realloc leaves the old block intact, so its entries can still be reached and freed.
  // The count is that of the entries already filled, not of the new size.
  void** grown = static_cast<void**>(std::realloc(list, bytes));
  if (grown) return grown;
  for (size_t i = 0; i < count; ++i) std::free(list[i]);
  std::free(list);
  return nullptr;
}

int UserBreak() { return 0; }

double AbsDouble(double x) { return std::fabs(x); }

}  // namespace qel::arkon
