#include "streamparser/es/h264_es_parser.h"

namespace {

constexpr u32 kH264EncodeType = 4;
constexpr u32 kDefaultFrameRate = 25;
constexpr u8 kNalSlice = 1;
constexpr u8 kNalSps = 7;

}  // namespace

CH264ESParser::~CH264ESParser() {
  H264_STREAM_CONTEXT* spare = spare_.exchange(nullptr, std::memory_order_acquire);
  if (spare != nullptr) H264_Stream_Close(spare);
}

s32 CH264ESParser::GetStreamInfo(const u8* data, s32 length, SP_FRAME_INFO* rec) {
  H264_STREAM_CONTEXT* context = spare_.exchange(nullptr, std::memory_order_acquire);
  if (context == nullptr) context = H264_Stream_Open();
  H264_STREAM_INFO info{};
  const s32 result = H264_Stream_GetInfo(context, data, length, &info);
  if (rec != nullptr) {
    rec->frameRate = info.frameRate != 0 ? info.frameRate : kDefaultFrameRate;
    rec->width = static_cast<u32>(info.width);
    rec->height = static_cast<u32>(info.height);
  }
  if (context == nullptr) {
    // The close is reported like the parse, as a call that opened and closed its own context would.
    H264_Stream_Close(nullptr);
    return result;
  }
  // Give the context back empty; when another call gave one back meanwhile, this one goes.
  H264_Stream_Reset(context);
  H264_STREAM_CONTEXT* none = nullptr;
  if (!spare_.compare_exchange_strong(none, context, std::memory_order_release, std::memory_order_relaxed)) {
    H264_Stream_Close(context);
  }
  return result;
}

s32 CH264ESParser::GetFrameType(const u8* data, s32 length) {
  if (data == nullptr || length <= 4) return -1;
  for (s32 i = 0; i < length - 4; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const u8 type = data[i + 3] & 0x1F;
    if (type == kNalSps) return 0;
    if (type == kNalSlice) return 1;
  }
  return -1;
}

u32 CH264ESParser::GetEncodeType() { return kH264EncodeType; }
