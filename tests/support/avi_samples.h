// The committed AVI samples (tests/data/avi/, made by make-samples.d/avi.sh) and
// ffprobe's packet lists beside them.
#pragma once

#include <string>
#include <vector>

#include "tests/support/ffprobe_packets.h"
#include "tests/support/h264_sample.h"

namespace jqtest {

// pos is the packet's data, behind its chunk's 8-byte header.
using AviPacket = FfprobePacket;

inline std::string AviSamplePath(const std::string& name) { return TestDataPath("avi/" + name + ".avi"); }

// ffprobe's lines for sample name: stream index, size, position, flags.
inline std::vector<AviPacket> AviSamplePackets(const std::string& name) {
  return ReadFfprobePackets("avi/" + name + ".packets.csv");
}

}  // namespace jqtest
