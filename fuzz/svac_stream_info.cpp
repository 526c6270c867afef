// Runs the SVAC elementary-stream parser over arbitrary bytes taken as one
// frame. Checks: results among the defined ones, only frameRate, width and height
// ever written, width and height written together and in whole macroblocks (or
// the two display heights), a rate always present afterwards, and the same
// answers from a second call (the parser keeps nothing between calls).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/record_checks.h"
#include "streamparser/es/svac_es_parser.h"

namespace {

using jqfuzz::Check;

constexpr u8 kFill = 0x5A;
constexpr u32 kFillWord = 0x5A5A5A5Au;
constexpr u32 kMacroblockSize = 16;

bool OnlyPictureFieldsDiffer(const SP_FRAME_INFO& a, const SP_FRAME_INFO& b) {
  SP_FRAME_INFO x = a;
  SP_FRAME_INFO y = b;
  x.frameRate = y.frameRate = 0;
  x.width = y.width = 0;
  x.height = y.height = 0;
  return std::memcmp(&x, &y, sizeof(x)) == 0;
}

void CheckOne(CSvacESParser& parser, const u8* data, s32 length, bool zeroRate) {
  SP_FRAME_INFO before;
  std::memset(&before, kFill, sizeof(before));
  if (zeroRate) before.frameRate = 0;
  SP_FRAME_INFO rec = before;
  Check(parser.GetStreamInfo(data, length, &rec) == 0);
  Check(OnlyPictureFieldsDiffer(rec, before));
  Check(rec.frameRate == (zeroRate ? CSvacESParser::kDefaultFrameRate : kFillWord));
  Check((rec.width == kFillWord) == (rec.height == kFillWord));
  if (rec.width != kFillWord) {
    Check(rec.width != 0 && rec.width % kMacroblockSize == 0);
    Check(rec.height != 0 && (rec.height % kMacroblockSize == 0 || rec.height == 1080 || rec.height == 720));
  }
  SP_FRAME_INFO again = before;
  Check(parser.GetStreamInfo(data, length, &again) == 0);
  Check(std::memcmp(&again, &rec, sizeof(rec)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  const s32 length = static_cast<s32>(size);
  CSvacESParser parser;
  Check(parser.GetEncodeType() == 11);
  const s32 type = parser.GetFrameType(data, length);
  Check(type == 0 || type == 1);
  Check(parser.GetFrameType(data, length) == type);
  CheckOne(parser, data, length, true);
  CheckOne(parser, data, length, false);
  return 0;
}
