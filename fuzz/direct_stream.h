// Drives one stream parser directly over a CLogicData, as the analyzers do, and
// checks every record against the bytes it was cut from: a known status, the
// frame's bytes readable and equal to the input at its stream offset, the
// payload inside the frame, frames that never go back.
//
// Control byte (byte 0 of the input):
//   bits 0-2  block size: index into kDirectBlockSizes
//   bit 3     vary: block k uses kDirectBlockSizes[(index + k) % 8]
//   bit 4     end the data as a file parser does (Flush, then four 0xFF bytes)
//   bit 5     extra carry-over buffer of kDirectExtraBuffer bytes
//   bits 6-7  left to the target
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>

#include "fuzz/record_checks.h"
#include "streamparser/core/logic_data.h"
#include "streamparser/core/stream_parse_base.h"

namespace jqfuzz {

constexpr size_t kDirectBlockSizes[] = {1, 2, 3, 7, 64, 188, 4096, 65536};
constexpr u32 kDirectExtraBuffer = 65536;

// Checks a record delivered with the view's frame offsets; `frameOffset` is the stream
// offset of its first byte. The end marker's bytes lie past the stream's length.
using FormatCheck = std::function<void(const SP_FRAME_INFO&, s64 frameOffset)>;

class DirectSink : public IFrameCallBack {
 public:
  DirectSink(const CLogicData* data, const u8* stream, size_t length, const FormatCheck& check)
      : data_(data), stream_(stream), length_(length), check_(check) {}

  s32 OnFrame(SP_FRAME_INFO* f) override {
    CheckRecord(*f);
    s64 payload = 0, frame = 0;
    data_->GetFrameOffsets(&payload, &frame);
    Check(frame >= lastFrame_);
    lastFrame_ = frame;
    if (f->pFrame != nullptr && f->frameLength > 0) {
      Check(payload >= frame && payload - frame <= f->frameLength);
      // The bytes handed out are the stream's own (the end marker past it reads as 0xFF).
      for (u32 i = 0; i < f->frameLength; ++i) {
        const u64 at = static_cast<u64>(frame) + i;
        Check(f->pFrame[i] == (at < length_ ? stream_[at] : 0xFF));
      }
    }
    if (check_) check_(*f, frame);
    return 0;
  }

 private:
  const CLogicData* data_;
  const u8* stream_;
  size_t length_;
  const FormatCheck& check_;
  s64 lastFrame_ = 0;
};

// Feeds the input after its control byte to parser and checks what it delivers.
inline void RunDirect(IStreamAnalzyer* parser, const u8* data, size_t size, const FormatCheck& check) {
  if (size == 0) return;
  const u8 control = data[0];
  const u8* stream = data + 1;
  const size_t length = size - 1;
  const size_t sizeIndex = control & 0x07;
  const bool vary = (control & 0x08) != 0;
  const bool toEnd = (control & 0x10) != 0;
  CLogicData view;
  Check(view.Alloc((control & 0x20) != 0 ? kDirectExtraBuffer : 0) == SP_OK);
  Check(parser->Init() == SP_OK);
  DirectSink sink(&view, stream, length, check);
  std::unique_ptr<u8[]> block;
  size_t pos = 0;
  for (size_t k = 0; pos < length; ++k) {
    size_t n = kDirectBlockSizes[vary ? (sizeIndex + k) % 8 : sizeIndex];
    if (n > length - pos) n = length - pos;
    // An exact copy per block, freed after the next SetInput: reads of an old block are caught.
    std::unique_ptr<u8[]> previous = std::move(block);
    block = std::make_unique<u8[]>(n);
    std::memcpy(block.get(), stream + pos, n);
    Check(view.SetInput(block.get(), static_cast<s32>(n)) == SP_OK);
    previous.reset();
    const s32 r = parser->Parse(&view, &sink);
    Check(r == SP_OK || r == SP_ERR_PARAM || r == SP_ERR_BUFFER_FULL);
    pos += n;
  }
  if (!toEnd) return;
  static const u8 kEnd[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  Check(view.SetInput(nullptr, 0) == SP_OK);
  block.reset();
  const s32 r = parser->Flush(&view, &sink);
  Check(r == SP_OK || r == SP_ERR_BUFFER_FULL);
  Check(view.SetInput(kEnd, sizeof kEnd) == SP_OK);
  parser->Parse(&view, &sink);
}

}  // namespace jqfuzz
