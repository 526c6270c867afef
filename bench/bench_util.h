// Small helpers shared by the benchmarks: wall clock, medians, the plain-read and
// ffprobe references, and writing one marked section of docs/PERFORMANCE.md.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/sp_file.h"

namespace jqbench {

inline double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Plain sequential read of the whole file in 1 MiB blocks through the library's file
// class: the seconds (-1 when it cannot be opened) and the bytes read.
inline double PlainReadSeconds(const std::string& path, u64* bytes) {
  constexpr u32 kReadBlock = 1048576;
  // Page-aligned, as the indexer's own read buffers are: a misaligned destination
  // makes the kernel's copy several times slower and the reference unfair.
  static std::vector<u8> storage(kReadBlock + 4096);
  u8* buffer = storage.data() + (4096 - reinterpret_cast<std::uintptr_t>(storage.data()) % 4096) % 4096;
  CSPFile file;
  if (!file.Open(path.c_str(), 0)) return -1;
  const double t0 = NowSeconds();
  u64 total = 0;
  for (;;) {
    const u32 n = file.Read(buffer, kReadBlock);
    if (n == 0) break;
    total += n;
  }
  const double t = NowSeconds() - t0;
  *bytes = total;
  return t;
}

// One run of ffprobe's fastest demux-only mode over path: the seconds, and the packets
// it counted; -1 on failure.
inline double FfprobeCountSeconds(const std::string& path, u64* packets) {
  const std::string command =
      "ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + path + "'";
  const double t0 = NowSeconds();
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  u64 total = 0;
  char line[64];
  while (std::fgets(line, sizeof line, p) != nullptr) total += std::strtoull(line, nullptr, 10);
  const int rc = pclose(p);
  const double t = NowSeconds() - t0;
  *packets = total;
  return rc == 0 ? t : -1;
}

// Replaces the text between "<!-- name:begin -->" and "<!-- name:end -->" in path,
// appending the section when it is missing. False when the file cannot be written.
inline bool WriteSection(const std::string& path, const std::string& name, const std::string& body) {
  std::string begin = "<!-- " + name + ":begin -->";
  std::string end = "<!-- " + name + ":end -->";
  std::string text;
  {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  if (text.empty())
    text = "# Performance\n\nFigures written by `make bench`; each section belongs to one benchmark.\n";
  std::string block = begin + "\n" + body + end;
  size_t b = text.find(begin);
  size_t e = text.find(end);
  if (b != std::string::npos && e != std::string::npos && e > b) {
    text.replace(b, e + end.size() - b, block);
  } else {
    if (text.back() != '\n') text += "\n";
    text += "\n" + block + "\n";
  }
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace jqbench
