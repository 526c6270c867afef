// Indexes arbitrary bytes as a file through SP_OpenFileIndex and checks every
// callback: known statuses, readable frame and payload bytes (ASan checks the
// touch), the payload inside its frame in memory and in the file, frame
// offsets that never go back, progress within 0..100 and exactly one end call.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "fuzz/record_checks.h"
#include "streamparser/core/sp_api.h"

namespace {

using jqfuzz::Check;

// The worker has this long to make its end call; a hang aborts.
constexpr auto kEndWait = std::chrono::seconds(60);

struct RunState {
  std::mutex lock;
  std::condition_variable ended;
  int ends = 0;
  int records = 0;
  u64 lastFrameOffset = 0;
};

void CheckRecord(const SP_FRAME_INFO& f, const SP_INDEX_INFO& index) {
  jqfuzz::CheckRecord(f);
  if (f.pFrame == nullptr) return;
  // The payload lies inside the frame in the file too, at the same distance as in memory.
  Check(index.payloadOffset >= index.frameOffset);
  Check(index.payloadOffset - index.frameOffset <= f.frameLength);
  if (f.pPayload != nullptr) {
    Check(static_cast<u64>(f.pPayload - f.pFrame) == index.payloadOffset - index.frameOffset);
  }
}

s32 JQ_STDCALL OnIndex(void* /*analyzer*/, SP_FRAME_INFO* frame, SP_INDEX_INFO* index, s32 progress,
                       void* user) {
  auto* state = static_cast<RunState*>(user);
  std::lock_guard<std::mutex> guard(state->lock);
  Check(state->ends == 0);
  Check(progress >= 0 && progress <= 100);
  if (frame == nullptr && index == nullptr) {
    Check(progress == 100);
    state->ends++;
    state->ended.notify_all();
    return 0;
  }
  Check(frame != nullptr && index != nullptr);
  CheckRecord(*frame, *index);
  if (state->records > 0) Check(index->frameOffset >= state->lastFrameOffset);
  state->lastFrameOffset = index->frameOffset;
  state->records++;
  return 0;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char path[] = "/tmp/jq_fuzz_file_index_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  const bool written = WriteAll(fd, data, size);
  close(fd);
  if (!written) {
    unlink(path);
    return 0;
  }

  RunState state;
  const s32 handle = SP_OpenFileIndex(path, &OnIndex, &state);
  if (handle != 0) {
    std::unique_lock<std::mutex> guard(state.lock);
    Check(state.ended.wait_for(guard, kEndWait, [&] { return state.ends > 0; }));
    guard.unlock();
    Check(SP_Close(handle) == 0);
  }
  {
    std::lock_guard<std::mutex> guard(state.lock);
    // A file that was not opened gets no callback; one that was gets exactly one end call.
    Check(state.ends == (handle != 0 ? 1 : 0));
    if (handle == 0) Check(state.records == 0);
  }
  unlink(path);
  return 0;
}
