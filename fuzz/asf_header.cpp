// The ASF Header Object walk on its own: any bytes as a Header Object, read in a
// reader limited to them. What it takes must be what an object could have said.
#include "streamparser/asf/asf_header.h"

#include <cstddef>
#include <cstdint>

#include "fuzz/record_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  asf::HeaderInfo info;
  const bool read = asf::ReadHeaderObject(ByteReader(data, size), &info);
  // Stream numbers have 7 bits; nothing is taken from bytes that are not a Header Object.
  jqfuzz::Check(info.videoStream <= 0x7F && info.soundStream <= 0x7F);
  if (!read) jqfuzz::Check(info.videoStream == 0 && info.soundStream == 0);
  return 0;
}
