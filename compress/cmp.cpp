// CMP: compresses a buffer into a container (layout in container.h).
//
// The input's CRC is taken first; then the chosen coder writes the payload
// straight after the header's place. A coder that cannot make the input
// shorter says so (a coded length not below the input's), and the input is
// then stored unchanged with method 0. The payload's CRC is taken before it
// is scrambled; the header goes last.
#include <cstring>

#include "compress/buffer_source.h"
#include "compress/container.h"
#include "compress/deflate.h"
#include "support/convert.h"
#include "support/alerts.h"

namespace qel {

namespace cmp {

u16 FreshFcs16(const u8* data, u32 n) {
  u16 crc = 0;
  u16 fresh = 1;
  u16 status = 0;
  Fcs16Raw(data, &n, &crc, &fresh, &status);
  return crc;
}

void ScramblePayload(u8* payload, u32 length, u8 method) {
  u8 keystream[256];
  u32 state = length + method;
  for (u32 i = 0; i < 256; ++i) {
    state *= kScramblerMultiplier;
    keystream[i] = static_cast<u8>(state + i);
  }
  for (u32 i = kScrambleFrom; i < length; ++i) payload[i] ^= keystream[i & 0xFF];
}

}  // namespace cmp

namespace {

// Made on first use: nothing of the library runs when it is loaded.
deflate::Encoder& DeflateEncoder() {
  static deflate::Encoder encoder;
  return encoder;
}

// Takes the stream while it stays shorter than the input; reaching the
// input's length stops the encoder, since the input is stored then anyway.
class ShorterSink final : public deflate::ByteSink {
 public:
  ShorterSink(u8* out, size_t limit) : out_(out), limit_(limit) {}
  bool Write(const uint8_t* src, size_t n) override {
    if (pos_ + n >= limit_) return false;
    std::memcpy(out_ + pos_, src, n);
    pos_ += n;
    return true;
  }
  size_t written() const { return pos_; }

 private:
  u8* out_;
  size_t limit_;
  size_t pos_ = 0;
};

class AlwaysMayStore final : public deflate::StorePolicy {};

}  // namespace

u16 DflCompress(const u8* in, const u32* inlen, u8* out, u32* outlen, const u16* level) {
  *outlen = 0;
  StatusWord = 0;
  if (*level < cmp::kDeflateFirst || *level > cmp::kDeflateLast) return AlertRaise(kAlertCompression);
  deflate::EncoderParams params;
  params.hashBits = 13;
  params.level = *level;
  params.row = deflate::kLevelTable[*level];
  cmp::BufferSource source(in, *inlen);
  ShorterSink sink(out, *inlen);
  AlwaysMayStore policy;
  deflate::EncodeResult result = DeflateEncoder().Run(params, source, sink, policy);
  *outlen = result == deflate::EncodeResult::kDone ? static_cast<u32>(sink.written()) : *inlen;
  return StatusWord;
}

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API i16 QELCALL CMP(const u8* in, const u32* inlen, u8* out, u32* outlen, u16* method, u16* status) {
  Frame frame(5, status, in, inlen, out, outlen, method, status);
  if (!in) return static_cast<i16>(frame.bad(2, 1));
  // The container's total length must fit its 32-bit field, with the room a
  // coder may take past the input before it gives up.
  if (!inlen || *inlen == 0 || *inlen > 0xFFFFFFFFu - 79) return static_cast<i16>(frame.bad(5, 2));
  if (!out) return static_cast<i16>(frame.bad(3, 3));
  if (!outlen) return static_cast<i16>(frame.bad(3, 4));
  if (!method) return static_cast<i16>(frame.bad(1, 5));
  if (!cmp::MethodExists(*method)) return static_cast<i16>(frame.bad(1, 5));

  const u32 n = *inlen;
  cmp::CmpHeader header{};
  header.originalLength = n;
  header.originalCrc = cmp::FreshFcs16(in, n);

  u16 chosen = *method;
  if (chosen == cmp::kAutomatic) chosen = n < cmp::kAutomaticSplayBelow ? cmp::kSplay : cmp::kAutomaticDeflateLevel;
  u8* payload = out + cmp::kHeaderSize;
  u32 coded = 0;
  switch (chosen) {
    case cmp::kSplay: {
      u16 splayMethod = chosen;
      SplayCompress(in, &n, payload, &coded, &splayMethod);
      break;
    }
    case cmp::kLzrw3a: Lzrw3aCompress(LzrwWorkArea(), in, n, payload, &coded); break;
    case cmp::kLzrw1a: Lzrw1aCompress(LzrwWorkArea(), in, n, payload, &coded); break;
    default: DflCompress(in, &n, payload, &coded, &chosen); break;
  }
  if (StatusWord != 0) return static_cast<i16>(frame.done());
  if (coded >= n) {
    std::memcpy(payload, in, n);
    coded = n;
    chosen = cmp::kStored;
  }
  header.method = static_cast<u8>(chosen);
  header.totalLength = coded + cmp::kHeaderSize;
  header.payloadCrc = cmp::FreshFcs16(payload, coded);
  cmp::ScramblePayload(payload, coded, header.method);
  cmp::WriteHeader(out, header);
  cmp::PutU16(out + cmp::kHeaderCrcAt, cmp::FreshFcs16(out, cmp::kHeaderCheckedBytes));
  *outlen = header.totalLength;
  *method = chosen;
  return static_cast<i16>(frame.done());
}

}  // extern "C"
