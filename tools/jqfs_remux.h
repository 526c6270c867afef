// Remux: the indexed frames, as the plug-in hands them over, written without
// re-encoding into MP4 or Matroska with FFmpeg's libavformat. Timestamps come
// from the frames' calendar times and the stream's frame or sample rate.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "include/JQ_FileSource.h"

namespace jqfs {

// The streams to write, decided from the index before any frame is read.
struct RemuxPlan {
  std::optional<JQ_FRAME_INFO> video;  // the first video key frame's description
  std::optional<JQ_FRAME_INFO> audio;  // the first audio frame's description
  std::string audioLaw;                // "pcm_alaw" / "pcm_mulaw" when the bytes told
  // The recording's start, seconds since 1970 (the file's creation time).
  std::optional<uint32_t> creationTime;
};

// What was written.
struct RemuxTotals {
  uint64_t videoPackets = 0, videoBytes = 0;
  uint64_t audioPackets = 0, audioBytes = 0;
  // Frames not written: video before the first key frame, audio before the
  // first picture, frames of another codec or shape than their stream's.
  uint64_t leftOut = 0;
  // Places where the timestamps follow the calendar over a gap, and where
  // the calendar went back and the timestamps went on.
  uint64_t gaps = 0;
  uint64_t timeBack = 0;
  // Microseconds from the file's first timestamp to the end of its last packet.
  int64_t durationUs = 0;
  int64_t firstVideoUs = -1, firstAudioUs = -1;
  std::optional<uint64_t> firstMs, lastMs;  // calendar of the first and last frame written
  uint64_t outputBytes = 0;
};

class Remuxer {
 public:
  Remuxer();
  ~Remuxer();
  Remuxer(const Remuxer&) = delete;
  Remuxer& operator=(const Remuxer&) = delete;

  // The container of an output name ("mp4" or "matroska"), or empty.
  static std::string ContainerOf(const std::string& path);

  // Checks that the container carries the plan's streams and opens a new file
  // beside path; nothing is written to path itself before Finish. False with
  // the reason in *error (*audioRefused when only the audio is the cause).
  bool Open(const std::string& path, const RemuxPlan& plan, std::string* error, bool* audioRefused);
  // One handed-over frame of the selection; frames that cannot be written
  // are counted as left out. False on a write error.
  bool Add(const JQ_INDEX_ENTRY& e, std::string* error);
  // Writes the end of the file and puts it in place of path.
  bool Finish(std::string* error);
  // Removes what was written (also done by the destructor before Finish).
  void Abandon();

  const RemuxTotals& Totals() const { return totals_; }
  // The libraries' names of the codecs written ("h264", "pcm_alaw"), empty for a stream left out.
  std::string VideoCodecName() const;
  std::string AudioCodecName() const;
  // Bytes written so far.
  uint64_t BytesWritten() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  RemuxTotals totals_;
};

}  // namespace jqfs
