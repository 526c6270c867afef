// Playback as a host does it: a sink that takes every frame the media timer
// delivers and keeps delivery statistics.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "include/JQ_FileSource.h"
#include "tools/jqfs_host.h"

namespace jqfs {

struct PlayStats {
  uint64_t video = 0;
  uint64_t key = 0;
  uint64_t audio = 0;
  uint64_t data = 0;
  // Media times of the first and last video frame delivered, and the range covered.
  uint32_t firstTime = 0;
  uint32_t lastTime = 0;
  uint32_t minTime = 0;
  uint32_t maxTime = 0;
  uint32_t frameRate = 0;  // of the last video frame
  // The first and last video frame delivered (their calendar fields).
  JQ_FRAME_INFO firstFrame = {};
  JQ_FRAME_INFO lastFrame = {};
  // Wall-clock gaps between consecutive video frames, in milliseconds.
  std::vector<double> intervalsMs;
  double wallSeconds = 0;       // from Start (or the segment's start) to now
  double videoSpanSeconds = 0;  // from the first to the last video frame
  bool ended = false;           // OnEndOfStream arrived
};

class PlaySink : public IJQStreamSink {
 public:
  void Destroy(uint32_t) override {}
  int32_t OnFrame(IJQFileSource* source, int32_t direction, JQ_FRAME_INFO* info,
                  uint32_t sinkContext) override;
  int32_t OnEndOfStream(IJQFileSource* source, int32_t direction, uint32_t sinkContext) override;

  // Starts a new segment of statistics (counts, intervals, times).
  void NewSegment();
  // Writes one JSON line per delivered frame to the data stream, with how
  // late it came against the schedule the first frame sets at this speed.
  void WriteFrameLines(double speed);
  PlayStats Snapshot();
  // Waits until the end of the stream, a frame after the segment began, or timeout.
  bool WaitEnded(std::chrono::milliseconds timeout);
  bool WaitVideo(std::chrono::milliseconds timeout);
  // Wall time of the last call of either kind.
  std::chrono::steady_clock::time_point LastCall();

 private:
  using Clock = std::chrono::steady_clock;
  std::mutex mutex_;
  std::condition_variable changed_;
  PlayStats stats_;
  Clock::time_point segmentStart_ = Clock::now();
  Clock::time_point firstVideo_;
  Clock::time_point lastVideo_;
  Clock::time_point lastCall_ = Clock::now();
  // frame lines: the schedule's origin in wall time and media milliseconds
  bool frameLines_ = false;
  double speed_ = 1.0;
  std::optional<std::pair<Clock::time_point, uint64_t>> origin_;
};

// Starts playback; an empty string on success, else the reason.
std::string StartPlayback(Source* source, PlaySink* sink);

// Plays for seconds (0: until the end of the stream), with a status line.
// Ends early at the end of the stream, on an interrupt, or when delivery stalls
// (then *stalled is set).
PlayStats PlayFor(PlaySink* sink, double seconds, bool* stalled);

struct PercentileSet {
  double p50 = 0, p99 = 0, max = 0;
};
PercentileSet Percentiles(std::vector<double> values);
double AchievedFps(const PlayStats& s);

nlohmann::json PlayJson(const PlayStats& s, double speed, bool reverse);
std::string PlayText(const PlayStats& s, double speed, bool reverse);

}  // namespace jqfs
