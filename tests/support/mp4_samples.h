// The committed MP4 samples (tests/data/mp4/, made by make-samples.d/mp4.sh) and
// ffprobe's answers beside them.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/jq_types.h"
#include "tests/support/h264_sample.h"

namespace jqtest {

struct Mp4Packet {
  u32 stream = 0;  // 0 video, 1 audio
  u64 size = 0;
  u64 pos = 0;
  bool key = false;
};

inline std::string Mp4SamplePath(const std::string& name) { return TestDataPath("mp4/" + name + ".mp4"); }

// ffprobe's packets of sample name in file order: stream index, size, position, flags.
inline std::vector<Mp4Packet> Mp4SamplePackets(const std::string& name) {
  std::ifstream in(TestDataPath("mp4/" + name + ".packets.csv"));
  std::vector<Mp4Packet> out;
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

// The number of pictures ffprobe decoded from the sample's video stream.
inline size_t Mp4SampleFrames(const std::string& name) {
  std::ifstream in(TestDataPath("mp4/" + name + ".frames"));
  size_t n = 0;
  in >> n;
  return n;
}

}  // namespace jqtest
