// The saved index as bytes: one 40-byte file head followed by N >= 1 entries of
// 120 bytes, all little-endian. Each entry's frame info is the 100-byte record
// with 32-bit pointer words; they are written as 0 and ignored when loading, so
// a block saved on one target loads on any other.
#pragma once

#include <cstddef>
#include <vector>

#include "base/jq_types.h"
#include "include/JQ_FileSource.h"

constexpr size_t kSavedDescBytes = 40;
constexpr size_t kSavedFrameInfoBytes = 100;
constexpr size_t kSavedEntryBytes = 120;

// Writes exactly kSavedDescBytes / kSavedEntryBytes bytes at out.
void EncodeFileDesc(const JQ_FILE_DESC& desc, u8* out);
void EncodeIndexEntry(const JQ_INDEX_ENTRY& entry, u8* out);

// Reads one head / one entry from the first bytes of [data, data + size);
// false when fewer bytes are there. Decoded pointers are null.
[[nodiscard]] bool DecodeFileDesc(const u8* data, size_t size, JQ_FILE_DESC* desc);
[[nodiscard]] bool DecodeIndexEntry(const u8* data, size_t size, JQ_INDEX_ENTRY* entry);

// Number of entries in a block of size bytes, or 0 when size is not 40 + 120 x N with N >= 1.
size_t SavedIndexEntryCount(size_t size);

// The whole block; empty when memory runs out.
std::vector<u8> EncodeSavedIndex(const JQ_FILE_DESC& desc, const std::vector<JQ_INDEX_ENTRY>& entries);

// Decodes a whole block. False, with the outputs untouched, when data is null,
// size is not 40 + 120 x N with N >= 1, or memory runs out. A caller that wants
// to ignore a trailing remainder passes the size rounded down to whole entries.
[[nodiscard]] bool DecodeSavedIndex(const u8* data, size_t size, JQ_FILE_DESC* desc,
                                    std::vector<JQ_INDEX_ENTRY>* entries);
