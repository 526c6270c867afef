#include "plugin/stream_parser.h"

#include <cstring>
#include <new>

#include "plugin/frame_info.h"
#include "plugin/thread_mark.h"
#include "plugin/time_range_scan.h"
#include "streamparser/core/sp_api.h"

CStreamParser::CStreamParser(IStreamParserListener* listener) : listener_(listener) {
  doneEvent_.Create(0, 1);
}

CStreamParser::~CStreamParser() { Stop(); }

bool CStreamParser::AtWork() const { return threadLive_.load() && !ending_.load() && !StopRequested(); }

bool CStreamParser::OnOwnThread() const { return CThreadMark::Inside(this); }

s32 CStreamParser::Start(const char* path, u64 resumeOffset) {
  // From inside the run its thread can be neither joined nor replaced.
  if (OnOwnThread()) return AtWork() ? 1 : 0;
  if (thread_.Wait(0) == static_cast<s32>(JQ_WAIT_TIMEOUT)) {
    // A run still at work keeps its file and counts as started.
    if (AtWork()) return 1;
    // A run that has made its last report, or was stopped from inside a
    // callback, only has to leave its thread.
    thread_.Wait(JQ_INFINITE);
  }
  threadLive_.store(false);
  // A run that ended on its own keeps its index handle open until now.
  CloseIndexHandle();
  path_.reset();
  if (path != nullptr) {
    const size_t n = std::strlen(path) + 1;
    path_.reset(new (std::nothrow) char[n]);
    if (path_ == nullptr) return 0;
    std::memcpy(path_.get(), path, n);
  }
  resumeOffset_ = resumeOffset;
  waitKey_ = 0;
  stop_.store(0);
  ending_.store(false);
  failed_.store(false);
  doneEvent_.Reset();
  if (thread_.Start(0, &CStreamParser::ThreadMain, this, 0, nullptr) == 0) return 0;
  threadLive_.store(true);
  return 1;
}

void CStreamParser::Stop() {
  // The flag goes first: a scanner thread that stores the handle after the
  // exchange below then sees it and closes the handle itself.
  stop_.store(1);
  if (OnOwnThread()) {
    // A listener stopping from its callback: waiting here would wait for this
    // very thread, and closing the handle on the analyzer's worker would join
    // the worker itself. The run sees the flag; the scanner thread closes the
    // handle once the analyzer has made its last call.
    doneEvent_.Set();
    return;
  }
  CloseIndexHandle();  // the analyzer's end-of-index call arrives before this returns
  doneEvent_.Set();
  thread_.Wait(JQ_INFINITE);
  threadLive_.store(false);
}

void CStreamParser::CloseIndexHandle() {
  const s32 handle = indexHandle_.exchange(0);
  if (handle != 0) SP_Close(handle);
}

u32 JQ_STDCALL CStreamParser::ThreadMain(void* context) {
  auto* self = static_cast<CStreamParser*>(context);
  {
    CThreadMark mark(self);
    self->Run();
  }
  self->ending_.store(true);
  return 0;
}

void CStreamParser::Run() {
  if (resumeOffset_ == 0) {
    CTimeRangeScan scan(&stop_);
    scan.SetBlockHook(scanBlockHook_);
    u32 start = 0;
    u32 end = 0;
    if (scan.Run(path_.get(), &start, &end) && listener_ != nullptr) listener_->OnTimeRange(start, end);
  }
  doneEvent_.Reset();
  if (StopRequested()) return;  // a stop during the scan opens no index
  const s32 handle = SP_OpenFileIndex(path_.get(), &CStreamParser::IndexCallback, this);
  if (handle == 0) {
    failed_.store(true);
    ending_.store(true);
    if (listener_ != nullptr) listener_->OnIndexFailed();
    return;
  }
  indexHandle_.store(handle);
  if (StopRequested()) {
    CloseIndexHandle();
    return;
  }
  doneEvent_.Wait(JQ_INFINITE);
  // A stop asked from inside a callback left the handle to this thread.
  if (StopRequested()) CloseIndexHandle();
}

s32 JQ_STDCALL CStreamParser::IndexCallback(void* analyzer, SP_FRAME_INFO* frame, SP_INDEX_INFO* index,
                                            s32 progress, void* userData) {
  (void)analyzer;
  auto* self = static_cast<CStreamParser*>(userData);
  if (self == nullptr) return 0;
  {
    CThreadMark mark(self);
    self->HandleRecord(frame, index);
  }
  if (progress == 100) self->doneEvent_.Set();
  return 0;
}

void CStreamParser::HandleRecord(const SP_FRAME_INFO* frame, const SP_INDEX_INFO* index) {
  if (frame == nullptr || index == nullptr) {
    // The analyzer's end-of-index call: after every run, also after a stop or a failure.
    ending_.store(true);
    if (listener_ != nullptr) listener_->OnIndexDone();
    return;
  }
  if (listener_ == nullptr) return;
  if (frame->frameType == 0) {
    waitKey_ = 1;  // something unknown came: wait for the next key frame
  } else if (frame->frameStatus == SP_STATUS_OK) {
    // Every field is written here; FillFrameInfo clears the record it fills.
    entry_.fileOffset = index->frameOffset;
    entry_.headerLength = HeaderLength(*frame);
    entry_.reserved = 0;
    FillFrameInfo(*frame, &entry_.info);
    // The record's pointers are dead once this callback returns.
    entry_.info.pFrame = nullptr;
    entry_.info.pPayload = nullptr;
    entry_.time = entry_.info.time;
    const bool held = waitKey_ == 1 && frame->frameSubType != 0;
    // A continued index already holds the frames before the resume point.
    const bool known = index->frameOffset < resumeOffset_;
    if (!held && !known) {
      listener_->OnIndexEntry(&entry_);
      waitKey_ = 0;
    }
  }
  if (StopRequested()) listener_->OnIndexStopped();
}
