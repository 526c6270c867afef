// The file analyzer: probing a file for a key, running the chosen file parser
// on the worker thread and the callbacks it makes. A registry of test rows
// stands in for the formats.
#include "streamparser/core/file_analyzer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/file_faults.h"
#include "streamparser/core/format_registry.h"
#include "tests/support/temp_dir.h"

namespace {

using jqtest::TempDir;

constexpr u32 kKey = 0x4B455921;    // "KEY!": a format with a file parser
constexpr u32 kKeyPS = 0x000001BA;  // formats without a file parser
constexpr u32 kKeyNew = 0x000001FC;
constexpr size_t kRead = CFileAnalyzer::kProbeBufferSize - CFileAnalyzer::kProbeCarry;  // 1048573

// What the fake file parser does; set before Start, read on the worker.
struct FakeScript {
  int frames = 0;
  s32 parseResult = SP_OK;
  s32 progressResult = SP_OK;
  bool runUntilStopped = false;
  std::atomic<int> stops{0};
  u32 firstBytes = 0;  // the first four bytes Parse found at the file's position
};
FakeScript g_script;

class FakeFileParser : public IFileAnalzyer {
 public:
  s32 Parse(CSPFile* file, IIndexCallBack* sink) override {
    u8 b[4] = {};
    file->Read(b, 4);
    g_script.firstBytes = static_cast<u32>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    for (int k = 0; k < g_script.frames; ++k) {
      seen_ = k;
      SP_INDEX_INFO index{};
      index.frameOffset = static_cast<u64>(k) * 100;
      SP_FRAME_INFO frame{};
      sink->OnIndex(&index, &frame);
    }
    for (int i = 0; g_script.runUntilStopped && !stopped_.load() && i < 10000; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return g_script.parseResult;
  }
  s32 GetProgress(s32* percent) override {
    *percent = seen_ * 10;
    return g_script.progressResult;
  }
  s32 GetFrameData(SP_INDEX_INFO*, SP_FRAME_INFO*) override { return SP_ERR_PARAM; }
  void Stop() override {
    stopped_.store(true);
    g_script.stops.fetch_add(1);
  }

 private:
  int seen_ = 0;
  std::atomic<bool> stopped_{false};
};

IFileAnalzyer* CreateFake(u32 param) {
  EXPECT_EQ(param, kFileParserParam);
  return new FakeFileParser;
}

const FormatRegistry& TestRegistry() {
  static const FormatRegistry registry({
      {kKey, FormatRow{nullptr, &CreateFake}},
      {kKeyPS, FormatRow{nullptr, nullptr}},
      {kKeyNew, FormatRow{nullptr, nullptr}},
      // A transport stream row with a file parser shows when the packet rule matched.
      {FormatRegistry::kKeyTS, FormatRow{nullptr, &CreateFake}},
  });
  return registry;
}

// Every callback, in order; ends are the calls with null records.
struct Calls {
  struct Call {
    bool end;
    s32 progress;
    u64 frameOffset;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Call> calls;
  int ends = 0;

  static s32 JQ_STDCALL Callback(void* /*analyzer*/, SP_FRAME_INFO* frame, SP_INDEX_INFO* index, s32 progress,
                                 void* user) {
    auto* self = static_cast<Calls*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    const bool end = frame == nullptr && index == nullptr;
    self->calls.push_back({end, progress, index != nullptr ? index->frameOffset : 0});
    if (end) ++self->ends;
    self->changed.notify_all();
    return 0;
  }
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return pred(); });
  }
};

std::vector<u8> Filler(size_t n) { return std::vector<u8>(n, 0x11); }

void AppendKey(std::vector<u8>* bytes, u32 key = kKey) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes->push_back(static_cast<u8>(key >> shift));
}

class FileAnalyzerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    g_script.frames = 0;
    g_script.parseResult = SP_OK;
    g_script.progressResult = SP_OK;
    g_script.runUntilStopped = false;
    g_script.stops = 0;
    g_script.firstBytes = 0;
  }

  // Starts an analyzer on bytes; on success waits for the end call.
  s32 StartOn(const std::vector<u8>& bytes, Calls* calls) {
    const std::string path = dir_.Write("f.bin", bytes);
    auto analyzer = std::make_unique<CFileAnalyzer>(&TestRegistry());
    const s32 r = analyzer->Start(path.c_str(), &Calls::Callback, calls);
    if (r == SP_OK) {
      EXPECT_TRUE(calls->WaitFor([&] { return calls->ends > 0; }));
    }
    return r;
  }

  TempDir dir_;
};

TEST_F(FileAnalyzerTest, ProbeFindsKeysWhereverTheyLie) {
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    s32 result;
  };
  std::vector<Case> cases;
  cases.push_back({"empty file", {}, SP_ERR_FORMAT});
  cases.push_back({"no key", Filler(5000), SP_ERR_FORMAT});
  {
    std::vector<u8> b;
    AppendKey(&b);
    cases.push_back({"the whole file is the key", b, SP_OK});
  }
  {
    std::vector<u8> b = Filler(996);
    AppendKey(&b);
    cases.push_back({"key in the last bytes of a short read", b, SP_OK});
  }
  {
    std::vector<u8> b = Filler(kRead + 500);
    AppendKey(&b);
    cases.push_back({"key in the last bytes of a short second read", b, SP_OK});
  }
  for (size_t at : {kRead - 4, kRead - 3, kRead - 2, kRead - 1, kRead}) {
    std::vector<u8> b = Filler(at);
    AppendKey(&b);
    std::vector<u8> tail = Filler(300);
    b.insert(b.end(), tail.begin(), tail.end());
    cases.push_back({"key at or across the end of the first read", b, SP_OK});
  }
  {
    std::vector<u8> b(3 * kRead + 11, 0x00);  // zeros over several reads, then the key
    AppendKey(&b);
    cases.push_back({"key behind a long run of zeros", b, SP_OK});
  }
  {
    std::vector<u8> b = {0x00, 0x00, 0x01, 0xBA};
    AppendKey(&b);
    cases.push_back({"first key has no file parser", b, SP_ERR_FORMAT});
  }
  // The packet rule counts file offsets: three sync bytes 188 apart that straddle two reads.
  for (size_t first : {kRead - 200, kRead - 188, kRead - 100, kRead - 1}) {
    std::vector<u8> b = Filler(kRead + 500);
    for (size_t k = 0; k < 3; ++k) b[first + 188 * k] = 0x47;
    cases.push_back({"transport packets across the end of the first read", b, SP_OK});
  }
  {
    std::vector<u8> b = Filler(kRead + 500);
    b[kRead - 200] = b[kRead - 12] = b[kRead + 177] = 0x47;
    cases.push_back({"sync bytes 188 and 189 apart across two reads", b, SP_ERR_FORMAT});
  }
  // The carry area of the first buffer must not complete 00 00 01 xx with the file's first bytes.
  for (const std::vector<u8>& start :
       {std::vector<u8>{0x01, 0xBA}, std::vector<u8>{0x00, 0x01, 0xBA}, std::vector<u8>{0x01, 0xFC}}) {
    std::vector<u8> b = start;
    AppendKey(&b);
    cases.push_back({"file starting with the tail of a key", b, SP_OK});
  }

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::Message() << cases[i].what << " (case " << i << ")");
    Calls calls;
    EXPECT_EQ(StartOn(cases[i].bytes, &calls), cases[i].result);
    std::lock_guard<std::mutex> guard(calls.lock);
    EXPECT_EQ(calls.ends, cases[i].result == SP_OK ? 1 : 0);
    // The parser reads from the start of the file, not from where the key was found.
    if (cases[i].result == SP_OK) {
      EXPECT_EQ(g_script.firstBytes, static_cast<u32>(cases[i].bytes[0]) << 24 | cases[i].bytes[1] << 16 |
                                         cases[i].bytes[2] << 8 | cases[i].bytes[3]);
    }
  }
}

// Reads that come back in pieces: each piece is a buffer of its own, and a key
// split between pieces is completed by the three bytes carried over.
TEST_F(FileAnalyzerTest, KeySplitBetweenShortReadsIsFound) {
  std::vector<u8> b = Filler(13);
  AppendKey(&b);
  const std::vector<u8> tail = Filler(9);
  b.insert(b.end(), tail.begin(), tail.end());
  const std::string path = dir_.Write("pieces.bin", b);
  for (u64 piece : {1u, 2u, 5u}) {
    SCOPED_TRACE(piece);
    jq_platform::SetReadFault(path, {jq_platform::ReadFaultKind::kPieces, piece});
    Calls calls;
    CFileAnalyzer analyzer(&TestRegistry());
    EXPECT_EQ(analyzer.Start(path.c_str(), &Calls::Callback, &calls), SP_OK);
    EXPECT_TRUE(calls.WaitFor([&] { return calls.ends > 0; }));
  }
  jq_platform::ClearReadFaults();
}

TEST_F(FileAnalyzerTest, FilesThatCannotBeOpened) {
  Calls calls;
  CFileAnalyzer missing(&TestRegistry());
  EXPECT_EQ(missing.Start(dir_.Path("missing.bin").c_str(), &Calls::Callback, &calls), SP_ERR_OPEN);
  EXPECT_EQ(missing.GetError(), SP_ERR_OPEN);
  CFileAnalyzer unnamed(&TestRegistry());
  EXPECT_EQ(unnamed.Start(nullptr, &Calls::Callback, &calls), SP_ERR_OPEN);
  CFileAnalyzer directory(&TestRegistry());
  EXPECT_EQ(directory.Start(dir_.Path("").c_str(), &Calls::Callback, &calls), SP_ERR_OPEN);
  EXPECT_TRUE(calls.calls.empty());
}

TEST_F(FileAnalyzerTest, FramesThenOneEndCall) {
  g_script.frames = 3;
  std::vector<u8> b;
  AppendKey(&b);
  Calls calls;
  ASSERT_EQ(StartOn(b, &calls), SP_OK);
  std::lock_guard<std::mutex> guard(calls.lock);
  ASSERT_EQ(calls.calls.size(), 4u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_FALSE(calls.calls[k].end);
    EXPECT_EQ(calls.calls[k].progress, k * 10);
    EXPECT_EQ(calls.calls[k].frameOffset, static_cast<u64>(k) * 100);
  }
  EXPECT_TRUE(calls.calls[3].end);
  EXPECT_EQ(calls.calls[3].progress, 100);
}

TEST_F(FileAnalyzerTest, FailedParseStillEndsOnceAndKeepsItsCode) {
  g_script.parseResult = SP_ERR_MEMORY;
  g_script.frames = 2;
  g_script.progressResult = SP_ERR_NO_SIZE;  // progress unknown: reported as 0
  std::vector<u8> b;
  AppendKey(&b);
  const std::string path = dir_.Write("f.bin", b);
  Calls calls;
  CFileAnalyzer analyzer(&TestRegistry());
  ASSERT_EQ(analyzer.Start(path.c_str(), &Calls::Callback, &calls), SP_OK);
  ASSERT_TRUE(calls.WaitFor([&] { return calls.ends > 0; }));
  EXPECT_EQ(analyzer.Join(), 0u);
  EXPECT_EQ(analyzer.GetError(), SP_ERR_MEMORY);
  std::lock_guard<std::mutex> guard(calls.lock);
  ASSERT_EQ(calls.calls.size(), 3u);
  EXPECT_EQ(calls.calls[0].progress, 0);
  EXPECT_EQ(calls.calls[1].progress, 0);
  EXPECT_EQ(calls.ends, 1);
}

TEST_F(FileAnalyzerTest, DestroyingDuringTheRunStopsItAfterTheEndCall) {
  g_script.frames = 1;
  g_script.runUntilStopped = true;
  std::vector<u8> b;
  AppendKey(&b);
  const std::string path = dir_.Write("f.bin", b);
  Calls calls;
  auto* analyzer = new CFileAnalyzer(&TestRegistry());
  ASSERT_EQ(analyzer->Start(path.c_str(), &Calls::Callback, &calls), SP_OK);
  ASSERT_TRUE(calls.WaitFor([&] { return !calls.calls.empty(); }));
  delete analyzer;
  EXPECT_GE(g_script.stops.load(), 1);
  std::lock_guard<std::mutex> guard(calls.lock);
  EXPECT_EQ(calls.ends, 1);
  EXPECT_TRUE(calls.calls.back().end);
}

}  // namespace
