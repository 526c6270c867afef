// CCGIStream built directly and fed arbitrary bytes (layout in start_code_stream_run.h).
#include "streamparser/stream/cgi_stream.h"

#include "fuzz/start_code_stream_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jqfuzz::RunStartCodeStream<CCGIStream>(data, size);
}
