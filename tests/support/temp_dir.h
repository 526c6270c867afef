// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/jq_types.h"
#include "tests/support/portable.h"

namespace jqtest {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "jq_test_XXXXXX").string();
    if (MakeTempDir(&pattern)) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

  // Writes bytes to name in this directory and returns its path (empty on failure).
  std::string Write(const std::string& name, const std::vector<u8>& bytes) const {
    std::string path = Path(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? path : std::string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace jqtest
