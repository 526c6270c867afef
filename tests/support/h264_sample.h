// The committed real samples, cut into frames: H.264 access units (split at
// access unit delimiters) and 40 ms G.711 A-law blocks.
#pragma once

#include <string>
#include <vector>

#include "base/jq_types.h"

namespace jqtest {

struct SampleFrame {
  std::vector<u8> bytes;
  bool key = false;      // video: the access unit holds an IDR slice
  u64 sourceOffset = 0;  // offset of the first byte in the sample file
};

// Path of a file in tests/data.
std::string TestDataPath(const std::string& name);
std::vector<u8> ReadWholeFile(const std::string& path);

// Access units of an Annex B stream, one per access unit delimiter.
std::vector<SampleFrame> SplitH264AccessUnits(const std::vector<u8>& stream);

// The committed 352x288, 25 fps H.264 sample and the 8 kHz A-law sample, cut into frames.
const std::vector<SampleFrame>& SampleVideoFrames();
const std::vector<SampleFrame>& SampleAudioFrames();

constexpr u32 kSampleWidth = 352;
constexpr u32 kSampleHeight = 288;
constexpr u32 kSampleFrameRate = 25;
constexpr u32 kSampleAudioRate = 8000;
constexpr size_t kSampleAudioFrameBytes = 320;  // 40 ms at 8000 Hz, 8-bit

}  // namespace jqtest
