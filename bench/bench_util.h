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

// The value given after flag on the command line ("--flag value"), else fallback.
inline std::string Flag(int argc, char** argv, const std::string& flag, const std::string& fallback) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (argv[i] == flag) return argv[i + 1];
  }
  return fallback;
}

// Replaces the text between "<!-- name:begin -->" and "<!-- name:end -->" in path,
// appending the section when it is missing. False when the file cannot be written.
inline bool WriteSection(const std::string& path, const std::string& name, const std::string& body) {
  std::string begin = "<!-- " + name + ":begin -->";
  std::string end = "<!-- " + name + ":end -->";
  std::string text;
  {
    // Binary both ways: the file keeps its line ends on Windows too.
    std::ifstream in(path, std::ios::binary);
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
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace jqbench
