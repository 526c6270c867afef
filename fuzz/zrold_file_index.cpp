// The ZROld file parser through SP_OpenFileIndex: the input of fuzz/file_index.cpp
// with two audio codes 00 00 01 F0 before its content, so the probe always chooses
// CZROldFile.
#include <cstddef>
#include <cstdint>

#include "fuzz/file_index_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jqfuzz::file_index::RunAfter({0x00, 0x00, 0x01, 0xF0, 0x00, 0x00, 0x01, 0xF0}, data, size);
}
