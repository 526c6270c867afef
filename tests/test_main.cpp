// Test main: pins the time zone so calendar conversions do not depend on the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#if defined(__SANITIZE_ADDRESS__)
// gcc 12's leak checker guesses the size of a dynamic TLS block from the heap
// bytes in front of it, and scans a wild range when the block of a module
// loaded with dlopen happens to sit 16 bytes into a page. The plug-in's
// thread-local data holds no heap pointers, so those blocks need no scan.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

int main(int argc, char** argv) {
  setenv("TZ", "UTC", 1);
  tzset();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
