// What every cipher export has in common: the checks of its arguments and the
// rules of its kept key state.
//
// A cipher export takes (in, out, len, newkey, key..., mode, status) with its
// own arguments in between. Its checks run in the export's documented order;
// the first bad argument ends the call with (alert, 1-based parameter number)
// before any schedule, register or output byte is touched:
//
//   in NULL                       2, 1
//   out NULL                      3, 2
//   len NULL, zero, off-block     5, 3   (some exports report off-block with
//                                         their own code: Bad(...) does that)
//   newkey NULL                   2, 4
//   key / IV NULL                 4, p
//   mode NULL, not 0 or 1         1, p
//
// An export body then reads as its differences only:
//
//   CipherFrame frame(13, status, in, out, len, newkey, key, mode, status);
//   if (frame.BadIn(in) || frame.BadOut(out) || frame.BadLen(len, 8) ||
//       frame.BadNewKey(newkey) || frame.BadKey(key, 5) || frame.BadMode(mode, 6))
//     return frame.result();
//   ecbKey.Renew(*newkey, [&](DesKeySched& s) { SetKey(key, &s); });
//   ...work...
//   return frame.done();
//
// Each Bad* reports through the frame when its argument is bad and returns
// true; result() is then the code to return (already stored through status).
#pragma once

#include <cstddef>
#include <type_traits>

#include "qel.h"
#include "support/alerts.h"

namespace qel {

class CipherFrame : public Frame {
 public:
  using Frame::Frame;

  // Any condition the shared checks do not cover: true reports (code, param).
  bool Bad(bool failed, u16 code, u16 param) {
    if (failed) result_ = bad(code, param);
    return failed;
  }

  bool BadIn(const void* in) { return Bad(!in, 2, 1); }
  bool BadOut(const void* out) { return Bad(!out, 3, 2); }
  // The length: not NULL, not zero and a multiple of `block` bytes.
  bool BadLen(const u32* len, u32 block = 1) { return Bad(!len || *len == 0 || *len % block != 0, 5, 3); }
  bool BadNewKey(const u16* newkey) { return Bad(!newkey, 2, 4); }
  bool BadKey(const void* key, u16 param) { return Bad(!key, 4, param); }
  bool BadIv(const void* iv, u16 param) { return Bad(!iv, 4, param); }
  // The direction: 0 encipher, 1 decipher.
  bool BadMode(const u16* mode, u16 param) { return Bad(!mode || *mode > 1, 1, param); }

  // The feedback size of a CFB or OFB export, in bits, is checked twice: a
  // width below one byte leaves the length rule (a multiple of fbits/8 bytes)
  // without a meaning and is refused before it; a width that is no whole
  // step of 8, 16, 32 or 64 bits is refused after the keys.
  bool BadFeedbackWidth(const u16* fbits, u16 param) { return Bad(!fbits || *fbits < 8, 5, param); }
  bool BadFeedbackSize(const u16* fbits, u16 param) {
    return Bad(!fbits || (*fbits != 8 && *fbits != 16 && *fbits != 32 && *fbits != 64), 5, param);
  }

  // Ends a call whose arguments passed but which cannot run (alert 27 for a
  // never-keyed state of an export that refuses it).
  u16 Refuse(u16 code) {
    AlertRaise(code);
    return result_ = done();
  }

  // The code of the failed check (or refusal), as returned to the host.
  u16 result() const { return result_; }

 private:
  u16 result_ = 0;
};

// Clears key material held in a temporary (the compiler may not drop the
// stores, since they go through a volatile pointer).
inline void Wipe(void* p, size_t n) {
  volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) q[i] = 0;
}

// The key state that one export keeps from one call to the next: a schedule,
// several schedules, or a schedule with a feedback register. It is all zero
// at load and changes only in a call of its own export that passed every
// check.
//
// The new-key rule: a nonzero flag rebuilds the state from the key arguments
// of the call; 0 reuses the state of the export's previous call. A state that
// no call ever built is the all-zero state. For DES, IDEA and FEAL that is the
// schedule of the all-zero key, so such a call simply enciphers under it; RC2,
// RC4 and RC5 refuse the call instead:
//
//   if (!rc4Key.Renew(*newkey, build)) return frame.Refuse(27);
template <class State>
struct KeptState {
  static_assert(std::is_trivially_copyable_v<State>, "a kept state is plain words");
  State value{};
  bool keyed = false;

  // Applies the new-key rule with build(value) as the rebuild; returns
  // whether the state has been built by some call (now or before).
  template <class Build>
  bool Renew(u16 newkey, Build&& build) {
    if (newkey) {
      build(value);
      keyed = true;
    }
    return keyed;
  }

  // Back to the state at load (for tests).
  void Reset() {
    volatile unsigned char* p = reinterpret_cast<volatile unsigned char*>(&value);
    for (size_t i = 0; i < sizeof value; ++i) p[i] = 0;
    keyed = false;
  }
};

}  // namespace qel
