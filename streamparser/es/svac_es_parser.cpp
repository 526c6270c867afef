#include "streamparser/es/svac_es_parser.h"

#include <optional>

#include "h264parser/h264_bits.h"

namespace {

constexpr s32 kKeyFrame = 0;
constexpr s32 kOtherPicture = 1;

constexpr s32 kStartCodeBytes = 3;  // 00 00 01
constexpr u8 kNalTypeMask = 0x3C;
constexpr u8 kNalTypeSequenceHeader = 0x1C;  // NAL unit type 7 in bits 2..5
constexpr u8 kNalTwoByteHeaderFlag = 0x01;

constexpr u64 kMacroblockSize = 16;
constexpr u64 kMaxPictureDimension = 0xFFFFFFFFu;

// Offset of the NAL header at the first start code when that header marks a
// sequence header.
std::optional<s32> FindSequenceHeader(const u8* data, s32 length) {
  for (s32 i = 0; i < length - 4; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if ((data[i + kStartCodeBytes] & kNalTypeMask) != kNalTypeSequenceHeader) return std::nullopt;
      return i + kStartCodeBytes;
    }
  }
  return std::nullopt;
}

// Full-HD and HD pictures are coded in whole macroblocks; report their display height.
u32 DisplayHeight(u32 width, u32 codedHeight) {
  if (width == 1920 && codedHeight == 1088) return 1080;
  if (width == 1280 && codedHeight == 736) return 720;
  return codedHeight;
}

// The sequence header from its NAL header on, n bytes. Writes width and height
// once both are read.
void ReadSequenceHeader(const u8* header, s32 n, SP_FRAME_INFO* rec) {
  if (n < 1) return;
  const s32 headerBytes = (header[0] & kNalTwoByteHeaderFlag) != 0 ? 2 : 1;
  if (n < headerBytes) return;
  // Reads past the end yield zero bits and mark the reader failed; nothing is
  // written unless every field was really there.
  h264::BitReader r(header + headerBytes, n - headerBytes);
  r.SkipBits(8);  // profile
  r.SkipBits(8);  // level
  r.SkipUe();     // sequence parameter set id
  r.SkipBits(2);  // chroma format
  r.SkipUe();     // bit depth, luma
  r.SkipUe();     // bit depth, chroma
  const u32 widthInMbsMinus1 = r.ReadUe();
  const u32 heightInMbsMinus1 = r.ReadUe();
  if (r.Failed()) return;
  const u64 width = (u64{widthInMbsMinus1} + 1) * kMacroblockSize;
  const u64 height = (u64{heightInMbsMinus1} + 1) * kMacroblockSize;
  if (width > kMaxPictureDimension || height > kMaxPictureDimension) return;
  rec->width = static_cast<u32>(width);
  rec->height = DisplayHeight(rec->width, static_cast<u32>(height));
}

}  // namespace

s32 CSvacESParser::GetStreamInfo(const u8* data, s32 length, SP_FRAME_INFO* rec) {
  if (rec == nullptr) return -1;
  if (data == nullptr || length < 0) length = 0;
  const s32 offset = data != nullptr ? FindSequenceHeader(data, length).value_or(0) : 0;
  if (length > 0) ReadSequenceHeader(data + offset, length - offset, rec);
  if (rec->frameRate == 0) rec->frameRate = kDefaultFrameRate;
  return 0;
}

s32 CSvacESParser::GetFrameType(const u8* data, s32 length) {
  if (data == nullptr) return kOtherPicture;
  return FindSequenceHeader(data, length) ? kKeyFrame : kOtherPicture;
}
