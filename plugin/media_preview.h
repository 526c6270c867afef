// Preview of an indexed file: the video frames of a time span, or those a
// decoder needs for the one picture at a given time, handed to the host's
// preview listener without disturbing playback. The preview walks the queue
// with its own cursor, reads each frame with its own reader and is paced by a
// timer client of its own on the process-wide media timer.
//
// Threads: Start and StopPreview on host threads, or from inside the
// listener's own callbacks; the tick on a media-timer worker. Locks nest as:
// timer worker lock -> lock_ -> queue lock. A call made from inside the
// listener's callback never waits for the tick it runs in: a stop there marks
// the preview stopped and the tick lets its timer client go once the listener
// has returned; a start there makes the same client serve the new preview.
#pragma once

#include <memory>

#include "base/jq_media_timer.h"
#include "base/jq_mutex.h"
#include "base/jq_types.h"
#include "include/JQ_FileSource.h"
#include "plugin/frame_queue.h"
#include "plugin/frame_reader.h"

// Preview modes (the single argument of StartPreview).
constexpr s32 kPreviewSpan = 0;     // the span, one picture per frame period
constexpr s32 kPreviewPicture = 1;  // what a decoder needs for the picture at from, one per millisecond
// Any other value: the span, one picture per millisecond.

// Frame rate taken when no key frame carried one: 25 frames per second.
constexpr s32 kPreviewDefaultFrameRate = 25;

// The tick period of a preview: 1 ms for the picture and the fast span, else
// one frame period in whole milliseconds (1000 / frameRate, at least 1 ms).
u32 PreviewIntervalMs(s32 single, s32 frameRate);

class CMediaPreview {
 public:
  // queue: the owning instance's index; core: the process-wide media timer
  // (null: no preview can start).
  CMediaPreview(CFrameQueue* queue, MediaTimerCore* core);
  // Stops a running preview (its tick is waited for) and frees what it holds.
  virtual ~CMediaPreview();
  CMediaPreview(const CMediaPreview&) = delete;
  CMediaPreview& operator=(const CMediaPreview&) = delete;

  // Starts a preview of path from the key frame at or before from; to = 0 is
  // no end. A preview that runs is stopped first. 1 when it runs; 0 when the
  // file cannot be opened, from is not before the last valid time or has no
  // key frame at or before it, or the timer client cannot be registered, and
  // nothing runs then.
  s32 Start(const char* path, u32 from, u32 to, IJQPreviewListener* listener, s32 single, s32 frameRate);
  // Stops the preview, closes its file and frees its buffer. 1.
  s32 StopPreview();

  // A preview runs (for tests).
  bool Running();

 private:
  static s32 TimerCallback(u32 late, TimerClient* client, void* context);
  void OnTick();
  // After the listener has returned: a preview stopped from inside the call
  // lets its client go and frees its buffer now.
  void FinishTick();

  // kept for the life of the preview
  CFrameQueue* queue_;
  std::unique_ptr<JQ_SOFT_BASE::CJQMediaTimer> timer_;
  JQ_SOFT_BASE::CJQMutex lock_;  // held by the whole tick and by Start and StopPreview

  // one preview: under lock_
  s32 single_ = kPreviewSpan;
  s32 frameRate_ = kPreviewDefaultFrameRate;
  u32 from_ = 0;
  u32 to_ = 0;
  IJQPreviewListener* listener_ = nullptr;
  std::unique_ptr<CFrameReader> reader_;  // the preview's file and buffer, made by Start
  bool running_ = false;
  bool ended_ = false;  // the span is done: every later tick reports the end
};
