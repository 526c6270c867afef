// ZRPT fixture writer: "ZRPT" video frames around MPEG-4 Visual payloads (the
// committed ffmpeg sample by default) and 00 00 01 F0 audio frames, damaged on
// request. Tests, fuzz seeds, benchmarks and the generator tool take their ZRPT
// bytes here.
//
// Layouts written (little-endian):
//   video: 0 "ZRPT" | 4 payloadLength u32 | 8 MPEG-4 Visual elementary stream
//   audio: 0 00 00 01 F0 | 4 codec | 5 rate index | 6 payloadLength u16 | 8 audio data
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/jq_types.h"
#include "tests/support/device_payloads.h"

namespace jqtest {

constexpr size_t kZrptVideoHeaderSize = 8;

// Damage applied to one video frame.
enum class ZrptDamage {
  kNone,
  kHugeLength,  // payloadLength 0xFFFFFFF8: with header and next code it wraps 32 bits
  kLongLength,  // payloadLength 16 more than the payload: the next code is not where it says
  kCut,         // only the first half of the frame's bytes
};

// A video frame: "ZRPT", the payload's length (or lengthOverride), the payload.
std::vector<u8> BuildZrptVideo(const std::vector<u8>& payload, ZrptDamage damage = ZrptDamage::kNone,
                               std::optional<u32> lengthOverride = std::nullopt);

struct ZrptStreamOptions {
  u32 fps = kMpeg4SampleFrameRate;  // the clock audio frames follow
  StartCodeAudioOptions audio;
  // Payload of video frame `index`; default: the 352x288 MPEG-4 sample's frames in a loop.
  std::function<SampleFrame(u32 index)> videoPayload;
  // What the payloads' own headers say, reported in Frames().
  u32 width = kMpeg4SampleWidth;
  u32 height = kMpeg4SampleHeight;
  u32 frameRate = kMpeg4SampleFrameRate;
  // When nonzero, payloads shorter than this are padded with code-free filler (benchmarks).
  u32 keyFrameBytes = 0;
  u32 deltaFrameBytes = 0;
};

class ZrptStreamBuilder : public StartCodeStreamBuilder {
 public:
  explicit ZrptStreamBuilder(ZrptStreamOptions options = {});

  // Appends count video frames with the audio frames that fall between them.
  void AppendVideo(u32 count);
  // The next video frame that AppendVideo writes gets this damage.
  void DamageNextVideo(ZrptDamage damage) { nextDamage_ = damage; }

 private:
  ZrptStreamOptions options_;
  u32 videoIndex_ = 0;
  ZrptDamage nextDamage_ = ZrptDamage::kNone;
};

// Writes a recording of at least targetBytes to path, in bounded memory. False on I/O error.
bool WriteZrptFile(const std::string& path, const ZrptStreamOptions& options, u64 targetBytes);

}  // namespace jqtest
