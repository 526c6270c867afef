// Indexes arbitrary bytes as a file through SP_OpenFileIndex; see file_index_run.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/file_index_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jqfuzz::file_index::Run(data, size);
}
