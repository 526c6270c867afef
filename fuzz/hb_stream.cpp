// CHBStream built directly and fed arbitrary bytes (layout in start_code_stream_run.h).
// The frames cut from the joined block data come from an inner view: the outer view's
// offsets do not describe them.
#include "streamparser/stream/hb_stream.h"

#include "fuzz/start_code_stream_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jqfuzz::RunStartCodeStream<CHBStream>(data, size, {.anyDeviceType = false, .offsets = false});
}
