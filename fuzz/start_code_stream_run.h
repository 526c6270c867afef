// What the start-code stream-parser fuzz targets (ZRPT, New, HB, ZROld, CGI) share:
// the parser built directly over a CLogicData, fed in blocks the control byte
// chooses, ended as a file parser ends it (Flush, then the four 0xFF bytes), and
// every record checked: a known status and type, a usable record with its bytes,
// frame and payload bytes inside what was handed out, stream offsets that never go
// back and that lie inside the stream.
//
// Input layout: byte 0 is a control byte, the rest is the stream.
//   bits 0-2  block size: index into kBlockSizes
//   bit 3     vary: block k uses kBlockSizes[(index + k) % 8]
//   bit 4     carry-over buffer as a file parser's (1 MiB more)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/record_checks.h"
#include "streamparser/core/logic_data.h"
#include "streamparser/core/stream_parse_base.h"

namespace jqfuzz {

// What a target checks beyond every record's own invariants.
struct StreamChecks {
  // Any device format's stream type: a parser that hands the stream over to another.
  bool anyDeviceType = false;
  // The view's offsets describe the record: not so for frames cut from an inner view.
  bool offsets = true;
};

inline bool IsDeviceStreamType(u32 t) {
  return t == 0 || t == 3 || t == 4 || t == 5 || t == 6 || t == 8 || t == 11 || t == 13 || t == 16;
}

class CheckingSink : public IFrameCallBack {
 public:
  CheckingSink(const CLogicData* data, s64 streamBytes, u32 streamType, StreamChecks checks)
      : data_(data), streamBytes_(streamBytes), streamType_(streamType), checks_(checks) {}

  s32 OnFrame(SP_FRAME_INFO* f) override {
    Check(f != nullptr);
    CheckRecord(*f);
    Check(f->frameType <= 3);
    // A usable record always has its bytes.
    if (f->frameStatus == SP_STATUS_OK) Check(f->pFrame != nullptr);
    // The format's own stream types (its audio may have its own), or 0 for a header not read.
    if (checks_.anyDeviceType) {
      Check(IsDeviceStreamType(f->streamType));
    } else {
      Check(f->streamType == 0 || f->streamType == streamType_ || f->streamType == 6);
    }
    if (!checks_.offsets) return 0;
    s64 payload = 0, frame = 0;
    data_->GetFrameOffsets(&payload, &frame);
    Check(frame >= last_);
    Check(payload >= frame && payload - frame <= f->frameLength);
    Check(frame + static_cast<s64>(f->frameLength) <= streamBytes_);
    last_ = frame;
    return 0;
  }

 private:
  const CLogicData* data_;
  s64 streamBytes_;
  u32 streamType_;
  StreamChecks checks_;
  s64 last_ = 0;
};

template <typename Parser>
int RunStartCodeStream(const uint8_t* data, size_t size, StreamChecks checks = {}) {
  static constexpr size_t kBlockSizes[] = {1, 2, 3, 7, 64, 188, 4096, 65536};
  static constexpr size_t kBlockSizeCount = sizeof(kBlockSizes) / sizeof(kBlockSizes[0]);
  static constexpr u32 kFileExtra = 1048576;
  static const u8 kEnd[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  if (size == 0) return 0;
  const u8 control = data[0];
  const size_t sizeIndex = control & 0x07;
  const bool vary = (control & 0x08) != 0;
  CLogicData view;
  Check(view.Alloc((control & 0x10) != 0 ? kFileExtra : 0) == SP_OK);
  Parser parser;
  Check(parser.Init() == SP_OK);
  // The end bytes count as stream bytes: a frame may end at them.
  CheckingSink sink(&view, static_cast<s64>(size - 1 + sizeof kEnd), parser.GetType(), checks);
  std::vector<u8> block;  // each block its own copy, so a read past it is caught
  size_t pos = 1;
  for (u32 k = 0; pos < size; ++k) {
    size_t n = kBlockSizes[vary ? (sizeIndex + k) % kBlockSizeCount : sizeIndex];
    if (n > size - pos) n = size - pos;
    std::vector<u8> next(data + pos, data + pos + n);
    Check(view.SetInput(next.data(), static_cast<s32>(n)) == SP_OK);
    block.swap(next);
    const s32 r = parser.Parse(&view, &sink);
    Check(r == SP_OK || r == SP_ERR_PARAM || r == SP_ERR_BUFFER_FULL);
    pos += n;
  }
  // The end of the data: what the parser kept, then the four 0xFF bytes.
  Check(view.SetInput(nullptr, 0) == SP_OK);
  const s32 flushed = parser.Flush(&view, &sink);
  Check(flushed == SP_OK || flushed == SP_ERR_PARAM || flushed == SP_ERR_BUFFER_FULL);
  Check(view.SetInput(kEnd, sizeof kEnd) == SP_OK);
  const s32 r = parser.Parse(&view, &sink);
  Check(r == SP_OK || r == SP_ERR_PARAM || r == SP_ERR_BUFFER_FULL);
  return 0;
}

}  // namespace jqfuzz
