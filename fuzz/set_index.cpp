// Loads an untrusted saved index into a file source and plays it, without
// indexing, over a small real ZRAV recording; then exports it and saves it again.
// Checks: nothing is read outside a buffer (ASan), every delivered frame lies
// inside the delivery buffer with its payload inside the frame, the bytes of
// an entry inside the file equal the file's, no frame exceeds the largest the
// parsers produce, and a saved block has the size that was announced.
//
// Input: byte 0 selects the form. Bit 0 clear: the rest patches the genuine
// saved index of the recording (3 bytes a patch: position LE u16, value; a
// position with bit 15 set cuts the block there). Bit 0 set: the rest is the
// block itself. Bits 1-2 choose direction and whether to seek, bit 3 an export.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/jq_media_timer.h"
#include "include/JQ_FileSource.h"
#include "plugin/file_stream_source.h"
#include "tests/support/portable.h"
#include "tests/support/zrav_writer.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

class FakeClock : public IMediaClock {
 public:
  s64 Now() override { return now_.load(); }
  s64 Frequency() override { return 1000; }  // milliseconds
  void Advance(s64 ms) { now_ += ms; }

 private:
  std::atomic<s64> now_{0};
};

struct Fixture {
  std::string dir;
  std::string path;
  std::vector<u8> file;
  std::vector<u8> block;  // the recording's genuine saved index
  FakeClock clock;
  MediaTimerCore* core = nullptr;
};

Fixture* g = nullptr;

const JQ_INDEX_ENTRY* EntryOf(const JQ_FRAME_INFO* info) {
  return reinterpret_cast<const JQ_INDEX_ENTRY*>(reinterpret_cast<const u8*>(info) -
                                                 offsetof(JQ_INDEX_ENTRY, info));
}

// Touches every byte handed over and compares it with the file where the entry lies inside it.
void CheckFrame(const JQ_INDEX_ENTRY& entry, const JQ_FRAME_INFO& info) {
  Check(info.frameLength <= kMaxFrameBytes);
  Check(info.pFrame != nullptr);
  Check(info.pPayload >= info.pFrame && info.pPayload <= info.pFrame + info.frameLength);
  const u32 headerLength = static_cast<u32>(info.pPayload - info.pFrame);
  Check(info.payloadLength <= info.frameLength - headerLength);
  volatile u8 sink = 0;
  for (u32 i = 0; i < info.frameLength; ++i) sink = sink ^ info.pFrame[i];
  (void)sink;
  const u64 size = g->file.size();
  Check(entry.fileOffset <= size && info.frameLength <= size - entry.fileOffset);
  Check(std::memcmp(info.pFrame, g->file.data() + entry.fileOffset, info.frameLength) == 0);
}

class CheckingSink : public IJQStreamSink {
 public:
  void Destroy(u32) override {}
  s32 OnFrame(IJQFileSource*, s32, JQ_FRAME_INFO* info, u32) override {
    CheckFrame(*EntryOf(info), *info);
    return (++calls_ % 7) == 0 ? 1 : 0;  // refuse now and then
  }
  s32 OnEndOfStream(IJQFileSource*, s32, u32) override {
    ++ends;
    return 0;
  }
  int ends = 0;

 private:
  int calls_ = 0;
};

class CheckingListener : public IJQFileSourceListener {
 public:
  void Destroy(u32) override {}
  s32 OnIndexResult(u32, u32) override { return 0; }
  s32 OnTimeRange(u32, u32) override { return 0; }
  s32 OnExportFrame(JQ_INDEX_ENTRY* entry, u32 isLast) override {
    CheckFrame(*entry, entry->info);
    std::lock_guard<std::mutex> guard(lock);
    Check(!last);
    last = isLast != 0;
    done.notify_all();
    return 0;
  }
  std::mutex lock;
  std::condition_variable done;
  bool last = false;
};

std::vector<u8> BuildBlock(const uint8_t* data, size_t size) {
  if ((data[0] & 1) != 0) return std::vector<u8>(data + 1, data + size);
  std::vector<u8> block = g->block;
  for (size_t i = 1; i + 3 <= size && !block.empty(); i += 3) {
    const u32 position = static_cast<u32>(data[i]) | static_cast<u32>(data[i + 1]) << 8;
    const size_t at = (position & 0x7FFF) % block.size();
    if ((position & 0x8000) != 0) {
      block.resize(at);
    } else {
      block[at] = data[i + 2];
    }
  }
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g = new Fixture;
  std::string dir = (std::filesystem::temp_directory_path() / "jq_fuzz_set_index_XXXXXX").string();
  if (!jqtest::MakeTempDir(&dir)) abort();
  g->dir = dir;
  g->path = (std::filesystem::path(dir) / "clip.zrav").string();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g->dir, ec);
  });
  jqtest::ZravStreamOptions o;
  o.gopLength = 5;
  o.keyFrameBytes = 600;
  o.deltaFrameBytes = 200;
  o.audioFrameBytes = 80;
  jqtest::ZravStreamBuilder b(o);
  b.AppendVideo(12);
  g->file = b.Take();
  std::FILE* f = std::fopen(g->path.c_str(), "wb");
  if (f == nullptr || std::fwrite(g->file.data(), 1, g->file.size(), f) != g->file.size()) abort();
  std::fclose(f);

  // The genuine saved index, made by indexing the recording once.
  struct Waiter : IJQFileSourceListener {
    void Destroy(u32) override {}
    s32 OnIndexResult(u32, u32) override {
      std::lock_guard<std::mutex> guard(lock);
      ended = true;
      done.notify_all();
      return 0;
    }
    s32 OnTimeRange(u32, u32) override { return 0; }
    s32 OnExportFrame(JQ_INDEX_ENTRY*, u32) override { return 0; }
    std::mutex lock;
    std::condition_variable done;
    bool ended = false;
  } waiter;
  {
    CFileStreamSource src(nullptr);
    src.SetListener(&waiter);
    if (src.SetFileName(g->path.c_str()) != 1 || src.StartIndex() != 1) abort();
    {
      std::unique_lock<std::mutex> guard(waiter.lock);
      if (!waiter.done.wait_for(guard, std::chrono::seconds(60), [&] { return waiter.ended; })) abort();
    }
    src.StopIndex();
    u32 size = 0;
    if (src.GetIndex(nullptr, &size) != 1) abort();
    g->block.resize(size);
    if (src.GetIndex(g->block.data(), &size) != 1) abort();
  }

  MediaTimerConfig config;
  config.workerCount = 1;
  config.clock = &g->clock;
  config.ticker = false;
  config.workerThreads = false;
  g->core = MediaTimerCore::Create(config);
  if (g->core == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const u8 mode = data[0];
  const std::vector<u8> block = BuildBlock(data, size);

  CheckingListener listener;
  CheckingSink sink;
  {
    CFileStreamSource src(g->core);
    src.SetListener(&listener);
    Check(src.SetFileName(g->path.c_str()) == 1);
    const s32 loaded = src.SetIndex(block.empty() ? nullptr : block.data(), static_cast<u32>(block.size()));
    Check(loaded == 0 || loaded == 1);
    if (loaded == 0) Check(src.Queue()->Count() == 0);

    if ((mode & 2) != 0) src.SetDirection(1, 0);
    if ((mode & 4) != 0 && size >= 4) {
      JQ_DATETIME when{2017, 7, 3, 11, 10, 37 + (data[size - 1] % 4)};
      src.Seek(&when);
    }
    (void)src.GetKeyFrame(static_cast<u32>(size) * 0x9E3779B9u);

    Check(src.Start(&sink, 0) == 0);
    for (int pass = 0; pass < 80 && sink.ends == 0; ++pass) {
      g->core->Worker(0)->RunPass(g->clock.Now());
      g->clock.Advance(pass % 3 == 0 ? 1 : 100);  // mostly late, sometimes early
    }
    src.Stop();
    Check(sink.ends <= 1);
    Check(src.FrameBufferSize() == kFrameBufferBytes || src.FrameBufferSize() == kMaxFrameBytes);

    if ((mode & 8) != 0 && src.Queue()->Count() > 0) {
      Check(src.StartIndexExport() == 1);
      src.StopIndexExport();
    }

    u32 need = 0;
    Check(src.GetIndex(nullptr, &need) == 1);
    Check(need == 40 + 120 * src.Queue()->Count());
    if (need > 40) {
      std::vector<u8> saved(need);
      Check(src.GetIndex(saved.data(), &need) == 1);
    }
  }
  return 0;
}
