/*
 * Reads a saved index straight from its bytes and turns it into decoded entries, readable names, a
 * summary of the recording and a check against the media file's size. The byte readers and fixed
 * offsets at the top carry the rest: DecodeHead and DecodeEntry build whole structures, while
 * Summarize and SavedIndexMisfit walk the entries and pick out single fields. Summarize calls
 * DecodeEntry just for the first key frame and the first audio frame, which keeps its pass over a
 * long index cheap. Nothing is kept between calls; the caller's bytes must stay alive while a
 * function runs.
 */
#include "tools/jqfs_records.h"

#include <algorithm>
#include <cstring>

#include "streamparser/core/limits.h"
#include "tools/jqfs_output.h"
#include "tools/jqfs_time.h"

namespace jqfs {

namespace {

// Builds the number byte by byte, so neither the host's byte order nor the alignment of p matters.
// The casts come before the shifts because a high byte shifted by 24 as a signed int could
// overflow. Four readable bytes are required.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) {
  return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}

// Where the fields a summary needs lie in a saved entry (the frame
// description starts at byte 16).
constexpr size_t kEntryFileOffset = 0;
// Word k of the frame description lies at 16 + 4 * k, the same numbering DecodeEntry uses for
// w[k]: the frame length is word 5, so 16 + 20 = 36. A change of layout must be made in both
// places.
constexpr size_t kEntryFrameType = 20;
constexpr size_t kEntryFrameSubType = 24;
constexpr size_t kEntryFrameLength = 36;
constexpr size_t kEntryPayloadLength = 44;
constexpr size_t kEntryFrameSeq = 48;
constexpr size_t kEntryFrameRate = 56;
constexpr size_t kEntrySampleRate = 68;
constexpr size_t kEntryBitsPerSample = 72;
constexpr size_t kEntryChannels = 76;
constexpr size_t kEntryMillisecond = 104;
constexpr size_t kEntryInfoTime = 108;

// The 120 bytes of entry i (i below the entry count).
const uint8_t* EntryBytes(std::span<const uint8_t> saved, size_t i) {
  // No bounds check here: callers compare i with SavedEntryCount first.
  return saved.data() + kSavedHeadBytes + i * kSavedEntryBytes;
}

// How far before the end of its time range a finished index may end.
constexpr uint32_t kTailLeewaySeconds = 1;

}  // namespace

// The smallest accepted size is 160, a head and one entry; a head alone is refused. 280 passes
// with two entries, 200 fails with a partial one.
bool SavedIndexShapeOk(uint64_t size) {
  return size >= kSavedHeadBytes + kSavedEntryBytes && (size - kSavedHeadBytes) % kSavedEntryBytes == 0;
}

// Reads 40 bytes without knowing the buffer's length, so the caller must make sure a whole head is
// there.
JQ_FILE_DESC DecodeHead(const uint8_t* p) {
  JQ_FILE_DESC d;
  d.fileSize = Le64(p);
  d.indexFinished = static_cast<int64_t>(Le64(p + 8));
  d.modifyTime = static_cast<int64_t>(Le64(p + 16));
  d.createTime = static_cast<int64_t>(Le64(p + 24));
  d.startTime = Le32(p + 32);
  d.endTime = Le32(p + 36);
  return d;
}

// Rounds down, so a cut-off last entry is ignored: 300 bytes give 260 / 120 = 2 entries. The size
// test comes first because the unsigned subtraction would wrap for less than a head.
size_t SavedEntryCount(std::span<const uint8_t> saved) {
  return saved.size() < kSavedHeadBytes ? 0 : (saved.size() - kSavedHeadBytes) / kSavedEntryBytes;
}

JQ_INDEX_ENTRY DecodeEntry(std::span<const uint8_t> saved, size_t i) {
  JQ_INDEX_ENTRY e = {};
  // An index past the end gives an all-zero entry, which IsKey rejects because its frame type is
  // 0.
  if (i >= SavedEntryCount(saved)) return e;
  {
    const uint8_t* p = EntryBytes(saved, i);
    e.fileOffset = Le64(p);
    e.headerLength = Le32(p + 8);
    e.time = Le32(p + 12);
    // The frame description: 25 words, the fifth and seventh being pointers.
    uint32_t w[25];
    for (int k = 0; k < 25; ++k) w[k] = Le32(p + 16 + 4 * k);
    JQ_FRAME_INFO& f = e.info;
    f.size = w[0];
    f.frameType = w[1];
    f.frameSubType = w[2];
    f.encodeType = w[3];
    // The saved words 4 and 6 are dropped: an address stored in a file points at nothing in this
    // process.
    f.pFrame = nullptr;
    f.frameLength = w[5];
    f.pPayload = nullptr;
    f.payloadLength = w[7];
    f.frameSeq = w[8];
    f.scanMode = w[9];
    f.frameRate = w[10];
    f.width = w[11];
    f.height = w[12];
    f.sampleRate = w[13];
    f.bitsPerSample = w[14];
    f.channels = w[15];
    f.year = w[16];
    f.month = w[17];
    f.day = w[18];
    f.hour = w[19];
    f.minute = w[20];
    f.second = w[21];
    f.millisecond = w[22];
    f.time = w[23];
    f.frameStatus = w[24];
    e.reserved = Le32(p + 116);
  }
  return e;
}

// Both tests are needed, since an audio or data frame may carry subtype 0 too.
bool IsKey(const JQ_INDEX_ENTRY& e) { return e.info.frameType == kVideo && e.info.frameSubType == 0; }

const char* TypeName(uint32_t frameType) {
  switch (frameType) {
    case kVideo:
      return "video";
    case kAudio:
      return "audio";
    case kData:
      return "data";
    default:
      return "other";
  }
}

// A number has meaning only together with its frame type: 2 is "h264" for video but "codec 2" for
// audio. Video numbers 2 and 4 share one name, so the name cannot be turned back into the number.
std::string CodecName(uint32_t frameType, uint32_t encodeType) {
  if (frameType == kVideo) {
    switch (encodeType) {
      case 1:
        return "mpeg4";
      case 2:
        return "h264";
      case 3:
        return "mjpeg";
      case 4:
        return "h264";
      case 11:
        return "svac";
      default:
        break;
    }
  } else if (frameType == kAudio) {
    switch (encodeType) {
      case 9:
        return "ima-adpcm";
      case 14:
        return "g711";
      default:
        break;
    }
  }
  return "codec " + std::to_string(encodeType);
}

// The match is exact and case-sensitive. For a name not listed the answer is false, and with tiles
// false Summarize reports no uncovered bytes.
bool FramesTileFile(const std::string& format) {
  return format == "zrav" || format == "zrpt" || format == "new" || format == "zrold" || format == "cgi";
}

const char* RegionKindName(Region::Kind kind) {
  switch (kind) {
    case Region::Kind::kDamaged:
      return "damaged";
    case Region::Kind::kGap:
      return "gap";
    case Region::Kind::kMissing:
      return "missing-frames";
    case Region::Kind::kTimeBack:
      return "time-back";
    case Region::Kind::kSequenceRestart:
      return "sequence-restart";
  }
  // Reached only by a value outside the enumeration. The switch has no default label, so a
  // compiler that checks enum switches can point out a new Kind.
  return "damaged";
}

IndexSummary Summarize(std::span<const uint8_t> saved, uint64_t fileSize, bool tiles) {
  IndexSummary s;
  const size_t count = SavedEntryCount(saved);
  s.total = count;
  auto add = [&](const Region& r) {
    ++s.regionCount;
    // The cap bounds memory on a badly broken index, while regionCount goes on counting.
    if (s.regions.size() < kMaxRegions) s.regions.push_back(r);
  };
  std::optional<uint64_t> firstKey;
  // A run of bytes that no entry covers, placed at the entry that follows it.
  auto uncovered = [&](uint64_t from, uint64_t to, size_t entry) {
    if (!tiles || to <= from) return;
    // Only the part before the first key frame is lead. With no key seen yet the whole run counts;
    // a run from 0 to 100 ahead of a key at 100 adds 100.
    if (!firstKey || from < *firstKey) s.leadBytes += std::min(to, firstKey.value_or(to)) - from;
    s.skippedBytes += to - from;
    ++s.damagedRegions;
    add({Region::Kind::kDamaged, from, to - from, entry, 0, 0});
  };
  uint64_t end = 0;  // end of the frames seen so far
  std::optional<uint32_t> lastVideoSeq;
  std::optional<uint64_t> lastVideoMs;
  std::optional<uint64_t> lastAudioEndMs;
  uint64_t videoEndMs = 0;
  std::optional<uint64_t> secondOfFrames;  // the whole second the video frames are counted in
  // Pieces between places where time goes back: their lengths, and the one in hand.
  uint64_t pieces = 0;
  std::optional<uint64_t> pieceStartMs;
  uint64_t pieceEndMs = 0;
  uint64_t framesInSecond = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = EntryBytes(saved, i);
    const uint64_t begin = Le64(p + kEntryFileOffset);
    const uint32_t frameType = Le32(p + kEntryFrameType);
    const uint32_t frameLength = Le32(p + kEntryFrameLength);
    // The remainder keeps an odd millisecond field from moving the frame into another second.
    const uint64_t ms =
        static_cast<uint64_t>(Le32(p + kEntryInfoTime)) * 1000 + Le32(p + kEntryMillisecond) % 1000;
    // Entries of every type take part, and on a tie the earlier entry stays.
    if (!s.firstMs || ms < *s.firstMs) {
      s.firstMs = ms;
      s.firstEntry = i;
    }
    switch (frameType) {
      case kVideo: {
        const uint32_t seq = Le32(p + kEntryFrameSeq);
        if (Le32(p + kEntryFrameSubType) == 0) {
          ++s.videoKey;
          if (!s.video) s.video = DecodeEntry(saved, i).info;
          if (!firstKey) firstKey = begin;
        } else {
          ++s.videoOther;
        }
        s.videoBytes += Le32(p + kEntryPayloadLength);
        // Sequence 7 followed by 10 means two missing frames. A repeated or lower number counts as
        // a restart instead.
        if (lastVideoSeq && seq > *lastVideoSeq + 1) {
          ++s.sequenceGaps;
          s.missingFrames += seq - *lastVideoSeq - 1;
          add({Region::Kind::kMissing, begin, 0, i, 0, seq - *lastVideoSeq - 1});
        } else if (lastVideoSeq && seq <= *lastVideoSeq) {
          ++s.sequenceRestarts;
          add({Region::Kind::kSequenceRestart, begin, 0, i, 0, 0});
        }
        lastVideoSeq = seq;
        // Only a step back of a full second or more starts a new piece; smaller jitter is
        // tolerated. The finished piece is banked before its bounds are cleared, so pieces of 10
        // and 5 seconds add up to 15 even when their dates overlap.
        if (lastVideoMs && ms + 1000 <= *lastVideoMs) {
          // A new piece of the recording: its time is counted on its own.
          pieces += pieceEndMs - pieceStartMs.value_or(pieceEndMs);
          pieceStartMs.reset();
          pieceEndMs = 0;
          ++s.timeJumps;
          add({Region::Kind::kTimeBack, begin, 0, i, static_cast<double>(*lastVideoMs - ms) / 1000.0, 0});
        } else if (lastVideoMs && ms > *lastVideoMs + kTimeGapSeconds * 1000) {
          ++s.timeGaps;
          add({Region::Kind::kGap, begin, 0, i, static_cast<double>(ms - *lastVideoMs) / 1000.0, 0});
        }
        lastVideoMs = ms;
        // A video frame lasts one frame period. Frames whose date has whole
        // seconds only follow one another inside their second by that period.
        const uint32_t rate = Le32(p + kEntryFrameRate);
        uint64_t startMs = ms;
        if (ms % 1000 == 0 && rate > 0) {
          if (!secondOfFrames || *secondOfFrames != ms) {
            secondOfFrames = ms;
            framesInSecond = 0;
          }
          // At rate 25 the third frame dated to the same whole second starts 2 * 1000 / 25 = 80 ms
          // into it. The cap at rate - 1 keeps surplus frames inside their second.
          startMs = ms + std::min<uint64_t>(framesInSecond++, rate - 1) * 1000 / rate;
        }
        // The period is rounded to the nearest millisecond, 33 for rate 30; a rate of 0 gives the
        // frame no length.
        const uint64_t frameEndMs = startMs + (rate > 0 ? (1000 + rate / 2) / rate : 0);
        if (!pieceStartMs || startMs < *pieceStartMs) pieceStartMs = startMs;
        pieceEndMs = std::max(pieceEndMs, frameEndMs);
        // With equal ends the later entry wins.
        if (frameEndMs >= videoEndMs) {
          videoEndMs = frameEndMs;
          s.lastEntry = i;
        }
        break;
      }
      case kAudio: {
        ++s.audio;
        if (!s.audioInfo) s.audioInfo = DecodeEntry(saved, i).info;
        const uint32_t payload = Le32(p + kEntryPayloadLength);
        s.audioBytes += payload;
        // Without video, audio decides the end: its blocks last bytes / (rate x sample bytes).
        const uint32_t rate = Le32(p + kEntrySampleRate);
        const uint32_t sampleBytes = std::max<uint32_t>(1, Le32(p + kEntryBitsPerSample) / 8) *
                                     std::max<uint32_t>(1, Le32(p + kEntryChannels));
        // 320 bytes at 8000 Hz, 8 bits, one channel last 320 * 1000 / 8000 = 40 ms. The 64-bit
        // operands keep the product from overflowing.
        const uint64_t audioEnd =
            ms + (rate > 0 ? uint64_t{payload} * 1000 / (uint64_t{rate} * sampleBytes) : 0);
        if (!lastAudioEndMs || audioEnd > *lastAudioEndMs) lastAudioEndMs = audioEnd;
        break;
      }
      default:
        ++s.data;
        break;
    }
    // Testing begin first keeps the subtraction from wrapping. Such an entry has already been
    // counted and timed above, but it must not touch the coverage, or a false offset would move
    // end.
    if (begin > fileSize || frameLength > fileSize - begin) {
      ++s.outsideEntries;
      continue;
    }
    uncovered(end, begin, i);
    const uint64_t frameEnd = begin + frameLength;
    // end only grows, so overlapping frames are not counted twice: with end at 500, a frame from
    // 400 to 600 adds 100 bytes.
    if (frameEnd > end) {
      s.coveredBytes += frameEnd - std::max(begin, end);
      end = frameEnd;
    }
  }
  // Bytes after the last frame are placed at the last entry, as none follows them. An index
  // without entries reports no damage.
  if (count > 0) uncovered(end, fileSize, count - 1);
  if (s.videoKey + s.videoOther > 0) {
    // The piece still in hand has not been banked yet, so it is added here.
    s.durationMs = pieces + pieceEndMs - pieceStartMs.value_or(pieceEndMs);
  } else if (lastAudioEndMs && s.firstMs && *lastAudioEndMs >= *s.firstMs) {
    s.durationMs = *lastAudioEndMs - *s.firstMs;
  }
  return s;
}

// Returns the first misfit found. Equal offsets are accepted, as only a step backwards breaks file
// order.
std::string SavedIndexMisfit(std::span<const uint8_t> saved, uint64_t fileSize) {
  const size_t count = SavedEntryCount(saved);
  uint64_t previous = 0;
  uint32_t lastTime = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = EntryBytes(saved, i);
    const uint64_t begin = Le64(p + kEntryFileOffset);
    const uint32_t frameLength = Le32(p + kEntryFrameLength);
    if (begin < previous) return Format("entry %zu lies before the one ahead of it", i);
    previous = begin;
    if (frameLength > sp_limits::kMaxFrameBytes) {
      return Format("entry %zu claims a frame of %u bytes", i, frameLength);
    }
    if (begin > fileSize || frameLength > fileSize - begin) {
      return Format("entry %zu lies outside the file", i);
    }
    lastTime = std::max(lastTime, Le32(p + kEntryInfoTime));
  }
  // A finished index whose entries stop before the end of its time range (the
  // last frame's date; a second's leeway) has lost its tail.
  const JQ_FILE_DESC head = DecodeHead(saved.data());
  // With an end time of 100, a last entry at 99 passes and one at 98 does not. The sum is made in
  // 64 bits so that a time near the 32-bit limit cannot wrap. An index not marked finished skips
  // this test.
  if (head.indexFinished == 1 && count > 0 && uint64_t{lastTime} + kTailLeewaySeconds < head.endTime) {
    return "its entries end at " + FormatLocal(lastTime) + ", its time range at " + FormatLocal(head.endTime);
  }
  return "";
}

}  // namespace jqfs
