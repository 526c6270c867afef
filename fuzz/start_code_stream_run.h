// What the ZRPT and New stream-parser fuzz targets share: the parser built
// directly over a CLogicData, fed in blocks the control byte chooses, ended with
// the four 0xFF bytes of a file's end, and every record checked: a known status
// and type, frame and payload bytes inside what was handed out, stream offsets
// that never go back and that lie inside the stream.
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

class CheckingSink : public IFrameCallBack {
 public:
  CheckingSink(const CLogicData* data, s64 streamBytes, u32 streamType)
      : data_(data), streamBytes_(streamBytes), streamType_(streamType) {}

  s32 OnFrame(SP_FRAME_INFO* f) override {
    Check(f != nullptr);
    CheckRecord(*f);
    Check(f->frameType <= 3);
    // The format's own stream types (its audio may have its own), or 0 for a header not read.
    Check(f->streamType == 0 || f->streamType == streamType_ || f->streamType == 6);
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
  s64 last_ = 0;
};

template <typename Parser>
int RunStartCodeStream(const uint8_t* data, size_t size) {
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
  CheckingSink sink(&view, static_cast<s64>(size - 1 + sizeof kEnd), parser.GetType());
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
  Check(view.SetInput(kEnd, sizeof kEnd) == SP_OK);
  const s32 r = parser.Parse(&view, &sink);
  Check(r == SP_OK || r == SP_ERR_PARAM || r == SP_ERR_BUFFER_FULL);
  return 0;
}

}  // namespace jqfuzz
