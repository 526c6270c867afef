#include "tools/jqfs_records.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

namespace jqfs {

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) {
  return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}

constexpr size_t kSniffBytes = 1 << 20;

// Where the fields a summary needs lie in a saved entry (the frame
// description starts at byte 16).
constexpr size_t kEntryFileOffset = 0;
constexpr size_t kEntryFrameType = 20;
constexpr size_t kEntryFrameSubType = 24;
constexpr size_t kEntryFrameLength = 36;
constexpr size_t kEntryFrameSeq = 48;
constexpr size_t kEntryInfoTime = 108;

}  // namespace

bool SavedIndexShapeOk(uint64_t size) {
  return size >= kSavedHeadBytes + kSavedEntryBytes && (size - kSavedHeadBytes) % kSavedEntryBytes == 0;
}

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

size_t SavedEntryCount(std::span<const uint8_t> saved) {
  return saved.size() < kSavedHeadBytes ? 0 : (saved.size() - kSavedHeadBytes) / kSavedEntryBytes;
}

JQ_INDEX_ENTRY DecodeEntry(std::span<const uint8_t> saved, size_t i) {
  JQ_INDEX_ENTRY e = {};
  if (i >= SavedEntryCount(saved)) return e;
  {
    const uint8_t* p = saved.data() + kSavedHeadBytes + i * kSavedEntryBytes;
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

std::string SniffFormat(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> head(kSniffBytes);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));

  struct Key {
    uint32_t code;
    const char* format;
  };
  static const Key kKeys[] = {
      {0x000001F2, "hb"},      {0x5A525054, "zrpt"},    {0x41564920, "avi"}, {0x57415645, "wav"},
      {0x000001BA, "mpeg-ps"}, {0x47000000, "mpeg-ts"}, {0x66747970, "mp4"}, {0x5A524156, "zrav"},
      {0x7A726176, "zrav"},    {0x5A524949, "zrav"},    {0x000001FC, "new"}, {0x000001FD, "new"},
      {0x000001FA, "new"},     {0x000001FB, "new"},     {0xA1DCAB8C, "asf"}, {0x5A520000, "cgi"},
  };
  uint32_t code = 0xFFFFFFFFu;
  int count1B6 = 0, count1F0 = 0;
  std::vector<size_t> zr, ts;
  for (size_t pos = 0; pos < head.size(); ++pos) {
    code = code << 8 | head[pos];
    if (pos < 3) continue;
    const size_t at = pos - 3;
    // Raw MPEG-4 and the old device format need their code twice.
    if (code == 0x000001B6) {
      if (++count1B6 == 2) return "mpeg4";
      continue;
    }
    if (code == 0x000001F0) {
      if (++count1F0 == 2) return "zrold";
      continue;
    }
    for (const Key& k : kKeys) {
      if (k.code == code) return k.format;
    }
    if ((code >> 16) == 0x5A52) {
      // Three frame headers that follow one another by their lengths.
      zr.push_back(at);
      if (zr.size() == 3) {
        if (zr[0] + 8 <= head.size() && zr[1] + 8 <= head.size() && Le32(&head[zr[0] + 4]) == zr[1] - zr[0] &&
            Le32(&head[zr[1] + 4]) == zr[2] - zr[1]) {
          return "cgi";
        }
      }
    } else if ((code >> 24) == 0x47) {
      ts.push_back(at);
      if (ts.size() == 3 && ts[1] - ts[0] == 188 && ts[2] - ts[1] == 188) return "mpeg-ts";
    }
  }
  return "unknown";
}

bool FramesTileFile(const std::string& format) {
  return format == "zrav" || format == "zrpt" || format == "new" || format == "zrold" || format == "cgi";
}

IndexSummary Summarize(std::span<const uint8_t> saved, uint64_t fileSize) {
  IndexSummary s;
  const size_t count = SavedEntryCount(saved);
  s.total = count;
  // A run of bytes that no entry covers: before the first video key frame it
  // is lead, after it damage.
  auto classify = [&](uint64_t from, uint64_t to, uint64_t firstKey) {
    if (to <= firstKey) {
      s.leadBytes += to - from;
      return;
    }
    if (from < firstKey) {
      s.leadBytes += firstKey - from;
      from = firstKey;
    }
    s.skippedBytes += to - from;
    ++s.damagedRegions;
  };
  // Runs met before the first key frame wait until its offset is known (in
  // an intact index they all lie before it).
  std::vector<std::pair<uint64_t, uint64_t>> pending;
  std::optional<uint64_t> firstKey;
  auto uncovered = [&](uint64_t from, uint64_t to) {
    if (to <= from) return;
    if (firstKey) {
      classify(from, to, *firstKey);
    } else {
      pending.emplace_back(from, to);
    }
  };
  uint64_t end = 0;  // end of the frames seen so far
  std::optional<uint32_t> lastVideoSeq;
  std::optional<uint32_t> lastVideoTime;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = saved.data() + kSavedHeadBytes + i * kSavedEntryBytes;
    const uint64_t begin = Le64(p + kEntryFileOffset);
    const uint32_t frameType = Le32(p + kEntryFrameType);
    const uint32_t frameLength = Le32(p + kEntryFrameLength);
    switch (frameType) {
      case kVideo: {
        const uint32_t seq = Le32(p + kEntryFrameSeq);
        const uint32_t time = Le32(p + kEntryInfoTime);
        if (Le32(p + kEntryFrameSubType) == 0) {
          ++s.videoKey;
          if (!s.video) s.video = DecodeEntry(saved, i).info;
          if (!firstKey) {
            firstKey = begin;
            for (const auto& [from, to] : pending) classify(from, to, begin);
            pending.clear();
          }
        } else {
          ++s.videoOther;
        }
        if (lastVideoSeq && seq > *lastVideoSeq + 1) {
          ++s.sequenceGaps;
          s.missingFrames += seq - *lastVideoSeq - 1;
        }
        lastVideoSeq = seq;
        if (lastVideoTime && time > *lastVideoTime + kTimeGapSeconds) ++s.timeGaps;
        lastVideoTime = time;
        break;
      }
      case kAudio:
        ++s.audio;
        if (!s.audioInfo) s.audioInfo = DecodeEntry(saved, i).info;
        break;
      default:
        ++s.data;
        break;
    }
    if (begin > fileSize || frameLength > fileSize - begin) {
      ++s.outsideEntries;
      continue;
    }
    uncovered(end, begin);
    const uint64_t frameEnd = begin + frameLength;
    if (frameEnd > end) {
      s.coveredBytes += frameEnd - std::max(begin, end);
      end = frameEnd;
    }
  }
  uncovered(end, fileSize);
  if (!firstKey) {
    for (const auto& [from, to] : pending) classify(from, to, fileSize);
  }
  return s;
}

}  // namespace jqfs
