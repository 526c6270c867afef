// HB fixture writer: video blocks (00 00 01 F2 | not read | rate << 3 | picture
// size word | seconds since 1970 u32 | block number u32 | 1024 bytes of data)
// that carry a raw MPEG-4 Visual stream (the committed ffmpeg sample by default)
// cut into 1024-byte pieces, and audio frames (00 00 01 F0 | codec | rate index
// | u16 length | 8 bytes not read | data). Gaps in the numbering, changes of
// picture format and broken blocks on request.
#pragma once

#include <string>
#include <vector>

#include "base/jq_types.h"

namespace jqtest {

constexpr size_t kHbBlockDataSize = 1024;
constexpr size_t kHbBlockSize = 16 + kHbBlockDataSize;
constexpr size_t kHbAudioHeaderSize = 16;

// The picture size word of width x height (multiples of 16).
u16 HbSizeWord(u32 width, u32 height);

struct HbBlockSpec {
  u32 number = 1;
  u32 frameRate = 25;
  u32 width = 352;
  u32 height = 288;
  u32 seconds = 1499080237;
  std::vector<u8> data;  // padded (or cut) to 1024 bytes with code-free filler
};
std::vector<u8> BuildHbBlock(const HbBlockSpec& spec);
std::vector<u8> BuildHbAudio(u8 codec, u8 rateIndex, const std::vector<u8>& payload);

// One picture of the elementary stream, where its first byte went.
struct HbUnit {
  std::vector<u8> bytes;
  bool key = false;
  u32 block = 0;  // number of the block holding its first byte
};

struct HbStreamOptions {
  u32 frameRate = 25;
  u32 width = 352;
  u32 height = 288;
  u32 startSeconds = 1499080237;
  u32 firstBlock = 1;
  // An audio frame of audioBytes after every audioEvery blocks (0: none).
  u32 audioEvery = 4;
  u32 audioBytes = 320;
  u8 audioCodec = 7;
};

class HbStreamBuilder {
 public:
  explicit HbStreamBuilder(HbStreamOptions options = {});

  // Appends count units of the sample (in a loop) to the elementary stream and writes every
  // block that is full.
  void AppendUnits(u32 count);
  // Appends a unit of the caller's to the elementary stream.
  void AppendUnit(const std::vector<u8>& unit, bool key);
  // Writes what is left of the elementary stream as a last, padded block.
  void FinishBlock();
  // Block numbers jump by n before the next block.
  void SkipBlockNumbers(u32 n) { number_ += n; }
  // The blocks from the next one on say another picture format.
  void SetPicture(u32 width, u32 height) {
    options_.width = width;
    options_.height = height;
  }
  void AppendAudio();
  void AppendBytes(const std::vector<u8>& bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

  const std::vector<u8>& Bytes() const { return bytes_; }
  std::vector<u8> Take() { return std::move(bytes_); }
  const std::vector<HbUnit>& Units() const { return units_; }
  u32 NextBlockNumber() const { return number_; }
  u32 BlocksWritten() const { return blocks_; }
  u32 AudioFrames() const { return audio_; }

 private:
  void WriteBlock(std::vector<u8> data);

  HbStreamOptions options_;
  std::vector<u8> bytes_;
  std::vector<u8> es_;  // elementary-stream bytes not yet in a block
  std::vector<HbUnit> units_;
  u32 number_;
  u32 blocks_ = 0;
  u32 audio_ = 0;
  u32 unitIndex_ = 0;
};

}  // namespace jqtest
