// Conversion and check-value exports: byte arrays and word forms of numbers,
// character-set translation, hexadecimal text and the three CRCs.
#include "support/convert.h"

#include <array>
#include <cstring>

#include "support/alerts.h"

namespace qel {


namespace {

// Slicing by 16: table k advances the register over a byte followed by k
// zero bytes, so 16 input bytes cost 16 independent look-ups instead of a
// chain of 16 dependent ones.
constexpr std::array<std::array<u32, 256>, 16> MakeCrc32Slices() {
  std::array<std::array<u32, 256>, 16> t{};
  t[0] = Crc32Table;
  for (int k = 1; k < 16; ++k)
    for (unsigned i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ Crc32Table[t[k - 1][i] & 0xFF];
  return t;
}
constexpr auto kCrc32Slices = MakeCrc32Slices();

// The same for the 16-bit FCS, by 8: the register only meets the first two
// bytes of each group.
constexpr std::array<std::array<u16, 256>, 8> MakeFcs16Slices() {
  std::array<std::array<u16, 256>, 8> t{};
  t[0] = Fcs16Table;
  for (int k = 1; k < 8; ++k)
    for (unsigned i = 0; i < 256; ++i) t[k][i] = static_cast<u16>((t[k - 1][i] >> 8) ^ Fcs16Table[t[k - 1][i] & 0xFF]);
  return t;
}
constexpr auto kFcs16Slices = MakeFcs16Slices();

u16 Fcs16Wide(u16 r, const u8* p, u32 n) {
  const auto& t = kFcs16Slices;
  for (; n >= 8; n -= 8, p += 8) {
    r = static_cast<u16>(t[7][(p[0] ^ r) & 0xFF] ^ t[6][p[1] ^ (r >> 8)] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^
                         t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
  }
  return Fcs16Step(r, p, n);
}

inline u32 LoadLittle32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

}  // namespace

u32 Crc32Step(u32 r, const u8* p, u32 n) {
  const auto& t = kCrc32Slices;
  for (; n >= 16; n -= 16, p += 16) {
    u32 a = LoadLittle32(p) ^ r, b = LoadLittle32(p + 4), c = LoadLittle32(p + 8), d = LoadLittle32(p + 12);
    r = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
        t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
        t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
        t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
  }
  while (n--) r = Crc32Table[(r ^ *p++) & 0xFF] ^ (r >> 8);
  return r;
}

u16 Fcs16Raw(const u8* data, const u32* len, u16* value, const u16* fresh, u16* status) {
  u16 r = *fresh ? 0xFFFF : static_cast<u16>(~*value);
  *value = static_cast<u16>(~Fcs16Wide(r, data, *len));
  if (status) *status = 0;
  return 0;
}

}  // namespace qel

using namespace qel;

namespace {

// The checks shared by the three CRC exports.
template <class T>
bool CrcArgsBad(Frame& frame, const u8* data, const u32* len, const T* value, const u16* fresh, u16* result) {
  if (!data) return *result = frame.bad(2, 1), true;
  if (!len || *len == 0) return *result = frame.bad(5, 2), true;
  if (!value) return *result = frame.bad(3, 3), true;
  if (!fresh) return *result = frame.bad(2, 4), true;
  return false;
}

// The register run over the result's own bytes, low byte first, must end at
// the standard residue; otherwise a table is damaged (alert 13).
template <class T, class Step>
void CrcSelfCheck(T reg, T appended, T residue, Step step) {
  u8 bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<u8>(appended >> (8 * i));
  if (step(reg, bytes, static_cast<u32>(sizeof(T))) != residue) StatusWord = 13;
}

// Two characters to one byte, 0-9 and A-F in either case; -1 for others.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

extern "C" {

QEL_API u16 QELCALL BATOUSV(const u8* bytes, const u32* len, u16* usv, u16* status) {
  // No frame: the code of a bad argument is set directly, without an alert.
  StatusWord = 0;
  if (!bytes || !len) StatusWord = 2;
  else if (!usv) StatusWord = 3;
  else if (*len == 0 || *len > 65534) StatusWord = 5;
  if (StatusWord == 0) {
    u32 n = (*len + 1) / 2;
    usv[0] = static_cast<u16>(n);
    // Read as one big-endian number: the last two bytes form word n.
    const u8* p = bytes + *len;
    for (u32 w = n; w >= 1; --w) {
      u16 word = *--p;
      if (p != bytes) word = static_cast<u16>(word | (*--p << 8));
      usv[w] = word;
    }
  }
  if (status) *status = StatusWord;
  return StatusWord;
}

QEL_API u16 QELCALL USVTOBA(const u16* usv, u8* bytes, u32* len, u16* status) {
  Frame frame(82, status, usv, bytes, len, status);
  if (!usv) return frame.bad(2, 1);
  if (!bytes) return frame.bad(3, 2);
  if (!len) return frame.bad(3, 3);
  if (usv[0] == 0) return frame.bad(5, 1);
  for (u32 i = 0; i < usv[0]; ++i) {
    bytes[2 * i] = static_cast<u8>(usv[1 + i] >> 8);
    bytes[2 * i + 1] = static_cast<u8>(usv[1 + i]);
  }
  *len = 2u * usv[0];
  return frame.done();
}

QEL_API u16 QELCALL ULTOUSV(const u32* value, u16* usv, u16* status) {
  // The status is stored only on failure.
  Frame frame(83, nullptr, value, usv, status);
  u16 result = 0;
  if (!value) result = frame.bad(2, 1);
  else if (!usv) result = frame.bad(2, 2);
  if (result) {
    if (status) *status = result;
    return result;
  }
  u16 high = static_cast<u16>(*value >> 16), low = static_cast<u16>(*value);
  if (high) {
    usv[0] = 2, usv[1] = high, usv[2] = low;
  } else {
    usv[0] = 1, usv[1] = low;
  }
  result = frame.done();
  if (result && status) *status = result;
  return result;
}

QEL_API u16 QELCALL ULATOBA(const u32* words, const u32* len, u8* bytes, const u16* order, u16* status) {
  Frame frame(81, status, words, len, bytes, order, status);
  if (!words) return frame.bad(2, 1);
  if (!len || *len == 0 || *len % 4) return frame.bad(5, 2);
  if (!bytes) return frame.bad(3, 3);
  if (!order || *order > 1) return frame.bad(1, 4);
  for (u32 i = 0; i < *len / 4; ++i)
    for (int b = 0; b < 4; ++b) bytes[4 * i + (*order ? 3 - b : b)] = static_cast<u8>(words[i] >> (8 * b));
  return frame.done();
}

QEL_API u16 QELCALL BATOULA(const u8* bytes, const u32* len, u32* words, const u16* order, u16* status) {
  Frame frame(2, status, bytes, len, words, order, status);
  if (!bytes) return frame.bad(2, 1);
  if (!len || *len == 0 || *len % 4) return frame.bad(5, 2);
  if (!words) return frame.bad(3, 3);
  if (!order || *order > 1) return frame.bad(1, 4);
  for (u32 i = 0; i < *len / 4; ++i) {
    u32 w = 0;
    for (int b = 0; b < 4; ++b) w |= static_cast<u32>(bytes[4 * i + (*order ? 3 - b : b)]) << (8 * b);
    words[i] = w;
  }
  return frame.done();
}

QEL_API u16 QELCALL CRC16(const u8* data, const u32* len, u16* value, const u16* fresh, u16* status) {
  Frame frame(7, status, data, len, value, fresh, status);
  u16 bad;
  if (CrcArgsBad(frame, data, len, value, fresh, &bad)) return bad;
  u16 r = Crc16Step(*fresh ? 0 : *value, data, *len);
  *value = r;
  CrcSelfCheck<u16>(r, r, 0, Crc16Step);
  return frame.done();
}

QEL_API u16 QELCALL FCS16(const u8* data, const u32* len, u16* value, const u16* fresh, u16* status) {
  Frame frame(34, status, data, len, value, fresh, status);
  u16 bad;
  if (CrcArgsBad(frame, data, len, value, fresh, &bad)) return bad;
  u16 r = Fcs16Step(*fresh ? 0xFFFF : static_cast<u16>(~*value), data, *len);
  *value = static_cast<u16>(~r);
  CrcSelfCheck<u16>(r, static_cast<u16>(~r), 0xF0B8, Fcs16Step);
  return frame.done();
}

QEL_API u16 QELCALL FCS32(const u8* data, const u32* len, u32* value, const u16* fresh, u16* status) {
  Frame frame(35, status, data, len, value, fresh, status);
  u16 bad;
  if (CrcArgsBad(frame, data, len, value, fresh, &bad)) return bad;
  u32 r = Crc32Step(*fresh ? 0xFFFFFFFFu : ~*value, data, *len);
  *value = ~r;
  CrcSelfCheck<u32>(r, ~r, 0xDEBB20E3u, Crc32Step);
  return frame.done();
}

QEL_API u16 QELCALL CONVALF(const u8* in, const u32* len, u8* out, const u8* table, const u16* direction, u16* status) {
  Frame frame(6, status, in, len, out, table, direction, status);
  if (!in) return frame.bad(2, 1);
  if (!len || *len == 0) return frame.bad(5, 2);
  if (!out) return frame.bad(3, 3);
  if (!table) return frame.bad(2, 4);
  if (!direction || *direction > 1) return frame.bad(1, 5);
  u8 inverse[256];
  const u8* map = table;
  if (*direction == 1) {
    // Values the table never yields map to 0; a repeated value keeps the
    // last position that yields it.
    std::memset(inverse, 0, sizeof inverse);
    for (unsigned j = 0; j < 256; ++j) inverse[table[j]] = static_cast<u8>(j);
    map = inverse;
  }
  for (u32 i = 0; i < *len; ++i) out[i] = map[in[i]];
  return frame.done();
}

QEL_API u16 QELCALL ASCEBCD(const u8* in, const u32* len, u8* out, u16* status) {
  Frame frame(1, status, in, len, out, status);
  if (!in) return frame.bad(2, 1);
  if (!len || *len == 0) return frame.bad(5, 2);
  if (!out) return frame.bad(3, 3);
  for (u32 i = 0; i < *len; ++i) out[i] = AsciiToEbcdic[in[i]];
  return frame.done();
}

QEL_API u16 QELCALL EBCDASC(const u8* in, const u32* len, u8* out, u16* status) {
  Frame frame(30, status, in, len, out, status);
  if (!in) return frame.bad(2, 1);
  if (!len || *len == 0) return frame.bad(5, 2);
  if (!out) return frame.bad(3, 3);
  for (u32 i = 0; i < *len; ++i) out[i] = EbcdicToAscii[in[i]];
  return frame.done();
}

QEL_API u16 QELCALL RHEX(const u8* bytes, const u32* len, char* text, u32* textLen, u16* status) {
  Frame frame(73, status, bytes, len, text, textLen, status);
  if (!bytes) return frame.bad(2, 1);
  if (!len || *len == 0 || *len >= 0x7FFFFFFFu) return frame.bad(5, 2);
  if (!text) return frame.bad(3, 3);
  if (!textLen) return frame.bad(3, 4);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  u32 n = *len;  // read before writing: the length may share the output
  for (u32 i = 0; i < n; ++i) {
    u8 b = bytes[i];
    text[2 * i] = kDigits[b >> 4];
    text[2 * i + 1] = kDigits[b & 15];
  }
  *textLen = 2 * n;
  return frame.done();
}

QEL_API u16 QELCALL EHEX(const char* text, const u32* len, u8* bytes, u32* bytesLen, u16* status) {
  Frame frame(32, status, text, len, bytes, bytesLen, status);
  if (!text) return frame.bad(2, 1);
  if (!len || *len == 0 || *len % 2) return frame.bad(5, 2);
  if (!bytes) return frame.bad(3, 3);
  if (!bytesLen) return frame.bad(3, 4);
  u32 n = *len;
  // Refuse a text that is not hexadecimal before any byte is written.
  for (u32 i = 0; i < n; ++i)
    if (HexDigit(text[i]) < 0) return frame.bad(5, 1);
  for (u32 i = 0; i < n / 2; ++i)
    bytes[i] = static_cast<u8>(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
  *bytesLen = n / 2;
  return frame.done();
}

}  // extern "C"
