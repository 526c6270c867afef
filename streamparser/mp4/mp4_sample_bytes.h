// What makes an MP4 sample ready for a decoder: the ADTS header in front of an
// AAC frame (ISO/IEC 14496-3 1.A.2) and start codes in place of the NAL unit
// lengths of an H.264 sample (ISO/IEC 14496-15 5.3.4.2, 14496-10 Annex B).
#pragma once

#include <cstddef>

#include "base/jq_types.h"

constexpr size_t kAdtsHeaderBytes = 7;
constexpr size_t kStartCodeBytes = 4;
constexpr u8 kStartCode[kStartCodeBytes] = {0, 0, 0, 1};

// Writes the 7-byte ADTS header of a frame of sampleSize bytes into out, from the first two
// bytes of its AudioSpecificConfig. The frame length field holds 13 bits.
void BuildAdtsHeader(u8 config0, u8 config1, u32 sampleSize, u8 out[kAdtsHeaderBytes]);

// Replaces every 4-byte NAL unit length of the sample by a start code, in place. It stops
// where fewer than 4 bytes remain or a length runs past the sample.
void LengthToStartCodes(u8* sample, size_t size);
