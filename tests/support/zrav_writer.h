// ZRAV fixture writer: builds frames from field values (header, extension
// blocks, payload, trailer, checksums) and damages them on request. Tests,
// fuzz seeds, benchmarks and the generator tool all take their ZRAV bytes here.
//
// Frame layout written (little-endian):
//   0 "ZRAV" | 4 kind | 5 subKind | 6 two zero bytes | 8 sequence u32 | 12 length s32
//   16 packed date u32 | 20 time stamp u16 | 22 extLength u8 | 23 sum of bytes 0..22
//   24 extension blocks | payload | "zrav" | length u32
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/jq_types.h"

namespace jqtest {

// Frame kinds (header byte 4).
constexpr u8 kZravKindI = 0xFD;
constexpr u8 kZravKindP = 0xFC;
constexpr u8 kZravKindB = 0xFE;
constexpr u8 kZravKindFB = 0xFB;
constexpr u8 kZravKindAudio = 0xF0;
constexpr u8 kZravKindData = 0xF1;
constexpr u8 kZravKindData55 = 0x55;
// Sub-kind that marks a picture payload.
constexpr u8 kZravSubKindPicture = 6;

constexpr size_t kZravHeaderSize = 24;
constexpr size_t kZravTrailerSize = 8;
constexpr size_t kZravPictureHeaderSize = 12;
constexpr size_t kZravMaxExtLength = 255;

// Payload checksum methods of block 0x88.
constexpr u8 kZravSumWords = 0;
constexpr u8 kZravSumXor = 1;
constexpr u8 kZravSumCrc32 = 2;

// Packs a calendar time: bits 0-5 second, 6-11 minute, 12-16 hour, 17-21 day,
// 22-25 month, 26-31 year - 2000.
u32 ZravPackDate(int year, int month, int day, int hour, int minute, int second);

// One extension block: its tag and the bytes after the tag (block byte n is body[n - 1]).
// Any bytes may be given, so blocks of a wrong size or unknown tags can be written too.
struct ZravExt {
  u8 tag = 0;
  std::vector<u8> body;
};

// Blocks by tag, with the fields each one carries.
ZravExt ZravExtSize80(u8 scanByte, u32 width, u32 height);  // width, height in units of 8
ZravExt ZravExtVideo81(u8 codecByte, u8 frameRate);         // codec 1, 2, 5, 8, 11, ...
ZravExt ZravExtSize82(u8 scanByte, u16 width, u16 height);
ZravExt ZravExtAudio83(u8 channels, u8 codecByte, u8 rateIndex);  // rateIndex into the rate table
ZravExt ZravExt84(u8 b1, u8 b2, u8 b3);
ZravExt ZravExt85(u8 b1, u8 b2, u8 b3);
ZravExt ZravExtChecksum88(u32 value, u8 method);
ZravExt ZravExt89(u8 modeByte);
ZravExt ZravExt92(u16 value1, u16 value2);
ZravExt ZravExt93(u8 b1, u8 b2, u8 b3, u8 b4);
ZravExt ZravExt94(u8 b1, u8 b2);
ZravExt ZravExt95(u8 modeByte, u32 length);
ZravExt ZravExt96(u8 b1, u8 b2);

// Payload checksum by method, as a reader verifies it (method 0: LE u32 word sum with a
// zero-padded tail; 1: XOR of the bytes, 0 below 2 bytes; 2: CRC-32; other: 0).
u32 ZravPayloadChecksum(const u8* payload, size_t n, u8 method);

// Damage applied to one frame.
enum class ZravDamage {
  kNone,
  kHeaderChecksum,   // byte 23 off by one
  kPayloadChecksum,  // the 0x88 value off by one (needs payloadChecksum)
  kPictureChecksum,  // the picture CRC-32 off by one (needs pictureMagic)
  kPictureLength,    // pictureLength one larger than the picture data
  kTrailerMagic,     // "zraw" in place of "zrav"
  kTrailerLength,    // trailer length one larger than the header length
  kZeroLength,       // header length 0 (header checksum still right)
  kShortLength,      // header length 20: less than a header and trailer
  kHugeLength,       // header length 0x7FFFFFFF, larger than any buffer
  kCut,              // only the first half of the frame's bytes
  // Bit lengthBit of the header length flipped, as on a damaged medium: the header
  // checksum and the trailer keep the values of the frame as written.
  kLengthBitFlip,
};

struct ZravFrameSpec {
  u8 kind = kZravKindI;
  u8 subKind = 0;
  u32 sequence = 0;
  u32 dateTime = 0;
  u16 timeStamp = 0;
  std::vector<ZravExt> exts;
  // Payload bytes; with pictureMagic they are the picture data behind the 12-byte picture header.
  std::vector<u8> payload;
  // When set, a 0x88 block with this method and the right value is appended to exts.
  std::optional<u8> payloadChecksum;
  // When set ("JPEG", "BMP ", "TEXT" or any four bytes), the payload becomes a picture
  // payload: magic, CRC-32 of the data, data length, data. subKind is not changed.
  std::optional<std::string> pictureMagic;
  // Raw overrides, applied before damage: header length, header checksum byte, extLength byte.
  std::optional<s32> length;
  std::optional<u8> headerChecksum;
  std::optional<u8> extLength;
  ZravDamage damage = ZravDamage::kNone;
  u8 lengthBit = 0;  // 0..31, for kLengthBitFlip
};

// The frame's bytes.
std::vector<u8> BuildZravFrame(const ZravFrameSpec& frame);
// Appends the frame's bytes to out.
void AppendZravFrame(const ZravFrameSpec& frame, std::vector<u8>* out);
// A lone trailer: "zrav" + length.
std::vector<u8> BuildZravTrailer(u32 length);

// Shape of a generated recording: video GOPs at a fixed rate, audio every 40 ms.
struct ZravStreamOptions {
  u32 fps = 25;
  u32 gopLength = 25;  // one I frame, then gopLength - 1 P frames
  u8 videoCodecByte = 2;
  u32 width = 352;
  u32 height = 288;
  u32 keyFrameBytes = 4000;
  u32 deltaFrameBytes = 800;
  bool audio = true;
  u32 audioIntervalMs = 40;
  u8 audioCodecByte = 14;
  u8 audioRateIndex = 0;  // 8000 Hz
  u32 audioFrameBytes = 320;
  // Every frame a description unlike the one before: each video frame carries a
  // picture size of its own (block 0x82, width and height from the frame's
  // index; P frames take their key frame's), each audio frame a channel count
  // of its own (1 to 255 in turn).
  bool descriptionEveryFrame = false;
  // When set, every frame gets a 0x88 payload checksum of this method.
  std::optional<u8> payloadChecksum;
  // Recording time of the first frame.
  int year = 2017, month = 7, day = 3, hour = 11, minute = 10, second = 37;
  u32 firstVideoSequence = 0;
  // Optional payload sources (frame index, key frame?) -> bytes; default: deterministic filler.
  std::function<std::vector<u8>(u32 index, bool key)> videoPayload;
  std::function<std::vector<u8>(u32 index)> audioPayload;
};

// Options whose payloads are the committed real samples (352x288 H.264 at 25 fps with an
// IDR every 25 frames, 40 ms blocks of 8 kHz A-law), so exported frames can be decoded.
ZravStreamOptions ZravSampleOptions();

// Appends frames to a byte vector. Dates advance with the video clock; the time stamp is
// the elapsed milliseconds modulo 65536.
class ZravStreamBuilder {
 public:
  explicit ZravStreamBuilder(ZravStreamOptions options = {});

  // Appends count video frames (I at every GOP start) with the audio frames that fall
  // between them.
  void AppendVideo(u32 count);
  // Appends one frame as given.
  void Append(const ZravFrameSpec& frame);
  void AppendBytes(const std::vector<u8>& bytes);
  // n pseudo-random bytes that contain no "ZRAV" or "zrav".
  void AppendGarbage(size_t n, u32 seed = 1);
  // The next video frame's sequence number jumps by n (a gap of n lost frames).
  void SkipVideoSequence(u32 n) { videoSequence_ += n; }
  // The next audio frame that AppendVideo writes gets this damage (lengthBit as in
  // ZravFrameSpec); its frame start is added to DamagedOffsets().
  void DamageNextAudio(ZravDamage damage, u8 lengthBit = 0);

  // The ZravFrameSpec of the next video frame, without appending it (advances nothing).
  ZravFrameSpec NextVideoSpec() const;

  const std::vector<u8>& Bytes() const { return bytes_; }
  std::vector<u8> Take();
  // Frame starts (byte offsets) of every frame appended by AppendVideo/Append.
  const std::vector<u64>& FrameOffsets() const { return frameOffsets_; }
  // Frame starts of the frames damaged through DamageNextAudio, also in FrameOffsets().
  const std::vector<u64>& DamagedOffsets() const { return damagedOffsets_; }
  // Writes the bytes gathered so far to f and forgets them (offsets keep counting).
  bool Drain(std::FILE* f);
  u64 TotalBytes() const { return drained_ + bytes_.size(); }

 private:
  u32 DateAt(u64 ms) const;
  std::vector<u8> Filler(size_t n, u32 salt) const;
  void AppendAudioUpTo(u64 ms);

  ZravStreamOptions options_;
  std::vector<u8> bytes_;
  std::vector<u64> frameOffsets_;
  std::vector<u64> damagedOffsets_;
  u64 drained_ = 0;
  u32 videoIndex_ = 0;
  u32 videoSequence_ = 0;
  u32 audioSequence_ = 0;
  u64 audioMs_ = 0;
  s64 baseDays_ = 0;
  s64 baseSeconds_ = 0;
  ZravDamage nextAudioDamage_ = ZravDamage::kNone;
  u8 nextAudioLengthBit_ = 0;
};

// Writes a recording of at least targetBytes to path, in bounded memory. False on I/O error.
bool WriteZravFile(const std::string& path, const ZravStreamOptions& options, u64 targetBytes);

}  // namespace jqtest
