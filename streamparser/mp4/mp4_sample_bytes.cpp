#include "streamparser/mp4/mp4_sample_bytes.h"

#include <cstring>

namespace {

constexpr u32 kAacProfile = 1;  // written whatever the configuration's object type
constexpr u32 kFrameLengthMask = 0x1FFF;
constexpr u32 kBufferFullness = 0x7FF;

}  // namespace

void BuildAdtsHeader(u8 config0, u8 config1, u32 sampleSize, u8 out[kAdtsHeaderBytes]) {
  // AudioSpecificConfig: 5 bits object type, 4 bits sampling frequency index, 4 bits channels.
  const u32 c = static_cast<u32>(config0) << 8 | config1;
  const u32 frequency = c >> 7 & 0xF;
  const u32 channels = c >> 3 & 0x7;
  const u32 length = (sampleSize + kAdtsHeaderBytes) & kFrameLengthMask;
  // syncword 0xFFF, ID 0, layer 0, protection_absent 1
  out[0] = 0xFF;
  out[1] = 0xF1;
  // profile, sampling_frequency_index, private_bit 0, channel_configuration (high bit)
  out[2] = static_cast<u8>(kAacProfile << 6 | frequency << 2 | channels >> 2);
  // channel_configuration (low bits), original_copy, home, the two copyright bits, frame length (high bits)
  out[3] = static_cast<u8>((channels & 0x3) << 6 | length >> 11);
  out[4] = static_cast<u8>(length >> 3 & 0xFF);
  // frame length (low bits), adts_buffer_fullness (high bits)
  out[5] = static_cast<u8>((length & 0x7) << 5 | kBufferFullness >> 6);
  // adts_buffer_fullness (low bits), number_of_raw_data_blocks_in_frame 0
  out[6] = static_cast<u8>((kBufferFullness & 0x3F) << 2);
}

void LengthToStartCodes(u8* sample, size_t size) {
  size_t p = 0;
  while (kStartCodeBytes <= size - p) {
    const u32 n = static_cast<u32>(sample[p]) << 24 | static_cast<u32>(sample[p + 1]) << 16 |
                  static_cast<u32>(sample[p + 2]) << 8 | sample[p + 3];
    if (n > size - p - kStartCodeBytes) return;
    std::memcpy(sample + p, kStartCode, kStartCodeBytes);
    p += kStartCodeBytes + n;
  }
}
