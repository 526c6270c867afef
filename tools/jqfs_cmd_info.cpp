// info, index and frames: what the index says about a recording.
#include <cstdio>

#include "tools/jqfs_commands.h"
#include "tools/jqfs_output.h"
#include "tools/jqfs_records.h"
#include "tools/jqfs_report.h"
#include "tools/jqfs_time.h"

namespace jqfs {

namespace {

// The common end of the commands in this file. They mostly ignore the result of DataWrite or just
// leave their loop when it fails; here such a failure becomes the exit code. The flush is needed
// because buffered output can still fail after the last write looked fine.
int Finish() {
  if (std::fflush(Data()) != 0 || !DataWrite("")) {
    Error("could not write to standard output");
    return kExitError;
  }
  return kExitOk;
}

// The columns of info --csv: paths into the info document.
constexpr const char* kInfoCsvColumns[] = {
    "/file",
    "/format",
    "/file_size",
    "/start",
    "/end",
    "/start_iso",
    "/end_iso",
    "/duration_seconds",
    "/bit_rate",
    "/video/codec_name",
    "/video/profile",
    "/video/level",
    "/video/width",
    "/video/height",
    "/video/frame_rate",
    "/video/bit_rate",
    "/audio/codec_name",
    "/audio/sample_rate",
    "/audio/channels",
    "/audio/bits_per_sample",
    "/audio/bit_rate",
    "/frames/video_key",
    "/frames/video_other",
    "/frames/audio",
    "/frames/data",
    "/frames/total",
    "/damage/skipped_bytes",
    "/damage/damaged_regions",
    "/damage/missing_video_frames",
    "/damage/time_gaps",
    "/damage/time_jumps",
    "/damage/sequence_restarts",
};

// One CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& value) {
  // A plain value is returned as it is. Otherwise it is put in quotes and each quote inside is
  // doubled: 5"x,1 becomes "5""x,1".
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The header line (the paths with '_' for '/') and the row of info --csv.
std::string InfoCsv(const nlohmann::json& info) {
  std::string header, row;
  bool first = true;
  for (const char* column : kInfoCsvColumns) {
    // Skips the leading slash, so /video/codec_name becomes video_codec_name.
    std::string name = column + 1;
    for (char& c : name) c = c == '/' ? '_' : c;
    header += (header.empty() ? "" : ",") + name;
    const nlohmann::json::json_pointer at(column);
    std::string value;
    // Looked up before it is read, because a recording without audio, for example, may lack the
    // path. The field then stays empty and the row still has as many fields as the header.
    if (info.contains(at)) {
      const nlohmann::json& v = info[at];
      // Strings are taken without their JSON quotes, which CsvField would otherwise quote again.
      // Numbers and other values go out as JSON text.
      value = v.is_null() ? "" : v.is_string() ? v.get<std::string>() : JsonText(v);
    }
    // A flag is used and not row.empty(), because a first field that is empty would leave the row
    // empty and lose the comma after it. The header can test for empty, since its names never are.
    row += (first ? "" : ",") + CsvField(value);
    first = false;
  }
  return header + "\n" + row + "\n";
}

// One "name value" line of the info text.
void Row(std::string* out, const char* name, const std::string& value) {
  *out += Format("%-10s %s\n", name, value.c_str());
}

// What is known once the time range is: the file, its format and the range.
std::string InfoHead(const Recording& rec) {
  std::string out;
  Row(&out, "file", rec.file.path);
  Row(&out, "format", rec.format);
  Row(&out, "size",
      Format("%llu bytes (%s)", static_cast<unsigned long long>(rec.file.size),
             HumanBytes(static_cast<double>(rec.file.size)).c_str()));
  if (rec.hasRange) {
    Row(&out, "start", FormatLocal(rec.start));
    Row(&out, "end", FormatLocal(rec.end));
  } else {
    Row(&out, "time", "unknown (the plug-in reports no time range)");
  }
  return out;
}

// Regions listed in the text; the JSON lists them all.
constexpr size_t kTextRegions = 50;

// What only the finished index tells.
std::string InfoRest(const Recording& rec, const StreamDetails& d) {
  const IndexSummary& s = rec.summary;
  std::string out;
  // Duration and bit rate are optional: when they are not known, their lines are left out rather
  // than shown as 0.
  if (d.durationSeconds) {
    Row(&out, "duration",
        Format("%.3f s (%s), to the end of the last frame", *d.durationSeconds,
               FormatClock(*d.durationSeconds).c_str()));
  }
  if (d.overallBitRate) Row(&out, "bit rate", Format("%.0f kb/s", *d.overallBitRate / 1000.0));
  Row(&out, "video", s.video ? VideoText(*s.video, d) : "none");
  Row(&out, "audio", s.audioInfo ? AudioText(*s.audioInfo, d) : "none");
  Row(&out, "frames",
      Format("%llu key, %llu other video, %llu audio, %llu data (%llu in all)",
             static_cast<unsigned long long>(s.videoKey), static_cast<unsigned long long>(s.videoOther),
             static_cast<unsigned long long>(s.audio), static_cast<unsigned long long>(s.data),
             static_cast<unsigned long long>(s.total)));
  // The size printed is the real size of the saved index, while "40 + 120 x" is fixed text. A
  // change to the header or entry size has to be made in this string too.
  Row(&out, "index",
      Format("%zu bytes saved (40 + 120 x %zu)%s", rec.saved.size(), rec.Count(),
             rec.head.indexFinished != 0 ? "" : ", unfinished"));
  // The damage line is always there, with every region below it.
  if (s.regionCount == 0) {
    Row(&out, "damage", "none found");
  } else {
    std::string parts;
    // Puts a comma before each part but the first, so any mix of the findings below reads as one
    // list.
    auto part = [&](const std::string& text) { parts += (parts.empty() ? "" : ", ") + text; };
    if (s.skippedBytes > 0) {
      part(Format("%llu bytes skipped in %s", static_cast<unsigned long long>(s.skippedBytes),
                  Plural(s.damagedRegions, "damaged region", "damaged regions").c_str()));
    }
    if (s.missingFrames > 0) part(Plural(s.missingFrames, "video frame", "video frames") + " missing");
    if (s.timeGaps > 0) {
      part(Plural(s.timeGaps, "stretch", "stretches") +
           Format(" of more than %u s without video", kTimeGapSeconds));
    }
    if (s.timeJumps > 0) part(Plural(s.timeJumps, "place", "places") + " where time goes back");
    if (s.sequenceRestarts > 0) part(Plural(s.sequenceRestarts, "sequence restart", "sequence restarts"));
    Row(&out, "damage", parts);
    size_t listed = 0;
    for (const Region& r : s.regions) {
      if (listed++ == kTextRegions) break;
      out += "  " + RegionText(rec, r) + "\n";
    }
    if (s.regionCount > listed) {
      out += Format("  ... %llu more (jqfs info --json lists them)\n",
                    static_cast<unsigned long long>(s.regionCount - listed));
    }
  }
  return out;
}

}  // namespace

// Text output comes in two pieces, the head from the range handler during the scan and the rest
// after it. JSON and CSV are written in one go once the index is done. If loading fails after the
// head went out, that head stays on the output.
int RunInfo(const GlobalOptions& g, const InfoOptions& o) {
  // Declared before the session, which keeps a pointer to it. Locals are destroyed in reverse
  // order, so the module outlives the session.
  Module module;
  Session session(&module);
  // The text's first lines go out while the scan still runs.
  bool headWritten = false;
  if (!o.json && !o.csv) {
    // Set before LoadAndIndex, which runs the scan. The lambda refers to headWritten, so both must
    // live in this function until the scan is over.
    session.SetRangeHandler([&](const Recording& rec) {
      headWritten = true;
      DataWrite(InfoHead(rec));
      // Without the flush the lines could sit in the buffer until the scan ends, and writing them
      // early would gain nothing.
      std::fflush(Data());
    });
  }
  if (LoadAndIndex(g, o.file, &module, &session) != kExitOk) return kExitError;
  const Recording& rec = session.Rec();
  const StreamDetails details = Details(rec);
  // JSON is tested first, so it wins if both options are set.
  if (o.json) {
    WriteJson(InfoJson(rec, details));
    return Finish();
  }
  if (o.csv) {
    DataWrite(InfoCsv(InfoJson(rec, details)));
    return Finish();
  }
  // If the handler was not called during loading, the head is still missing and is written here.
  // Either way it appears exactly once.
  DataWrite((headWritten ? std::string() : InfoHead(rec)) + InfoRest(rec, details));
  return Finish();
}

int RunIndex(const GlobalOptions& g, const IndexOptions& o) {
  // Checked before anything is opened for writing, since saving over the recording would destroy
  // it.
  if (!o.save.empty() && SameFile(o.save, o.file)) {
    Error("--save " + o.save + " names the recording itself");
    return kExitError;
  }
  // A place the index cannot be saved to is found before the scan.
  if (!o.save.empty() && !OutputWritable(o.save)) return kExitError;
  // Two documents on one stream could not be told apart by a reader, so this is refused before the
  // scan starts.
  if (IsStandardOutput(o.save) && o.json) {
    Error("--json and a saved index written to " + o.save + " cannot share standard output");
    return kExitError;
  }
  Module module;
  Session session(&module);
  session.SetAnnounce(true);
  session.SetSaveTo(o.save);
  if (LoadAndIndex(g, o.file, &module, &session) != kExitOk) return kExitError;
  const Recording& rec = session.Rec();
  if (!o.save.empty()) {
    Info(Format("saved the index to %s (%zu bytes)", o.save.c_str(), rec.saved.size()));
  }
  if (o.json) {
    nlohmann::json j;
    j["file"] = rec.file.path;
    j["file_size"] = rec.file.size;
    j["frames"] = rec.Count();
    j["index_bytes"] = rec.saved.size();
    j["index_finished"] = rec.head.indexFinished != 0;
    j["from_saved_index"] = rec.fromSavedIndex;
    j["seconds"] = rec.indexSeconds;
    j["bytes_per_second"] = rec.bytesPerSecond;
    // The key is always present, with null when nothing was saved, so readers need not test for
    // it.
    j["saved_to"] = o.save.empty() ? nlohmann::json(nullptr) : nlohmann::json(o.save);
    j["skipped_bytes"] = rec.summary.skippedBytes;
    j["missing_video_frames"] = rec.summary.missingFrames;
    WriteJson(j);
  }
  return Finish();
}

int RunFrames(const GlobalOptions& g, const FramesOptions& o) {
  Module module;
  Session session(&module);
  if (LoadAndIndex(g, o.file, &module, &session) != kExitOk) return kExitError;
  const Recording& rec = session.Rec();
  const std::string audioName = Details(rec).audioCodecName;
  // The selection: type, key frames, and the span [from, to) in milliseconds.
  uint64_t fromMs = 0, toMs = UINT64_MAX;
  std::string why;
  if (!o.from.empty()) fromMs = ParseTimeMs(o.from, rec.start, &why).value_or(0);
  if (!o.to.empty()) toMs = ParseTimeMs(o.to, rec.start, &why).value_or(UINT64_MAX);
  // The one test for all filters, shared by the count and the three output forms, so that they
  // always agree on which frames are chosen. Filters that were not given let everything through.
  auto selected = [&](const JQ_INDEX_ENTRY& e) {
    if (!o.type.empty() && o.type != TypeName(e.info.frameType)) return false;
    if (o.keyOnly && !IsKey(e)) return false;
    // Widened to 64 bits before the multiplication, because present-day Unix seconds times 1000 do
    // not fit in 32. The remainder keeps the milliseconds from running into the next second: 10 s
    // and 250 ms give 10250.
    const uint64_t ms = uint64_t{e.info.time} * 1000 + e.info.millisecond % 1000;
    // The end is excluded, so a span from 10 s to 12 s takes 10000 to 11999 ms and two adjoining
    // spans never share a frame.
    return ms >= fromMs && ms < toMs;
  };
  const bool all = o.type.empty() && !o.keyOnly && o.from.empty() && o.to.empty();
  size_t count = rec.Count();
  // A pass of its own, because the JSON form prints the count ahead of the frames and needs it to
  // place the commas. Without filters the count is already known and the pass is skipped.
  if (!all) {
    count = 0;
    for (size_t i = 0; i < rec.Count(); ++i) count += selected(rec.Entry(i)) ? 1 : 0;
  }
  if (o.csv) {
    DataWrite(FrameCsvHeader());
    for (size_t i = 0; i < rec.Count(); ++i) {
      const JQ_INDEX_ENTRY e = rec.Entry(i);
      if (!all && !selected(e)) continue;
      // Stops at the first failed write, for example when the reader has closed the pipe, instead
      // of walking the rest of a long index. Finish then reports the error.
      if (!DataWrite(FrameCsvRow(i, e, audioName))) break;
    }
  } else if (o.json) {
    // One document, written frame by frame so that a long index needs no tree.
    nlohmann::json head = {{"format_version", kJsonFormatVersion},
                           {"file", rec.file.path},
                           {"format", rec.format},
                           {"count", count}};
    std::string text = JsonText(head);
    // Taking the brace off leaves the object open, so that the frames array can be added as its
    // last member. The comma that follows is valid because the head is never empty.
    text.pop_back();  // the closing brace
    DataWrite(text + ",\"frames\":[\n");
    size_t written = 0;
    for (size_t i = 0; i < rec.Count(); ++i) {
      const JQ_INDEX_ENTRY e = rec.Entry(i);
      if (!all && !selected(e)) continue;
      ++written;
      // The frame is counted before it is written, so the last one gets no comma: with count 2 the
      // first compares 1 < 2 and the second 2 < 2. The number i is the place in the whole index,
      // not in the selection.
      if (!DataWrite(JsonText(FrameJson(i, e, audioName)) + (written < count ? ",\n" : "\n"))) break;
    }
    // Closes the array and the object. With no frame selected this still gives valid JSON with an
    // empty array.
    DataWrite("]}\n");
  } else {
    DataWrite(Format("%8s %12s %8s %4s  %-5s %-3s %-9s %-9s %5s %10s  %s\n", "#", "offset", "length", "hdr",
                     "type", "key", "codec", "size", "rate", "sequence", "time"));
    for (size_t i = 0; i < rec.Count(); ++i) {
      const JQ_INDEX_ENTRY e = rec.Entry(i);
      if (!all && !selected(e)) continue;
      const JQ_FRAME_INFO& f = e.info;
      const std::string size = f.frameType == kVideo ? Format("%ux%u", f.width, f.height) : std::string("-");
      // One column serves both types: the sample rate for audio and the frame rate for the others.
      const uint32_t rate = f.frameType == kAudio ? f.sampleRate : f.frameRate;
      // For audio the name from the stream details comes first; the frame's own code is used only
      // when there is none.
      const std::string codec =
          f.frameType == kAudio && !audioName.empty() ? audioName : CodecName(f.frameType, f.encodeType);
      if (!DataWrite(Format("%8zu %12llu %8u %4u  %-5s %-3s %-9s %-9s %5u %10u  %s\n", i,
                            static_cast<unsigned long long>(e.fileOffset), f.frameLength, e.headerLength,
                            TypeName(f.frameType), IsKey(e) ? "K" : "-", codec.c_str(), size.c_str(), rate,
                            f.frameSeq, FrameTimeText(f).c_str()))) {
        break;
      }
    }
  }
  return Finish();
}

}  // namespace jqfs
