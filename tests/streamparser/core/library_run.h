// Runs bytes through the library's functions: a file through SP_OpenFileIndex,
// a stream through a stream handle; both give one dump line per record.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "streamparser/core/sp_api.h"
#include "tests/support/record_dump.h"

namespace coretest {

struct IndexedFrame {
  SP_INDEX_INFO index;
  std::string line;       // the record's fields and byte hashes, without offsets
  u64 length;             // frameLength
  std::vector<u8> bytes;  // the frame's bytes, copied during the callback (empty without pFrame)
};

// What a file handle's callback saw.
class FileIndexRun {
 public:
  // Indexes path to its end; false when SP_OpenFileIndex returned 0.
  bool Run(const std::string& path) {
    const s32 handle = SP_OpenFileIndex(path.c_str(), &Callback, this);
    if (handle == 0) return false;
    {
      std::unique_lock<std::mutex> guard(lock_);
      EXPECT_TRUE(ended_.wait_for(guard, std::chrono::seconds(60), [&] { return ends > 0; }));
    }
    EXPECT_EQ(SP_Close(handle), 0);
    return true;
  }

  std::vector<IndexedFrame> frames;
  int ends = 0;

 private:
  static s32 JQ_STDCALL Callback(void* /*analyzer*/, SP_FRAME_INFO* frame, SP_INDEX_INFO* index,
                                 s32 /*progress*/, void* user) {
    auto* self = static_cast<FileIndexRun*>(user);
    std::lock_guard<std::mutex> guard(self->lock_);
    if (frame == nullptr && index == nullptr) {
      self->ends++;
      self->ended_.notify_all();
    } else if (frame != nullptr && index != nullptr) {
      std::vector<u8> bytes;
      if (frame->pFrame != nullptr) bytes.assign(frame->pFrame, frame->pFrame + frame->frameLength);
      self->frames.push_back({*index, jqtest::DumpRecord(*frame), frame->frameLength, std::move(bytes)});
    }
    return 0;
  }

  std::mutex lock_;
  std::condition_variable ended_;
};

struct StreamRun {
  s32 result = -1;  // of SP_InputData
  std::vector<std::string> lines;
};

// Feeds bytes to a new stream handle in one block and takes every record.
inline StreamRun RunStream(const std::vector<u8>& bytes, u32 extraBufferSize = 0) {
  StreamRun run;
  const s32 handle = SP_CreateStream(extraBufferSize);
  EXPECT_NE(handle, 0);
  run.result = SP_InputData(handle, bytes.data(), static_cast<u32>(bytes.size()));
  SP_FRAME_INFO rec;
  while (SP_GetOneFrame(handle, &rec) == SP_OK) run.lines.push_back(jqtest::DumpRecord(rec));
  EXPECT_EQ(SP_Close(handle), 0);
  return run;
}

}  // namespace coretest
