// New fixture writer: video key frames with size, rate and date in their headers
// (00 00 01 FD around H.264, 00 00 01 FB around MPEG-4 Visual, the committed
// samples by default), P frames (00 00 01 FC, FA), 00 00 01 F0 audio and
// 00 00 01 F1 data frames, damaged on request. Tests, fuzz seeds, benchmarks and
// the generator tool take their New bytes here.
//
// Layouts written (little-endian):
//   key:   0 code | 4 variant | 5 rate (bits 0-4), scan (bits 5-7) | 6 width/8 | 7 height/8
//          | 8 packed date u32 | 12 payloadLength u32 | 16 payload
//   P:     0 code | 4 payloadLength u32 | 8 payload
//   audio: 0 00 00 01 F0 | 4 codec | 5 rate index | 6 payloadLength u16 | 8 audio data
//   data:  0 00 00 01 F1 | 4 kind | header up to its length by kind | data up to the next code
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "base/jq_types.h"
#include "tests/support/device_payloads.h"

namespace jqtest {

constexpr u32 kNewCodeKey4 = 0x000001FD;  // key frame, codec 4 (H.264)
constexpr u32 kNewCodeDelta4 = 0x000001FC;
constexpr u32 kNewCodeKey1 = 0x000001FB;  // key frame, codec 1 (MPEG-4 Visual)
constexpr u32 kNewCodeDelta1 = 0x000001FA;
constexpr u32 kNewCodeData = 0x000001F1;
constexpr size_t kNewKeyHeaderSize = 16;
constexpr size_t kNewDeltaHeaderSize = 8;

// Damage applied to one video frame.
enum class NewDamage {
  kNone,
  kHugeLength,  // payloadLength 0xFFFFFFF0: with header and next code it wraps 32 bits
  kLongLength,  // payloadLength 16 more than the payload: the next code is not where it says
  kCut,         // only the first half of the frame's bytes
};

struct NewKeySpec {
  u32 code = kNewCodeKey4;
  u8 variant = 0;     // low 4 bits stored
  u8 frameRate = 25;  // low 5 bits stored
  u8 scan = 0;        // 3 bits
  u32 width = 352;    // stored / 8
  u32 height = 288;
  u32 date = 0;  // packed (DevicePackDate)
  std::vector<u8> payload;
  NewDamage damage = NewDamage::kNone;
};
std::vector<u8> BuildNewKeyFrame(const NewKeySpec& spec);
std::vector<u8> BuildNewDeltaFrame(u32 code, const std::vector<u8>& payload,
                                   NewDamage damage = NewDamage::kNone);
// Header length of a data frame of this kind: 1, 2, 7 -> 12; 4, 6 -> 17; 5 -> 16; others 0.
u32 NewDataHeaderLength(u8 kind);
// A data frame: the code, kind at byte 4, header filler up to its length (at least the
// kind byte), then data. headerBytes overrides the header's length as written.
std::vector<u8> BuildNewDataFrame(u8 kind, const std::vector<u8>& data, int headerBytes = -1);

struct NewStreamOptions {
  u32 codec = 4;  // 4: FD/FC around the H.264 sample; 1: FB/FA around the MPEG-4 sample
  u32 fps = 25;
  u32 width = 352;
  u32 height = 288;
  u8 scan = 0;
  u8 variant = 0;
  // Calendar time of the first frame (UTC fields as stored).
  std::tm start = [] {
    std::tm t{};
    t.tm_year = 117;
    t.tm_mon = 6;
    t.tm_mday = 3;
    t.tm_hour = 11;
    t.tm_min = 10;
    t.tm_sec = 37;
    return t;
  }();
  StartCodeAudioOptions audio;
  // A data frame of dataKind after every dataEvery video frames (0: none).
  u32 dataEvery = 0;
  u8 dataKind = 5;
  u32 dataBytes = 40;
  // Payload and key flag of video frame `index`; default: the sample of the codec in a loop.
  std::function<SampleFrame(u32 index)> videoPayload;
  // When nonzero, payloads shorter than this are padded with code-free filler (benchmarks).
  u32 keyFrameBytes = 0;
  u32 deltaFrameBytes = 0;
};

class NewStreamBuilder : public StartCodeStreamBuilder {
 public:
  explicit NewStreamBuilder(NewStreamOptions options = {});

  // Appends count video frames with the audio and data frames that fall between them.
  void AppendVideo(u32 count);
  // The next video frame that AppendVideo writes gets this damage.
  void DamageNextVideo(NewDamage damage) { nextDamage_ = damage; }
  void AppendData(u8 kind, const std::vector<u8>& data);

 private:
  NewStreamOptions options_;
  u32 videoIndex_ = 0;
  u32 dataIndex_ = 0;
  bool keyWritten_ = false;
  std::tm keyDate_{};
  NewDamage nextDamage_ = NewDamage::kNone;
};

// Writes a recording of at least targetBytes to path, in bounded memory. False on I/O error.
bool WriteNewFile(const std::string& path, const NewStreamOptions& options, u64 targetBytes);

}  // namespace jqtest
