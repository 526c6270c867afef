// Feeds arbitrary bytes, taken as an Annex B byte stream, to the H.264 header
// parser and to the H.264 elementary-stream parser, and checks what they report.
//
// The raw stream is the whole input, so sample files and access units serve as
// seeds as they are.
//   - H264_Stream_GetInfo runs over the input in one context, restarting where
//     each call stopped, as a caller cutting a stream into access units would.
//     A result is 0 or -1; on success the stop offset lies in the input, the
//     sizes are within what a valid SPS allows, and the copies of the last SPS
//     and PPS are readable (AddressSanitizer checks the touch).
//   - CH264ESParser (one object, its context reused and reset) touches only
//     frameRate, width and height of the record, writes 0, 0 and 25 when the
//     parse fails, and classifies the frame as -1, 0 or 1. On short inputs it
//     must report what a freshly opened context reports.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/record_checks.h"
#include "h264parser/h264.h"
#include "streamparser/es/h264_es_parser.h"

namespace {

using jqfuzz::Check;
using jqfuzz::Touch;

// 511 macroblocks across; down, 511 map units of field macroblock pairs.
constexpr s32 kMaxPictureWidth = 16 * 511;
constexpr s32 kMaxPictureHeight = 2 * 16 * 511;
constexpr int kMaxCalls = 64;
constexpr u32 kDefaultFrameRate = 25;
constexpr s32 kMaxFreshCompareBytes = 4096;

// Diagnostics are formatted as usual but not printed; each must be a string.
void CheckDiagnostic(const char* text) { Check(std::strlen(text) < 320); }

// length: the bytes of this call; total: all bytes given to the context so far,
// where the stored parameter sets came from.
void CheckInfo(const H264_STREAM_INFO& info, s32 length, s32 total) {
  Check(info.consumed >= 0 && info.consumed <= length);
  Check(info.width >= 0 && info.width <= kMaxPictureWidth);
  Check(info.height >= 0 && info.height <= kMaxPictureHeight);
  Check(info.macroblockWidth >= info.width && info.macroblockWidth <= kMaxPictureWidth);
  Check(info.macroblockHeight >= info.height && info.macroblockHeight <= kMaxPictureHeight);
  Check(info.pictureStructure >= 0 && info.pictureStructure <= 3);
  Check(info.noSps == 0 || info.noSps == 1);
  Check(info.spsLength >= 0 && info.spsLength <= total);
  Check(info.ppsLength >= 0 && info.ppsLength <= total);
  if (info.pSps != nullptr) Touch(info.pSps, static_cast<u32>(info.spsLength));
  if (info.pPps != nullptr) Touch(info.pPps, static_cast<u32>(info.ppsLength));
}

void FuzzStreamContext(const u8* data, s32 size) {
  static H264_STREAM_CONTEXT* const context = H264_Stream_Open();
  Check(context != nullptr);
  H264_Stream_Reset(context);
  s32 offset = 0;
  for (int call = 0; call < kMaxCalls && offset < size; ++call) {
    H264_STREAM_INFO info{};
    const s32 r = H264_Stream_GetInfo(context, data + offset, size - offset, &info);
    Check(r == 0 || r == -1);
    if (r != 0) return;
    CheckInfo(info, size - offset, size);
    if (info.consumed == 0) return;
    offset += info.consumed;
  }
}

void CompareWithFreshContext(const u8* data, s32 size, s32 result, const SP_FRAME_INFO& rec) {
  H264_STREAM_CONTEXT* fresh = H264_Stream_Open();
  Check(fresh != nullptr);
  H264_STREAM_INFO info{};
  const s32 freshResult = H264_Stream_GetInfo(fresh, data, size, &info);
  H264_Stream_Close(fresh);
  Check(freshResult == result);
  Check(static_cast<u32>(info.width) == rec.width && static_cast<u32>(info.height) == rec.height);
  Check((info.frameRate != 0 ? info.frameRate : kDefaultFrameRate) == rec.frameRate);
}

void FuzzEsParser(const u8* data, s32 size) {
  static CH264ESParser* const parser = new CH264ESParser();

  SP_FRAME_INFO rec;
  std::memset(&rec, 0xA5, sizeof(rec));
  const s32 r = parser->GetStreamInfo(data, size, &rec);
  Check(r == 0 || r == -1);
  Check(rec.frameRate != 0);
  Check(rec.width <= static_cast<u32>(kMaxPictureWidth) && rec.height <= static_cast<u32>(kMaxPictureHeight));
  if (r != 0) Check(rec.width == 0 && rec.height == 0 && rec.frameRate == kDefaultFrameRate);
  SP_FRAME_INFO untouched;
  std::memset(&untouched, 0xA5, sizeof(untouched));
  untouched.frameRate = rec.frameRate;
  untouched.width = rec.width;
  untouched.height = rec.height;
  Check(std::memcmp(&rec, &untouched, sizeof(rec)) == 0);

  // A reset context behaves as a fresh one. Opening one costs a 2 MiB buffer,
  // which would dominate the run time, so only short inputs are compared: what
  // a reset leaves behind does not depend on the input's length.
  if (size <= kMaxFreshCompareBytes) CompareWithFreshContext(data, size, r, rec);

  const s32 type = parser->GetFrameType(data, size);
  Check(type >= -1 && type <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const H264_DiagnosticSink previous = H264_SetDiagnosticSink(&CheckDiagnostic);
  (void)previous;
  // The parsers take s32 lengths; libFuzzer inputs stay far below that.
  if (size > (1u << 24)) return 0;
  const s32 length = static_cast<s32>(size);
  // An empty input still needs a valid pointer: null is a caller error.
  static const u8 kNothing = 0;
  const u8* bytes = size != 0 ? data : &kNothing;
  FuzzStreamContext(bytes, length);
  FuzzEsParser(bytes, length);
  return 0;
}
