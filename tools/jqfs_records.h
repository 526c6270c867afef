// The saved index as jqfs reads it (the fixed little-endian form of GetIndex:
// a 40-byte file description, then 120-byte entries), and what the tool
// derives from it: counts, stream descriptions, damage and gaps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// Device formats store nothing but frames, so bytes that no frame covers were
// skipped by the parser.
bool FramesTileFile(const std::string& format);

// One place where the recording is damaged or its timeline breaks.
struct Region {
  enum class Kind {
    kDamaged,          // bytes that hold no usable frame
    kGap,              // more than kTimeGapSeconds without video
    kMissing,          // video frames missing by sequence number
    kTimeBack,         // the clock goes back (a concatenated file, a reset clock)
    kSequenceRestart,  // sequence numbers start again
  };
  Kind kind = Kind::kDamaged;
  uint64_t offset = 0;  // file offset where it begins
  uint64_t bytes = 0;   // damaged bytes
  size_t entry = 0;     // the index entry at (or, for damage, right after) the place
  double seconds = 0;   // gap: seconds without video; time going back: seconds back
  uint64_t frames = 0;  // missing frames
};
const char* RegionKindName(Region::Kind kind);

// Regions listed at most; later ones are counted only.
constexpr size_t kMaxRegions = 10000;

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
  // Bytes that no entry covers, wherever they lie, and their runs (device
  // formats only); leadBytes is the part of them before the first key frame.
  uint64_t leadBytes = 0;
  uint64_t skippedBytes = 0;
  uint64_t damagedRegions = 0;
  // Entries whose bytes do not lie inside the file (a saved index can claim anything).
  uint64_t outsideEntries = 0;
  // Video frames missing by their sequence numbers.
  uint64_t sequenceGaps = 0;
  uint64_t missingFrames = 0;
  // Stretches of more than kTimeGapSeconds without video.
  uint64_t timeGaps = 0;
  // Places where video time goes back or sequence numbers restart.
  uint64_t timeJumps = 0;
  uint64_t sequenceRestarts = 0;
  // Every region in file order (at most kMaxRegions), and how many there were.
  std::vector<Region> regions;
  uint64_t regionCount = 0;
  // Payload bytes of each stream, for the bit rates.
  uint64_t videoBytes = 0;
  uint64_t audioBytes = 0;
  // The earliest frame's time in milliseconds since 1970 of the recording's
  // calendar, and the duration: from the start of the first frame to the end
  // of the last (video decides when there is any), each piece between places
  // where time goes back counted on its own.
  std::optional<uint64_t> firstMs;
  std::optional<uint64_t> durationMs;
  // Entries of the first and of the last frame in time.
  size_t firstEntry = 0;
  size_t lastEntry = 0;
};

constexpr uint32_t kTimeGapSeconds = 2;

// One pass over the entries, reading only the fields it needs. With tiles,
// bytes that no entry covers are damage (device formats hold only frames).
IndexSummary Summarize(std::span<const uint8_t> saved, uint64_t fileSize, bool tiles);

// Why a saved index cannot describe a file of fileSize bytes (entries out of
// file order, outside the file, longer than any frame), or empty when it can.
std::string SavedIndexMisfit(std::span<const uint8_t> saved, uint64_t fileSize);

}  // namespace jqfs
