// CRawMPEG4Stream (or, with bit 6 of the control byte, CRawMPEG4StreamEx) over
// arbitrary bytes in blocks (fuzz/direct_stream.h). Every record is a video
// frame of the raw stream or one of its audio frames, a status-0 audio frame's
// length is its header's, and a picture holds no frame code after its own.
#include "streamparser/stream/raw_mpeg4_stream.h"

#include <cstdint>

namespace {

bool IsFrameCodeAt(const u8* p) {
  return p[0] == 0 && p[1] == 0 && p[2] == 1 &&
         (p[3] == 0x00 || p[3] == 0x01 || p[3] == 0xB0 || p[3] == 0xB6 || p[3] == 0xF0);
}

}  // namespace

#include "fuzz/direct_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool ex = (data[0] & 0x40) != 0;
  const u32 header = ex ? CRawMPEG4StreamEx::kAudioHeaderSizeEx : CRawMPEG4Stream::kAudioHeaderSize;
  CRawMPEG4Stream plain;
  CRawMPEG4StreamEx extended;
  IStreamAnalzyer* parser = ex ? static_cast<IStreamAnalzyer*>(&extended) : &plain;
  jqfuzz::RunDirect(parser, data, size, [&](const SP_FRAME_INFO& f, s64) {
    jqfuzz::Check(f.frameStatus == SP_STATUS_OK || f.frameStatus == SP_STATUS_SEARCHED);
    jqfuzz::Check(f.frameLength >= 4);
    if (f.frameType == 1) {
      jqfuzz::Check(f.streamType == CRawMPEG4Stream::kStreamType && f.encodeType == 1);
      // A picture ends at the first frame code after its own (its first byte at 4 or later).
      if (f.frameStatus == SP_STATUS_OK && f.pFrame != nullptr && f.pFrame[3] == 0xB6) {
        for (u32 i = 4; i + 4 <= f.frameLength; ++i) jqfuzz::Check(!IsFrameCodeAt(f.pFrame + i));
      }
    } else {
      jqfuzz::Check(f.frameType == 2 && f.streamType == CRawMPEG4Stream::kAudioStreamType);
      if (f.frameStatus == SP_STATUS_OK) jqfuzz::Check(f.frameLength == f.payloadLength + header);
    }
  });
  return 0;
}
