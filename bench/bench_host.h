// Helpers of the benchmarks that load the shared module as a host does.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/jq_types.h"
#include "bench/bench_util.h"
#include "tests/support/test_host.h"

namespace jqbench {

// The module built with the benchmarks (its path comes from the build), else the
// one in the build tree beside this program's folder.
inline std::string DefaultModulePath() {
#ifdef JQ_MODULE_PATH
  return JQ_MODULE_PATH;
#else
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "libJQ_FileSource.so";
  return (self.parent_path().parent_path() / "plugin" / "libJQ_FileSource.so").string();
#endif
}

// StartIndex to OnIndexResult on a new instance, as a host opens a file: the
// seconds, or -1 when indexing failed or gave no result within limit. *entries
// (when given) is the number of index entries the instance then held.
inline double PluginIndexSeconds(jqtest::PluginModule* module, const std::string& path,
                                 std::chrono::seconds limit, u32* entries = nullptr) {
  jqtest::HostInstance instance(module);
  if (!instance.ok()) return -1;
  jqtest::RecordingListener listener;
  instance.Source().SetListener(listener.Interface());
  instance.Source().SetFileName(path.c_str());
  const double t0 = NowSeconds();
  if (instance.Source().StartIndex() != 1) return -1;
  const auto result = listener.WaitIndexResult(limit);
  const double t = NowSeconds() - t0;
  if (entries != nullptr) {
    u32 size = 0;
    *entries = instance.Source().GetIndex(nullptr, &size) == 1 && size >= 40 ? (size - 40) / 120 : 0;
  }
  instance.Source().StopIndex();
  instance.Destroy();
  return result && result->ok == 1 ? t : -1;
}

}  // namespace jqbench
