// The saved index as jqfs reads it (the fixed little-endian form of GetIndex:
// a 40-byte file description, then 120-byte entries), and what the tool
// derives from it: counts, stream descriptions, damage and gaps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "include/JQ_FileSource.h"

namespace jqfs {

constexpr uint32_t kSavedHeadBytes = 40;
constexpr uint32_t kSavedEntryBytes = 120;

enum FrameType : uint32_t { kVideo = 1, kAudio = 2, kData = 3 };

// The bytes of a saved index hold a head and whole entries.
bool SavedIndexShapeOk(uint64_t size);
JQ_FILE_DESC DecodeHead(const uint8_t* bytes);
// Entries of a saved index, and entry i decoded (its two pointer fields null).
size_t SavedEntryCount(std::span<const uint8_t> saved);
JQ_INDEX_ENTRY DecodeEntry(std::span<const uint8_t> saved, size_t i);

bool IsKey(const JQ_INDEX_ENTRY& e);
const char* TypeName(uint32_t frameType);
// Codec names by frame type and codec number, as the formats report them;
// "codec N" when the number has no name.
std::string CodecName(uint32_t frameType, uint32_t encodeType);

// Container format found in the file's first bytes, by the sync codes the
// plug-in recognises: "zrav", "avi", "mp4", ... or "unknown".
std::string SniffFormat(const std::string& path);
// Device formats store nothing but frames, so bytes that no frame covers were
// skipped by the parser.
bool FramesTileFile(const std::string& format);

struct IndexSummary {
  uint64_t videoKey = 0;
  uint64_t videoOther = 0;
  uint64_t audio = 0;
  uint64_t data = 0;
  uint64_t total = 0;
  // Description of the first video key frame and the first audio frame.
  std::optional<JQ_FRAME_INFO> video;
  std::optional<JQ_FRAME_INFO> audioInfo;
  // Bytes covered by indexed frames.
  uint64_t coveredBytes = 0;
  // Bytes before the first video key frame that no entry covers: video
  // before a key frame is never indexed, so these are not counted as damage.
  uint64_t leadBytes = 0;
  // Bytes after the first key frame that no entry covers, and their runs.
  uint64_t skippedBytes = 0;
  uint64_t damagedRegions = 0;
  // Entries whose bytes do not lie inside the file (a saved index can claim anything).
  uint64_t outsideEntries = 0;
  // Video frames missing by their sequence numbers.
  uint64_t sequenceGaps = 0;
  uint64_t missingFrames = 0;
  // Stretches of more than kTimeGapSeconds without video.
  uint64_t timeGaps = 0;
};

constexpr uint32_t kTimeGapSeconds = 2;

// One pass over the entries, reading only the fields it needs.
IndexSummary Summarize(std::span<const uint8_t> saved, uint64_t fileSize);

}  // namespace jqfs
