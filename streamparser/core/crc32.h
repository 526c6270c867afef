// IEEE 802.3 CRC-32 (reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF,
// final complement), the checksum of ZRAV payloads and pictures.
#pragma once

#include <cstddef>

#include "base/jq_types.h"

// CRC-32 of n bytes, continuing from the CRC of the bytes before them (0 to start):
// Crc32(b, n1 + n2) == Crc32(b + n1, n2, Crc32(b, n1)). The CRC of no bytes is 0.
u32 Crc32(const u8* data, size_t n, u32 crc = 0);
// The same value from the table-driven path alone (what Crc32 uses where the processor has no
// carry-less multiply, and for short inputs).
u32 Crc32Tables(const u8* data, size_t n, u32 crc = 0);
