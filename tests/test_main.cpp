// Test main: pins the time zone so calendar conversions do not depend on the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/portable.h"

#if defined(__SANITIZE_ADDRESS__)
// gcc 12's leak checker guesses the size of a dynamic TLS block from the heap
// bytes in front of it, and scans a wild range when the block of a module
// loaded with dlopen happens to sit 16 bytes into a page. The plug-in's
// thread-local data holds no heap pointers, so those blocks need no scan.
// Programs the tests start (jqfs) meet the same fault: they get it through the
// environment.
constexpr char kAsanOptions[] = "intercept_tls_get_addr=0";
extern "C" const char* __asan_default_options() { return kAsanOptions; }

void PassAsanOptionsToChildren() {
  const char* set = std::getenv("ASAN_OPTIONS");
  std::string options = set != nullptr ? set : "";
  options += options.empty() ? "" : ":";
  options += kAsanOptions;
  jqtest::SetEnv("ASAN_OPTIONS", options.c_str());
}
#endif

int main(int argc, char** argv) {
#if defined(__SANITIZE_ADDRESS__)
  PassAsanOptionsToChildren();
#endif
  jqtest::SetEnv("TZ", "UTC");
  jqtest::ResetTimeZone();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
