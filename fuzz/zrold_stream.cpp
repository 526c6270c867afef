// CZROldStream built directly and fed arbitrary bytes (layout in start_code_stream_run.h).
// It may hand the stream over to any device format's parser, whose records follow.
#include "streamparser/stream/zrold_stream.h"

#include "fuzz/start_code_stream_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // After a hand-over to HB, frames come from HB's inner view.
  return jqfuzz::RunStartCodeStream<CZROldStream>(data, size, {.anyDeviceType = true, .offsets = false});
}
