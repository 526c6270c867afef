// One recorded file as the host sees it: naming, indexing, time range, stream
// descriptions, saved index, export, and frame-by-frame playback paced by the
// process-wide media timer.
//
// Threads: host threads make every interface call; the scanner's thread and
// the parser library's worker call the IStreamParserListener slots; a media
// timer worker runs OnTick under that worker's lock; the export thread runs
// ExportThread. Locks nest as: timer worker lock -> lock_ (alone), then
// playLock_ -> queue lock or infoLock_. A host call made from inside a
// listener callback, on the plug-in's own thread, never waits for that
// thread: a stop there marks the work stopped, and the thread is joined by the
// next call from another thread.
#pragma once

#include <atomic>
#include <memory>

#include "base/jq_file.h"
#include "base/jq_media_timer.h"
#include "base/jq_mutex.h"
#include "base/jq_thread.h"
#include "base/jq_types.h"
#include "include/JQ_FileSource.h"
#include "plugin/frame_queue.h"
#include "plugin/frame_reader.h"
#include "plugin/media_preview.h"
#include "plugin/stream_parser.h"
#include "plugin/stream_parser_listener.h"

class CFileStreamSource : public IJQFileSource, public IStreamParserListener, public IJQSourceStream {
 public:
  // core: the process-wide media timer; null makes Start answer -2 and StartPreview 0.
  explicit CFileStreamSource(MediaTimerCore* core);
  // Stops playback, preview, export and indexing before anything is freed.
  ~CFileStreamSource() override;
  CFileStreamSource(const CFileStreamSource&) = delete;
  CFileStreamSource& operator=(const CFileStreamSource&) = delete;

  // Slot 0 of both host interfaces: destroys the instance; bit 0 frees it.
  void Destroy(u32 deleteFlag) override;

  // IJQFileSource
  IJQSourceStream* GetSourceStream() override;
  s32 SetFileName(const char* path) override;
  const char* GetFileName() override;
  void SetListener(IJQFileSourceListener* listener) override;
  s32 CutFile(u32 from, u32 to, const char* outputPath) override;
  s32 GetTimeRange(u32* start, u32* end) override;
  s32 GetVideoInfo(JQ_FRAME_INFO* info) override;
  s32 GetAudioInfo(JQ_FRAME_INFO* info) override;
  s32 StartPreview(u32 from, u32 to, u32 single, IJQPreviewListener* listener) override;
  s32 StopPreview() override;
  JQ_INDEX_ENTRY* GetKeyFrame(u32 time) override;
  s32 StartIndex() override;
  s32 StopIndex() override;
  s32 StartIndexExport() override;
  s32 StopIndexExport() override;
  s32 GetIndex(u8* buffer, u32* size) override;
  s32 SetIndex(const u8* buffer, u32 size) override;

  // IStreamParserListener
  void OnIndexEntry(JQ_INDEX_ENTRY* entry) override;
  void OnIndexDone() override;
  void OnIndexFailed() override;
  void OnIndexStopped() override;
  void OnTimeRange(u32 start, u32 end) override;

  // IJQSourceStream
  s32 Start(IJQStreamSink* sink, u32 sinkContext) override;
  s32 Stop() override;
  s32 SetDirection(s32 direction, s32 unused) override;
  s32 SetSpeed(float speed) override;
  s32 Seek(JQ_DATETIME* when) override;
  s32 Pause(s32 paused) override;
  s32 GetStreamKind() override;

  // The delivery tick the media timer runs (late: the timer is a period behind).
  void OnTick(u32 late);

  // State for tests and for callers that report it.
  CFrameQueue* Queue() { return &queue_; }
  float IntervalMs() const { return intervalMs_.load(); }
  u64 ResumeOffset() const { return resumeOffset_.load(); }
  s32 IndexFinished() const { return indexFinished_.load(); }
  u32 FrameBufferSize() const { return playReader_.BufferSize(); }
  // Entries the last export passed over because their frame could not be read whole.
  u32 ExportSkipped() const { return exportSkipped_.load(); }

 private:
  static s32 TimerCallback(u32 late, TimerClient* client, void* context);
  static u32 JQ_STDCALL ExportThreadMain(void* context);
  void ExportThread();
  // Hands one exported entry whose bytes reader holds to the listener.
  void ExportOne(const JQ_INDEX_ENTRY& entry, CFrameReader* reader, u32 isLast);
  // The scan that runs (or whose callback this thread is in) is of the held
  // path, the file has not changed since it began, and it was neither stopped
  // nor failed: a StartIndex then has nothing to do.
  bool SameRunGoesOn();
  void EndOfStream();
  // Updates the pace after a video frame of frameRate; an unusable result keeps the last one.
  void UpdateInterval(u32 frameRate);

  // kept for the life of the instance
  std::unique_ptr<char[]> path_;
  std::atomic<IJQFileSourceListener*> listener_{nullptr};
  CFrameQueue queue_;
  std::unique_ptr<CStreamParser> scanner_;
  std::unique_ptr<CMediaPreview> preview_;  // before queue_ goes: it walks the queue
  std::unique_ptr<JQ_SOFT_BASE::CJQMediaTimer> playTimer_;
  JQ_SOFT_BASE::CJQMutex lock_;      // makes Pause exclusive with the tick's first test
  JQ_SOFT_BASE::CJQMutex infoLock_;  // videoInfo_, audioInfo_
  JQ_SOFT_BASE::CJQMutex descLock_;  // fileDesc_, savedDesc_, runDesc_
  JQ_SOFT_BASE::CJQMutex playLock_;  // held by the whole tick and by Start and Stop
  JQ_SOFT_BASE::CJQThread exportThread_;

  // playback: written by host threads, read by the tick (or the reverse)
  std::atomic<IJQStreamSink*> sink_{nullptr};
  std::atomic<u32> sinkContext_{0};
  std::atomic<s32> direction_{0};
  std::atomic<s32> paused_{0};
  std::atomic<s32> ended_{0};
  std::atomic<s32> pending_{0};
  std::atomic<float> speed_{1.0f};
  std::atomic<float> intervalMs_{40.0f};
  std::atomic<bool> playing_{false};  // between a Start that succeeded and Stop
  JQ_FRAME_INFO videoInfo_{};
  JQ_FRAME_INFO audioInfo_{};

  // under playLock_
  CFrameReader playReader_;  // the playback file and the buffer of the frame being delivered
  // The entry being delivered: a copy, so that a Clear of the index at any
  // moment frees nothing the tick uses.
  JQ_INDEX_ENTRY current_{};

  // index state
  std::atomic<s32> indexFinished_{0};
  std::atomic<s32> resultReported_{0};
  std::atomic<u32> lastKeyFrameRate_{0};
  std::atomic<u32> startTime_{0};
  std::atomic<u32> endTime_{0};
  std::atomic<u64> resumeOffset_{0};
  JQ_FILE_DESC savedDesc_{};
  JQ_FILE_DESC fileDesc_{};
  JQ_FILE_DESC runDesc_{};  // fileDesc_ when the scan last started

  // export
  std::unique_ptr<char[]> exportPath_;  // the path the export thread reads, copied when it starts
  std::atomic<s32> exportStop_{0};
  std::atomic<u32> exportSkipped_{0};
};
