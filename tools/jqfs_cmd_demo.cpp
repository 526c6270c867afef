// demo: a generated recording taken down the whole road a host travels, one
// narrated line per step, then a summary table.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "tools/jqfs_commands.h"
#include "tools/jqfs_export.h"
#include "tools/jqfs_gen.h"
#include "tools/jqfs_output.h"
#include "tools/jqfs_play.h"
#include "tools/jqfs_report.h"
#include "tools/jqfs_time.h"

namespace jqfs {

namespace {

using Clock = std::chrono::steady_clock;

// How long the play step runs forward, in seconds; the backward step has its own, shorter time.
constexpr double kPlaySeconds = 3.0;
constexpr double kBackwardSeconds = 1.0;
constexpr float kBackwardSpeed = 2.0f;
// Upper limit on the clip's span in seconds: the cut step stops at the recording's end if that
// comes sooner.
constexpr uint32_t kClipSeconds = 10;
// How long the seek step waits for a first video frame before it counts as failed.
constexpr auto kSeekWait = std::chrono::seconds(3);

// A private folder under the temporary directory, removed with its contents.
class TempFolder {
 public:
  // mkdtemp replaces the X characters in place, so it gets the string's own writable buffer, and
  // path_ is set only once the folder exists. The test of ec comes first because a failed lookup
  // yields an empty path, and the folder would then be made in the current directory.
  TempFolder() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "jqfs-demo-XXXXXX").string();
    if (!ec && mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor; what
  // cannot be removed is left behind.
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // Copying is ruled out because each copy would remove the same folder, the first one while the
  // other still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  bool ok() const { return !path_.empty(); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// kSkipped is kept apart from kFailed because only a failure changes the exit code.
enum class Outcome { kDone, kSkipped, kFailed };

struct Step {
  std::string name;
  std::string result;  // the narrated line
  std::string brief;   // the key figure, for the summary
  double seconds = 0;
  Outcome outcome = Outcome::kDone;
};

// Keeps the outcome of each step in the order run, so that Summary can repeat them as a table and
// derive the exit code.
class Road {
 public:
  // Runs one step: body fills the result and answers its outcome. The step's
  // line is written as soon as it is known.
  Outcome Run(const std::string& name, const std::function<Outcome(std::string*, std::string*)>& body) {
    Step step;
    step.name = name;
    const auto started = Clock::now();
    // After an interrupt the body is not called at all, so the remaining steps fail at once and
    // the run still reaches its summary and the removal of its folder.
    step.outcome = g_interrupted.load() ? Outcome::kFailed : body(&step.result, &step.brief);
    // A step that sets no brief, as on the failure paths, shows its full result in the summary.
    if (step.brief.empty()) step.brief = step.result;
    // A step interrupted after it filled its result keeps its own text.
    if (g_interrupted.load() && step.result.empty()) step.result = "interrupted";
    step.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const char* mark = step.outcome == Outcome::kDone      ? "ok  "
                       : step.outcome == Outcome::kSkipped ? "skip"
                                                           : "FAIL";
    // The step is not in steps_ yet, hence the + 1: the first line is numbered 1.
    DataWrite(Format("[%2zu] %-4s %-10s %s\n", steps_.size() + 1, mark, name.c_str(), step.result.c_str()));
    // Without the flush the lines would sit in the buffer when the output is a pipe or a file, and
    // appear only at the end.
    std::fflush(Data());
    steps_.push_back(step);
    return step.outcome;
  }

  // Answers kExitOk only if no step failed; skipped steps do not count against the run. Steps that
  // were never started are not in the table: if play fails and the rest succeed, seek and backward
  // are missing and the last line reads 10 steps: 9 ok, 0 skipped, 1 failed.
  int Summary() const {
    std::string out = "\nsummary\n";
    out += Format("  %-10s %-7s %9s  %s\n", "step", "outcome", "time", "result");
    out += "  " + std::string(60, '-') + "\n";
    size_t failed = 0, skipped = 0;
    for (const Step& s : steps_) {
      const char* outcome = s.outcome == Outcome::kDone      ? "ok"
                            : s.outcome == Outcome::kSkipped ? "skipped"
                                                             : "FAILED";
      if (s.outcome == Outcome::kFailed) ++failed;
      if (s.outcome == Outcome::kSkipped) ++skipped;
      out += Format("  %-10s %-7s %7.3f s  %s\n", s.name.c_str(), outcome, s.seconds, s.brief.c_str());
    }
    out += Format("%zu steps: %zu ok, %zu skipped, %zu failed\n", steps_.size(),
                  steps_.size() - failed - skipped, skipped, failed);
    DataWrite(out);
    return failed == 0 ? kExitOk : kExitError;
  }

 private:
  std::vector<Step> steps_;
};

// The ideal interval is 1000 / (frame rate x speed): 25 fps at speed 2 gives 20 ms. It is 0 when
// the rate is not known, which avoids a division by zero. substr(11) drops the date and the space
// after it, and would throw on a text shorter than 11 characters.
std::string PlayLine(const PlayStats& s, double speed) {
  const PercentileSet p = Percentiles(s.intervalsMs);
  const double ideal = s.frameRate * speed > 0 ? 1000.0 / (s.frameRate * speed) : 0;
  return Format("%llu video frames, %s to %s, %.1f fps; interval p50 %.1f ms, p99 %.1f ms (ideal %.1f ms)",
                static_cast<unsigned long long>(s.video), FormatLocal(s.firstTime).substr(11).c_str(),
                FormatLocal(s.lastTime).substr(11).c_str(), AchievedFps(s), p.p50, p.p99, ideal);
}

}  // namespace

int RunDemo(const GlobalOptions& g, const DemoOptions& o) {
  // Declared first so that it is destroyed last: the session and the module below are gone before
  // the folder and the files in it are removed.
  TempFolder folder;
  if (!folder.ok()) {
    Error("demo: cannot create a temporary folder");
    return kExitError;
  }
  const std::string sample = folder.File("sample.zrav");
  const std::string savedIndex = folder.File("sample.jqidx");
  const std::string video = folder.File("video.h264");
  const std::string clipPath = folder.File("clip.zrav");
  Info("demo: working in " + folder.Path() + " (removed at the end)");

  Road road;
  Module module;
  bool timer = false;
  // Declared after the module so that it is destroyed before it. The module is still unopened
  // here; the load step has to succeed before the session can index.
  Session session(&module);
  PlaySink sink;
  // Set by the time range step and read by seek, backward and cut, so that step has to come before
  // them.
  uint32_t middle = 0;

  // A step that the rest depend on failed: summarise what ran.
  const auto abort = [&]() {
    road.Summary();
    return kExitError;
  };

  // Run calls the body before it returns, so the lambdas may capture the locals by reference.
  // Generate, load and index each need the one before, and a failure in one of them ends the demo.
  if (road.Run("generate", [&](std::string* r, std::string* b) {
        GenResult gen;
        std::string error;
        if (!WriteSampleZrav(sample, o.seconds, "none", &gen, &error)) {
          *r = error;
          return Outcome::kFailed;
        }
        *r = Format("%u s ZRAV recording, %u video frames, %s (real H.264 and G.711 payloads)", o.seconds,
                    gen.videoFrames, HumanBytes(static_cast<double>(gen.bytes)).c_str());
        *b = Format("%u s, %s", o.seconds, HumanBytes(static_cast<double>(gen.bytes)).c_str());
        return Outcome::kDone;
      }) == Outcome::kFailed) {
    return abort();
  }

  if (road.Run("load", [&](std::string* r, std::string* b) {
        // The timer flag is only reported; a module without a media timer still passes this step.
        if (OpenModule(g.module, &module, &timer) != kExitOk) {
          *r = "the plug-in module could not be loaded";
          return Outcome::kFailed;
        }
        *r = module.Path() + (timer ? " (media timer running)" : " (no media timer)");
        *b = timer ? "module loaded, timer running" : "module loaded, no timer";
        return Outcome::kDone;
      }) == Outcome::kFailed) {
    return abort();
  }

  if (road.Run("index", [&](std::string* r, std::string* b) {
        // The empty second argument stands for no saved index; the reload step passes one here.
        if (session.Index(sample, "") != kExitOk) {
          *r = "indexing failed";
          return Outcome::kFailed;
        }
        const Recording& rec = session.Rec();
        *r = Format("%zu frames in %.3f s (%.1f MB/s), finished", rec.Count(), rec.indexSeconds,
                    rec.bytesPerSecond / 1e6);
        *b = Format("%zu frames, %.1f MB/s", rec.Count(), rec.bytesPerSecond / 1e6);
        return Outcome::kDone;
      }) == Outcome::kFailed) {
    return abort();
  }
  // Taken only after indexing has succeeded. All three belong to the session and are used to the
  // end of the function, so later steps that index something use a Session of their own.
  const Recording& rec = session.Rec();
  IJQFileSource* fs = session.GetSource().File();
  IJQSourceStream* stream = session.GetSource().Stream();

  road.Run("time range", [&](std::string* r, std::string* b) {
    if (!rec.hasRange) {
      *r = "GetTimeRange answered 0";
      return Outcome::kFailed;
    }
    // Half the length is added to the start instead of halving the sum, which could overflow 32
    // bits. The division rounds down: start 100 and end 131 give 115.
    middle = rec.start + (rec.end - rec.start) / 2;
    // The duration runs to the end of the last frame.
    const double seconds = Details(rec).durationSeconds.value_or(rec.end - rec.start);
    *r = FormatLocal(rec.start) + " to " + FormatLocal(rec.end) + Format(" (%.3f s)", seconds);
    *b = Format("%.3f s", seconds);
    return Outcome::kDone;
  });

  road.Run("streams", [&](std::string* r, std::string* b) {
    const IndexSummary& s = rec.summary;
    if (!s.video) {
      *r = "no video key frame in the index";
      return Outcome::kFailed;
    }
    const StreamDetails details = Details(rec);
    *r = "video " + VideoText(*s.video, details) + "; audio " +
         (s.audioInfo ? AudioText(*s.audioInfo, details) : "none") +
         Format("; %llu key frames", static_cast<unsigned long long>(s.videoKey));
    *b = CodecName(kVideo, s.video->encodeType) + Format(" %ux%u", s.video->width, s.video->height) +
         (s.audioInfo ? " + " + CodecName(kAudio, s.audioInfo->encodeType) : std::string());
    return Outcome::kDone;
  });

  const Outcome played = road.Run("play", [&](std::string* r, std::string* b) {
    // A new segment before playback starts, so that the figures cover this step's frames alone.
    sink.NewSegment();
    const std::string failed = StartPlayback(&session.GetSource(), &sink);
    if (!failed.empty()) {
      *r = failed;
      return Outcome::kFailed;
    }
    bool stalled = false;
    const PlayStats s = PlayFor(&sink, kPlaySeconds, &stalled);
    JQ_FRAME_INFO seen = {};
    // Asked after the frames have played, and its answer is part of the verdict: the step needs at
    // least one video frame, no stall and a stream description.
    const bool described = fs->GetVideoInfo(&seen) == 1;
    *r = Format("%.0f s: ", kPlaySeconds) + PlayLine(s, 1.0) +
         (described ? "; GetVideoInfo: " + VideoText(seen) : std::string("; GetVideoInfo: none"));
    *b = Format("%llu frames, %.1f fps", static_cast<unsigned long long>(s.video), AchievedFps(s));
    return s.video > 0 && !stalled && described ? Outcome::kDone : Outcome::kFailed;
  });

  // Both steps below continue the playback started by play, so neither is tried when it failed.
  if (played != Outcome::kFailed) {
    road.Run("seek", [&](std::string* r, std::string* b) {
      sink.NewSegment();
      JQ_DATETIME when = DateTimeOf(middle);
      if (stream->Seek(&when) != 0) {
        *r = "Seek to " + FormatLocal(middle) + " answered -1";
        return Outcome::kFailed;
      }
      if (!sink.WaitVideo(kSeekWait)) {
        *r = "no frame arrived after the seek";
        return Outcome::kFailed;
      }
      const PlayStats s = sink.Snapshot();
      *r = "to the middle, " + FormatLocal(middle) + ": delivery went on at " + FormatLocal(s.firstTime);
      *b = "resumed at " + FormatLocal(s.firstTime).substr(11);
      // The first frame may lie at the target or up to one second before it: for 115, both 114 and
      // 115 pass. The 1 is added on the left because middle - 1 would wrap around at 0.
      return s.firstTime <= middle && s.firstTime + 1 >= middle ? Outcome::kDone : Outcome::kFailed;
    });

    road.Run("backward", [&](std::string* r, std::string* b) {
      // Taken before the direction changes: the last time played forward is where the backward run
      // begins, or the middle if no frame has been counted.
      const PlayStats before = sink.Snapshot();
      stream->SetSpeed(kBackwardSpeed);
      stream->SetDirection(1, 0);
      JQ_DATETIME when = DateTimeOf(before.video > 0 ? before.lastTime : middle);
      stream->Seek(&when);
      // Started after the seek, so that frames delivered before it do not enter the backward
      // figures.
      sink.NewSegment();
      bool stalled = false;
      const PlayStats s = PlayFor(&sink, kBackwardSeconds, &stalled);
      stream->Stop();
      // Puts direction and speed back to forward and normal, so that the stream is not left in
      // backward mode for later use.
      stream->SetDirection(0, 0);
      stream->SetSpeed(1.0f);
      *r = Format("%.0f s at speed %.0f: ", kBackwardSeconds, kBackwardSpeed) + PlayLine(s, kBackwardSpeed);
      *b = Format("%llu frames, %.1f fps", static_cast<unsigned long long>(s.video), AchievedFps(s));
      // Equal times pass, because they are whole seconds and frames within one second do not show
      // a direction.
      return s.video > 0 && !stalled && s.lastTime <= s.firstTime ? Outcome::kDone : Outcome::kFailed;
    });
  }
  // Needed even though backward stops the stream itself: after an interrupt that body is not run,
  // and playback from an earlier step could still be going.
  stream->Stop();

  road.Run("save index", [&](std::string* r, std::string* b) {
    std::string error;
    // The reload step reads this file. The size in the result is explained by its parts: 100
    // entries make 40 + 120 x 100 = 12040 bytes.
    if (!WriteFileBytes(savedIndex, rec.saved.Bytes(), &error)) {
      *r = error;
      return Outcome::kFailed;
    }
    *r =
        Format("GetIndex: %zu bytes (40 + 120 x %zu) written to sample.jqidx", rec.saved.size(), rec.Count());
    *b = Format("%zu bytes", rec.saved.size());
    return Outcome::kDone;
  });

  road.Run("reload", [&](std::string* r, std::string* b) {
    // A separate session leaves the original index in place for the comparison below.
    Session again(&module);
    if (again.Index(sample, savedIndex) != kExitOk) {
      *r = "the saved index was not accepted";
      return Outcome::kFailed;
    }
    const bool same = again.Rec().saved == rec.saved;
    *r = Format("SetIndex + StartIndex in a new instance: %zu entries in %.1f ms without a scan, %s",
                again.Rec().Count(), again.Rec().indexSeconds * 1000,
                same ? "identical to the original" : "DIFFERENT from the original");
    *b = same ? "identical, no scan" : "different";
    return same ? Outcome::kDone : Outcome::kFailed;
  });

  road.Run("export", [&](std::string* r, std::string* b) {
    ExportTotals t;
    // The empty audio path leaves the audio out.
    if (ExportStreams(&session, video, "", &t) != kExitOk) {
      *r = "the export failed";
      return Outcome::kFailed;
    }
    // Each indexed video frame, key or other, must be exported: 10 key and 240 other frames
    // require 250. Any other count fails the step even though the file was written.
    const uint64_t indexed = rec.summary.videoKey + rec.summary.videoOther;
    *r = Format("%llu video frames, %s of H.264 Annex B (video.h264; ffmpeg -i reads it)",
                static_cast<unsigned long long>(t.videoFrames),
                HumanBytes(static_cast<double>(t.videoBytes)).c_str());
    *b = Format("%llu frames", static_cast<unsigned long long>(t.videoFrames));
    return t.videoFrames == indexed ? Outcome::kDone : Outcome::kFailed;
  });

  road.Run("cut", [&](std::string* r, std::string* b) {
    // Cut short at the recording's end: with start 100 and end 112 the middle is 106, and the clip
    // spans 6 seconds instead of 10.
    const uint32_t to = std::min(rec.end, middle + kClipSeconds);
    if (fs->CutFile(middle, to, clipPath.c_str()) == 0) {
      *r = "CutFile answered 0: the clip was not written";
      return Outcome::kFailed;
    }
    Session clip(&module);
    // A clip without a time range fails here, since the check below compares its start and end.
    if (clip.Index(clipPath, "") != kExitOk || !clip.Rec().hasRange) {
      *r = "the clip was written but could not be indexed";
      return Outcome::kFailed;
    }
    const Recording& c = clip.Rec();
    // The clip starts at the key frame at or before the span and reaches its end.
    const bool covers = c.start <= middle && c.end >= to;
    *r = Format("%s to %s cut to clip.zrav and indexed: %s to %s, %zu frames, %s of %s",
                FormatLocal(middle).substr(11).c_str(), FormatLocal(to).substr(11).c_str(),
                FormatLocal(c.start).substr(11).c_str(), FormatLocal(c.end).substr(11).c_str(), c.Count(),
                HumanBytes(static_cast<double>(c.file.size)).c_str(),
                HumanBytes(static_cast<double>(rec.file.size)).c_str());
    *b = Format("%u s clip, %zu frames", c.end - c.start, c.Count());
    return covers ? Outcome::kDone : Outcome::kFailed;
  });

  return road.Summary();
}

}  // namespace jqfs
