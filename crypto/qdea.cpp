// QDEA, the library's own byte stream cipher, and its export QDEA.
//
// The keystream byte at stream position c is
//   z = key[c mod keylen] ^ table[c mod 256] ^ (c mod 256) ^ low byte of crc,
// where table is 256 bytes derived from the key and crc is the CRC-16/ARC
// register over the plaintext bytes before this one. Each data byte is XORed
// with z, then the register absorbs the plaintext byte; so a change in one
// plaintext byte changes every later ciphertext byte.
//
// The table. With m = min(keylen, 256), the first m key bytes go into the
// table and into a work table W; a shorter key leaves positions keylen..255
// of both to be filled from the position k:
//   table[k] = TableFill(k) = (157 k + 59) mod 256
//   W[k]     = WorkFill(k)  = (107 k mod 256) XOR 0xC5
// W is then diffused in place: W[0] is complemented if its lowest bit is
// set; W[k] ^= W[k-1] for k = 1..7; W[k] ^= W[k - Lag] ^ Position(k) for
// k = 8..255, with Lag = 5 and Position(k) = (37 k mod 256) XOR 0x5A.
// Finally table[k] ^= W[k].
//
// The last diffusion step keeps W[k] itself in the XOR. Without it W[8..255]
// would depend on the first eight key bytes only; the table would then be
// key[k] ^ W[k] and the keystream term key[c] ^ table[c] would cancel the
// key byte, so the first min(keylen, 256) keystream bytes would depend on
// eight key bytes alone. These constants are this cipher's own and fixed
// for good: a change would make every message enciphered before it
// unreadable (a known-answer test holds them).
//
// The stream. newkey 1 sets a new table and restarts the stream, newkey 0
// keeps the table and restarts it, any other value continues where the
// previous call ended. A restart sets the counter to 0 and the register to
// the first key byte of the call. Before the first keying call the table
// is all zero and used as it is. Every call reads the key: a continuing or
// restarting caller passes the same key again.
#include "crypto/qdea.h"

#include <cstring>

#include "crypto/cipher.h"
#include "support/convert.h"
#include "support/alerts.h"

namespace qel {
namespace {

constexpr u8 TableFill(u32 k) { return static_cast<u8>(157 * k + 59); }
constexpr u8 WorkFill(u32 k) { return static_cast<u8>((107 * k) ^ 0xC5); }
constexpr u32 Lag = 5;
constexpr u8 Position(u32 k) { return static_cast<u8>((37 * k) ^ 0x5A); }

struct QdeaState {
  u8 table[256];
  u32 counter;
  u16 crc;
};

QdeaState qdea{};

void SetTable(const u8* key, u32 keylen, QdeaState& st) {
  u32 m = keylen < 256 ? keylen : 256;
  u8 w[256];
  std::memcpy(st.table, key, m);
  std::memcpy(w, key, m);
  for (u32 k = m; k < 256; ++k) {
    st.table[k] = TableFill(k);
    w[k] = WorkFill(k);
  }
  if (w[0] & 1) w[0] = static_cast<u8>(~w[0]);
  for (u32 k = 1; k < 8; ++k) w[k] ^= w[k - 1];
  for (u32 k = 8; k < 256; ++k) w[k] ^= w[k - Lag] ^ Position(k);
  for (u32 k = 0; k < 256; ++k) st.table[k] ^= w[k];
  Wipe(w, sizeof w);
}

void Crypt(QdeaState& st, const u8* in, u8* out, u32 len, const u8* key, u32 keylen, bool encipher) {
  u32 c = st.counter;
  u16 crc = st.crc;
  u32 kpos = c % keylen;
  for (u32 i = 0; i < len; ++i, ++c) {
    u8 z = key[kpos] ^ st.table[c & 0xFF] ^ static_cast<u8>(c) ^ static_cast<u8>(crc);
    u8 x = in[i], y = x ^ z;
    out[i] = y;
    u8 plain = encipher ? x : y;
    crc = static_cast<u16>(Crc16Table[(crc ^ plain) & 0xFF] ^ (crc >> 8));
    if (++kpos == keylen) kpos = 0;
  }
  st.counter = c;
  st.crc = crc;
}

}  // namespace

void ResetQdeaForTests() { std::memset(&qdea, 0, sizeof qdea); }

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL QDEA(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key,
                         const u32* keylen, const u16* mode, u16* status) {
  CipherFrame frame(80, status, in, out, len, newkey, key, keylen, mode, status);
  if (frame.BadIn(in) || frame.BadOut(out) || frame.BadLen(len) || frame.BadNewKey(newkey) ||
      frame.BadMode(mode, 7) || frame.BadKey(key, 5) || frame.Bad(!keylen || *keylen == 0, 7, 6))
    return frame.result();
  if (*newkey == 1) SetTable(key, *keylen, qdea);
  if (*newkey <= 1) {
    qdea.counter = 0;
    qdea.crc = key[0];
  }
  Crypt(qdea, in, out, *len, key, *keylen, *mode == 0);
  return frame.done();
}

}  // extern "C"
