/*
 * Indexes a file through SP_OpenFileIndex and gathers what its callback reports in a FileIndexRun.
 * OnIndex checks and copies the records under the lock of a RunState that lives on IndexFile's
 * stack, while IndexFile waits on the same state for the end call, which has null record pointers.
 * The handle is closed before IndexFile returns, so the state outlives the callbacks. Breaches go
 * into problems as text, and the run carries on.
 */
#include "tests/support/file_index_harness.h"

#include <condition_variable>
#include <mutex>

#include "streamparser/core/sp_api.h"
#include "tests/support/record_dump.h"

namespace jqtest {

namespace {

constexpr s32 kDoneProgress = 100;

// What the worker thread's callbacks write and the test thread waits for.
struct RunState {
  std::mutex lock;
  std::condition_variable changed;
  FileIndexRun* run = nullptr;
  int endCalls = 0;
};

void Note(FileIndexRun* run, size_t record, const std::string& text) {
  run->problems.push_back("record " + std::to_string(record) + ": " + text);
}

void CheckRecord(FileIndexRun* run, const SP_FRAME_INFO& frame, const SP_INDEX_INFO& index, s32 progress) {
  // The checks run before the record is appended, so the current size is the index it will get in
  // records.
  const size_t n = run->records.size();
  if (!IsKnownFrameStatus(frame.frameStatus))
    Note(run, n, "unknown status " + std::to_string(frame.frameStatus));
  if (index.payloadOffset < index.frameOffset) Note(run, n, "payload offset before the frame offset");
  if (n > 0 && index.frameOffset < run->records.back().index.frameOffset)
    Note(run, n, "frame offset goes back");
  if (progress < 0 || progress > kDoneProgress) Note(run, n, "progress " + std::to_string(progress));
}

s32 JQ_STDCALL OnIndex(void* /*analyzer*/, SP_FRAME_INFO* frame, SP_INDEX_INFO* index, s32 progress,
                       void* user) {
  auto* state = static_cast<RunState*>(user);
  std::lock_guard<std::mutex> guard(state->lock);
  FileIndexRun* run = state->run;
  // A late call is noted and then still handled as a record or an end call, so it also shows up in
  // records or endCalls.
  if (state->endCalls > 0) run->problems.push_back("a call after the end-of-index call");
  if (frame == nullptr || index == nullptr) {
    if (frame != nullptr || index != nullptr)
      run->problems.push_back("an end call with one record pointer set");
    if (progress != kDoneProgress)
      run->problems.push_back("end call with progress " + std::to_string(progress));
    state->endCalls++;
    run->endProgress = progress;
    state->changed.notify_all();
    return 0;
  }
  CheckRecord(run, *frame, *index, progress);
  IndexedRecord r;
  const RecordOffsets offsets{static_cast<s64>(index->payloadOffset), static_cast<s64>(index->frameOffset)};
  // The dump has to come before the pointers are cleared in the copy, as it hashes data that is
  // valid only during the callback.
  r.line = DumpRecord(*frame, &offsets);
  r.frame = *frame;
  r.frame.pFrame = nullptr;
  r.frame.pPayload = nullptr;
  r.index = *index;
  r.progress = progress;
  run->records.push_back(std::move(r));
  return 0;
}

}  // namespace

std::vector<std::string> FileIndexRun::Lines() const {
  std::vector<std::string> out;
  out.reserve(records.size());
  for (const IndexedRecord& r : records) out.push_back(r.line);
  return out;
}

std::string FileIndexRun::Dump() const { return JoinLines(Lines()); }

FileIndexRun IndexFile(const std::string& path, std::chrono::milliseconds limit) {
  FileIndexRun run;
  RunState state;
  state.run = &run;
  const s32 handle = SP_OpenFileIndex(path.c_str(), &OnIndex, &state);
  if (handle == 0) {
    std::lock_guard<std::mutex> guard(state.lock);
    if (!run.records.empty() || state.endCalls > 0)
      run.problems.push_back("callbacks from a file that did not open");
    return run;
  }
  run.opened = true;
  {
    std::unique_lock<std::mutex> guard(state.lock);
    // The predicate is tested before the first sleep, so an end call that came before the wait is
    // not missed. The wait releases the lock, which lets OnIndex go on adding records. The scope
    // ends before SP_Close: holding the lock there would block a callback that the close is
    // waiting for.
    run.ended = state.changed.wait_for(guard, limit, [&] { return state.endCalls > 0; });
    if (!run.ended)
      run.problems.push_back("no end-of-index call within " + std::to_string(limit.count()) + " ms");
  }
  // Stops a worker still running and waits for it; no callback comes after this.
  if (SP_Close(handle) != SP_OK) run.problems.push_back("SP_Close did not take the handle");
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.endCalls > 1) run.problems.push_back(std::to_string(state.endCalls) + " end calls");
  return run;
}

}  // namespace jqtest
