// The AVI stream parser built directly, fed arbitrary bytes in blocks through a
// byte view as a stream handle feeds it, every record checked.
//
// Input layout: byte 0 is a control byte, the rest is the stream.
//   bits 0-2  block size: index into kBlockSizes
//   bit 3     vary: block k uses kBlockSizes[(index + k) % 8]
//   bit 4     the stream starts with "RIFF", a size and "AVI ", so the header search is the fuzzer's
//   bit 7     extra carry-over of kExtraBuffer bytes
// A record must carry a known status and the kind of the chunk that starts it, its
// bytes must be readable (ASan checks the touch) with the payload inside the frame,
// and the video and audio numbers must count up from 1 without a gap.
#include "streamparser/stream/avi_stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/record_checks.h"
#include "streamparser/core/logic_data.h"

namespace {

using jqfuzz::Check;

constexpr size_t kBlockSizes[] = {1, 2, 3, 7, 64, 188, 4096, 65536};
constexpr size_t kBlockSizeCount = sizeof(kBlockSizes) / sizeof(kBlockSizes[0]);
constexpr u32 kExtraBuffer = 65536;

class Checker : public IFrameCallBack {
 public:
  s32 OnFrame(SP_FRAME_INFO* frame) override {
    jqfuzz::CheckRecord(*frame);
    Check(frame->frameType == 1 || frame->frameType == 2);
    Check(frame->streamType == 0);
    u32& next = frame->frameType == 1 ? nextVideo_ : nextAudio_;
    Check(frame->frameSeq == next);
    ++next;
    return 0;
  }

 private:
  u32 nextVideo_ = 1;
  u32 nextAudio_ = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const u8 control = data[0];
  std::vector<u8> stream;
  if ((control & 0x10) != 0) {
    const u32 riffSize = static_cast<u32>(size - 1 + 4);
    stream = {'R', 'I', 'F', 'F'};
    for (int i = 0; i < 4; ++i) stream.push_back(static_cast<u8>(riffSize >> (8 * i)));
    stream.insert(stream.end(), {'A', 'V', 'I', ' '});
  }
  stream.insert(stream.end(), data + 1, data + size);
  const size_t sizeIndex = control & 0x07;
  const bool vary = (control & 0x08) != 0;

  CLogicData view;
  Check(view.Alloc((control & 0x80) != 0 ? kExtraBuffer : 0) == SP_OK);
  CAVIStream parser;
  Checker sink;
  std::unique_ptr<u8[]> block;
  size_t pos = 0;
  for (u32 k = 0; pos < stream.size(); ++k) {
    size_t n = kBlockSizes[vary ? (sizeIndex + k) % kBlockSizeCount : sizeIndex];
    if (n > stream.size() - pos) n = stream.size() - pos;
    // Each block is its own allocation, freed once the next one is set, as a caller's would be.
    std::unique_ptr<u8[]> next(new u8[n]);
    std::copy(stream.begin() + static_cast<std::ptrdiff_t>(pos),
              stream.begin() + static_cast<std::ptrdiff_t>(pos + n), next.get());
    Check(view.SetInput(next.get(), static_cast<s32>(n)) == SP_OK);
    block = std::move(next);
    Check(parser.Parse(&view, &sink) == SP_OK);
    pos += n;
  }
  return 0;
}
