// ffprobe's packet lists committed beside the standard-format samples: one line per
// packet, "stream index,size,position,flags" (flags beginning with K: a key frame).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/jq_types.h"
#include "tests/support/h264_sample.h"

namespace jqtest {

struct FfprobePacket {
  u32 stream = 0;  // 0 video, 1 audio
  u64 size = 0;
  u64 pos = 0;
  bool key = false;
};

// The packets of the list at name below tests/data/, in its order.
inline std::vector<FfprobePacket> ReadFfprobePackets(const std::string& name) {
  std::ifstream in(TestDataPath(name));
  std::vector<FfprobePacket> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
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

}  // namespace jqtest
