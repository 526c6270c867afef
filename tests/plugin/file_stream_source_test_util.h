// Receivers and a hand-driven media timer for the file source tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/jq_media_timer.h"
#include "include/JQ_FileSource.h"
#include "plugin/file_stream_source.h"
#include "plugin/saved_index.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zrav_writer.h"

namespace fsstest {

// A clock the test moves by hand, in microseconds.
class FakeClock : public IMediaClock {
 public:
  s64 Now() override { return now_.load(); }
  s64 Frequency() override { return 1000000; }
  void AdvanceMs(s64 ms) { now_ += ms * 1000; }
  s64 NowMs() const { return now_.load() / 1000; }

 private:
  std::atomic<s64> now_{0};
};

// One worker, no ticker and no threads: every pass runs on the test's thread.
struct ManualTimer {
  ManualTimer() {
    MediaTimerConfig config;
    config.workerCount = 1;
    config.clock = &clock;
    config.ticker = false;
    config.workerThreads = false;
    core = MediaTimerCore::Create(config);
  }
  ~ManualTimer() { MediaTimerCore::Destroy(core); }
  ManualTimer(const ManualTimer&) = delete;
  ManualTimer& operator=(const ManualTimer&) = delete;

  void Pass() { core->Worker(0)->RunPass(clock.Now()); }
  // One pass per millisecond for ms milliseconds, or until done() holds.
  void RunMs(s64 ms, const std::function<bool()>& done = {}) {
    for (s64 i = 0; i < ms; ++i) {
      Pass();
      clock.AdvanceMs(1);
      if (done && done()) return;
    }
  }
  s32 Clients() { return core->Worker(0)->ClientCount(); }

  FakeClock clock;
  MediaTimerCore* core = nullptr;
};

inline std::vector<u8> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The queue entry whose info the sink was handed.
inline const JQ_INDEX_ENTRY* EntryOf(const JQ_FRAME_INFO* info) {
  return reinterpret_cast<const JQ_INDEX_ENTRY*>(reinterpret_cast<const u8*>(info) -
                                                 offsetof(JQ_INDEX_ENTRY, info));
}

struct Delivered {
  u64 offset = 0;
  u32 frameType = 0;
  u32 frameSubType = 0;
  u32 frameLength = 0;
  u32 payloadStart = 0;  // pPayload - pFrame
  u32 payloadLength = 0;
  s64 ms = -1;  // fake clock at delivery, when a clock is given
  s32 direction = 0;
  u32 context = 0;
  bool bytesMatch = false;  // the frame's bytes equal the file's at offset
};

// Records every frame and end of stream; verifies the bytes against the file.
class RecordingSink : public IJQStreamSink {
 public:
  void Destroy(u32) override {}
  s32 OnFrame(IJQFileSource* source, s32 direction, JQ_FRAME_INFO* info, u32 sinkContext) override {
    Delivered d;
    const JQ_INDEX_ENTRY* entry = EntryOf(info);
    d.offset = entry->fileOffset;
    d.frameType = info->frameType;
    d.frameSubType = info->frameSubType;
    d.frameLength = info->frameLength;
    d.payloadStart = static_cast<u32>(info->pPayload - info->pFrame);
    d.payloadLength = info->payloadLength;
    d.ms = clock != nullptr ? clock->NowMs() : -1;
    d.direction = direction;
    d.context = sinkContext;
    d.bytesMatch = file != nullptr && d.offset <= file->size() && d.frameLength <= file->size() - d.offset &&
                   std::memcmp(info->pFrame, file->data() + d.offset, d.frameLength) == 0;
    sourceOk = sourceOk && source == expectedSource;
    s32 result = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      const size_t n = calls_++;
      for (size_t r : refuseCalls) result = r == n ? 1 : result;
      if (result != 1)
        frames_.push_back(d);
      else
        refused_.push_back(d);
    }
    if (onFrame) onFrame(d);
    changed_.notify_all();
    return result;
  }
  s32 OnEndOfStream(IJQFileSource* source, s32 direction, u32 sinkContext) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ends_.push_back({direction, sinkContext});
      framesAtEnd_ = frames_.size();
    }
    sourceOk = sourceOk && source == expectedSource;
    changed_.notify_all();
    return 0;
  }

  std::vector<Delivered> Frames() {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_;
  }
  std::vector<Delivered> Refused() {
    std::lock_guard<std::mutex> guard(lock_);
    return refused_;
  }
  size_t FrameCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_.size();
  }
  size_t Ends() {
    std::lock_guard<std::mutex> guard(lock_);
    return ends_.size();
  }
  s32 EndDirection() {
    std::lock_guard<std::mutex> guard(lock_);
    return ends_.empty() ? -1 : ends_.back().first;
  }
  size_t FramesAtEnd() {
    std::lock_guard<std::mutex> guard(lock_);
    return framesAtEnd_;
  }
  bool WaitForEnd(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return !ends_.empty(); });
  }

  const std::vector<u8>* file = nullptr;
  FakeClock* clock = nullptr;
  IJQFileSource* expectedSource = nullptr;
  std::vector<size_t> refuseCalls;  // call numbers (from 0) answered with 1
  std::function<void(const Delivered&)> onFrame;
  std::atomic<bool> sourceOk{true};

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  size_t calls_ = 0;
  std::vector<Delivered> frames_;
  std::vector<Delivered> refused_;
  std::vector<std::pair<s32, u32>> ends_;
  size_t framesAtEnd_ = 0;
};

struct Exported {
  JQ_INDEX_ENTRY entry{};
  u32 isLast = 0;
  bool bytesMatch = false;
  bool payloadInside = false;
};

// Records index results, time ranges and exported frames, from any thread.
class RecordingListener : public IJQFileSourceListener {
 public:
  void Destroy(u32) override {}
  s32 OnIndexResult(u32 ok, u32 fromWorker) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      results_.push_back({ok, fromWorker});
    }
    changed_.notify_all();
    return 0;
  }
  s32 OnTimeRange(u32 start, u32 end) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ranges_.push_back({start, end});
    }
    changed_.notify_all();
    return 0;
  }
  s32 OnExportFrame(JQ_INDEX_ENTRY* entry, u32 isLast) override {
    Exported e;
    e.entry = *entry;
    e.isLast = isLast;
    const JQ_FRAME_INFO& info = entry->info;
    e.bytesMatch = file != nullptr && entry->fileOffset <= file->size() &&
                   info.frameLength <= file->size() - entry->fileOffset &&
                   std::memcmp(info.pFrame, file->data() + entry->fileOffset, info.frameLength) == 0;
    e.payloadInside = info.pPayload >= info.pFrame && info.pPayload <= info.pFrame + info.frameLength;
    size_t count = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      exported_.push_back(e);
      count = exported_.size();
    }
    changed_.notify_all();
    if (onExport) onExport(count);
    return 0;
  }

  std::vector<std::pair<u32, u32>> Results() {
    std::lock_guard<std::mutex> guard(lock_);
    return results_;
  }
  std::vector<std::pair<u32, u32>> Ranges() {
    std::lock_guard<std::mutex> guard(lock_);
    return ranges_;
  }
  std::vector<Exported> ExportedFrames() {
    std::lock_guard<std::mutex> guard(lock_);
    return exported_;
  }
  bool WaitForResults(size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return results_.size() >= n; });
  }
  bool WaitForExports(size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return exported_.size() >= n; });
  }

  const std::vector<u8>* file = nullptr;
  std::function<void(size_t)> onExport;  // called on the export thread with the count so far

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<u32, u32>> results_;
  std::vector<std::pair<u32, u32>> ranges_;
  std::vector<Exported> exported_;
};

constexpr u32 kT = 1499080237;  // 2017-07-03 11:10:37 UTC, the writer's default start

// Small frames so that files stay small; gop frames per group of pictures.
inline jqtest::ZravStreamOptions SmallFrames(bool audio, u32 gop = 25) {
  jqtest::ZravStreamOptions o;
  o.audio = audio;
  o.gopLength = gop;
  o.keyFrameBytes = 1500;
  o.deltaFrameBytes = 400;
  return o;
}

struct Recording {
  std::string path;
  std::vector<u64> offsets;  // every frame, in file order
  std::vector<u8> bytes;
};

inline Recording WriteRecording(const jqtest::TempDir& dir, const std::string& name,
                                const jqtest::ZravStreamOptions& options, u32 videoFrames) {
  jqtest::ZravStreamBuilder b(options);
  b.AppendVideo(videoFrames);
  Recording r;
  r.offsets = b.FrameOffsets();
  r.bytes = b.Take();
  r.path = dir.Write(name, r.bytes);
  return r;
}

// Names the file and indexes it to the end; false when no result came.
inline bool IndexFile(CFileStreamSource* src, RecordingListener* listener, const std::string& path) {
  src->SetListener(listener);
  const size_t before = listener->Results().size();
  if (src->SetFileName(path.c_str()) != 1 || src->StartIndex() != 1) return false;
  return listener->WaitForResults(before + 1);
}

// Names the file, loads the saved block, starts indexing and waits for the
// first result, then stops; false when any step fails.
inline bool IndexFromSaved(CFileStreamSource* src, RecordingListener* listener, const std::string& path,
                           const std::vector<u8>& block) {
  src->SetListener(listener);
  if (src->SetFileName(path.c_str()) != 1 ||
      src->SetIndex(block.data(), static_cast<u32>(block.size())) != 1 || src->StartIndex() != 1) {
    return false;
  }
  const bool result = listener->WaitForResults(1);
  src->StopIndex();
  return result;
}

// Every field of an entry, the pointers included, as one line: two entries
// are the same record when their lines are equal.
inline std::string DumpEntry(const JQ_INDEX_ENTRY& e) {
  const JQ_FRAME_INFO& f = e.info;
  char line[512];
  std::snprintf(line, sizeof line,
                "off=%llu hdr=%u t=%u res=%u | size=%u type=%u sub=%u enc=%u pf=%p fl=%u pp=%p pl=%u seq=%u "
                "scan=%u rate=%u %ux%u audio=%u/%u/%u date=%u-%u-%u %u:%u:%u.%u t=%u st=%u",
                static_cast<unsigned long long>(e.fileOffset), e.headerLength, e.time, e.reserved, f.size,
                f.frameType, f.frameSubType, f.encodeType, static_cast<const void*>(f.pFrame), f.frameLength,
                static_cast<const void*>(f.pPayload), f.payloadLength, f.frameSeq, f.scanMode, f.frameRate,
                f.width, f.height, f.sampleRate, f.bitsPerSample, f.channels, f.year, f.month, f.day, f.hour,
                f.minute, f.second, f.millisecond, f.time, f.frameStatus);
  return line;
}

// Entry i of src's index, copied (a zero entry, and a failure, beyond the end).
inline JQ_INDEX_ENTRY QueueEntry(CFileStreamSource* src, u32 i) {
  JQ_INDEX_ENTRY e{};
  EXPECT_TRUE(src->Queue()->CopyAt(i, &e)) << i;
  return e;
}

inline std::vector<u64> QueueOffsets(CFileStreamSource* src) {
  std::vector<u64> out;
  for (u32 i = 0; i < src->Queue()->Count(); ++i) out.push_back(QueueEntry(src, i).fileOffset);
  return out;
}

// The whole saved index of src.
inline std::vector<u8> SavedIndex(CFileStreamSource* src) {
  u32 size = 0;
  if (src->GetIndex(nullptr, &size) != 1) return {};
  std::vector<u8> block(size);
  if (src->GetIndex(block.data(), &size) != 1) return {};
  return block;
}

// Indexes path to the end in an instance of its own and returns that instance's
// saved index; empty when indexing gave no result.
inline std::vector<u8> IndexAndSave(const std::string& path) {
  RecordingListener listener;
  CFileStreamSource src(nullptr);
  if (!IndexFile(&src, &listener, path)) return {};
  src.StopIndex();
  return SavedIndex(&src);
}

inline JQ_FILE_DESC SavedHead(const std::vector<u8>& block) {
  JQ_FILE_DESC desc{};
  EXPECT_TRUE(DecodeFileDesc(block.data(), block.size(), &desc));
  return desc;
}

// Little-endian field writers for patching saved blocks.
inline void PutU32(std::vector<u8>* block, size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) (*block)[at + i] = static_cast<u8>(v >> (8 * i));
}
inline void PutU64(std::vector<u8>* block, size_t at, u64 v) {
  PutU32(block, at, static_cast<u32>(v));
  PutU32(block, at + 4, static_cast<u32>(v >> 32));
}
// Byte positions inside a saved block.
constexpr size_t kHeadIndexFinished = 8;
constexpr size_t kHeadModifyTime = 16;
inline size_t EntryAt(size_t i) { return kSavedDescBytes + i * kSavedEntryBytes; }
constexpr size_t kEntryFileOffset = 0;
constexpr size_t kEntryHeaderLength = 8;
constexpr size_t kEntryFrameLength = 16 + 20;
constexpr size_t kEntryPayloadLength = 16 + 28;
constexpr size_t kEntryFrameRate = 16 + 40;

}  // namespace fsstest
