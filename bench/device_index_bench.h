// What the indexing benchmarks of the device formats share: their arguments, the
// module loaded as a host loads it, and the table of results with its section in
// docs/PERFORMANCE.md.
//
// usage: bench_<name> [--dir DIR] [--mib N] [--runs N] [--module PATH] [--keep 0|1]
//                     [--write docs/PERFORMANCE.md]
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_util.h"
#include "tests/support/test_host.h"

namespace jqbench {

struct DeviceIndexArgs {
  std::string dir = "build/bench-data";
  std::string writePath;
  std::string modulePath = DefaultModulePath();
  u64 mib = 1024;
  int runs = 5;
  bool keep = false;
};

// The arguments; the directory is created.
inline DeviceIndexArgs ParseDeviceIndexArgs(int argc, char** argv) {
  DeviceIndexArgs a;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir")) a.dir = argv[i + 1];
    if (!std::strcmp(argv[i], "--mib")) a.mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--runs")) a.runs = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--write")) a.writePath = argv[i + 1];
    if (!std::strcmp(argv[i], "--module")) a.modulePath = argv[i + 1];
    if (!std::strcmp(argv[i], "--keep")) a.keep = std::atoi(argv[i + 1]) != 0;
  }
  mkdir(a.dir.c_str(), 0755);
  return a;
}

// The module started, or null (the plug-in runs are then skipped).
inline jqtest::PluginModule* LoadDeviceIndexModule(jqtest::PluginModule* module, const DeviceIndexArgs& a) {
  return LoadModuleOrSkip(module, a.modulePath);
}

// A recording to write and measure: its label, its file name's extension, and its writer.
struct DeviceBenchFile {
  std::string label;
  std::string extension;
  std::function<bool(const std::string& path, u64 bytes)> write;
};

// Writes each file of args.mib MiB, measures it (through the module too when it is loaded),
// ends the module and removes the files unless kept. False when a file cannot be written.
inline bool MeasureDeviceFiles(const DeviceIndexArgs& a, jqtest::PluginModule* loaded,
                               const std::vector<DeviceBenchFile>& files,
                               std::vector<IndexingResult>* results) {
  std::vector<std::string> paths;
  for (const DeviceBenchFile& f : files) {
    paths.push_back(a.dir + "/index-" + std::to_string(a.mib) + "m." + f.extension);
    std::printf("writing %s ...\n", paths.back().c_str());
    std::fflush(stdout);
    if (!f.write(paths.back(), a.mib << 20)) {
      std::fprintf(stderr, "cannot write the benchmark files in %s\n", a.dir.c_str());
      return false;
    }
  }
  for (size_t i = 0; i < files.size(); ++i)
    results->push_back(MeasureIndexing(files[i].label, paths[i], a.runs, loaded));
  if (loaded != nullptr) loaded->Cleanup();
  if (!a.keep) {
    for (const std::string& path : paths) std::remove(path.c_str());
  }
  return true;
}

// Appends the table's head and a row per result to table, prints it and writes it as the
// section (section-<mib>m for other sizes than 1 GiB); the exit code.
inline int FinishDeviceIndexBench(const DeviceIndexArgs& a, const std::string& section, double target,
                                  const std::vector<IndexingResult>& results, std::string table) {
  table +=
      "| file | frames | plain read GB/s | SP_OpenFileIndex GB/s | ratio | plug-in GB/s | ratio |\n"
      "|---|---|---|---|---|---|---|\n";
  bool ok = true;
  char line[512];
  for (const IndexingResult& r : results) {
    std::snprintf(line, sizeof line,
                  "| %s | %llu (%llu good) | %.2f | %.2f | %.2f (%s) | %.2f | %.2f (%s) |\n", r.label.c_str(),
                  static_cast<unsigned long long>(r.frames), static_cast<unsigned long long>(r.good),
                  r.readGBs, r.indexGBs, r.ratio, r.ratio >= target ? "met" : "MISSED", r.pluginGBs,
                  r.pluginRatio, r.pluginRatio >= target ? "met" : "MISSED");
    table += line;
    ok = ok && r.ok && r.good == r.frames;
  }
  std::fputs(table.c_str(), stdout);
  if (!ok) std::fprintf(stderr, "a run failed or some frames were not indexed with status 0\n");
  const std::string name = a.mib == 1024 ? section : section + "-" + std::to_string(a.mib) + "m";
  if (!a.writePath.empty() && !WriteSection(a.writePath, name, table)) {
    std::fprintf(stderr, "cannot write %s\n", a.writePath.c_str());
    return 1;
  }
  return ok ? 0 : 1;
}

}  // namespace jqbench
