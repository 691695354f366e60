// The ASN1 dump on outside files. The first byte's low bit turns dis on
// (encapsulated contents walked); the rest is the file. Both files live in
// memory behind a file driver of this target, whose reads stop the run when
// a block past the end of the file is asked for. The dump must not crash,
// must leave the reading position within the file and must write no more
// than a bounded amount of text for each byte of input; the result is 0 or
// one of the walk's alerts.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "macros/asn1.h"
#include "support/alert_codes.h"
#include "support/alerts.h"
#include "support/file_layer.h"
#include "support/stream.h"

namespace {

// The legend, then for each input byte at most an object line and a
// closing line at the deepest indentation, or a name and its comment.
constexpr uint64_t kLegendBytes = 10 * 79;
constexpr uint64_t kTextPerByte = 512;

void Check(bool ok) {
  if (!ok) std::abort();
}

struct MemoryFile {
  const uint8_t* bytes;  // the input; nullptr for the output
  u32 size;              // of the input, or the bytes written so far
  u32 blockSize;
};

MemoryFile input, output;

uintptr_t Open(qel::UfStreamCreate* create) {
  MemoryFile* f = create->name[0] == 'i' ? &input : &output;
  f->blockSize = create->blockSize;
  return reinterpret_cast<uintptr_t>(f);
}

u32 Size(uintptr_t handle) { return reinterpret_cast<MemoryFile*>(handle)->size; }

u16 ReadBlock(u8* bytes, u32* size, u32 index, uintptr_t handle) {
  const MemoryFile* f = reinterpret_cast<MemoryFile*>(handle);
  const uint64_t at = static_cast<uint64_t>(index) * f->blockSize;
  Check(f->bytes && at < f->size);
  *size = static_cast<u32>(f->size - at < *size ? f->size - at : *size);
  std::memcpy(bytes, f->bytes + at, *size);
  return 0;
}

u16 WriteBlock(u8*, u32* size, u32 index, uintptr_t handle) {
  MemoryFile* f = reinterpret_cast<MemoryFile*>(handle);
  const uint64_t end = static_cast<uint64_t>(index) * f->blockSize + *size;
  if (end > f->size) f->size = static_cast<u32>(end);
  return 0;
}

u16 Close(uintptr_t) { return 0; }

int Remove(const char*) { return 0; }

const qel::UfDriver kMemory = {"memory", "memory", 0, Remove, Open, Size, ReadBlock, WriteBlock, nullptr, Close,
                               4096, 64, nullptr, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  const bool dis = data[0] & 1;
  input = {data + 1, static_cast<u32>(size - 1), 0};
  output = {nullptr, 0, 0};
  qel::UfDefaultDriver = &kMemory;
  u16 code = 0;
  qel::UfFile* in = qel::UfOpen("in", qel::kUfRead | 1, nullptr, &code);
  qel::UfFile* out = qel::UfOpen("out", qel::kUfWrite | 1, nullptr, &code);
  Check(in && out);
  qel::StatusWord = 0;
  const u16 result = qel::Asn1DumpFile(in, out, "fuzz", dis);
  Check(result == 0 || result == qel::kAlertAsnParse);
  Check(qel::UfTell(in, qel::kUfRead) <= input.size);
  Check(qel::UfClose(out) == 0 && qel::UfClose(in) == 0);
  Check(output.size <= kLegendBytes + kTextPerByte * input.size);
  qel::ResetUnifileForTests();
  return 0;
}
