// Runs the MPEG-4 Visual elementary-stream parser over arbitrary bytes taken as
// one frame. Checks: results among the defined ones, only frameRate, width and
// height ever written, a usable rate and a 13-bit size whenever they are, and the
// same answers from a second call (the parser keeps nothing between calls).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/record_checks.h"
#include "streamparser/es/mpeg4_es_parser.h"

namespace {

using jqfuzz::Check;

constexpr u8 kFill = 0xA5;
constexpr u32 kFillWord = 0xA5A5A5A5u;
constexpr u32 kMaxVolDimension = 8191;  // 13-bit fields

bool OnlyPictureFieldsDiffer(const SP_FRAME_INFO& a, const SP_FRAME_INFO& b) {
  SP_FRAME_INFO x = a;
  SP_FRAME_INFO y = b;
  x.frameRate = y.frameRate = 0;
  x.width = y.width = 0;
  x.height = y.height = 0;
  return std::memcmp(&x, &y, sizeof(x)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  const s32 length = static_cast<s32>(size);
  CMPEG4ESParser parser;
  Check(parser.GetEncodeType() == 1);

  const s32 type = parser.GetFrameType(data, length);
  Check(type == -1 || type == 0 || type == 1);

  SP_FRAME_INFO before;
  std::memset(&before, kFill, sizeof(before));
  SP_FRAME_INFO rec = before;
  const s32 result = parser.GetStreamInfo(data, length, &rec);
  Check(result == 0 || result == -1);
  Check(OnlyPictureFieldsDiffer(rec, before));
  if (rec.frameRate != kFillWord) Check(rec.frameRate != 0 && rec.frameRate <= 0xFFFF);
  if (result == 0) {
    Check(rec.frameRate != kFillWord);
    Check(rec.width <= kMaxVolDimension && rec.height <= kMaxVolDimension);
  } else {
    Check(rec.width == kFillWord && rec.height == kFillWord);
  }

  SP_FRAME_INFO again = before;
  Check(parser.GetStreamInfo(data, length, &again) == result);
  Check(std::memcmp(&again, &rec, sizeof(rec)) == 0);
  Check(parser.GetFrameType(data, length) == type);
  return 0;
}
