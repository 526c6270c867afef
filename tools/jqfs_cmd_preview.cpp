// preview: the picture at a time, as the plug-in's preview hands it over: the
// coded frames from its key frame through that second. Written as PNG or
// JPEG they are decoded (with FFmpeg's libraries, when jqfs has them);
// otherwise they are written one after the other, so that a decoder shows the
// picture as its last one.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "tools/jqfs_commands.h"
#include "tools/jqfs_export.h"
#include "tools/jqfs_output.h"
#include "tools/jqfs_report.h"
#include "tools/jqfs_time.h"
#ifdef JQFS_HAVE_FFMPEG
#include "tools/jqfs_ffmpeg.h"
#include "tools/jqfs_still.h"
#endif

namespace jqfs {

namespace {

// A preview that brings no call for this long has stalled.
constexpr auto kPreviewStall = std::chrono::seconds(10);

// Receives the preview frames and keeps their payloads in order.
class PreviewListener : public IJQPreviewListener {
 public:
  void Destroy(uint32_t) override {}
  int32_t OnPreviewFrame(JQ_FRAME_INFO* info) override {
    std::lock_guard<std::mutex> guard(mutex_);
    ++calls_;
    if (!ended_ && info != nullptr && PayloadInside(*info)) {
      if (!first_) first_ = *info;
      last_ = *info;
      infos_.push_back(*info);
      payloads_.insert(payloads_.end(), info->pPayload, info->pPayload + info->payloadLength);
      ends_.push_back(payloads_.size());
      ++frames_;
    }
    changed_.notify_all();
    return 0;
  }
  int32_t OnPreviewEnd() override {
    std::lock_guard<std::mutex> guard(mutex_);
    ++calls_;
    ended_ = true;
    changed_.notify_all();
    return 0;
  }
  // Until the end was reported; false when the preview stalled or the tool was interrupted.
  bool WaitEnd() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const size_t calls = calls_;
      changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return ended_ || calls_ != calls; });
      if (ended_) return true;
      if (g_interrupted.load()) return false;
      if (calls_ == calls) {
        stalledFor_ += std::chrono::milliseconds(100);
        if (stalledFor_ >= kPreviewStall) return false;
      } else {
        stalledFor_ = {};
      }
    }
  }
  // Read after the preview was stopped.
  const std::optional<JQ_FRAME_INFO>& First() const { return first_; }
  const std::optional<JQ_FRAME_INFO>& Last() const { return last_; }
  const std::vector<uint8_t>& Payloads() const { return payloads_; }
  size_t Frames() const { return frames_; }
  // Each frame's description and payload, in the order handed over.
  const JQ_FRAME_INFO& Info(size_t i) const { return infos_[i]; }
  std::span<const uint8_t> Payload(size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::span<const uint8_t>(payloads_).subspan(begin, ends_[i] - begin);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<JQ_FRAME_INFO> first_;
  std::optional<JQ_FRAME_INFO> last_;
  std::vector<uint8_t> payloads_;
  std::vector<size_t> ends_;  // where each frame's payload ends in payloads_
  std::vector<JQ_FRAME_INFO> infos_;
  size_t frames_ = 0;
  size_t calls_ = 0;
  bool ended_ = false;
  std::chrono::milliseconds stalledFor_{0};
};

#ifdef JQFS_HAVE_FFMPEG
// The position among the handed-over frames of the picture at atMs: the
// video frame of the index whose time is the latest at or before it (frames
// dated in whole seconds follow one another at the frame rate), found among
// them by its sequence number, time and size. 0 when it is not among them.
size_t PictureAt(const Recording& rec, uint64_t atMs, const PreviewListener& got) {
  const uint32_t second = static_cast<uint32_t>(atMs / 1000);
  std::optional<JQ_INDEX_ENTRY> target;
  size_t inSecond = 0;
  for (size_t i = 0; i < rec.Count(); ++i) {
    const JQ_INDEX_ENTRY e = rec.Entry(i);
    if (e.info.frameType != kVideo || IsStillPicture(e.info) || e.info.time != second) continue;
    const uint32_t rate = e.info.frameRate != 0 ? e.info.frameRate : 25;
    const uint64_t ms = e.info.millisecond % 1000 != 0 ? e.info.millisecond % 1000 : inSecond * 1000 / rate;
    ++inSecond;
    if (uint64_t{second} * 1000 + ms <= atMs) target = e;
  }
  if (!target) return 0;
  for (size_t i = got.Frames(); i-- > 0;) {
    const JQ_FRAME_INFO& f = got.Info(i);
    if (f.frameSeq == target->info.frameSeq && f.time == target->info.time &&
        f.payloadLength == target->info.payloadLength)
      return i;
  }
  return 0;
}

int WritePicture(const Recording& rec, const PreviewOptions& o, const PreviewListener& got) {
  std::string atWhy;
  const uint64_t atMs = ParseTimeMs(o.at, rec.start, &atWhy).value_or(0);
  const size_t pick = o.exact ? PictureAt(rec, atMs, got) : 0;
  std::vector<std::span<const uint8_t>> frames;
  for (size_t i = 0; i <= pick; ++i) frames.push_back(got.Payload(i));
  StillPicture picture;
  std::string error;
  if (!WriteStill(got.Info(0).encodeType, frames, pick, o.output, &picture, &error)) {
    Error("preview: " + o.output + ": " + error);
    return kExitError;
  }
  Info(Format("wrote the picture of %s (%dx%d, %s%s) as %s, %s, to %s", FrameTimeText(got.Info(pick)).c_str(),
              picture.width, picture.height,
              pick == 0 ? "the key frame" : Format("%zu frames after the key frame", pick).c_str(),
              picture.decoded == pick + 1 ? "" : ", the last that decoded",
              StillKindOf(o.output) == "png" ? "PNG" : "JPEG",
              HumanBytes(static_cast<double>(picture.bytes)).c_str(), o.output.c_str()));
  return kExitOk;
}
#endif

// PNG or JPEG by the output's name.
bool WantsPicture(const std::string& path) {
  const std::string ext = LowerExtension(path);
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

}  // namespace

int RunPreview(const GlobalOptions& g, const PreviewOptions& o) {
  // The output is checked before the work.
  if (!OutputAllowed(o.output, o.file)) return kExitError;
  const bool picture = WantsPicture(o.output);
  if (picture && !kHaveFfmpeg) {
    Error("preview: " + o.output +
          ": this jqfs was built without FFmpeg's libraries and cannot decode pictures; name another "
          "output to get the coded frames");
    return kExitError;
  }
  if (o.exact && !picture) {
    Error("preview: --exact needs a PNG or JPEG output (OUT.png, OUT.jpg)");
    return kExitError;
  }
#ifdef JQFS_HAVE_FFMPEG
  QuietLibraries();
#endif
  Module module;
  Session session(&module);
  if (LoadAndIndex(g, o.file, &module, &session) != kExitOk) return kExitError;
  const Recording& rec = session.Rec();
  const std::optional<uint32_t> at = TimeInRecording(rec, o.at, "--at");
  if (!at) return kExitError;
  PreviewListener listener;
  IJQFileSource* fs = session.GetSource().File();
  if (fs->StartPreview(*at, *at, 1, &listener) == 0) {
    Error("preview: the plug-in did not start the preview of " + FormatLocal(*at) +
          " (no key frame at or before it, it is the recording's last second, or there is no media timer)");
    return kExitError;
  }
  const bool ended = listener.WaitEnd();
  fs->StopPreview();
  if (!ended) {
    Error("preview: the plug-in stopped handing over frames before the end of the picture");
    return kExitError;
  }
  if (listener.Frames() == 0) {
    Error("preview: the plug-in delivered no picture for " + FormatLocal(*at));
    return kExitError;
  }
#ifdef JQFS_HAVE_FFMPEG
  if (picture) return WritePicture(rec, o, listener);
#endif
  std::string error;
  if (!WriteFileBytes(o.output, listener.Payloads(), &error)) {
    Error(error);
    return kExitError;
  }
  Info(Format("wrote the picture of %s (%s): %zu frames from the key frame of %s, %s, to %s",
              FrameTimeText(*listener.Last()).c_str(), VideoText(*listener.Last()).c_str(), listener.Frames(),
              FrameTimeText(*listener.First()).c_str(),
              HumanBytes(static_cast<double>(listener.Payloads().size())).c_str(), o.output.c_str()));
  return kExitOk;
}

}  // namespace jqfs
