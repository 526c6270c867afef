// The transport stream parser on arbitrary bytes; see mpeg_stream_fuzz.h.
#include "streamparser/stream/ts_stream.h"

#include "fuzz/mpeg_stream_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jqfuzz::FuzzMpegStream<CTSStream>(data, size);
}
