// export: the indexed frames' payloads as elementary streams.
#include <vector>

#include "tools/jqfs_commands.h"
#include "tools/jqfs_export.h"
#include "tools/jqfs_output.h"
#include "tools/jqfs_report.h"
#include "tools/jqfs_time.h"

namespace jqfs {

// Writes the wanted streams in one ExportStreams call, then reports from its totals and the index
// summary. An empty path means that the stream is not wanted.
int RunExport(const GlobalOptions& g, const ExportOptions& o) {
  // The outputs are checked before the work.
  if (!o.video.empty() && !o.audio.empty() &&
      (SameFile(o.video, o.audio) || (IsStandardOutput(o.video) && IsStandardOutput(o.audio)))) {
    // Two streams written to one target would spoil each other; standard output given for both
    // counts as the same target.
    Error("--video " + o.video + " and --audio " + o.audio + " name the same file");
    return kExitError;
  }
  for (const std::string* out : {&o.video, &o.audio}) {
    if (out->empty()) continue;
    // The JSON report goes to standard output as well and would end up inside the stream's bytes.
    if (IsStandardOutput(*out) && o.json) {
      Error("--json and a stream written to " + *out + " cannot share standard output");
      return kExitError;
    }
    // Opening this output for writing would destroy the recording before it is read.
    if (SameFile(*out, o.file)) {
      Error(*out + " names the recording itself");
      return kExitError;
    }
    if (!OutputWritable(*out)) return kExitError;
  }
  Module module;
  Session session(&module);
  if (LoadAndIndex(g, o.file, &module, &session) != kExitOk) return kExitError;
  const Recording& rec = session.Rec();
  ExportTotals t;
  if (ExportStreams(&session, o.video, o.audio, &t) != kExitOk) return kExitError;
  const IndexSummary& s = rec.summary;
  // The codec names come from the index, so they are known even if no frame was exported; none
  // means that the index describes no such stream.
  const std::string videoCodec = s.video ? CodecName(kVideo, s.video->encodeType) : "none";
  const std::string audioCodec = s.audioInfo ? CodecName(kAudio, s.audioInfo->encodeType) : "none";
  if (!o.video.empty()) {
    // A wanted stream that the recording lacks is only a warning: the file stays empty and the
    // exit code is still kExitOk.
    if (t.videoFrames == 0) Warning("export: the recording has no video; " + o.video + " is empty");
    Info(Format("wrote %llu video frames (%s, %s) to %s", static_cast<unsigned long long>(t.videoFrames),
                HumanBytes(static_cast<double>(t.videoBytes)).c_str(),
                videoCodec == "h264" ? "H.264 Annex B" : videoCodec.c_str(), o.video.c_str()));
  }
  if (!o.audio.empty()) {
    if (t.audioFrames == 0) Warning("export: the recording has no audio; " + o.audio + " is empty");
    Info(Format("wrote %llu audio frames (%s, %s) to %s", static_cast<unsigned long long>(t.audioFrames),
                HumanBytes(static_cast<double>(t.audioBytes)).c_str(),
                s.audioInfo ? AudioText(*s.audioInfo).c_str() : "none", o.audio.c_str()));
  }
  // Counted apart so that the user can see why fewer frames were written than the index has
  // entries.
  if (t.pictures > 0) {
    Info(Format("left out %llu still pictures, which are not part of the video stream",
                static_cast<unsigned long long>(t.pictures)));
  }
  if (o.json) {
    nlohmann::json j;
    j["file"] = rec.file.path;
    j["index_entries"] = rec.Count();
    j["exported_entries"] = t.entries;
    // null means that the stream was not asked for; one that was asked for but is absent gives an
    // object with 0 frames and the codec name none.
    j["video"] = o.video.empty() ? nlohmann::json(nullptr)
                                 : nlohmann::json{{"path", o.video},
                                                  {"frames", t.videoFrames},
                                                  {"bytes", t.videoBytes},
                                                  {"codec_name", videoCodec}};
    j["audio"] = o.audio.empty() ? nlohmann::json(nullptr)
                                 : nlohmann::json{{"path", o.audio},
                                                  {"frames", t.audioFrames},
                                                  {"bytes", t.audioBytes},
                                                  {"codec_name", audioCodec}};
    j["pictures_left_out"] = t.pictures;
    j["malformed_frames"] = t.malformed;
    WriteJson(j);
  }
  return kExitOk;
}

}  // namespace jqfs
