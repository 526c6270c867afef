// The AVI file parser through SP_OpenFileIndex, checked as file_index_run.h checks
// every file parser. Input: byte 0 the layout (file_index_run.h), the rest the file
// after its first 12 bytes, which are always "RIFF", a size and "AVI ", so every
// input reaches the AVI parser: the header list, 'movi' and the index are the fuzzer's.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/file_index_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> input = {data[0], 'R', 'I', 'F', 'F'};
  const uint32_t riffSize = static_cast<uint32_t>(size - 1 + 4);
  for (int i = 0; i < 4; ++i) input.push_back(static_cast<uint8_t>(riffSize >> (8 * i)));
  input.insert(input.end(), {'A', 'V', 'I', ' '});
  input.insert(input.end(), data + 1, data + size);
  return jqfuzz::file_index::Run(input.data(), input.size());
}
