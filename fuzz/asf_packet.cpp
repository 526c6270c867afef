// The ASF data packet reader on its own. Input: bytes 0-1 the fixed packet size
// (little-endian), the rest one packet's bytes as the reader sees them. Every
// payload recorded lies inside the packet, after the one before it, and is not
// empty; the next packet always starts after this one's first byte.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/record_checks.h"
#include "streamparser/asf/asf_data_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  constexpr u64 kAt = 1u << 20;  // where the packet is taken to start in the file
  const u32 packetSize = static_cast<u32>(data[0]) | static_cast<u32>(data[1]) << 8;
  const uint8_t* packet = data + 2;
  const size_t n = size - 2;
  std::vector<AsfPayload> payloads;
  const AsfPacketRead read = AsfDataReader::ParsePacket(ByteReader(packet, n), kAt, packetSize, &payloads);
  jqfuzz::Check(read.next > kAt);
  u64 end = kAt;
  for (const AsfPayload& p : payloads) {
    jqfuzz::Check(p.payloadLength != 0);
    jqfuzz::Check(p.filePosition >= end);
    jqfuzz::Check(p.filePosition - kAt <= n && p.payloadLength <= n - (p.filePosition - kAt));
    jqfuzz::Check(p.streamNumber <= 0x7F && p.keyFrame <= 1);
    end = p.filePosition + p.payloadLength;
  }
  if (read.end == AsfPayloadsEnd::kComplete) jqfuzz::Check(read.next - kAt <= n);
  return 0;
}
