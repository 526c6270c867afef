/*
 * Drives the plug-in's index export and, on top of it, writes the video and audio payloads to
 * separate files or standard output. Entries arrive on the export thread, where a wrapper counts
 * them and passes them to the caller's handler, while the calling thread polls the shared
 * ExportProgress, draws the progress line and decides when to stop. One local mutex guards that
 * progress and the time of the latest entry. ExportStreams checks the paths before it opens them,
 * supplies the writing handler, then closes the outputs and turns the totals into errors or
 * warnings.
 */
#include "tools/jqfs_export.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/jqfs_output.h"
#include "tools/jqfs_records.h"
#include "tools/jqfs_time.h"

namespace jqfs {

namespace {

using Clock = std::chrono::steady_clock;
// An export that hands over nothing for this long has ended without its last
// entry (the plug-in skips frames it cannot read).
constexpr auto kQuietEnd = std::chrono::seconds(5);
// Also the pace of the progress line and the longest sleep before an interruption is noticed.
constexpr auto kPoll = std::chrono::milliseconds(50);
// Video sub-types 4 to 6 are still pictures (text, JPEG, bitmap).
constexpr uint32_t kFirstPictureSubType = 4;
constexpr uint32_t kLastPictureSubType = 6;
// Closes the files it opened; standard output (the data stream) stays open.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr && f != Data()) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool OpenOutput(const std::string& path, File* out, std::string* error) {
  // An empty path succeeds and leaves out null, which the handler in ExportStreams takes as a
  // stream nobody asked for.
  if (path.empty()) return true;
  if (IsStandardOutput(path)) {
    out->reset(Data());
    return true;
  }
  out->reset(std::fopen(path.c_str(), "wb"));
  if (*out == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool PayloadInside(const JQ_FRAME_INFO& f) {
  // The offset is compared with frameLength before it is subtracted, so the unsigned difference
  // cannot wrap. With a frame of 100 bytes and the payload at offset 20, a payload of 80 bytes
  // passes and one of 81 fails.
  return f.pFrame != nullptr && f.pPayload != nullptr && f.pPayload >= f.pFrame &&
         static_cast<uint64_t>(f.pPayload - f.pFrame) <= f.frameLength &&
         f.payloadLength <= f.frameLength - static_cast<uint64_t>(f.pPayload - f.pFrame);
}

bool IsStillPicture(const JQ_FRAME_INFO& f) {
  return f.frameType == kVideo && f.frameSubType >= kFirstPictureSubType &&
         f.frameSubType <= kLastPictureSubType;
}

int DriveExport(Session* session, const std::string& label, size_t expected, const ExportHandler& handler,
                ExportProgress* progress) {
  std::mutex lock;
  // Set before the start, so the quiet time also runs when no entry arrives at all.
  auto lastFrame = Clock::now();
  Listener& events = session->GetSource().Events();
  // Installed before StartIndexExport, so the first entry already finds it. The lambda refers to
  // locals of this function and must be cleared before the function returns.
  events.SetExportHandler([&](const JQ_INDEX_ENTRY& e, bool isLast) {
    std::lock_guard<std::mutex> guard(lock);
    lastFrame = Clock::now();
    ++progress->entries;
    if (isLast) progress->complete = true;
    // Entries that still arrive after done or an error are counted but no longer handed on.
    if (progress->done || !progress->error.empty()) return;
    handler(e, progress);
  });
  IJQFileSource* fs = session->GetSource().File();
  if (fs->StartIndexExport() == 0) {
    events.SetExportHandler(nullptr);
    Error("the plug-in could not start the export");
    return kExitError;
  }
  LiveLine line;
  const auto started = Clock::now();
  // The count of indexed frames ends the loop even if no entry was flagged as the last; expected
  // only scales the progress line.
  const size_t count = session->Rec().Count();
  for (;;) {
    std::this_thread::sleep_for(kPoll);
    std::lock_guard<std::mutex> guard(lock);
    // Tested before the interruption, so an export that has just finished is not reported as
    // interrupted.
    if (progress->complete || progress->done || progress->entries >= count || !progress->error.empty()) break;
    if (g_interrupted.load()) {
      progress->error = "interrupted";
      break;
    }
    if (Clock::now() - lastFrame > kQuietEnd) break;
    const double fraction =
        static_cast<double>(progress->entries) / static_cast<double>(std::max<size_t>(1, expected));
    line.Show(label + ProgressText(fraction, static_cast<double>(progress->bytes),
                                   std::chrono::duration<double>(Clock::now() - started).count()));
  }
  line.Clear();
  // Runs after the loop has released the mutex, so a callback waiting for it can finish while the
  // export is being stopped.
  fs->StopIndexExport();
  events.SetExportHandler(nullptr);
  return kExitOk;
}

int ExportStreams(Session* session, const std::string& videoPath, const std::string& audioPath,
                  ExportTotals* totals) {
  const Recording& rec = session->Rec();
  // Must come before OpenOutput: opening with "wb" truncates the file, which would destroy the
  // recording.
  for (const std::string* p : {&videoPath, &audioPath}) {
    if (!p->empty() && SameFile(*p, rec.file.path)) {
      Error(*p + " names the recording itself");
      return kExitError;
    }
  }
  if (!videoPath.empty() && !audioPath.empty() && SameFile(videoPath, audioPath)) {
    Error(videoPath + " and " + audioPath + " name the same file");
    return kExitError;
  }
  File video, audio;
  std::string error;
  if (!OpenOutput(videoPath, &video, &error) || !OpenOutput(audioPath, &audio, &error)) {
    Error(error);
    return kExitError;
  }
  ExportProgress progress;
  const ExportHandler handler = [&](const JQ_INDEX_ENTRY& e, ExportProgress* p) {
    const JQ_FRAME_INFO& f = e.info;
    std::FILE* out = nullptr;
    uint64_t* frames = nullptr;
    uint64_t* bytes = nullptr;
    if (f.frameType == kVideo) {
      // Pictures are counted even when no video output was requested.
      if (IsStillPicture(f)) {
        ++totals->pictures;
        return;
      }
      out = video.get();
      frames = &totals->videoFrames;
      bytes = &totals->videoBytes;
    } else if (f.frameType == kAudio) {
      out = audio.get();
      frames = &totals->audioFrames;
      bytes = &totals->audioBytes;
    }
    // Null here means another frame type or a stream without an output. Leaving before the payload
    // check keeps malformed to frames that would have been written.
    if (out == nullptr) return;
    if (!PayloadInside(f)) {
      ++totals->malformed;
      return;
    }
    // A short write sets the error, which stops further entries from reaching this handler and
    // ends the polling loop.
    if (std::fwrite(f.pPayload, 1, f.payloadLength, out) != f.payloadLength) {
      p->error = (f.frameType == kVideo ? videoPath : audioPath) + ": write failed: " + std::strerror(errno);
      return;
    }
    if (out == Data()) MarkDataWritten();
    ++*frames;
    *bytes += f.payloadLength;
    p->bytes += f.payloadLength;
  };
  const int started = DriveExport(session, "exporting", rec.Count(), handler, &progress);
  totals->entries = progress.entries;
  totals->complete = progress.complete;
  totals->error = progress.error;
  // On this path the File owners close the opened outputs.
  if (started != kExitOk) return kExitError;
  const std::pair<File*, const std::string*> outputs[] = {{&video, &videoPath}, {&audio, &audioPath}};
  for (const auto& [f, path] : outputs) {
    // Released from its owner so that the result of closing can be checked. Buffered bytes may
    // reach the disk only now, so a full disk can first show here; standard output is flushed and
    // stays open.
    std::FILE* file = f->release();
    if (file == nullptr) continue;
    const int closed = file == Data() ? std::fflush(file) : std::fclose(file);
    if (closed != 0 && totals->error.empty())
      totals->error = *path + ": write failed: " + std::strerror(errno);
  }
  if (!totals->error.empty()) {
    Error("export: " + totals->error);
    return kExitError;
  }
  // A shortfall is a warning and the result stays kExitOk, because the frames handed over were
  // written.
  if (totals->entries < rec.Count()) {
    Warning(Format("export: the plug-in handed over %llu of %zu indexed frames",
                   static_cast<unsigned long long>(totals->entries), rec.Count()));
  }
  if (totals->malformed > 0) {
    Warning(Format("export: %llu frames had a payload outside their bytes and were left out",
                   static_cast<unsigned long long>(totals->malformed)));
  }
  return kExitOk;
}

}  // namespace jqfs
