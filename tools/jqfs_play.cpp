/*
 * Collects statistics on frames as the plug-in delivers them and turns them into JSON or text.
 * StartPlayback hands the sink to the stream, whose callbacks update the counters under a mutex
 * and wake waiters. PlayFor watches from the caller's thread by polling snapshots until the stream
 * ends, time runs out, the user interrupts or delivery stalls. NewSegment clears the counters and
 * restarts the clock that wall time and the stall check use, so it belongs before each stretch to
 * be measured. PlayJson and PlayText work on a finished copy and need no lock.
 */
#include "tools/jqfs_play.h"

#include <algorithm>
#include <cmath>

#include "tools/jqfs_output.h"
#include "tools/jqfs_records.h"
#include "tools/jqfs_report.h"
#include "tools/jqfs_time.h"

namespace jqfs {

namespace {

constexpr auto kStatusInterval = std::chrono::milliseconds(250);
// Bounds how late PlayFor notices an interrupt or its time limit.
constexpr auto kPoll = std::chrono::milliseconds(50);
// Delivery that stops for this long (or three frame periods, when longer) has stalled.
constexpr double kStallSeconds = 10.0;
// Frames kept for the interval statistics; later ones are counted only.
constexpr size_t kMaxIntervals = 1u << 22;

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int32_t PlaySink::OnFrame(IJQFileSource*, int32_t, JQ_FRAME_INFO* info, uint32_t) {
  if (info == nullptr) return 0;
  // Taken before the lock, so that waiting for the mutex does not count as late delivery.
  const auto now = Clock::now();
  std::lock_guard<std::mutex> guard(mutex_);
  lastCall_ = now;
  if (frameLines_) {
    // Widened to 64 bits first, because a date in seconds times 1000 does not fit in 32. The
    // remainder keeps the milliseconds within their second.
    const uint64_t mediaMs = uint64_t{info->time} * 1000 + info->millisecond % 1000;
    if (!origin_) origin_ = std::make_pair(now, mediaMs);
    // The distance is taken without sign because media time falls in reverse play and an unsigned
    // difference would wrap. At speed 2, a frame 1000 ms from the origin is due after 500 ms;
    // arriving after 520 ms it has late_ms 20. Early frames give negative values.
    const uint64_t span = mediaMs > origin_->second ? mediaMs - origin_->second : origin_->second - mediaMs;
    const auto ideal = origin_->first + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double, std::milli>(span / speed_));
    const nlohmann::json line = {{"record", "frame"},
                                 {"time", info->time},
                                 {"iso_time", IsoLocal(*info)},
                                 {"type", TypeName(info->frameType)},
                                 {"key", info->frameType == kVideo && info->frameSubType == 0 ? 1 : 0},
                                 {"size", info->frameLength},
                                 {"late_ms", Ms(now - ideal)}};
    // Written with the mutex held, so lines from different calls cannot mix.
    DataWrite(JsonText(line) + "\n");
  }
  switch (info->frameType) {
    case kVideo: {
      // The first frame sets both minimum and maximum and has no predecessor to measure from, so n
      // frames give at most n - 1 intervals.
      if (stats_.video == 0) {
        firstVideo_ = now;
        stats_.firstTime = stats_.minTime = stats_.maxTime = info->time;
        stats_.firstFrame = *info;
      } else if (stats_.intervalsMs.size() < kMaxIntervals) {
        stats_.intervalsMs.push_back(Ms(now - lastVideo_));
      }
      lastVideo_ = now;
      ++stats_.video;
      if (info->frameSubType == 0) ++stats_.key;
      stats_.lastTime = info->time;
      stats_.lastFrame = *info;
      stats_.minTime = std::min(stats_.minTime, info->time);
      stats_.maxTime = std::max(stats_.maxTime, info->time);
      stats_.frameRate = info->frameRate;
      break;
    }
    case kAudio:
      ++stats_.audio;
      break;
    default:
      ++stats_.data;
      break;
  }
  changed_.notify_all();
  return 0;  // taken
}

int32_t PlaySink::OnEndOfStream(IJQFileSource*, int32_t, uint32_t) {
  std::lock_guard<std::mutex> guard(mutex_);
  lastCall_ = Clock::now();
  stats_.ended = true;
  changed_.notify_all();
  return 0;
}

void PlaySink::WriteFrameLines(double speed) {
  std::lock_guard<std::mutex> guard(mutex_);
  frameLines_ = true;
  // The factor is a divisor in OnFrame, so zero or a negative value becomes 1.
  speed_ = speed > 0 ? speed : 1.0;
  origin_.reset();
}

void PlaySink::NewSegment() {
  std::lock_guard<std::mutex> guard(mutex_);
  // This also clears the ended flag, without which WaitEnded would return at once in the next
  // segment. The origin for late_ms is kept.
  stats_ = PlayStats();
  segmentStart_ = lastCall_ = Clock::now();
}

PlayStats PlaySink::Snapshot() {
  std::lock_guard<std::mutex> guard(mutex_);
  PlayStats s = stats_;
  // Worked out on the copy, so the wall time runs up to the moment of the call.
  s.wallSeconds = std::chrono::duration<double>(Clock::now() - segmentStart_).count();
  s.videoSpanSeconds = s.video > 1 ? std::chrono::duration<double>(lastVideo_ - firstVideo_).count() : 0;
  return s;
}

bool PlaySink::WaitEnded(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before waiting, so an end that came earlier is not missed.
  return changed_.wait_for(lock, timeout, [&] { return stats_.ended; });
}

bool PlaySink::WaitVideo(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return stats_.video > 0; });
}

std::chrono::steady_clock::time_point PlaySink::LastCall() {
  std::lock_guard<std::mutex> guard(mutex_);
  return lastCall_;
}

// Returns an empty string on success and otherwise a reason fit for the user.
std::string StartPlayback(Source* source, PlaySink* sink) {
  switch (source->Stream()->Start(sink, 0)) {
    case 0:
      return "";
    case -1:
      return "the plug-in could not open the file for playback";
    default:
      return "the plug-in's media timer is not running; playback is not available";
  }
}

PlayStats PlayFor(PlaySink* sink, double seconds, bool* stalled) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  // Set back by one interval so that the first pass may draw the line at once.
  auto lastStatus = started - kStatusInterval;
  LiveLine line;
  *stalled = false;
  for (;;) {
    // This wait is the loop's pause, cut short when the stream ends.
    sink->WaitEnded(kPoll);
    PlayStats s = sink->Snapshot();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    // Normal ends are tested before the stall, so a finished stream is not reported as stalled. A
    // limit of 0 or less means none.
    if (s.ended || g_interrupted.load() || (seconds > 0 && elapsed >= seconds)) break;
    // At 25 frames a second three periods are 0.12 s, so the 10 s minimum decides. An unknown rate
    // adds nothing.
    const double period = s.frameRate > 0 ? 3.0 / s.frameRate : 0;
    const double quiet = std::chrono::duration<double>(Clock::now() - sink->LastCall()).count();
    if (quiet > std::max(kStallSeconds, period)) {
      *stalled = true;
      break;
    }
    if (LiveProgress() && Clock::now() - lastStatus >= kStatusInterval) {
      lastStatus = Clock::now();
      line.Show(Format("playing %s  frames %llu (%llu video)  %.1f fps  elapsed %s",
                       s.video > 0 ? FormatLocal(s.lastTime).c_str() : "-",
                       static_cast<unsigned long long>(s.video + s.audio + s.data),
                       static_cast<unsigned long long>(s.video), AchievedFps(s),
                       FormatClock(elapsed).c_str()));
    }
  }
  line.Clear();
  // A fresh snapshot also takes in frames that arrived since the last poll.
  return sink->Snapshot();
}

// Takes its own copy because it sorts. With 10 values, p50 is at index 4 and p99 at index 9, the
// same as the maximum; one value serves for all three. No values leave the defaults.
PercentileSet Percentiles(std::vector<double> values) {
  PercentileSet p;
  if (values.empty()) return p;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  p.p50 = values[(n - 1) / 2];
  p.p99 = values[static_cast<size_t>(std::ceil(0.99 * static_cast<double>(n))) - 1];
  p.max = values.back();
  return p;
}

double AchievedFps(const PlayStats& s) {
  // Counts the gaps between frames: 251 frames over 10 s are 25 fps, not 25.1.
  return s.video > 1 && s.videoSpanSeconds > 0 ? static_cast<double>(s.video - 1) / s.videoSpanSeconds : 0;
}

nlohmann::json PlayJson(const PlayStats& s, double speed, bool reverse) {
  const PercentileSet p = Percentiles(s.intervalsMs);
  // A rate of 25 at speed 2 gives 50 fps and an ideal interval of 20 ms.
  const double idealFps = s.frameRate * speed;
  nlohmann::json j;
  j["direction"] = reverse ? "backward" : "forward";
  j["speed"] = speed;
  j["video_frames"] = s.video;
  j["key_frames"] = s.key;
  j["audio_frames"] = s.audio;
  j["data_frames"] = s.data;
  j["wall_seconds"] = s.wallSeconds;
  // Without video the times are null, so a reader cannot take a zero for a real time.
  j["first_time"] = s.video > 0 ? nlohmann::json(s.firstTime) : nlohmann::json(nullptr);
  j["last_time"] = s.video > 0 ? nlohmann::json(s.lastTime) : nlohmann::json(nullptr);
  j["first_iso"] = s.video > 0 ? nlohmann::json(IsoLocal(s.firstFrame)) : nlohmann::json(nullptr);
  j["last_iso"] = s.video > 0 ? nlohmann::json(IsoLocal(s.lastFrame)) : nlohmann::json(nullptr);
  j["achieved_fps"] = AchievedFps(s);
  j["ideal_fps"] = idealFps;
  // An unknown frame rate makes idealFps 0, and the ideal interval is then given as 0 to avoid the
  // division.
  j["interval_ms"] = {
      {"p50", p.p50}, {"p99", p.p99}, {"max", p.max}, {"ideal", idealFps > 0 ? 1000.0 / idealFps : 0.0}};
  j["end_of_stream"] = s.ended;
  return j;
}

std::string PlayText(const PlayStats& s, double speed, bool reverse) {
  const PercentileSet p = Percentiles(s.intervalsMs);
  const double idealFps = s.frameRate * speed;
  std::string out;
  auto row = [&](const char* name, const std::string& value) {
    out += Format("%-10s %s\n", name, value.c_str());
  };
  row("delivered", Format("%llu video frames (%llu key), %llu audio, %llu data in %.2f s",
                          static_cast<unsigned long long>(s.video), static_cast<unsigned long long>(s.key),
                          static_cast<unsigned long long>(s.audio), static_cast<unsigned long long>(s.data),
                          s.wallSeconds));
  // The media row is left out without video, since its times would mean nothing.
  if (s.video > 0) {
    row("media", Format("%s to %s (%s, speed %g)", FormatLocal(s.firstTime).c_str(),
                        FormatLocal(s.lastTime).c_str(), reverse ? "backward" : "forward", speed));
  }
  row("achieved", Format("%.1f fps (ideal %.1f)", AchievedFps(s), idealFps));
  row("interval", Format("p50 %.1f ms, p99 %.1f ms, max %.1f ms (ideal %.1f ms)", p.p50, p.p99, p.max,
                         idealFps > 0 ? 1000.0 / idealFps : 0.0));
  row("end", s.ended ? "end of stream" : "stopped");
  return out;
}

}  // namespace jqfs
