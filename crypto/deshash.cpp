// DES-based hashes and MACs over whole 8-byte blocks (the caller pads):
//
//   HF1      H = E_H(M) ^ M for each block M, from H = iv: the chaining value
//            is the DES key of the next step; 8 bytes.
//   HF2      two such chains side by side; the output exchanges their right
//            halves: H1[0..3] H2[4..7] H2[0..3] H1[4..7].
//   MACISO   the CBC-MAC with a zero starting value: R = E_K(R ^ M).
//   MACSISO  the same, then by `mode`: 0 nothing, 1 R = E_K1(D_K2(R)),
//            2 R = E_K2(R).
//
// The hashes carry their chain in the caller's buffers; the MACs carry R in
// `mac` and keep their key schedule from the call that set `init`.
#include "crypto/deshash.h"

#include <cstring>

#include "crypto/des.h"
#include "support/alerts.h"
#include "support/lengths.h"

namespace qel {
namespace {

// The kept schedules, zero at load.
DesKeySched macIsoSchedule;
DesKeySched macSIsoSchedule;

void Xor8(u8* out, const u8* a, const u8* b) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<u8>(a[i] ^ b[i]);
}

// One Matyas-Meyer-Oseas step: h = E_h(m) ^ m.
void ChainStep(u8 h[8], const u8* m) {
  DesKeySched sched;
  SetKey(h, &sched);
  u8 e[8];
  DesBlock(sched, m, e, true);
  Xor8(h, e, m);
}

// CBC-MAC steps over `blocks` blocks of `data` into r.
void CbcMac(const DesKeySched& sched, u8 r[8], const u8* data, u32 blocks) {
  for (; blocks; --blocks, data += 8) {
    Xor8(r, r, data);
    DesBlock(sched, r, r, true);
  }
}

// The start of a MAC: a new schedule and R = E_K(M_1), or R from the caller.
// Returns the blocks still to chain.
const u8* MacStart(DesKeySched& sched, bool init, const u8* key, const u8* data, u32& blocks, const u8* mac,
                   u8 r[8]) {
  if (!init) {
    std::memcpy(r, mac, 8);
    return data;
  }
  SetKey(key, &sched);
  DesBlock(sched, data, r, true);
  --blocks;
  return data + 8;
}

bool BadLength(const u32* len) { return !len || *len == 0 || *len % 8 != 0; }

}  // namespace

void ResetDesHashForTests() {
  std::memset(&macIsoSchedule, 0, sizeof macIsoSchedule);
  std::memset(&macSIsoSchedule, 0, sizeof macSIsoSchedule);
}

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL HF1(const u8* data, const u32* len, u8* iv, u8* out, u16* status) {
  Frame frame(40, status, data, len, iv, out, status);
  if (!data) return frame.bad(2, 1);
  if (BadLength(len)) return frame.bad(5, 2);
  if (!iv) return frame.bad(2, 3);
  if (!out) return frame.bad(3, 4);
  u8 h[8];
  std::memcpy(h, iv, 8);
  for (u32 i : Blocks(*len, 8)) ChainStep(h, data + i);
  std::memcpy(out, h, 8);
  std::memcpy(iv, h, 8);
  return frame.done();
}

QEL_API u16 QELCALL HF2(const u8* data, const u32* len, u8* iv1, u8* iv2, u8* out, u16* status) {
  Frame frame(41, status, data, len, iv1, iv2, out, status);
  if (!data) return frame.bad(2, 1);
  if (BadLength(len)) return frame.bad(5, 2);
  if (!iv1) return frame.bad(2, 3);
  if (!iv2) return frame.bad(2, 4);
  if (!out) return frame.bad(3, 5);
  u8 h1[8], h2[8];
  std::memcpy(h1, iv1, 8);
  std::memcpy(h2, iv2, 8);
  for (u32 i : Blocks(*len, 8)) {
    ChainStep(h1, data + i);
    ChainStep(h2, data + i);
  }
  std::memcpy(iv1, h1, 8);
  std::memcpy(iv2, h2, 8);
  std::memcpy(out, h1, 4);
  std::memcpy(out + 4, h2 + 4, 4);
  std::memcpy(out + 8, h2, 4);
  std::memcpy(out + 12, h1 + 4, 4);
  return frame.done();
}

QEL_API u16 QELCALL MACISO(const u8* data, const u32* len, const u16* init, const u8* key, u8* mac, u16* status) {
  Frame frame(49, status, data, len, init, key, mac, status);
  if (!data) return frame.bad(2, 1);
  if (BadLength(len)) return frame.bad(5, 2);
  if (!init) return frame.bad(2, 3);
  if (!key) return frame.bad(4, 4);
  if (!mac) return frame.bad(3, 5);
  u32 blocks = *len / 8;
  u8 r[8];
  const u8* rest = MacStart(macIsoSchedule, *init != 0, key, data, blocks, mac, r);
  CbcMac(macIsoSchedule, r, rest, blocks);
  std::memcpy(mac, r, 8);
  return frame.done();
}

QEL_API u16 QELCALL MACSISO(const u8* data, const u32* len, const u16* init, const u16* mode, const u8* key1,
                            const u8* key2, u8* mac, u16* status) {
  Frame frame(50, status, data, len, init, mode, key1, key2, mac, status);
  if (!data) return frame.bad(2, 1);
  if (BadLength(len)) return frame.bad(5, 2);
  if (!init) return frame.bad(2, 3);
  if (!mode || *mode > 2) return frame.bad(2, 4);
  if (!key1) return frame.bad(4, 5);
  if (!key2) return frame.bad(4, 6);
  if (!mac) return frame.bad(3, 7);
  u32 blocks = *len / 8;
  u8 r[8];
  const u8* rest = MacStart(macSIsoSchedule, *init != 0, key1, data, blocks, mac, r);
  CbcMac(macSIsoSchedule, r, rest, blocks);
  // The final transform leaves the schedule it built last as the kept one.
  if (*mode == 1) {
    SetKey(key2, &macSIsoSchedule);
    DesBlock(macSIsoSchedule, r, r, false);
    SetKey(key1, &macSIsoSchedule);
    DesBlock(macSIsoSchedule, r, r, true);
  } else if (*mode == 2) {
    SetKey(key2, &macSIsoSchedule);
    DesBlock(macSIsoSchedule, r, r, true);
  }
  std::memcpy(mac, r, 8);
  return frame.done();
}

}  // extern "C"
