// The committed MP4 samples (tests/data/mp4/, made by make-samples.d/mp4.sh) and
// ffprobe's answers beside them.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ffprobe_packets.h"
#include "tests/support/h264_sample.h"

namespace jqtest {

using Mp4Packet = FfprobePacket;

inline std::string Mp4SamplePath(const std::string& name) { return TestDataPath("mp4/" + name + ".mp4"); }

// ffprobe's packets of sample name in file order.
inline std::vector<Mp4Packet> Mp4SamplePackets(const std::string& name) {
  return ReadFfprobePackets("mp4/" + name + ".packets.csv");
}

// The number of pictures ffprobe decoded from the sample's video stream.
inline size_t Mp4SampleFrames(const std::string& name) {
  std::ifstream in(TestDataPath("mp4/" + name + ".frames"));
  size_t n = 0;
  in >> n;
  return n;
}

}  // namespace jqtest
