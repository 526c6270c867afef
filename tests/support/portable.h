// The few C library calls the tests need that POSIX and Windows spell
// differently: environment, broken-down time, temporary directories.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <stdlib.h>
#else
#include <stdlib.h>
#endif

namespace jqtest {

inline void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

inline void UnsetEnv(const char* name) {
#if defined(_WIN32)
  _putenv_s(name, "");  // an empty value removes the variable
#else
  unsetenv(name);
#endif
}

inline void ResetTimeZone() {
#if defined(_WIN32)
  _tzset();
#else
  tzset();
#endif
}

inline bool LocalTime(std::time_t t, std::tm* out) {
#if defined(_WIN32)
  return localtime_s(out, &t) == 0;
#else
  return localtime_r(&t, out) != nullptr;
#endif
}

inline bool UtcTime(std::time_t t, std::tm* out) {
#if defined(_WIN32)
  return gmtime_s(out, &t) == 0;
#else
  return gmtime_r(&t, out) != nullptr;
#endif
}

// The seconds since 1970 of broken-down UTC fields.
inline std::time_t UtcSeconds(std::tm* t) {
#if defined(_WIN32)
  return _mkgmtime(t);
#else
  return timegm(t);
#endif
}

// Replaces the trailing XXXXXX of pattern and creates that directory: false on failure.
inline bool MakeTempDir(std::string* pattern) {
#if defined(_WIN32)
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tried = *pattern;
    if (_mktemp_s(tried.data(), tried.size() + 1) != 0) return false;
    if (_mkdir(tried.c_str()) == 0) {
      *pattern = tried;
      return true;
    }
  }
  return false;
#else
  return mkdtemp(pattern->data()) != nullptr;
#endif
}

// Cuts or extends a file to size bytes: false when the system refuses (on
// Windows, while a handle that does not share writing holds it open).
inline bool CutFileTo(const std::string& path, unsigned long long size) {
  std::error_code ec;
  std::filesystem::resize_file(path, size, ec);
  return !ec;
}

// Writes size bytes at offset of an existing file (one made with resize_file
// may be sparse): false on failure.
inline bool WriteBytesAt(const std::string& path, unsigned long long offset, const void* data, size_t size) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(f.flush());
}

}  // namespace jqtest
