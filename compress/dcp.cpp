// DCP: checks a container and restores the original bytes.
//
// Check order: the header's own CRC, then that the total length it gives
// lies between 15 and the bytes the caller has (nothing is touched before
// this point), then the payload is unscrambled in place and its CRC
// checked, then the method's decoder writes at most the original length,
// and the restored bytes must have the original length and CRC. Every
// damaged container ends with alert 11.
#include <cstring>

#include "compress/buffer_source.h"
#include "compress/container.h"
#include "compress/deflate.h"
#include "support/alerts.h"

namespace qel {
namespace {

deflate::Decoder InflateDecoder;

class OutputSink final : public deflate::ByteSink {
 public:
  OutputSink(u8* out, size_t capacity) : out_(out), capacity_(capacity) {}
  bool Write(const uint8_t* src, size_t n) override {
    if (n > capacity_ - pos_) return false;
    std::memcpy(out_ + pos_, src, n);
    pos_ += n;
    return true;
  }

 private:
  u8* out_;
  size_t capacity_;
  size_t pos_ = 0;
};

}  // namespace

u16 InfDecompress(const u8* in, const u32* inlen, u8* out, u32* outlen, const u16* method, u32 capacity) {
  *outlen = 0;
  StatusWord = 0;
  if (!in) return AlertRaise(kAlertBadInput);
  if (!out) return AlertRaise(kAlertNoOutput);
  if (*inlen == 0) return AlertRaise(kAlertBadLength);
  if (*method < cmp::kDeflateFirst || *method > cmp::kDeflateLast) return AlertRaise(kAlertBadMode);
  cmp::BufferSource source(in, *inlen);
  OutputSink sink(out, capacity);
  deflate::InflateResult result = InflateDecoder.Run(source, sink, capacity);
  *outlen = static_cast<u32>(InflateDecoder.Produced());
  if (result == deflate::InflateResult::kBadCode) AlertRaise(kAlertCompression);
  if (result == deflate::InflateResult::kNoRoom) AlertRaise(kAlertNoMemory);
  return StatusWord;
}

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API i16 QELCALL DCP(u8* in, u32* inlen, u8* out, u32* outlen, u16* method, u16* status) {
  Frame frame(8, status, in, inlen, out, outlen, method, status);
  if (!in) return static_cast<i16>(frame.bad(2, 1));
  if (!inlen || *inlen == 0) return static_cast<i16>(frame.bad(5, 2));
  if (!out) return static_cast<i16>(frame.bad(3, 3));
  if (!outlen) return static_cast<i16>(frame.bad(3, 4));
  if (!method) return static_cast<i16>(frame.bad(1, 5));

  // A header must be there before it can be checked.
  if (*inlen < cmp::kHeaderSize) return AlertRaise(kAlertCompression), static_cast<i16>(frame.done());
  const cmp::CmpHeader header = cmp::ReadHeader(in);
  if (cmp::FreshFcs16(in, cmp::kHeaderCheckedBytes) != header.headerCrc)
    return AlertRaise(kAlertCompression), static_cast<i16>(frame.done());
  if (header.totalLength < cmp::kHeaderSize || header.totalLength > *inlen)
    return AlertRaise(kAlertCompression), static_cast<i16>(frame.done());

  *method = header.method;
  *inlen = header.totalLength;
  u32 payloadLength = header.totalLength - cmp::kHeaderSize;
  u8* payload = in + cmp::kHeaderSize;
  cmp::ScramblePayload(payload, payloadLength, header.method);
  if (cmp::FreshFcs16(payload, payloadLength) != header.payloadCrc)
    return AlertRaise(kAlertCompression), static_cast<i16>(frame.done());

  *outlen = 0;
  if (!cmp::MethodExists(header.method)) return static_cast<i16>(frame.bad(1, 5));
  const u32 capacity = header.originalLength;
  u32 produced = 0;
  switch (header.method) {
    case cmp::kStored:
      // A stored payload of another length than the original's would not
      // fit the area the caller sized from the header.
      if (payloadLength != capacity) {
        AlertRaise(kAlertCompression);
        break;
      }
      std::memcpy(out, payload, payloadLength);
      produced = payloadLength;
      break;
    case cmp::kSplay: {
      u32 consumed = payloadLength;
      u16 splayMethod = 0;
      SplayExpand(payload, &consumed, out, &produced, &splayMethod, capacity);
      break;
    }
    case cmp::kLzrw3a: Lzrw3aDecompress(LzrwWorkArea(), payload, payloadLength, out, &produced, capacity); break;
    case cmp::kLzrw1a: Lzrw1aDecompress(LzrwWorkArea(), payload, payloadLength, out, &produced, capacity); break;
    default: {
      u16 level = header.method;
      InfDecompress(payload, &payloadLength, out, &produced, &level, capacity);
      break;
    }
  }
  *outlen = produced;
  if (StatusWord == 0 && (produced != header.originalLength || cmp::FreshFcs16(out, produced) != header.originalCrc))
    AlertRaise(kAlertCompression);
  return static_cast<i16>(frame.done());
}

}  // extern "C"
