// The scanner and index driver of one source instance. On a thread of its own
// it finds the file's time range, then indexes the file through the parser
// library and turns each usable frame record into a JQ_INDEX_ENTRY for the
// listener.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "base/jq_event.h"
#include "base/jq_thread.h"
#include "base/jq_types.h"
#include "include/JQ_FileSource.h"
#include "plugin/stream_parser_listener.h"
#include "streamparser/core/sp_types.h"

class CStreamParser {
 public:
  explicit CStreamParser(IStreamParserListener* listener);
  // Stops a run that is still going, so no callback reaches a destroyed scanner.
  virtual ~CStreamParser();
  CStreamParser(const CStreamParser&) = delete;
  CStreamParser& operator=(const CStreamParser&) = delete;

  // Starts a run on path (copied; null allowed). resumeOffset nonzero continues
  // an unfinished saved index: no time-range scan, and frames before that file
  // offset are not reported again. 1 when the thread runs (a run still at work
  // counts, and keeps its own path; one that has made its last report or was
  // asked to stop is replaced), 0 when it could not be started. Called from
  // inside the run's own callbacks it cannot replace the run: 1 while the run
  // is at work, else 0.
  s32 Start(const char* path, u64 resumeOffset);
  // Ends any run and returns after the thread has ended. An index run that was
  // going delivers its OnIndexDone before Stop returns. Called from inside the
  // run's own callbacks, Stop only marks the run stopped and returns: the run
  // ends on its own, and its thread is joined by the next Start or Stop made
  // from another thread, or by the destructor.
  void Stop();
  bool StopRequested() const { return stop_.load() != 0; }

  // The run is at work: its thread runs, it has not made its last report and no stop was asked.
  bool AtWork() const;
  // The calling thread is inside this scanner's run (a listener callback).
  bool OnOwnThread() const;
  // The last run could not hand the file to the parser library (it reported OnIndexFailed).
  bool Failed() const { return failed_.load(); }
  // Path of the last run; null before the first.
  const char* Path() const { return path_.get(); }

  // Test seam: called on the scanner thread after each block of the time-range scan.
  void SetScanBlockHook(std::function<void(u64)> hook) { scanBlockHook_ = std::move(hook); }

 private:
  static u32 JQ_STDCALL ThreadMain(void* context);
  static s32 JQ_STDCALL IndexCallback(void* analyzer, SP_FRAME_INFO* frame, SP_INDEX_INFO* index,
                                      s32 progress, void* userData);
  void Run();
  void HandleRecord(const SP_FRAME_INFO* frame, const SP_INDEX_INFO* index);
  // Takes the index handle with one atomic exchange and closes it, so that
  // whichever side takes it closes it, exactly once. Never called on the
  // analyzer's worker thread: closing joins that thread.
  void CloseIndexHandle();

  // kept for the life of the scanner
  IStreamParserListener* listener_;
  JQ_SOFT_BASE::CJQThread thread_;
  JQ_SOFT_BASE::CJQEvent doneEvent_;  // manual reset; set when the analyzer reports 100 percent
  std::function<void(u64)> scanBlockHook_;
  // per run: written by Start before the thread starts
  std::unique_ptr<char[]> path_;
  u64 resumeOffset_ = 0;
  // shared between the host thread, the scanner thread and the analyzer's worker
  std::atomic<s32> stop_{0};
  std::atomic<s32> indexHandle_{0};
  std::atomic<bool> threadLive_{false};  // a thread was started and has not been joined
  std::atomic<bool> ending_{false};      // the run has made its last report; its thread ends at once
  std::atomic<bool> failed_{false};
  // used only on the analyzer's worker thread
  JQ_INDEX_ENTRY entry_{};
  s32 waitKey_ = 0;  // after a record of frameType 0: report nothing until a frameSubType 0 record
};
