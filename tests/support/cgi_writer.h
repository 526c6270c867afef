// CGI fixture writer: frames of a 24-byte header ("ZR", kind, frameLength,
// extLength, sequence number, seconds since 1970, 16-bit time stamp), typed
// information blocks and the payload, from field values; the committed H.264
// access units and A-law blocks as payloads. Damaged on request.
//
// Header (little-endian): 0 "ZR" | 2 kind (0x10 audio, 0x20 video) | 3 not read
//   | 4 frameLength u32 (header included) | 8 not read u16 | 10 extLength u16
//   | 12 sequence u32 | 16 seconds u32 | 20 timeStamp u16 | 22 not read u16
//   | 24 information blocks | 24 + extLength payload
// Blocks: 0x11 audio (tag, 3 not read, codec index, channels, rate index, 1 not read);
//   0x21 video (tag, 3 not read, codec, picture kind, width u16, height u16, 1 not read,
//   frame rate, 4 not read); 0x22/0x23/0x31 skipped by the u16 size at offset 1.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/jq_types.h"
#include "tests/support/device_payloads.h"

namespace jqtest {

constexpr u8 kCgiKindAudio = 0x10;
constexpr u8 kCgiKindVideo = 0x20;
constexpr size_t kCgiHeaderSize = 24;

std::vector<u8> CgiAudioBlock(u8 codecIndex, u8 channels, u8 rateIndex);
std::vector<u8> CgiVideoBlock(u8 codec, u8 pictureKind, u16 width, u16 height, u8 frameRate);
// A skipped block of the given tag whose size field says size (the block is size bytes
// long, at least its 3-byte head, unless size is below that).
std::vector<u8> CgiSkipBlock(u8 tag, u16 size);

struct CgiFrameSpec {
  u8 kind = kCgiKindVideo;
  u32 seq = 0;
  u32 seconds = 0;
  u16 timeStamp = 0;
  std::vector<u8> blocks;  // the information area
  std::vector<u8> payload;
  // Overrides of the length fields as written (-1: the true ones).
  s64 frameLength = -1;
  int extLength = -1;
};
std::vector<u8> BuildCgiFrame(const CgiFrameSpec& spec);

enum class CgiDamage {
  kNone,
  kLongLength,  // frameLength 16 more than the frame: no "ZR" where it says
  kZeroLength,  // frameLength 0
  kHugeLength,  // frameLength 0xFFFFFFFE: with the next code it wraps 32 bits
  kCut,         // only the first half of the frame's bytes
};

struct CgiStreamOptions {
  u32 fps = 25;
  u32 width = 352;
  u32 height = 288;
  u8 videoCodec = 2;              // H.264: encodeType 4
  u32 startSeconds = 1499080237;  // 2017-07-03 11:10:37 UTC
  bool audio = true;              // one 40 ms A-law block after every video frame
  u8 audioCodecIndex = 1;         // encodeType 7
  u8 audioRateIndex = 0;          // 8000 Hz
  // When nonzero, payloads shorter than this are padded with code-free filler (benchmarks).
  u32 keyFrameBytes = 0;
  u32 deltaFrameBytes = 0;
  // Payloads of video frame and audio frame `index`; default: the committed samples in a loop.
  std::function<SampleFrame(u32 index)> videoPayload;
  std::function<std::vector<u8>(u32 index)> audioPayload;
};

class CgiStreamBuilder : public StartCodeStreamBuilder {
 public:
  explicit CgiStreamBuilder(CgiStreamOptions options = {});
  // count video frames of the H.264 sample, each followed by its audio frame.
  void AppendVideo(u32 count);
  void DamageNextVideo(CgiDamage damage) { nextDamage_ = damage; }
  // The next video sequence number jumps by n.
  void SkipVideoSequence(u32 n) { videoSeq_ += n; }

 private:
  void AppendFrame(const CgiFrameSpec& spec, WrittenFrame w, CgiDamage damage);

  CgiStreamOptions options_;
  u32 videoIndex_ = 0;
  u32 videoSeq_ = 1;
  u32 audioSeq_ = 1;
  CgiDamage nextDamage_ = CgiDamage::kNone;
};

// The calendar time of seconds as the parser gives it (local time).
std::tm CgiLocalTime(u32 seconds);

bool WriteCgiFile(const std::string& path, const CgiStreamOptions& options, u64 targetBytes);

}  // namespace jqtest
