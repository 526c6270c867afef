// ffprobe's fastest demux-only mode, timed, for the indexing benchmarks (plain reading and
// indexing through SP_OpenFileIndex are in bench_host.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_util.h"

namespace jqbench {

// One ffprobe -count_packets run over path; seconds, and the packets it counted; -1 on failure.
inline double FfprobeSeconds(const std::string& path, u64* packets) {
  const std::string command =
      "ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + path + "'";
  const double t0 = jqbench::NowSeconds();
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  u64 total = 0;
  char line[64];
  while (std::fgets(line, sizeof line, p) != nullptr) total += std::strtoull(line, nullptr, 10);
  const int rc = pclose(p);
  const double t = jqbench::NowSeconds() - t0;
  *packets = total;
  return rc == 0 ? t : -1;
}

}  // namespace jqbench
