// What the archiver's format and layer tests share: a time zone and a
// clock fixed for the length of a test.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#include "arkon/dates.h"

namespace qel::arkon {

// Sets TZ for its lifetime and puts the previous value back afterwards.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  bool hadOld_ = false;
  std::string old_;
};

// CurTime reads `FixedClock::now` while an object lives.
class FixedClock {
 public:
  explicit FixedClock(int64_t t) {
    now = t;
    SetCurTimeForTests([] { return now; });
  }
  ~FixedClock() { SetCurTimeForTests(nullptr); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
  static inline int64_t now = 0;
};

}  // namespace qel::arkon
