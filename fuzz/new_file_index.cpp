// The New file parser through SP_OpenFileIndex: the input of fuzz/file_index.cpp
// with the key frame code 00 00 01 FD before its content, so the probe always
// chooses CNewFile.
#include <cstddef>
#include <cstdint>

#include "fuzz/file_index_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jqfuzz::file_index::RunAfter({0x00, 0x00, 0x01, 0xFD}, data, size);
}
