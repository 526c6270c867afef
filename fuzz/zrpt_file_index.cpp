// The ZRPT file parser through SP_OpenFileIndex: the input of fuzz/file_index.cpp
// with "ZRPT" before its content, so the probe always chooses CZRPTFile.
#include <cstddef>
#include <cstdint>

#include "fuzz/file_index_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jqfuzz::file_index::RunAfter({'Z', 'R', 'P', 'T'}, data, size);
}
