// Pieces the start-code device-format writers (ZRPT, New) share: the committed
// MPEG-4 Visual samples cut into frames at ffprobe's packet boundaries, filler
// bytes that form no start code, the audio frame 00 00 01 F0, the packed date,
// and what a writer put into each frame, for tests to compare records with.
#pragma once

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "base/jq_types.h"
#include "tests/support/h264_sample.h"

namespace jqtest {

// The MPEG-4 Visual sample tests/data/mpeg4/<name>.m4v cut into its packets (the
// .packets.csv beside it: size, position, key flag). Empty when the files are missing.
std::vector<SampleFrame> Mpeg4SampleFrames(const std::string& name);
// The 352x288, 25 fps sample of ffmpeg's encoder (bitexact: no user data), cut once.
const std::vector<SampleFrame>& Mpeg4Sample352x288();
constexpr u32 kMpeg4SampleWidth = 352;
constexpr u32 kMpeg4SampleHeight = 288;
constexpr u32 kMpeg4SampleFrameRate = 25;

// n deterministic bytes in 0x80..0xCF: no 00 00 01 prefix, no FF FF FF FF, no
// letters, so no start code of any device format can form in them.
std::vector<u8> CodeFreeFiller(size_t n, u32 seed);

// Little-endian fields appended to v, as the device formats store them.
void AppendLe16(std::vector<u8>* v, u32 x);
void AppendLe32(std::vector<u8>* v, u32 x);

// Packs a calendar time as the device formats store it: bits 0-5 second, 6-11
// minute, 12-16 hour, 17-21 day, 22-25 month, 26-31 year - 2000.
u32 DevicePackDate(const std::tm& t);
// The calendar time `seconds` after start (both as UTC fields, no zone involved).
std::tm AddSeconds(const std::tm& start, long long seconds);

constexpr u32 kStartCodeAudioHeaderSize = 8;
// Audio frame 00 00 01 F0: codec byte, rate index, u16 length, payload.
std::vector<u8> BuildStartCodeAudio(u8 codec, u8 rateIndex, const std::vector<u8>& payload);

// What a writer put into one frame, for tests to compare the parser's records with.
struct WrittenFrame {
  u64 offset = 0;
  u32 length = 0;        // whole frame, header included
  u32 headerLength = 0;  // bytes before the payload
  u32 frameType = 0;     // 1 video, 2 audio, 3 data
  bool key = false;
  u32 width = 0, height = 0, frameRate = 0;
  u32 sampleRate = 0, channels = 0, bitsPerSample = 0;
  u32 encodeType = 0;
  bool dated = false;  // the frame carries (or inherits) a calendar time
  std::tm date{};      // the time as written (tm_year + 1900 is the year stored)
  bool damaged = false;
};

// The fields of an audio frame of BuildStartCodeAudio (one channel; 8 bits for codecs 7
// and 30; the rate table 8000, 4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000).
void SetStartCodeAudio(u8 codec, u8 rateIndex, size_t payloadBytes, WrittenFrame* w);

// A payload shorter than size (key or delta, as the frame is) padded with code-free filler;
// a size of 0 leaves it as it is. Benchmarks use it for frames of realistic sizes.
SampleFrame PadPayload(SampleFrame frame, u32 keySize, u32 deltaSize, u32 seed);

// Audio frames between the video frames of a writer.
struct StartCodeAudioOptions {
  bool enabled = true;
  u32 intervalMs = 40;
  u8 codec = 14;
  u8 rateIndex = 0;  // 8000 Hz
  u32 frameBytes = 320;
};

// What the ZRPT and New stream builders share: the bytes gathered, what was written
// where, the audio frames on their clock, and draining to a file in bounded memory.
class StartCodeStreamBuilder {
 public:
  void AppendAudio(const std::vector<u8>& payload);
  void AppendBytes(const std::vector<u8>& bytes);
  // n code-free bytes.
  void AppendGarbage(size_t n, u32 seed = 1) { AppendBytes(CodeFreeFiller(n, seed)); }

  const std::vector<u8>& Bytes() const { return bytes_; }
  std::vector<u8> Take();
  const std::vector<WrittenFrame>& Frames() const { return frames_; }
  // Writes the bytes gathered so far to f and forgets them and their frames (offsets keep counting).
  bool Drain(std::FILE* f);
  u64 TotalBytes() const { return drained_ + bytes_.size(); }

 protected:
  explicit StartCodeStreamBuilder(const StartCodeAudioOptions& audio) : audio_(audio) {}
  // Appends bytes as one frame described by w (its offset is set here).
  void Add(WrittenFrame w, const std::vector<u8>& bytes);
  // The audio frames due up to ms of the video clock.
  void AppendAudioUpTo(u64 ms);

 private:
  StartCodeAudioOptions audio_;
  std::vector<u8> bytes_;
  std::vector<WrittenFrame> frames_;
  u64 drained_ = 0;
  u32 audioIndex_ = 0;
  u64 audioMs_ = 0;
};

// Writes to path what append adds to builder, draining after every call, until targetBytes
// are written. False on I/O error.
bool WriteBuilderFile(const std::string& path, StartCodeStreamBuilder* builder, u64 targetBytes,
                      const std::function<void()>& append);

}  // namespace jqtest
