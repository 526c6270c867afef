// ffprobe's packet lists committed beside the standard-format samples
// (`-show_entries packet=pos,size,flags -of csv=p=0`): one "size,pos,flags"
// line per packet, K in the flags for a key packet.
#pragma once

#include <string>
#include <vector>

#include "base/jq_types.h"

namespace jqtest {

struct ProbePacket {
  u64 size = 0;
  u64 pos = 0;
  bool key = false;
};

// The packets listed in the file at path (a path in tests/data: see TestDataPath); empty when
// it cannot be read.
std::vector<ProbePacket> ReadProbePackets(const std::string& path);

}  // namespace jqtest

namespace jqtest {

// The text of a field of ffprobe's compact JSON answer at path ("sample_rate": "8000"
// gives 8000, "channels": 1 gives 1); empty when the field is not there.
std::string ReadProbeField(const std::string& path, const std::string& key);

}  // namespace jqtest
