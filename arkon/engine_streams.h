// What the archiver's two engines (Deflate for types 0-9, the context model
// for types 10-13) read and write, so that they run on files through the
// stream layer and on memory in tests alike.
//
// Compressing, an engine reads pre-pass code from a PrepassSource (the
// stream layer's GetBlock) and writes coded bytes, already XORed through the
// member key table, to a ByteSink (the library). Extracting, it reads the
// member's coded bytes from a ByteSource (the library at the member's data)
// and hands the restored pre-pass code to a ByteSink (the stream layer's
// PutBlock). A sink that refuses bytes stops the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compress/deflate.h"

namespace qel::arkon {

using deflate::ByteSink;
using deflate::ByteSource;

// Pre-pass code, with the counts the engines weigh their store decision by.
class PrepassSource : public ByteSource {
 public:
  // Bytes of the original file read so far.
  virtual uint64_t OriginalRead() const = 0;
  // Bytes of pre-pass code given so far.
  virtual uint64_t PrepassGiven() const = 0;

 protected:
  ~PrepassSource() = default;
};

// The member key table: 256 bytes, XORed with coded byte i at i mod 256.
using KeyTable = uint8_t[256];

// The key table applied to a stream of coded bytes from its first byte on:
// the table twice over, so that up to 256 bytes from any counter on are
// XORed with one straight run of it.
class KeyStream {
 public:
  explicit KeyStream(const KeyTable& key) {
    std::memcpy(twice_, key, 256);
    std::memcpy(twice_ + 256, key, 256);
  }
  void Apply(const uint8_t* src, uint8_t* dst, size_t n) {
    while (n > 0) {
      const size_t k = n < 256 ? n : 256;
      const uint8_t* key = twice_ + counter_;
      for (size_t i = 0; i < k; ++i) dst[i] = src[i] ^ key[i];
      counter_ = static_cast<uint8_t>(counter_ + k);
      src += k;
      dst += k;
      n -= k;
    }
  }

 private:
  uint8_t twice_[512];
  uint8_t counter_ = 0;
};

// What a compression run leaves: a result (0, or the engine's failure), the
// store flag (storing pays better; the caller copies the file instead) and
// the number of coded bytes written.
struct CodeOutcome {
  int result = 0;
  bool store = false;
  uint32_t codedLength = 0;
};

// The archiver's result codes that the engines give.
inline constexpr int kEngineOk = 0;
inline constexpr int kEngineBadCode = 13;        // "CODIFICA NON CORRETTA"
inline constexpr int kEngineNoMemory = 17;       // "MEMORIA NON SUFFICIENTE"
inline constexpr int kEngineLibraryWrite = 28;   // "IMPOSSIBILE SCRIVERE CARATTERE IN LIBRERIA"
inline constexpr int kEngineFileWrite = 48;      // "IMPOSSIBILE SCRIVERE CARATTERE SUL FILE"

}  // namespace qel::arkon
