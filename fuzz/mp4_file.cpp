// The MP4 file parser through SP_OpenFileIndex, checked as file_index_run.h checks
// every file parser, except that its frames are built from the samples (parameter
// sets, start codes, ADTS headers) rather than ranges of the file. Input: byte 0 the
// layout (file_index_run.h), the rest the file; content that does not begin with an
// 'ftyp' box gets one in front, so every input reaches the MP4 parser.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/file_index_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const uint8_t kFtyp[] = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0};
  if (size >= 9 && std::memcmp(data + 5, "ftyp", 4) == 0) {
    return jqfuzz::file_index::Run(data, size, jqfuzz::file_index::FrameBytes::kBuilt);
  }
  std::vector<uint8_t> input = {data[0]};
  input.insert(input.end(), kFtyp, kFtyp + sizeof kFtyp);
  input.insert(input.end(), data + 1, data + size);
  return jqfuzz::file_index::Run(input.data(), input.size(), jqfuzz::file_index::FrameBytes::kBuilt);
}
