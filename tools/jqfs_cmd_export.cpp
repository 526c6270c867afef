// export, cut and preview: new files from the indexed frames.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tools/jqfs_commands.h"
#include "tools/jqfs_export.h"
#include "tools/jqfs_output.h"
#include "tools/jqfs_report.h"
#include "tools/jqfs_time.h"

namespace jqfs {

namespace {

constexpr auto kPreviewTimeout = std::chrono::seconds(10);

// Receives the preview pictures; keeps the first one.
class PreviewListener : public IJQPreviewListener {
 public:
  void Destroy(uint32_t) override {}
  int32_t OnPreviewFrame(JQ_FRAME_INFO* info) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (info != nullptr && !frame_ && info->pPayload != nullptr && info->pFrame != nullptr &&
        info->pPayload >= info->pFrame &&
        static_cast<uint64_t>(info->pPayload - info->pFrame) <= info->frameLength &&
        info->payloadLength <= info->frameLength - static_cast<uint64_t>(info->pPayload - info->pFrame)) {
      frame_ = *info;
      payload_.assign(info->pPayload, info->pPayload + info->payloadLength);
    }
    changed_.notify_all();
    return 0;
  }
  int32_t OnPreviewEnd() override {
    std::lock_guard<std::mutex> guard(mutex_);
    ended_ = true;
    changed_.notify_all();
    return 0;
  }
  bool Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return frame_.has_value() || ended_; });
  }
  std::optional<JQ_FRAME_INFO> Frame() {
    std::lock_guard<std::mutex> guard(mutex_);
    return frame_;
  }
  std::vector<uint8_t> Payload() {
    std::lock_guard<std::mutex> guard(mutex_);
    return payload_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<JQ_FRAME_INFO> frame_;
  std::vector<uint8_t> payload_;
  bool ended_ = false;
};

}  // namespace

int RunExport(const GlobalOptions& g, const ExportOptions& o) {
  // The outputs are checked before the work.
  if (!o.video.empty() && !o.audio.empty() &&
      (SameFile(o.video, o.audio) || (IsStandardOutput(o.video) && IsStandardOutput(o.audio)))) {
    Error("--video " + o.video + " and --audio " + o.audio + " name the same file");
    return kExitError;
  }
  for (const std::string* out : {&o.video, &o.audio}) {
    if (out->empty()) continue;
    if (IsStandardOutput(*out) && o.json) {
      Error("--json and a stream written to " + *out + " cannot share standard output");
      return kExitError;
    }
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
  const std::string videoCodec = s.video ? CodecName(kVideo, s.video->encodeType) : "none";
  const std::string audioCodec = s.audioInfo ? CodecName(kAudio, s.audioInfo->encodeType) : "none";
  if (!o.video.empty()) {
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
  if (t.pictures > 0) {
    Info(Format("left out %llu still pictures, which are not part of the video stream",
                static_cast<unsigned long long>(t.pictures)));
  }
  if (o.json) {
    nlohmann::json j;
    j["file"] = rec.file.path;
    j["index_entries"] = rec.Count();
    j["exported_entries"] = t.entries;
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

int RunCut(const GlobalOptions& g, const CutOptions& o) {
  Module module;
  Session session(&module);
  if (LoadAndIndex(g, o.file, &module, &session) != kExitOk) return kExitError;
  const Recording& rec = session.Rec();
  const std::optional<uint32_t> from = TimeInRecording(rec, o.from, "--from");
  if (!from) return kExitError;
  const std::optional<uint32_t> to = TimeInRecording(rec, o.to, "--to");
  if (!to) return kExitError;
  if (*to <= *from) {
    Error("--to " + FormatLocal(*to) + " is not after --from " + FormatLocal(*from));
    return kExitError;
  }
  if (SameFile(o.output, o.file)) {
    Error(o.output + " names the recording itself");
    return kExitError;
  }
  if (!OutputWritable(o.output)) return kExitError;
  if (session.GetSource().File()->CutFile(*from, *to, o.output.c_str()) == 0) {
    Error("cut: not available yet: the plug-in did not cut the clip (clip cutting is not in this build)");
    return kExitError;
  }
  // Show what the clip holds by indexing it with a new instance.
  Session clip(&module);
  if (clip.Index(o.output, "") != kExitOk) {
    Warning("cut: the clip " + o.output + " was written but could not be indexed");
    return kExitOk;
  }
  const Recording& c = clip.Rec();
  Info(Format("wrote %s: %s, %zu frames, %s to %s", o.output.c_str(),
              HumanBytes(static_cast<double>(c.file.size)).c_str(), c.Count(),
              c.hasRange ? FormatLocal(c.start).c_str() : "?",
              c.hasRange ? FormatLocal(c.end).c_str() : "?"));
  return kExitOk;
}

int RunPreview(const GlobalOptions& g, const PreviewOptions& o) {
  Module module;
  Session session(&module);
  if (LoadAndIndex(g, o.file, &module, &session) != kExitOk) return kExitError;
  const Recording& rec = session.Rec();
  const std::optional<uint32_t> at = TimeInRecording(rec, o.at, "--at");
  if (!at) return kExitError;
  if (SameFile(o.output, o.file)) {
    Error(o.output + " names the recording itself");
    return kExitError;
  }
  if (!OutputWritable(o.output)) return kExitError;
  PreviewListener listener;
  IJQFileSource* fs = session.GetSource().File();
  if (fs->StartPreview(*at, *at, 1, &listener) == 0) {
    Error("preview: not available yet: the plug-in did not start the preview (preview is not in this build)");
    return kExitError;
  }
  listener.Wait(kPreviewTimeout);
  fs->StopPreview();
  const std::optional<JQ_FRAME_INFO> frame = listener.Frame();
  if (!frame) {
    Error("preview: the plug-in delivered no picture for " + FormatLocal(*at));
    return kExitError;
  }
  std::string error;
  if (!WriteFileBytes(o.output, listener.Payload(), &error)) {
    Error(error);
    return kExitError;
  }
  Info(Format("wrote the picture of %s (%s) to %s", FrameTimeText(*frame).c_str(), VideoText(*frame).c_str(),
              o.output.c_str()));
  return kExitOk;
}

}  // namespace jqfs
