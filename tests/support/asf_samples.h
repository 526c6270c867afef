// The committed ASF samples (tests/data/asf/, made by make-samples.d/asf.sh) and
// ffprobe's packet lists beside them.
#pragma once

#include <string>
#include <vector>

#include "tests/support/ffprobe_packets.h"
#include "tests/support/h264_sample.h"

namespace jqtest {

constexpr u64 kAsfSamplePacketBytes = 3200;  // ffmpeg's fixed data packet size
inline const char* const kAsfSamples[] = {"mp4s_wmav2", "h264_pcm", "mp4s_mulaw"};

inline std::string AsfSamplePath(const std::string& name) { return TestDataPath("asf/" + name + ".asf"); }

// ffprobe's packets of sample name; a packet's position is that of the data packet it starts in.
inline std::vector<FfprobePacket> AsfSamplePackets(const std::string& name) {
  return ReadFfprobePackets("asf/" + name + ".packets.csv");
}

}  // namespace jqtest
