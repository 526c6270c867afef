// Raw MPEG-4 Visual fixture writer: elementary-stream units (the committed
// ffmpeg samples cut where ffprobe cuts them, or hand-made headers and
// pictures) interleaved with audio frames of the 8-byte header
// (00 00 01 F0 | codec | rate index | u16 length) or of the 16-byte header
// (the same, then 8 bytes not read), with the place of every frame kept.
#pragma once

#include <string>
#include <vector>

#include "base/jq_types.h"

namespace jqtest {

constexpr size_t kRawMpeg4AudioHeader = 8;
constexpr size_t kRawMpeg4AudioHeaderEx = 16;

// Start codes of the format.
constexpr u32 kMpeg4CodeVideoObject = 0x00000100;
constexpr u32 kMpeg4CodeLayer = 0x00000120;
constexpr u32 kMpeg4CodeSequence = 0x000001B0;
constexpr u32 kMpeg4CodeUserData = 0x000001B2;
constexpr u32 kMpeg4CodeGroupOfVop = 0x000001B3;
constexpr u32 kMpeg4CodeVop = 0x000001B6;
constexpr u32 kMpeg4CodeAudio = 0x000001F0;

// vop_coding_type values (the top two bits after a VOP code).
enum class VopType : u8 { kI = 0, kP = 1, kB = 2, kS = 3 };

// One of the committed samples (tests/data/mpeg4/<name>.m4v) cut at ffprobe's packets.
struct Mpeg4Packet {
  std::vector<u8> bytes;
  u64 pos = 0;
  bool key = false;
};
std::vector<Mpeg4Packet> Mpeg4SamplePackets(const std::string& name);

// The four bytes of a start code, first byte most significant.
std::vector<u8> StartCode(u32 code);
// A VOP of the given coding type: its code, the type bits and filler up to size bytes
// in all (at least 5), forming no start code.
std::vector<u8> HandMadeVop(VopType type, size_t size);

struct RawMpeg4Frame {
  enum Kind { kVideo, kAudio, kGarbage };
  Kind kind = kVideo;
  u64 offset = 0;
  u64 length = 0;
  u64 payloadOffset = 0;  // file offset of the payload (the frame's own for video)
  bool key = false;       // video that begins with a sequence or video object code
};

class RawMpeg4Builder {
 public:
  explicit RawMpeg4Builder(size_t audioHeaderSize = kRawMpeg4AudioHeader) : audioHeader_(audioHeaderSize) {}

  // A unit as it stands: a key frame when it begins with a sequence or video object code.
  void AppendVideo(const std::vector<u8>& unit);
  // An audio frame; lengthField overrides the u16 length written (damage), -1 writes the true one.
  void AppendAudio(u8 codec, u8 rateIndex, const std::vector<u8>& payload, int lengthField = -1);
  // n bytes that form no start code.
  void AppendGarbage(size_t n);
  // Every packet of a committed sample, each picture followed by one audio frame of
  // audioBytes A-law bytes (none when 0).
  void AppendSample(const std::string& name, size_t audioBytes);

  const std::vector<RawMpeg4Frame>& Frames() const { return frames_; }
  const std::vector<u8>& Bytes() const { return bytes_; }
  std::vector<u8> Take() { return std::move(bytes_); }

 private:
  void Add(RawMpeg4Frame::Kind kind, const std::vector<u8>& bytes, size_t header, bool key);

  size_t audioHeader_;
  std::vector<u8> bytes_;
  std::vector<RawMpeg4Frame> frames_;
};

}  // namespace jqtest
