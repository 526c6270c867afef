// Body of the program and transport stream targets: the parser is built directly
// and fed through a byte view, as a stream handle feeds it, then flushed.
//
// Input layout: byte 0 is a control byte, the rest is the stream.
//   bits 0-2  block size: index into kMpegBlockSizes
//   bit 3     vary: block k uses kMpegBlockSizes[(index + k) % 8]
//   bit 4     reset the parser's view after every 5 blocks (a jump in the data)
// Every record must carry the parser's stream type, a usable status or the notice
// of a dropped frame, readable bytes (AddressSanitizer checks the touch), and a
// frame no longer than the largest picture the parsers join.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/record_checks.h"
#include "streamparser/core/limits.h"
#include "streamparser/core/logic_data.h"
#include "streamparser/core/stream_parse_base.h"

namespace jqfuzz {

constexpr size_t kMpegBlockSizes[] = {1, 3, 7, 188, 189, 2048, 4096, 65536};

class MpegRecordCheck : public IFrameCallBack {
 public:
  explicit MpegRecordCheck(u32 streamType) : streamType_(streamType) {}
  s32 OnFrame(SP_FRAME_INFO* f) override {
    Check(f != nullptr);
    CheckRecord(*f);
    Check(f->streamType == streamType_);
    Check(f->frameType == 1 || f->frameType == 2);
    Check(f->frameStatus == SP_STATUS_OK || f->frameStatus == SP_STATUS_FRAMES_LOST);
    Check(f->frameLength <= sp_limits::kMaxAssembledFrameBytes);
    return 0;
  }

 private:
  u32 streamType_;
};

template <class Parser>
int FuzzMpegStream(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const u8 control = data[0];
  const u8* stream = data + 1;
  const size_t length = size - 1;
  const size_t sizeIndex = control & 0x07;
  const bool vary = (control & 0x08) != 0;
  const bool resets = (control & 0x10) != 0;

  Parser parser;
  CLogicData view;
  Check(view.Alloc(0) == SP_OK);
  Check(parser.Init() == SP_OK);
  MpegRecordCheck sink(parser.GetType());
  std::unique_ptr<u8[]> block;
  size_t pos = 0;
  for (u32 k = 0; pos < length; ++k) {
    size_t n = kMpegBlockSizes[vary ? (sizeIndex + k) % 8 : sizeIndex];
    if (n > length - pos) n = length - pos;
    // Each block is its own exactly sized copy, freed once the next is set.
    std::unique_ptr<u8[]> previous = std::move(block);
    block.reset(new u8[n]);
    for (size_t i = 0; i < n; ++i) block[i] = stream[pos + i];
    Check(view.SetInput(block.get(), static_cast<s32>(n)) == SP_OK);
    previous.reset();
    const s32 r = parser.Parse(&view, &sink);
    Check(r == SP_OK || r == SP_ERR_PARAM || r == SP_ERR_BUFFER_FULL);
    pos += n;
    if (resets && (k + 1) % 5 == 0) view.Reset();
  }
  if (view.SetInput(nullptr, 0) == SP_OK) parser.Flush(&view, &sink);
  return 0;
}

}  // namespace jqfuzz
