#include "plugin/media_preview.h"

#include <algorithm>
#include <new>

#include "plugin/thread_mark.h"

using AutoLock = JQ_SOFT_BASE::CJQAutoMutexLock;

namespace {

// frameType of a video frame: the only frames previewed.
constexpr u32 kPreviewVideo = 1;

u8* PayloadStart(u8* frame, const JQ_INDEX_ENTRY& entry) {
  return frame + std::min(entry.headerLength, entry.info.frameLength);
}

}  // namespace

u32 PreviewIntervalMs(s32 single, s32 frameRate) {
  if (single != kPreviewSpan) return 1;
  // A rate of 0 (no key frame carried one) or one that reads as negative
  // would give no usable period.
  if (frameRate <= 0) frameRate = kPreviewDefaultFrameRate;
  return static_cast<u32>(std::max(1, 1000 / frameRate));
}

CMediaPreview::CMediaPreview(CFrameQueue* queue, MediaTimerCore* core) : queue_(queue) {
  timer_.reset(new (std::nothrow) JQ_SOFT_BASE::CJQMediaTimer(core));
}

CMediaPreview::~CMediaPreview() { StopPreview(); }

s32 CMediaPreview::Start(const char* path, u32 from, u32 to, IJQPreviewListener* listener, s32 single,
                         s32 frameRate) {
  // From inside the listener's call the tick's own client is kept: stopping
  // and registering again there would take other workers' locks under this one.
  const bool inTick = CThreadMark::Inside(this);
  if (!inTick && timer_ != nullptr) timer_->Stop();  // a running tick is waited for
  u32 interval = 0;
  {
    AutoLock guard(&lock_);
    running_ = false;
    ended_ = false;
    single_ = single;
    frameRate_ = frameRate;
    from_ = from;
    to_ = to;
    listener_ = listener;
    // Inside the tick the reader's buffer holds the frame being handed over:
    // the reader is kept and only its file changes.
    if (reader_ == nullptr) reader_.reset(new (std::nothrow) CFrameReader);
    if (timer_ == nullptr || listener == nullptr || reader_ == nullptr || !reader_->Open(path) ||
        queue_->PreviewSeek(from) == 0) {
      if (reader_ != nullptr) reader_->Close();
      if (!inTick) reader_.reset();
      return 0;
    }
    interval = PreviewIntervalMs(single, frameRate);
    running_ = true;
    if (inTick) {
      timer_->SetInterval(static_cast<float>(interval), 0);  // the tick holds the worker's lock
      return 1;
    }
  }
  if (timer_->Start(static_cast<float>(interval), &CMediaPreview::TimerCallback, this) == 0) {
    AutoLock guard(&lock_);
    running_ = false;
    reader_.reset();
    return 0;
  }
  return 1;
}

s32 CMediaPreview::StopPreview() {
  if (CThreadMark::Inside(this)) {
    // From inside the listener's call: the tick finishes the stop once it has returned.
    AutoLock guard(&lock_);
    running_ = false;
    if (reader_ != nullptr) reader_->Close();
    return 1;
  }
  if (timer_ != nullptr) timer_->Stop();  // waits for a running tick
  AutoLock guard(&lock_);
  running_ = false;
  reader_.reset();
  return 1;
}

bool CMediaPreview::Running() {
  AutoLock guard(&lock_);
  return running_;
}

s32 CMediaPreview::TimerCallback(u32 late, TimerClient* client, void* context) {
  // One picture per call: a late timer calls again at the next ticks.
  (void)late;
  (void)client;
  static_cast<CMediaPreview*>(context)->OnTick();
  return 1;
}

void CMediaPreview::OnTick() {
  CThreadMark mark(this);
  AutoLock guard(&lock_);
  if (!running_ || reader_ == nullptr) {
    FinishTick();
    return;
  }
  IJQPreviewListener* listener = listener_;
  if (!ended_) {
    JQ_INDEX_ENTRY entry;
    while (queue_->TakePreview(&entry)) {
      if (entry.info.frameType != kPreviewVideo) continue;
      if (single_ == kPreviewPicture && entry.time > from_) break;
      if (to_ != 0 && entry.time > to_) break;
      // A frame that cannot be read whole is passed over, never handed out.
      if (!reader_->Read(entry)) continue;
      entry.info.pFrame = reader_->Frame();
      entry.info.pPayload = PayloadStart(reader_->Frame(), entry);
      listener->OnPreviewFrame(&entry.info);
      FinishTick();
      return;
    }
    // Once the span is done it stays done, whatever dates follow in the file.
    ended_ = true;
  }
  listener->OnPreviewEnd();
  FinishTick();
}

void CMediaPreview::FinishTick() {
  if (running_) return;
  timer_->Stop();  // from its own callback: the client is let go after this pass
  reader_.reset();
}
