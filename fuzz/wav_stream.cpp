// CWavStream over arbitrary bytes in blocks (fuzz/direct_stream.h). Its records
// are chunks of the data that follow one another without a gap or an overlap,
// none longer than the largest chunk size, none holding the end marker's bytes.
#include "streamparser/stream/wav_stream.h"

#include <cstdint>

#include "fuzz/direct_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  CWavStream parser;
  s64 next = -1;
  const s64 length = static_cast<s64>(size - 1);
  jqfuzz::RunDirect(&parser, data, size, [&](const SP_FRAME_INFO& f, s64 frameOffset) {
    jqfuzz::Check(f.frameStatus == SP_STATUS_OK && f.frameType == 2 &&
                  f.streamType == CWavStream::kStreamType);
    jqfuzz::Check(f.frameLength > 0 && f.frameLength <= 0x7FFF && f.pPayload == f.pFrame);
    jqfuzz::Check(next < 0 || frameOffset == next);
    next = frameOffset + f.frameLength;
    jqfuzz::Check(next <= length);
  });
  return 0;
}
