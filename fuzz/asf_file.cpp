// The ASF file parser through SP_OpenFileIndex, checked as file_index_run.h checks
// every file parser, its video frames being joined from payloads. Input: byte 0 the
// layout (file_index_run.h), the rest the file after its first 16 bytes, which are
// always the Header Object's GUID; the File Properties Object's GUID that the probe
// looks for is the fuzzer's to keep.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/file_index_run.h"
#include "streamparser/asf/asf_guids.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> input = {data[0]};
  input.insert(input.end(), asf::kHeaderObject.bytes, asf::kHeaderObject.bytes + 16);
  input.insert(input.end(), data + 1, data + size);
  return jqfuzz::file_index::Run(input.data(), input.size(), jqfuzz::file_index::FrameBytes::kJoined);
}
