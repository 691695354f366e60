// Text and alphabet encodings: bytes to text of a restricted alphabet (the
// exports whose names begin with R, and DSC86/DSC87) and back (E, DSC68 and
// DSC78).
//
//   REDA/EEDA      43 characters, 2 bytes as 3 characters (v = 1849a + 43b + c)
//   RIRV/EIRV      93 characters, 13 bits as 2 characters
//   RBAU/EBAU      20 letters, 13 bits as 3 letters, or AA and 2 letters
//                  for the groups 7980 .. 8191
//   DSC86/DSC68    6-bit values plus an offset, 3 bytes as 4 characters
//   DSC87/DSC78    7-bit values plus an offset, 7 bytes as 8 characters
//   RAC86/EAC68    64 characters, 3 bytes as 4 characters
//   RBASE64/EBASE64  base64 with '=' padding and no line breaks
//
// The 13-bit forms drop the bits after the last whole group (PAD13 makes
// that harmless). Every decoder maps a character outside its alphabet to 0;
// only EBASE64 refuses such characters. No decoder reads past the length it
// is given, whatever the text holds. The output buffer must hold the output
// length of each form; nothing checks its size.
#include <array>
#include <cstdint>
#include <cstring>

#include "crypto/random.h"
#include "support/alerts.h"
#include "support/lengths.h"

namespace qel {

namespace {

constexpr char kAlphabet43[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ(),-./=";
constexpr char kAlphabet20[] = "ADEGHIJKLMOPQRSUVWXY";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 93 printable characters 0x21 .. 0x7E without the hyphen.
constexpr std::array<char, 93> MakeAlphabet93() {
  std::array<char, 93> a{};
  int n = 0;
  for (int c = 0x21; c <= 0x7E; ++c)
    if (c != '-') a[n++] = static_cast<char>(c);
  return a;
}
constexpr std::array<char, 93> kAlphabet93 = MakeAlphabet93();

// Character to index; characters outside the alphabet give 0, or -1 in the
// table made with `outside` -1.
struct Decoder {
  std::array<int, 256> index;
  template <size_t N>
  constexpr Decoder(const char (&alphabet)[N], int outside) : index() {
    for (int& v : index) v = outside;
    for (size_t i = 0; i + 1 < N; ++i) index[static_cast<u8>(alphabet[i])] = static_cast<int>(i);
  }
  constexpr explicit Decoder(const std::array<char, 93>& alphabet) : index() {
    for (size_t i = 0; i < alphabet.size(); ++i) index[static_cast<u8>(alphabet[i])] = static_cast<int>(i);
  }
  int operator()(u8 c) const { return index[c]; }
};
constexpr Decoder kDecode43(kAlphabet43, 0);
constexpr Decoder kDecode93(kAlphabet93);
constexpr Decoder kDecode20(kAlphabet20, 0);
constexpr Decoder kDecode64(Alphabet64, 0);
constexpr Decoder kDecodeBase64(kBase64, -1);

// Reads an input as a bit string, most significant bit of the first byte
// first.
class BitReader {
 public:
  BitReader(const u8* data, u32 len) : data_(data), bits_(uint64_t{len} * 8) {}
  uint64_t Left() const { return bits_ - at_; }
  u32 Take(int n) {
    u32 v = 0;
    for (int i = 0; i < n; ++i, ++at_) v = (v << 1) | ((data_[at_ / 8] >> (7 - at_ % 8)) & 1);
    return v;
  }

 private:
  const u8* data_;
  uint64_t bits_;
  uint64_t at_ = 0;
};

// Writes values as a bit string, a byte as soon as 8 bits are complete; the
// bits left at the end go out as one more byte, left-aligned.
class BitWriter {
 public:
  explicit BitWriter(u8* out) : out_(out) {}
  void Put(u32 value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc_ = static_cast<u8>(acc_ << 1 | ((value >> i) & 1));
      if (++held_ == 8) out_[written_++] = acc_, acc_ = 0, held_ = 0;
    }
  }
  u32 Finish() {
    if (held_) out_[written_++] = static_cast<u8>(acc_ << (8 - held_)), acc_ = 0, held_ = 0;
    return written_;
  }

 private:
  u8* out_;
  u32 written_ = 0;
  u8 acc_ = 0;
  int held_ = 0;
};

// The three-bytes-to-four-characters forms: each byte gives the value of its
// high bits (b >> drop); after every `group` bytes, and after a last short
// group, one more value carries the dropped low bits of the group's bytes,
// first byte highest and the last byte's bits lowest. `emit` turns a value
// into a character.
template <class Emit>
u32 SpreadBits(const u8* in, u32 len, u32 group, int drop, u8* out, Emit emit) {
  u32 written = 0;
  const u8 mask = static_cast<u8>((1u << drop) - 1);
  for (u32 start = 0; start < len; start += group) {
    u32 n = len - start < group ? len - start : group;
    u32 low = 0;
    for (u32 j = 0; j < n; ++j) {
      u8 b = in[start + j];
      out[written++] = emit(static_cast<u8>(b >> drop));
      low = (low << drop) | (b & mask);
    }
    out[written++] = emit(static_cast<u8>(low));
  }
  return written;
}

// The reverse: groups of up to `group` + 1 characters, the last of each
// carrying the low bits; a group of n characters gives n - 1 bytes, so a
// lone last character gives none. `value` turns a character into its value.
template <class Value>
u32 GatherBits(const u8* in, u32 len, u32 group, int drop, u8* out, Value value) {
  u32 written = 0;
  const u32 mask = (1u << drop) - 1;
  for (u32 start = 0; start < len; start += group + 1) {
    u32 n = len - start < group + 1 ? len - start : group + 1;
    u32 last = value(in[start + n - 1]);
    for (u32 j = 0; j + 1 < n; ++j) {
      u32 low = (last >> (drop * (n - 2 - j))) & mask;
      out[written++] = static_cast<u8>((value(in[start + j]) << drop) + low);
    }
  }
  return written;
}

// The offset forms DSC86 and DSC87: the values of SpreadBits plus the
// offset, modulo 256.
u32 SpreadWithOffset(const u8* in, u32 len, u32 group, int drop, char* out, u16 offset) {
  const u8 base = static_cast<u8>(offset);
  return SpreadBits(in, len, group, drop, reinterpret_cast<u8*>(out), [&](u8 v) { return static_cast<u8>(v + base); });
}

// DSC68 and DSC78: a character below the offset wraps around modulo 256.
u32 GatherWithOffset(const char* in, u32 len, u32 group, int drop, u8* out, u16 offset) {
  const u8 base = static_cast<u8>(offset);
  return GatherBits(reinterpret_cast<const u8*>(in), len, group, drop, out,
                    [&](u8 c) { return u32{static_cast<u8>(c - base)}; });
}

// The common checks of the encoding exports, after the input length: the
// output and its length pointer.
bool BadOutput(Frame& frame, const void* out, const u32* outLen, u16* result) {
  if (!out) return *result = frame.bad(3, 3), true;
  if (!outLen) return *result = frame.bad(3, 4), true;
  return false;
}

}  // namespace

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL REDA(const u8* in, const u32* len, char* out, u32* outLen, u16* status) {
  Frame frame(72, status, in, len, out, outLen, status);
  u16 bad;
  if (!in) return frame.bad(2, 1);
  if (!len || *len == 0 || *len >= 0x7FFFFFFFu) return frame.bad(5, 2);
  if (BadOutput(frame, out, outLen, &bad)) return bad;
  u32 written = 0;
  const Blocks pairs(*len, 2);
  for (u32 i : pairs) {
    u32 v = u32{in[i]} << 8 | in[i + 1];
    out[written++] = kAlphabet43[v / 1849];
    out[written++] = kAlphabet43[v % 1849 / 43];
    out[written++] = kAlphabet43[v % 43];
  }
  if (const u32 i = pairs.tail(); i < *len) {
    out[written++] = kAlphabet43[in[i] / 43];
    out[written++] = kAlphabet43[in[i] % 43];
  }
  *outLen = written;
  return frame.done();
}

QEL_API u16 QELCALL EEDA(const char* in, const u32* len, u8* out, u32* outLen, u16* status) {
  Frame frame(31, status, in, len, out, outLen, status);
  u16 bad;
  if (!in) return frame.bad(2, 1);
  if (!len || *len < 2 || *len % 3 == 1) return frame.bad(5, 2);
  if (BadOutput(frame, out, outLen, &bad)) return bad;
  const u8* text = reinterpret_cast<const u8*>(in);
  u32 written = 0;
  const Blocks triples(*len, 3);
  for (u32 i : triples) {
    u32 v = (1849u * kDecode43(text[i]) + 43u * kDecode43(text[i + 1]) + kDecode43(text[i + 2])) & 0xFFFF;
    out[written++] = static_cast<u8>(v >> 8);
    out[written++] = static_cast<u8>(v);
  }
  // A length of 3n + 2: the last two characters are one byte.
  if (const u32 i = triples.tail(); i < *len)
    out[written++] = static_cast<u8>(43u * kDecode43(text[i]) + kDecode43(text[i + 1]));
  *outLen = written;
  return frame.done();
}

QEL_API u16 QELCALL RIRV(const u8* in, const u32* len, char* out, u32* outLen, u16* status) {
  Frame frame(75, status, in, len, out, outLen, status);
  u16 bad;
  if (!in) return frame.bad(2, 1);
  if (!len || *len < 2 || *len >= 0x7FFFFFFFu) return frame.bad(5, 2);
  if (BadOutput(frame, out, outLen, &bad)) return bad;
  BitReader bits(in, *len);
  u32 written = 0;
  while (bits.Left() >= 13) {
    u32 g = bits.Take(13);
    out[written++] = kAlphabet93[g / 93];
    out[written++] = kAlphabet93[g % 93];
  }
  *outLen = written;
  return frame.done();
}

QEL_API u16 QELCALL EIRV(const char* in, const u32* len, u8* out, u32* outLen, u16* status) {
  Frame frame(33, status, in, len, out, outLen, status);
  u16 bad;
  if (!in) return frame.bad(2, 1);
  if (!len || *len == 0 || *len % 2) return frame.bad(5, 2);
  if (BadOutput(frame, out, outLen, &bad)) return bad;
  const u8* text = reinterpret_cast<const u8*>(in);
  BitWriter bits(out);
  // Pairs beyond the 13-bit range come only from foreign text; their value
  // is cut to 13 bits.
  for (u32 i = 0; i < *len; i += 2) bits.Put((93u * kDecode93(text[i]) + kDecode93(text[i + 1])) & 0x1FFF, 13);
  *outLen = bits.Finish();
  return frame.done();
}

QEL_API u16 QELCALL RBAU(const u8* in, const u32* len, char* out, u32* outLen, u16* status) {
  Frame frame(63, status, in, len, out, outLen, status);
  u16 bad;
  if (!in) return frame.bad(2, 1);
  if (!len || *len < 2 || *len >= 0x7FFFFFFFu) return frame.bad(5, 2);
  if (BadOutput(frame, out, outLen, &bad)) return bad;
  BitReader bits(in, *len);
  u32 written = 0;
  while (bits.Left() >= 13) {
    u32 g = bits.Take(13);
    if (g < 7980) {
      // g + 20 is at least 20, so these three letters never begin with AA.
      u32 v = g + 20;
      out[written++] = kAlphabet20[v / 400];
      out[written++] = kAlphabet20[v % 400 / 20];
      out[written++] = kAlphabet20[v % 20];
    } else {
      u32 v = g - 7980;
      out[written++] = kAlphabet20[0];
      out[written++] = kAlphabet20[0];
      out[written++] = kAlphabet20[v / 20];
      out[written++] = kAlphabet20[v % 20];
    }
  }
  *outLen = written;
  return frame.done();
}

QEL_API u16 QELCALL EBAU(const char* in, const u32* len, u8* out, u32* outLen, u16* status) {
  Frame frame(29, status, in, len, out, outLen, status);
  u16 bad;
  if (!in) return frame.bad(2, 1);
  if (!len || *len < 3) return frame.bad(5, 2);
  if (BadOutput(frame, out, outLen, &bad)) return bad;
  const u8* text = reinterpret_cast<const u8*>(in);
  BitWriter bits(out);
  // A group that the text cuts short is dropped. Groups are of 3 or 4
  // letters, so the loop tests what is left of the text.
  for (u32 i = 0; *len - i >= 3;) {
    u32 a = kDecode20(text[i]), b = kDecode20(text[i + 1]);
    if (a == 0 && b == 0) {
      if (*len - i < 4) break;
      bits.Put((20u * kDecode20(text[i + 2]) + kDecode20(text[i + 3]) + 7980) & 0x1FFF, 13);
      i += 4;
    } else {
      bits.Put((400 * a + 20 * b + kDecode20(text[i + 2]) - 20) & 0x1FFF, 13);
      i += 3;
    }
  }
  *outLen = bits.Finish();
  return frame.done();
}

QEL_API u16 QELCALL DSC86(const u8* in, const u32* len, char* out, u32* outLen, const u16* offset, u16* status) {
  Frame frame(22, status, in, len, out, outLen, offset, status);
  u16 bad;
  if (!in) return frame.bad(2, 1);
  if (!len || *len == 0 || *len >= 0x7FFFFFFFu) return frame.bad(5, 2);
  if (BadOutput(frame, out, outLen, &bad)) return bad;
  if (!offset || *offset >= 192) return frame.bad(8, 5);
  *outLen = SpreadWithOffset(in, *len, 3, 2, out, *offset);
  return frame.done();
}

QEL_API u16 QELCALL DSC68(const char* in, const u32* len, u8* out, u32* outLen, const u16* offset, u16* status) {
  Frame frame(20, status, in, len, out, outLen, offset, status);
  u16 bad;
  if (!in) return frame.bad(2, 1);
  if (!len || *len == 0 || *len >= 0x7FFFFFFFu) return frame.bad(5, 2);
  if (BadOutput(frame, out, outLen, &bad)) return bad;
  if (!offset || *offset >= 192) return frame.bad(8, 5);
  *outLen = GatherWithOffset(in, *len, 3, 2, out, *offset);
  return frame.done();
}

QEL_API u16 QELCALL DSC87(const u8* in, const u32* len, char* out, u32* outLen, const u16* offset, u16* status) {
  Frame frame(23, status, in, len, out, outLen, offset, status);
  u16 bad;
  if (!in) return frame.bad(2, 1);
  if (!len || *len == 0 || *len >= 0x7FFFFFFFu) return frame.bad(5, 2);
  if (BadOutput(frame, out, outLen, &bad)) return bad;
  if (!offset || *offset >= 128) return frame.bad(8, 5);
  *outLen = SpreadWithOffset(in, *len, 7, 1, out, *offset);
  return frame.done();
}

QEL_API u16 QELCALL DSC78(const char* in, const u32* len, u8* out, u32* outLen, const u16* offset, u16* status) {
  Frame frame(21, status, in, len, out, outLen, offset, status);
  u16 bad;
  if (!in) return frame.bad(2, 1);
  if (!len || *len == 0 || *len >= 0x7FFFFFFFu) return frame.bad(5, 2);
  if (BadOutput(frame, out, outLen, &bad)) return bad;
  if (!offset || *offset >= 128) return frame.bad(8, 5);
  *outLen = GatherWithOffset(in, *len, 7, 1, out, *offset);
  return frame.done();
}

QEL_API u16 QELCALL RAC86(const u8* in, const u32* len, char* out, u32* outLen, u16* status) {
  Frame frame(62, status, in, len, out, outLen, status);
  u16 bad;
  if (!in) return frame.bad(2, 1);
  if (!len || *len == 0 || *len >= 0x7FFFFFFFu) return frame.bad(5, 2);
  if (BadOutput(frame, out, outLen, &bad)) return bad;
  *outLen = SpreadBits(in, *len, 3, 2, reinterpret_cast<u8*>(out),
                       [](u8 v) { return static_cast<u8>(Alphabet64[v]); });
  return frame.done();
}

QEL_API u16 QELCALL EAC68(const char* in, const u32* len, u8* out, u32* outLen, u16* status) {
  Frame frame(28, status, in, len, out, outLen, status);
  u16 bad;
  if (!in) return frame.bad(2, 1);
  if (!len || *len == 0 || *len >= 0x7FFFFFFFu) return frame.bad(5, 2);
  if (BadOutput(frame, out, outLen, &bad)) return bad;
  *outLen = GatherBits(reinterpret_cast<const u8*>(in), *len, 3, 2, out,
                       [](u8 c) { return static_cast<u32>(kDecode64(c)); });
  return frame.done();
}

QEL_API u16 QELCALL RBASE64(const u8* in, const u32* len, char* out, u32* outLen, u16* status) {
  Frame frame(117, status, in, len, out, outLen, status);
  u16 bad;
  if (!in) return frame.bad(2, 1);
  // Four characters for every three bytes or fewer: a text that a u32 cannot
  // count is refused before anything is read or written.
  u32 textLength = 0;
  if (!len || *len == 0 || !U32Length((uint64_t{*len} + 2) / 3 * 4, &textLength)) return frame.bad(5, 2);
  if (BadOutput(frame, out, outLen, &bad)) return bad;
  u32 written = 0;
  // n bytes (1 to 3) of the 24-bit group v as four characters.
  auto group = [&](u32 v, u32 n) {
    out[written++] = kBase64[v >> 18];
    out[written++] = kBase64[(v >> 12) & 63];
    out[written++] = n > 1 ? kBase64[(v >> 6) & 63] : '=';
    out[written++] = n > 2 ? kBase64[v & 63] : '=';
  };
  const Blocks groups(*len, 3);
  for (u32 i : groups) group(u32{in[i]} << 16 | u32{in[i + 1]} << 8 | in[i + 2], 3);
  if (const u32 i = groups.tail(); i < *len) {
    const u32 n = *len - i;
    group(u32{in[i]} << 16 | (n > 1 ? u32{in[i + 1]} << 8 : 0), n);
  }
  *outLen = textLength;
  return frame.done();
}

QEL_API u16 QELCALL EBASE64(const char* in, const u32* len, u8* out, u32* outLen, u16* status) {
  Frame frame(118, status, in, len, out, outLen, status);
  u16 bad;
  if (!in) return frame.bad(2, 1);
  if (!len || *len == 0 || *len % 4) return frame.bad(5, 2);
  if (BadOutput(frame, out, outLen, &bad)) return bad;
  const u8* text = reinterpret_cast<const u8*>(in);
  u32 written = 0;
  u32 at = 0;
  // Groups of up to four characters, a group ending early at '='; the text
  // ends at its length or at a '=' after a group.
  while (at < *len) {
    u32 v = 0, g = 0;
    while (g < 4 && at < *len && text[at] != '=') {
      int x = kDecodeBase64(text[at]);
      if (x < 0) return frame.bad(2, 1);
      v = v << 6 | static_cast<u32>(x);
      ++g, ++at;
    }
    if (g < 2) return frame.bad(5, 2);
    v <<= 6 * (4 - g);
    for (u32 b = 0; b + 1 < g; ++b) out[written++] = static_cast<u8>(v >> (16 - 8 * b));
    if (at < *len && text[at] == '=') break;
  }
  *outLen = written;
  return frame.done();
}

}  // extern "C"
