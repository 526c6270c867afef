// info, index and frames: what the index says about a recording.
#include <cstdio>

#include "tools/jqfs_commands.h"
#include "tools/jqfs_output.h"
#include "tools/jqfs_report.h"
#include "tools/jqfs_time.h"

namespace jqfs {

namespace {

int Finish() {
  if (std::fflush(Data()) != 0 || !DataWrite("")) {
    Error("could not write to standard output");
    return kExitError;
  }
  return kExitOk;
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
    Row(&out, "duration", Format("%u s (%s)", rec.end - rec.start, FormatClock(rec.end - rec.start).c_str()));
  } else {
    Row(&out, "time", "unknown (no frame with a valid date)");
  }
  return out;
}

// What only the finished index tells.
std::string InfoRest(const Recording& rec) {
  const IndexSummary& s = rec.summary;
  std::string out;
  Row(&out, "video", s.video ? VideoText(*s.video) : "none");
  Row(&out, "audio", s.audioInfo ? AudioText(*s.audioInfo) : "none");
  Row(&out, "frames",
      Format("%llu key, %llu other video, %llu audio, %llu data (%llu in all)",
             static_cast<unsigned long long>(s.videoKey), static_cast<unsigned long long>(s.videoOther),
             static_cast<unsigned long long>(s.audio), static_cast<unsigned long long>(s.data),
             static_cast<unsigned long long>(s.total)));
  Row(&out, "index",
      Format("%zu bytes saved (40 + 120 x %zu)%s", rec.saved.size(), rec.Count(),
             rec.head.indexFinished != 0 ? "" : ", unfinished"));
  if (FramesTileFile(rec.format)) {
    Row(&out, "damage",
        s.skippedBytes == 0 && s.missingFrames == 0
            ? std::string("none found")
            : Format("%llu bytes skipped in %llu regions, %llu video frames missing",
                     static_cast<unsigned long long>(s.skippedBytes),
                     static_cast<unsigned long long>(s.damagedRegions),
                     static_cast<unsigned long long>(s.missingFrames)));
  }
  if (s.timeGaps > 0) {
    Row(&out, "gaps",
        Format("%llu stretch%s of more than %u s without video", static_cast<unsigned long long>(s.timeGaps),
               s.timeGaps == 1 ? "" : "es", kTimeGapSeconds));
  }
  return out;
}

}  // namespace

int RunInfo(const GlobalOptions& g, const InfoOptions& o) {
  Module module;
  Session session(&module);
  // The text's first lines go out while the scan still runs.
  bool headWritten = false;
  if (!o.json) {
    session.SetRangeHandler([&](const Recording& rec) {
      headWritten = true;
      DataWrite(InfoHead(rec));
      std::fflush(Data());
    });
  }
  if (LoadAndIndex(g, o.file, &module, &session) != kExitOk) return kExitError;
  const Recording& rec = session.Rec();
  if (o.json) {
    WriteJson(InfoJson(rec));
    return Finish();
  }
  DataWrite((headWritten ? std::string() : InfoHead(rec)) + InfoRest(rec));
  return Finish();
}

int RunIndex(const GlobalOptions& g, const IndexOptions& o) {
  if (!o.save.empty() && SameFile(o.save, o.file)) {
    Error("--save " + o.save + " names the recording itself");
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
  if (o.csv) {
    DataWrite(FrameCsvHeader());
    for (size_t i = 0; i < rec.Count(); ++i) {
      if (!DataWrite(FrameCsvRow(i, rec.Entry(i)))) break;
    }
  } else if (o.json) {
    // One document, written frame by frame so that a long index needs no tree.
    nlohmann::json head = {{"file", rec.file.path}, {"format", rec.format}, {"count", rec.Count()}};
    std::string text = head.dump();
    text.pop_back();  // the closing brace
    DataWrite(text + ",\"frames\":[\n");
    for (size_t i = 0; i < rec.Count(); ++i) {
      if (!DataWrite(FrameJson(i, rec.Entry(i)).dump() + (i + 1 < rec.Count() ? ",\n" : "\n"))) break;
    }
    DataWrite("]}\n");
  } else {
    DataWrite(Format("%8s %12s %8s %4s  %-5s %-3s %-8s %-9s %5s %10s  %s\n", "#", "offset", "length", "hdr",
                     "type", "key", "codec", "size", "rate", "sequence", "time"));
    for (size_t i = 0; i < rec.Count(); ++i) {
      const JQ_INDEX_ENTRY e = rec.Entry(i);
      const JQ_FRAME_INFO& f = e.info;
      const std::string size = f.frameType == kVideo ? Format("%ux%u", f.width, f.height) : std::string("-");
      const uint32_t rate = f.frameType == kAudio ? f.sampleRate : f.frameRate;
      if (!DataWrite(Format("%8zu %12llu %8u %4u  %-5s %-3s %-8s %-9s %5u %10u  %s\n", i,
                            static_cast<unsigned long long>(e.fileOffset), f.frameLength, e.headerLength,
                            TypeName(f.frameType), IsKey(e) ? "K" : "-",
                            CodecName(f.frameType, f.encodeType).c_str(), size.c_str(), rate, f.frameSeq,
                            FrameTimeText(f).c_str()))) {
        break;
      }
    }
  }
  return Finish();
}

}  // namespace jqfs
