/*
 * Turns a recording's index into the texts, JSON documents and CSV rows that the tool prints. Most
 * facts come straight from the index; Details opens the recording itself and reads a few payloads
 * for what the index lacks, the codec profile and the G.711 law. Its result is then passed to
 * InfoJson and to the longer forms of VideoText and AudioText, which do no file reading of their
 * own. Frames take one path for both formats: FrameJson builds the object and FrameCsvRow flattens
 * it in the order of kFrameFields. Finished documents leave through WriteJson.
 */
#include "tools/jqfs_report.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "streamparser/core/limits.h"
#include "tools/jqfs_format.h"
#include "tools/jqfs_output.h"
#include "tools/jqfs_time.h"

namespace jqfs {

namespace {

// The frame fields in output order; FrameJson and the CSV share this list.
struct Field {
  const char* name;
  // True when FrameJson stores a string under this name. FrameCsvRow then takes the bare string,
  // as dump() would put quotes around it; a true flag on a numeric field would make
  // get<std::string>() throw.
  bool text;
};
// The order here is the CSV column order. FrameJson sets the same names itself, so a new column
// needs an entry here and an assignment there: FrameCsvRow looks names up in a const object, where
// a missing key is undefined behaviour.
constexpr Field kFrameFields[] = {
    {"index", false},          {"offset", false},      {"length", false},      {"header_length", false},
    {"payload_length", false}, {"type", true},         {"subtype", false},     {"key", false},
    {"codec", false},          {"codec_name", true},   {"width", false},       {"height", false},
    {"frame_rate", false},     {"sample_rate", false}, {"channels", false},    {"bits_per_sample", false},
    {"sequence", false},       {"time", false},        {"millisecond", false}, {"datetime", true},
    {"iso_time", true},
};

// Audio codec numbers of G.711, whose law the bytes tell.
constexpr uint32_t kCodecG711 = 14;
// Audio bytes looked at for the G.711 law.
constexpr size_t kLawSampleBytes = 16000;

// The payload of entry e, read from the file; empty when it cannot be read.
std::vector<uint8_t> ReadPayload(std::ifstream& in, const JQ_INDEX_ENTRY& e, uint64_t fileSize) {
  const uint64_t at = e.fileOffset + e.headerLength;
  // The cap bounds the allocation when an entry claims a huge length; a longer payload is cut to
  // its first kMaxFrameBytes bytes, not rejected.
  const uint32_t n = std::min(e.info.payloadLength, sp_limits::kMaxFrameBytes);
  // The order of the two tests matters: once at <= fileSize is known, the unsigned subtraction
  // cannot wrap. With a file of 1000 bytes and at = 990, n = 20 exceeds the 10 bytes left and
  // gives an empty result.
  if (at > fileSize || n > fileSize - at) return {};
  std::vector<uint8_t> bytes(n);
  // The stream is shared by many calls, and a short read leaves its fail bit set, which would make
  // the next seekg fail too.
  in.clear();
  in.seekg(static_cast<std::streamoff>(at));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
  if (static_cast<uint64_t>(in.gcount()) != n) return {};
  return bytes;
}

// Average bits per second. Without a duration, or with one of zero or less, there is no rate,
// which also keeps the division away from zero. Example: 1,000,000 bytes over 8 s give 1,000,000
// bits/s.
std::optional<double> Rate(uint64_t bytes, const std::optional<double>& seconds) {
  if (!seconds || *seconds <= 0) return std::nullopt;
  return static_cast<double>(bytes) * 8.0 / *seconds;
}

// The leading comma is part of the text, so callers can append the result directly and an unknown
// rate leaves nothing behind. 1,000,000 bits/s becomes ", 1000 kb/s", with 1000 bits to the
// kilobit.
std::string RateText(const std::optional<double>& bitsPerSecond) {
  if (!bitsPerSecond) return "";
  return Format(", %.0f kb/s", *bitsPerSecond / 1000.0);
}

}  // namespace

StreamDetails Details(const Recording& rec) {
  StreamDetails d;
  const IndexSummary& s = rec.summary;
  if (s.durationMs) d.durationSeconds = static_cast<double>(*s.durationMs) / 1000.0;
  d.videoBitRate = Rate(s.videoBytes, d.durationSeconds);
  d.audioBitRate = Rate(s.audioBytes, d.durationSeconds);
  // Taken from the whole file size, so headers and other bytes outside the two streams count as
  // well.
  d.overallBitRate = Rate(rec.file.size, d.durationSeconds);
  if (s.audioInfo) d.audioCodecName = CodecName(kAudio, s.audioInfo->encodeType);
  std::ifstream in(rec.file.path, std::ios::binary);
  // If the file cannot be opened, the figures from the index are still returned; the profile and
  // the law just stay unset.
  if (!in) return d;
  // Each flag starts as true when there is nothing to look for, so the loop below can stop early
  // or not run at all.
  bool videoDone = !s.video;
  bool audioDone = !s.audioInfo || s.audioInfo->encodeType != kCodecG711;
  std::vector<uint8_t> audio;
  for (size_t i = 0; i < rec.Count() && !(videoDone && audioDone); ++i) {
    const JQ_INDEX_ENTRY e = rec.Entry(i);
    if (!videoDone && IsKey(e)) {
      // Set before the payload is read: one key frame is tried, and if it is unreadable or its
      // profile is not recognised the fields stay empty and no later key frame is searched.
      videoDone = true;
      const std::vector<uint8_t> payload = ReadPayload(in, e, rec.file.size);
      const std::string codec = CodecName(kVideo, e.info.encodeType);
      if (codec == "h264") {
        H264Profile p;
        if (H264ProfileOf(payload, &p)) {
          d.videoProfile = p.profile;
          d.videoLevel = p.level;
        }
      } else if (codec == "mpeg4") {
        // Fills the profile text alone; videoLevel stays empty here, so VideoText adds no separate
        // level part.
        Mpeg4ProfileOf(payload, &d.videoProfile);
      }
    } else if (!audioDone && e.info.frameType == kAudio && e.info.encodeType == kCodecG711) {
      const std::vector<uint8_t> payload = ReadPayload(in, e, rec.file.size);
      // Payloads are joined until kLawSampleBytes is reached, since one frame may be short: with
      // 320-byte payloads that takes 50 frames. An unreadable payload adds nothing and the search
      // goes on. If the recording ends first, the law is judged from what was gathered.
      audio.insert(audio.end(), payload.begin(), payload.end());
      audioDone = audio.size() >= kLawSampleBytes;
    }
  }
  const std::string law = G711LawOf(audio);
  // A recognised law replaces the name taken from the index; any other answer leaves that name in
  // place.
  if (law == "alaw") d.audioCodecName = "pcm_alaw";
  if (law == "mulaw") d.audioCodecName = "pcm_mulaw";
  return d;
}

// Optional parts vanish together with their punctuation. With all of them known the line reads
// like "h264 (High, level 3.0), 352x288, 25 fps, 512 kb/s". A level is shown only beside a
// profile.
std::string VideoText(const JQ_FRAME_INFO& f, const StreamDetails& d) {
  std::string profile;
  if (!d.videoProfile.empty()) {
    profile = " (" + d.videoProfile + (d.videoLevel.empty() ? "" : ", level " + d.videoLevel) + ")";
  }
  return Format("%s%s, %ux%u, %u fps%s", CodecName(kVideo, f.encodeType).c_str(), profile.c_str(), f.width,
                f.height, f.frameRate, RateText(d.videoBitRate).c_str());
}

std::string AudioText(const JQ_FRAME_INFO& f, const StreamDetails& d) {
  const std::string name = d.audioCodecName.empty() ? CodecName(kAudio, f.encodeType) : d.audioCodecName;
  return Format("%s, %u Hz, %u channel%s, %u bits%s", name.c_str(), f.sampleRate, f.channels,
                f.channels == 1 ? "" : "s", f.bitsPerSample, RateText(d.audioBitRate).c_str());
}

nlohmann::json RegionsJson(const Recording& rec) {
  nlohmann::json out = nlohmann::json::array();
  for (const Region& r : rec.summary.regions) {
    // A region refers to its entry by index, and its time is that entry's time.
    const JQ_INDEX_ENTRY e = rec.Entry(r.entry);
    nlohmann::json j = {{"kind", RegionKindName(r.kind)},
                        {"offset", r.offset},
                        {"bytes", r.bytes},
                        {"time", e.info.time},
                        {"iso_time", IsoLocal(e.info)}};
    j["seconds"] = r.seconds;
    j["frames"] = r.frames;
    out.push_back(std::move(j));
  }
  return out;
}

// One aligned line: kind, offset, time, then a description. Which of the region's bytes, seconds
// or frames is shown depends on its kind, and a restart of the sequence shows none of them.
std::string RegionText(const Recording& rec, const Region& r) {
  const JQ_INDEX_ENTRY e = rec.Entry(r.entry);
  std::string what;
  switch (r.kind) {
    case Region::Kind::kDamaged:
      what = Plural(r.bytes, "byte", "bytes") + " hold no usable frame";
      break;
    case Region::Kind::kGap:
      what = Format("%.3f s without video", r.seconds);
      break;
    case Region::Kind::kMissing:
      what = Plural(r.frames, "video frame", "video frames") + " missing by sequence number";
      break;
    case Region::Kind::kTimeBack:
      what = Format("time goes back by %.3f s", r.seconds);
      break;
    case Region::Kind::kSequenceRestart:
      what = "video sequence numbers start again";
      break;
  }
  return Format("%-16s offset %12llu  %s  %s", RegionKindName(r.kind),
                static_cast<unsigned long long>(r.offset), FrameTimeText(e.info).c_str(), what.c_str());
}

std::string VideoText(const JQ_FRAME_INFO& f) {
  return Format("%s, %ux%u, %u fps", CodecName(kVideo, f.encodeType).c_str(), f.width, f.height, f.frameRate);
}

// Names the codec from its number alone, so the law of a G.711 stream does not show here.
std::string AudioText(const JQ_FRAME_INFO& f) {
  return Format("%s, %u Hz, %u channel%s, %u bits", CodecName(kAudio, f.encodeType).c_str(), f.sampleRate,
                f.channels, f.channels == 1 ? "" : "s", f.bitsPerSample);
}

std::string FrameTimeText(const JQ_FRAME_INFO& f) {
  // Frames of formats that carry no calendar (AVI, raw streams) have no time to show.
  if (f.year == 0 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31) return "no date";
  // The remainder keeps the fraction at three digits, and the padding keeps its place value: 40 ms
  // is written as ".040".
  return FormatLocal(f.time) + Format(".%03u", f.millisecond % 1000);
}

// Expects d to come from Details for the same recording. Facts that are unknown are written as
// null instead of being dropped, so the top-level keys are the same for every recording.
nlohmann::json InfoJson(const Recording& rec, const StreamDetails& d) {
  const IndexSummary& s = rec.summary;
  nlohmann::json j;
  j["file"] = rec.file.path;
  j["format"] = rec.format;
  j["format_title"] = rec.formatInfo.title;
  j["file_size"] = rec.file.size;
  if (rec.hasRange) {
    j["start_time"] = rec.start;
    j["end_time"] = rec.end;
    j["start"] = FormatLocal(rec.start);
    j["end"] = FormatLocal(rec.end);
  } else {
    j["start_time"] = nullptr;
    j["end_time"] = nullptr;
    j["start"] = nullptr;
    j["end"] = nullptr;
  }
  // The guard keeps an empty index from being asked for a first and a last entry.
  if (s.total > 0) {
    j["start_iso"] = IsoLocal(rec.Entry(s.firstEntry).info);
    j["end_iso"] = IsoLocal(rec.Entry(s.lastEntry).info);
  } else {
    j["start_iso"] = nullptr;
    j["end_iso"] = nullptr;
  }
  j["duration_seconds"] = d.durationSeconds ? nlohmann::json(*d.durationSeconds) : nlohmann::json(nullptr);
  j["bit_rate"] = d.overallBitRate ? nlohmann::json(*d.overallBitRate) : nlohmann::json(nullptr);
  auto orNull = [](const std::optional<double>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
  };
  auto textOrNull = [](const std::string& v) {
    return v.empty() ? nlohmann::json(nullptr) : nlohmann::json(v);
  };
  if (s.video) {
    j["video"] = {{"codec", s.video->encodeType},
                  {"codec_name", CodecName(kVideo, s.video->encodeType)},
                  {"profile", textOrNull(d.videoProfile)},
                  {"level", textOrNull(d.videoLevel)},
                  {"width", s.video->width},
                  {"height", s.video->height},
                  {"frame_rate", s.video->frameRate},
                  {"bit_rate", orNull(d.videoBitRate)}};
  } else {
    j["video"] = nullptr;
  }
  if (s.audioInfo) {
    j["audio"] = {{"codec", s.audioInfo->encodeType},
                  {"codec_name", d.audioCodecName},
                  {"sample_rate", s.audioInfo->sampleRate},
                  {"channels", s.audioInfo->channels},
                  {"bits_per_sample", s.audioInfo->bitsPerSample},
                  {"bit_rate", orNull(d.audioBitRate)}};
  } else {
    j["audio"] = nullptr;
  }
  j["frames"] = {{"video_key", s.videoKey},
                 {"video_other", s.videoOther},
                 {"audio", s.audio},
                 {"data", s.data},
                 {"total", s.total}};
  j["index_bytes"] = rec.saved.size();
  j["index_finished"] = rec.head.indexFinished != 0;
  j["from_saved_index"] = rec.fromSavedIndex;
  j["damage"] = {{"skipped_bytes", s.skippedBytes},
                 {"damaged_regions", s.damagedRegions},
                 {"lead_bytes", s.leadBytes},
                 {"missing_video_frames", s.missingFrames},
                 {"sequence_gaps", s.sequenceGaps},
                 {"time_gaps", s.timeGaps},
                 {"outside_entries", s.outsideEntries},
                 {"time_jumps", s.timeJumps},
                 {"sequence_restarts", s.sequenceRestarts},
                 {"region_count", s.regionCount}};
  // Must follow the assignment above, which replaces the whole "damage" object and would discard
  // the regions.
  j["damage"]["regions"] = RegionsJson(rec);
  return j;
}

nlohmann::json FrameJson(size_t index, const JQ_INDEX_ENTRY& e, const std::string& audioName) {
  const JQ_FRAME_INFO& f = e.info;
  nlohmann::json j;
  j["index"] = index;
  j["offset"] = e.fileOffset;
  j["length"] = f.frameLength;
  j["header_length"] = e.headerLength;
  j["payload_length"] = f.payloadLength;
  j["type"] = TypeName(f.frameType);
  j["subtype"] = f.frameSubType;
  j["key"] = IsKey(e) ? 1 : 0;
  j["codec"] = f.encodeType;
  // A given audioName is applied to an audio frame without comparing codecs, so the caller has to
  // pass it just for frames of the codec it names.
  j["codec_name"] =
      f.frameType == kAudio && !audioName.empty() ? audioName : CodecName(f.frameType, f.encodeType);
  j["width"] = f.width;
  j["height"] = f.height;
  j["frame_rate"] = f.frameRate;
  j["sample_rate"] = f.sampleRate;
  j["channels"] = f.channels;
  j["bits_per_sample"] = f.bitsPerSample;
  j["sequence"] = f.frameSeq;
  j["time"] = f.time;
  j["millisecond"] = f.millisecond;
  j["datetime"] = FormatLocal(f.time);
  j["iso_time"] = IsoLocal(f);
  return j;
}

std::string FrameCsvHeader() {
  std::string line;
  for (const Field& field : kFrameFields) {
    if (!line.empty()) line += ',';
    line += field.name;
  }
  return line + "\n";
}

// Goes through FrameJson so that both formats report identical values, at the cost of building one
// JSON object per row.
std::string FrameCsvRow(size_t index, const JQ_INDEX_ENTRY& e, const std::string& audioName) {
  const nlohmann::json j = FrameJson(index, e, audioName);
  std::string line;
  for (const Field& field : kFrameFields) {
    if (!line.empty()) line += ',';
    // No value holds a comma, a quote or a line break.
    line += field.text ? j[field.name].get<std::string>() : j[field.name].dump();
  }
  return line + "\n";
}

// The replace handler matters because dump() would otherwise throw on invalid UTF-8. A negative
// indent gives a single line.
std::string JsonText(const nlohmann::json& doc, int indent) {
  return doc.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The document is taken by value, so the version goes into this function's own copy. A
// format_version already present is kept, and an array or other non-object is written unchanged.
bool WriteJson(nlohmann::json doc) {
  if (doc.is_object() && !doc.contains("format_version")) doc["format_version"] = kJsonFormatVersion;
  return DataWrite(JsonText(doc, 2) + "\n");
}

}  // namespace jqfs
