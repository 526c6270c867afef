// The committed AVI samples (tests/data/avi/, made by make-samples.d/avi.sh) and
// ffprobe's packet lists beside them.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/jq_types.h"
#include "tests/support/h264_sample.h"

namespace jqtest {

struct AviPacket {
  u32 stream = 0;  // 0 video, 1 audio
  u64 size = 0;
  u64 pos = 0;  // of the packet's data, behind its chunk's 8-byte header
  bool key = false;
};

inline std::string AviSamplePath(const std::string& name) { return TestDataPath("avi/" + name + ".avi"); }

// ffprobe's lines in a packet list at path: stream index, size, position, flags.
inline std::vector<AviPacket> ReadStreamPackets(const std::string& path) {
  std::ifstream in(path);
  std::vector<AviPacket> out;
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream s(line);
    std::string stream, size, pos, flags;
    std::getline(s, stream, ',');
    std::getline(s, size, ',');
    std::getline(s, pos, ',');
    std::getline(s, flags, ',');
    out.push_back({static_cast<u32>(std::stoul(stream)), std::stoull(size), std::stoull(pos),
                   !flags.empty() && flags[0] == 'K'});
  }
  return out;
}

// ffprobe's lines for sample name.
inline std::vector<AviPacket> AviSamplePackets(const std::string& name) {
  return ReadStreamPackets(TestDataPath("avi/" + name + ".packets.csv"));
}

}  // namespace jqtest
