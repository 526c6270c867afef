// CRawMPEG4Stream (or, with bit 6 of the control byte, CRawMPEG4StreamEx) over
// arbitrary bytes in blocks (fuzz/direct_stream.h). Every record is a video
// frame of the raw stream or one of its audio frames, and a status-0 audio
// frame's length is its header's.
#include "streamparser/stream/raw_mpeg4_stream.h"

#include <cstdint>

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
    } else {
      jqfuzz::Check(f.frameType == 2 && f.streamType == CRawMPEG4Stream::kAudioStreamType);
      if (f.frameStatus == SP_STATUS_OK) jqfuzz::Check(f.frameLength == f.payloadLength + header);
    }
  });
  return 0;
}
