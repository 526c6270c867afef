// The CGI file parser through SP_OpenFileIndex: the input of fuzz/file_index.cpp
// with the key Z, R, 0, 0 before its content, so the probe always chooses CCGIFile.
#include <cstddef>
#include <cstdint>

#include "fuzz/file_index_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jqfuzz::file_index::RunAfter({'Z', 'R', 0x00, 0x00}, data, size);
}
