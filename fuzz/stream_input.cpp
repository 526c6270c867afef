// Feeds arbitrary bytes to a stream handle and checks every record it hands out.
//
// Input layout: byte 0 is a control byte, the rest is the stream.
//   bits 0-2  block size: index into kBlockSizes
//   bit 3     vary: block k uses kBlockSizes[(index + k) % 8]
//   bits 4-5  clear the buffer after every kClearPeriods[bits] blocks (0 = never)
//   bit 6     feed an empty block after each block
//   bit 7     extra carry-over buffer of kExtraBuffer bytes
// A record must carry a known status, its frame and payload bytes must be
// readable (ASan checks the touch), and the payload must lie inside the frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/record_checks.h"
#include "streamparser/core/sp_api.h"

namespace {

using jqfuzz::Check;
using jqfuzz::CheckRecord;

constexpr size_t kBlockSizes[] = {1, 2, 3, 7, 64, 188, 4096, 65536};
constexpr size_t kBlockSizeCount = sizeof(kBlockSizes) / sizeof(kBlockSizes[0]);
constexpr u32 kClearPeriods[] = {0, 3, 17, 64};
constexpr u32 kExtraBuffer = 65536;
void CheckInputResult(s32 r) {
  Check(r == SP_OK || r == SP_ERR_PARAM || r == SP_ERR_BUFFER_FULL || r == SP_ERR_MEMORY ||
        r == SP_ERR_NEED_MORE);
}

void Drain(s32 handle) {
  SP_FRAME_INFO frame;
  for (;;) {
    const s32 r = SP_GetOneFrame(handle, &frame);
    if (r == SP_ERR_NO_FRAME) return;
    Check(r == SP_OK);
    CheckRecord(frame);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const u8 control = data[0];
  const u8* stream = data + 1;
  const size_t length = size - 1;
  const size_t sizeIndex = control & 0x07;
  const bool vary = (control & 0x08) != 0;
  const u32 clearPeriod = kClearPeriods[(control >> 4) & 0x03];
  const bool emptyBlocks = (control & 0x40) != 0;
  const u32 extra = (control & 0x80) != 0 ? kExtraBuffer : 0;

  const s32 handle = SP_CreateStream(extra);
  Check(handle != 0);
  size_t pos = 0;
  for (u32 block = 0; pos < length; ++block) {
    size_t n = kBlockSizes[vary ? (sizeIndex + block) % kBlockSizeCount : sizeIndex];
    if (n > length - pos) n = length - pos;
    CheckInputResult(SP_InputData(handle, stream + pos, static_cast<u32>(n)));
    Drain(handle);
    pos += n;
    if (emptyBlocks) {
      CheckInputResult(SP_InputData(handle, nullptr, 0));
      Drain(handle);
    }
    if (clearPeriod != 0 && (block + 1) % clearPeriod == 0) {
      Check(SP_ClearBuffer(handle) == SP_OK);
      SP_FRAME_INFO frame;
      Check(SP_GetOneFrame(handle, &frame) == SP_ERR_NO_FRAME);  // a clear drops waiting records
    }
  }
  Check(SP_Close(handle) == SP_OK);
  return 0;
}
