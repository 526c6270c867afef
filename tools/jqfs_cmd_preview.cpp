// preview: the picture at a time, as the plug-in's preview hands it over: the
// coded frames from its key frame through that second, written one after the
// other so that a decoder shows the picture as its last one.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "tools/jqfs_commands.h"
#include "tools/jqfs_output.h"
#include "tools/jqfs_report.h"
#include "tools/jqfs_time.h"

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
    if (!ended_ && info != nullptr && info->pPayload != nullptr && info->pFrame != nullptr &&
        info->pPayload >= info->pFrame &&
        static_cast<uint64_t>(info->pPayload - info->pFrame) <= info->frameLength &&
        info->payloadLength <= info->frameLength - static_cast<uint64_t>(info->pPayload - info->pFrame)) {
      if (!first_) first_ = *info;
      last_ = *info;
      payloads_.insert(payloads_.end(), info->pPayload, info->pPayload + info->payloadLength);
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

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<JQ_FRAME_INFO> first_;
  std::optional<JQ_FRAME_INFO> last_;
  std::vector<uint8_t> payloads_;
  size_t frames_ = 0;
  size_t calls_ = 0;
  bool ended_ = false;
  std::chrono::milliseconds stalledFor_{0};
};

}  // namespace

int RunPreview(const GlobalOptions& g, const PreviewOptions& o) {
  // The output is checked before the work.
  if (!OutputAllowed(o.output, o.file)) return kExitError;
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
