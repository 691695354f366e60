// Compression types 0 to 9 (described in deflate_engine.h): the shared
// Deflate core with the archiver's level rows, hash width, store decision
// and key table.
#include "arkon/deflate_engine.h"

#include <algorithm>
#include <cstdio>

#include "arkon/library_format.h"
#include "arkon/results.h"
#include "arkon/run_state.h"
#include "arkon/stream_layer.h"

namespace qel::arkon {
namespace {

constexpr uint64_t kRatioGuard = 42948326;  // p * 100 stays within 32 bits below it
constexpr uint64_t kStoreAbove = 95;

// Storing is weighed only while the pre-pass has not shrunk the data.
class PrepassStorePolicy final : public deflate::StorePolicy {
 public:
  explicit PrepassStorePolicy(const PrepassSource& source) : source_(source) {}
  bool MayStore() override {
    const uint64_t p = source_.PrepassGiven(), o = source_.OriginalRead();
    const uint64_t ratio = o != 0 && p < kRatioGuard ? p * 100 / o : 100;
    return ratio > kStoreAbove;
  }
  // The bound of the store rule is the default one: the input the stream
  // covers, in the bytes the encoder is given.

 private:
  const PrepassSource& source_;
};

// Coded bytes out through the key table. A member's length is a u32: the
// coded data stop (as a write failure) before they would pass it.
class KeyedSink final : public ByteSink {
 public:
  KeyedSink(const KeyTable& key, ByteSink& library) : key_(key), library_(library) {}
  bool Write(const uint8_t* src, size_t n) override {
    if (written_ + n > UINT32_MAX) return false;
    while (n > 0) {
      const size_t part = std::min(n, sizeof(buffer_));
      key_.Apply(src, buffer_, part);
      if (!library_.Write(buffer_, part)) return false;
      written_ += part;
      src += part;
      n -= part;
    }
    return true;
  }
  uint64_t written() const { return written_; }

 private:
  KeyStream key_;
  ByteSink& library_;
  uint64_t written_ = 0;
  uint8_t buffer_[4096];
};

// A member's coded bytes in through the key table.
class KeyedSource final : public ByteSource {
 public:
  KeyedSource(const KeyTable& key, ByteSource& library, uint32_t length)
      : key_(key), library_(library), left_(length) {}
  size_t Read(uint8_t* dst, size_t max) override {
    const size_t n = left_ ? library_.Read(dst, std::min<size_t>(max, left_)) : 0;
    if (n == 0) return 0;
    key_.Apply(dst, dst, n);
    left_ -= static_cast<uint32_t>(n);
    return n;
  }
 private:
  KeyStream key_;
  ByteSource& library_;
  uint32_t left_;
};

deflate::Encoder& Encoder() {
  static deflate::Encoder encoder;
  return encoder;
}

deflate::Decoder& Decoder() {
  static deflate::Decoder decoder;
  return decoder;
}

}  // namespace

deflate::EncoderParams DeflateParams(unsigned type) {
  deflate::EncoderParams params;
  params.hashBits = kDeflateHashBits;
  params.level = type == 0 ? 1 : type;
  params.row = type == 0 ? kTypeZeroRow : type <= kDeflateLastType ? deflate::kLevelTable[type] : deflate::LevelRow{};
  return params;
}

CodeOutcome DeflateFile(unsigned type, const KeyTable& key, PrepassSource& source, ByteSink& library) {
  CodeOutcome outcome;
  if (type > kDeflateLastType) {
    outcome.result = kEngineBadCode;
    return outcome;
  }
  PrepassStorePolicy policy(source);
  KeyedSink sink(key, library);
  switch (Encoder().Run(DeflateParams(type), source, sink, policy)) {
    case deflate::EncodeResult::kDone: break;
    case deflate::EncodeResult::kStore: outcome.store = true; break;
    case deflate::EncodeResult::kStopped: outcome.result = kEngineLibraryWrite; break;
    case deflate::EncodeResult::kBadLevel: outcome.result = kEngineBadCode; break;
  }
  outcome.codedLength = static_cast<uint32_t>(sink.written());
  return outcome;
}

int InflateFile(const KeyTable& key, ByteSource& library, uint32_t codedLength, uint32_t prepassLength,
                ByteSink& out) {
  KeyedSource source(key, library, codedLength);
  deflate::Decoder& decoder = Decoder();
  switch (decoder.Run(source, out, prepassLength)) {
    case deflate::InflateResult::kDone: return kEngineOk;
    case deflate::InflateResult::kNoRoom: return kEngineNoMemory;
    case deflate::InflateResult::kSinkFailed: return kEngineFileWrite;
    case deflate::InflateResult::kStopped: return decoder.InputEnded() ? kEngineBadCode : kEngineOk;
    case deflate::InflateResult::kBadCode:
    case deflate::InflateResult::kFull:
    case deflate::InflateResult::kEndOfBlock: break;
  }
  return kEngineBadCode;
}

// ---------------------------------------------------------------------------
// On the run state.

void DeflateFile(RunState& run) {
  StartGetBlock(run);
  run.storeRaw = false;
  GetBlockSource source(run);
  LibrarySink library(run);
  const CodeOutcome outcome = DeflateFile(run.opt.type, run.memberKey, source, library);
  FinishCoding(run, outcome);
}

void InflateFile(RunState& run) {
  StartPutBlock(run);
  LibrarySource library(run);
  PutBlockSink out(run);
  const int result = InflateFile(run.memberKey, library, MemberCodedLength(run.file), run.file.prepassLength, out);
  FinishRestoring(run, result);
}

}  // namespace qel::arkon
