/*
 * Reads two kinds of ffprobe text output by simple scanning, with no CSV or JSON parser; a file
 * that cannot be opened yields an empty result.
 */
#include "tests/support/probe_packets.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace jqtest {

std::vector<ProbePacket> ReadProbePackets(const std::string& path) {
  std::ifstream in(path);
  std::vector<ProbePacket> out;
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long size = 0, pos = 0;
    char flags[8] = {};
    // Lines without all three fields are skipped. %7s leaves room for the terminator in flags.
    if (std::sscanf(line.c_str(), "%llu,%llu,%7s", &size, &pos, flags) != 3) continue;
    out.push_back({size, pos, flags[0] == 'K'});
  }
  return out;
}

}  // namespace jqtest

namespace jqtest {

std::string ReadProbeField(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The opening quote keeps "rate" from matching inside "sample_rate"; the first match in the text
  // wins.
  const std::string name = "\"" + key + "\":";
  size_t at = text.find(name);
  if (at == std::string::npos) return "";
  at += name.size();
  while (at < text.size() && (text[at] == ' ' || text[at] == '"')) ++at;
  size_t end = at;
  while (end < text.size() && text[end] != '"' && text[end] != ',' && text[end] != ' ' && text[end] != '}')
    ++end;
  return text.substr(at, end - at);
}

}  // namespace jqtest
