// Sets TZ for the scope of a test and restores what was there (the test main
// pins one zone for the whole suite).
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/portable.h"

namespace jqtest {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    SetEnv("TZ", tz);
    ResetTimeZone();
  }
  ~ScopedTimeZone() {
    if (hadOld_) {
      SetEnv("TZ", old_.c_str());
    } else {
      UnsetEnv("TZ");
    }
    ResetTimeZone();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool hadOld_ = false;
  std::string old_;
};

}  // namespace jqtest
