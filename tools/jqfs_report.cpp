#include "tools/jqfs_report.h"

#include "tools/jqfs_output.h"
#include "tools/jqfs_time.h"

namespace jqfs {

namespace {

// The frame fields in output order; FrameJson and the CSV share this list.
struct Field {
  const char* name;
  bool text;
};
constexpr Field kFrameFields[] = {
    {"index", false},          {"offset", false},      {"length", false},      {"header_length", false},
    {"payload_length", false}, {"type", true},         {"subtype", false},     {"key", false},
    {"codec", false},          {"codec_name", true},   {"width", false},       {"height", false},
    {"frame_rate", false},     {"sample_rate", false}, {"channels", false},    {"bits_per_sample", false},
    {"sequence", false},       {"time", false},        {"millisecond", false}, {"datetime", true},
};

}  // namespace

std::string VideoText(const JQ_FRAME_INFO& f) {
  return Format("%s, %ux%u, %u fps", CodecName(kVideo, f.encodeType).c_str(), f.width, f.height, f.frameRate);
}

std::string AudioText(const JQ_FRAME_INFO& f) {
  return Format("%s, %u Hz, %u channel%s, %u bits", CodecName(kAudio, f.encodeType).c_str(), f.sampleRate,
                f.channels, f.channels == 1 ? "" : "s", f.bitsPerSample);
}

std::string FrameTimeText(const JQ_FRAME_INFO& f) {
  return FormatLocal(f.time) + Format(".%03u", f.millisecond % 1000);
}

nlohmann::json InfoJson(const Recording& rec) {
  const IndexSummary& s = rec.summary;
  nlohmann::json j;
  j["file"] = rec.file.path;
  j["format"] = rec.format;
  j["file_size"] = rec.file.size;
  if (rec.hasRange) {
    j["start_time"] = rec.start;
    j["end_time"] = rec.end;
    j["start"] = FormatLocal(rec.start);
    j["end"] = FormatLocal(rec.end);
    j["duration_seconds"] = rec.end - rec.start;
  } else {
    j["start_time"] = nullptr;
    j["end_time"] = nullptr;
    j["start"] = nullptr;
    j["end"] = nullptr;
    j["duration_seconds"] = nullptr;
  }
  if (s.video) {
    j["video"] = {{"codec", s.video->encodeType},
                  {"codec_name", CodecName(kVideo, s.video->encodeType)},
                  {"width", s.video->width},
                  {"height", s.video->height},
                  {"frame_rate", s.video->frameRate}};
  } else {
    j["video"] = nullptr;
  }
  if (s.audioInfo) {
    j["audio"] = {{"codec", s.audioInfo->encodeType},
                  {"codec_name", CodecName(kAudio, s.audioInfo->encodeType)},
                  {"sample_rate", s.audioInfo->sampleRate},
                  {"channels", s.audioInfo->channels},
                  {"bits_per_sample", s.audioInfo->bitsPerSample}};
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
  j["damage"] = {{"skipped_bytes", s.skippedBytes},    {"damaged_regions", s.damagedRegions},
                 {"lead_bytes", s.leadBytes},          {"missing_video_frames", s.missingFrames},
                 {"sequence_gaps", s.sequenceGaps},    {"time_gaps", s.timeGaps},
                 {"outside_entries", s.outsideEntries}};
  return j;
}

nlohmann::json FrameJson(size_t index, const JQ_INDEX_ENTRY& e) {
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
  j["codec_name"] = CodecName(f.frameType, f.encodeType);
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

std::string FrameCsvRow(size_t index, const JQ_INDEX_ENTRY& e) {
  const nlohmann::json j = FrameJson(index, e);
  std::string line;
  for (const Field& field : kFrameFields) {
    if (!line.empty()) line += ',';
    // No value holds a comma, a quote or a line break.
    line += field.text ? j[field.name].get<std::string>() : j[field.name].dump();
  }
  return line + "\n";
}

bool WriteJson(const nlohmann::json& doc) { return DataWrite(doc.dump(2) + "\n"); }

}  // namespace jqfs
