// Shared pieces of the tests that drive the loaded module: the module itself,
// a started-module fixture, ZRAV recordings whose frames the tests know byte
// for byte, and a hang guard for scenarios of calls into the plug-in.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/jq_types.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/support/zrav_writer.h"

namespace jqtest {

// Hang guard for everything the module does on its own threads. Never a
// timing assertion: a healthy run finishes far inside it.
constexpr std::chrono::milliseconds kHangGuard = 30s;

// A scenario of calls into the plug-in that has not finished by then hangs.
constexpr std::chrono::seconds kHangLimit{20};

// Runs scenario on a thread of its own and waits at most kHangLimit for it. A
// hung thread cannot be taken back, so the program then ends with a message
// instead of blocking the suite.
inline void RunWithinLimit(const std::function<void()>& scenario) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread runner([scenario, done] {
    scenario();
    done->set_value();
  });
  if (finished.wait_for(kHangLimit) != std::future_status::ready) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "%s.%s: still running after %lld s: a call into the plug-in hangs\n",
                 test->test_suite_name(), test->name(), static_cast<long long>(kHangLimit.count()));
    std::fflush(stderr);
    std::abort();
  }
  runner.join();
}

inline const char* ModulePath() { return JQ_MODULE_PATH; }

// The module, loaded once per test program, as a host loads it.
inline PluginModule& SharedModule() {
  static PluginModule* module = [] {
    auto* m = new PluginModule;
    m->Load(ModulePath());
    return m;
  }();
  return *module;
}

// A test with the module started: JQFS_Startup before, JQFS_Cleanup after.
// Instances are locals of the test body, so they are gone before TearDown.
class StartedModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module().Loaded()) << module().Error();
    ASSERT_EQ(module().Startup(), 0);
    started_ = true;
    ASSERT_TRUE(dir_.ok());
  }
  void TearDown() override {
    if (started_) module().Cleanup();
  }
  PluginModule& module() { return SharedModule(); }

  TempDir dir_;
  bool started_ = false;
};

// Names path to instance with listener set and indexes it: the result is OnIndexResult(1, 1),
// from the indexing threads.
inline void IndexFromWorker(HostInstance& instance, RecordingListener& listener, const std::string& path) {
  instance.Source().SetListener(listener.Interface());
  ASSERT_EQ(instance.Source().SetFileName(path.c_str()), 1);
  ASSERT_EQ(instance.Source().StartIndex(), 1);
  const std::optional<RecordingListener::IndexResult> result = listener.WaitIndexResult(kHangGuard);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->ok, 1u);
  EXPECT_EQ(result->fromWorker, 1u);
}

// Plays the whole index of instance at speed and returns what the sink got; the end of
// stream comes once.
inline std::vector<DeliveredFrame> PlayToEnd(HostInstance& instance, RecordingSink& sink,
                                             float speed = 8.0f) {
  EXPECT_EQ(instance.Stream().SetSpeed(speed), 0);
  EXPECT_EQ(instance.Stream().Start(sink.Interface(), 7), 0);
  EXPECT_TRUE(sink.WaitEndOfStream(kHangGuard));
  EXPECT_TRUE(sink.WaitQuiet(std::chrono::milliseconds(200), kHangGuard));
  EXPECT_EQ(instance.Stream().Stop(), 0);
  EXPECT_EQ(sink.EndCount(), 1u);
  return sink.Frames();
}

// A recording written by the ZRAV writer with real H.264 and A-law payloads,
// and what the tests expect of each of its frames.
struct Recording {
  std::string path;
  std::vector<u8> bytes;
  std::vector<u64> offsets;  // start of every frame, in file order

  size_t FrameCount() const { return offsets.size(); }
  u64 FrameLength(size_t k) const {
    return (k + 1 < offsets.size() ? offsets[k + 1] : bytes.size()) - offsets[k];
  }
  std::vector<u8> FrameBytes(size_t k) const {
    auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(offsets[k]);
    return std::vector<u8>(begin, begin + static_cast<std::ptrdiff_t>(FrameLength(k)));
  }
  u8 Kind(size_t k) const { return bytes[offsets[k] + 4]; }
  bool IsVideo(size_t k) const { return Kind(k) == kZravKindI || Kind(k) == kZravKindP; }
  bool IsKey(size_t k) const { return Kind(k) == kZravKindI; }
  bool IsAudio(size_t k) const { return Kind(k) == kZravKindAudio; }
  // Header bytes before the payload: the 24-byte header and the extension blocks.
  u32 HeaderLength(size_t k) const { return static_cast<u32>(kZravHeaderSize + bytes[offsets[k] + 22]); }
  // The frame's packed date as seconds since 1970, local time.
  u32 Time(size_t k) const {
    const u8* p = &bytes[offsets[k] + 16];
    const u32 d = static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
                  static_cast<u32>(p[3]) << 24;
    tm parts{};
    parts.tm_sec = static_cast<int>(d & 0x3F);
    parts.tm_min = static_cast<int>(d >> 6 & 0x3F);
    parts.tm_hour = static_cast<int>(d >> 12 & 0x1F);
    parts.tm_mday = static_cast<int>(d >> 17 & 0x1F);
    parts.tm_mon = static_cast<int>(d >> 22 & 0x0F) - 1;
    parts.tm_year = static_cast<int>(d >> 26) + 100;
    parts.tm_isdst = -1;
    return static_cast<u32>(mktime(&parts));
  }
  std::vector<size_t> KeyFrames() const {
    std::vector<size_t> keys;
    for (size_t k = 0; k < FrameCount(); ++k) {
      if (IsKey(k)) keys.push_back(k);
    }
    return keys;
  }
  u32 StartTime() const { return Time(KeyFrames().front()); }
  u32 EndTime() const {
    for (size_t k = FrameCount(); k-- > 0;) {
      if (IsVideo(k)) return Time(k);
    }
    return 0;
  }
  // Position of the frame whose bytes these are, or -1.
  long Find(const std::vector<u8>& frame) const {
    for (size_t k = 0; k < FrameCount(); ++k) {
      if (FrameLength(k) == frame.size() && FrameBytes(k) == frame) return static_cast<long>(k);
    }
    return -1;
  }
};

// videoFrames of 25 fps video (a key frame every 25) with the audio between them.
inline Recording WriteRecording(const TempDir& dir, const std::string& name, u32 videoFrames) {
  ZravStreamBuilder builder(ZravSampleOptions());
  builder.AppendVideo(videoFrames);
  Recording r;
  r.offsets = builder.FrameOffsets();
  r.bytes = builder.Take();
  r.path = dir.Write(name, r.bytes);
  return r;
}

// A started module and a recording of videoFrames pictures, written before each test.
template <u32 videoFrames>
class RecordingTest : public StartedModuleTest {
 protected:
  void SetUp() override {
    StartedModuleTest::SetUp();
    if (HasFatalFailure()) return;
    rec_ = WriteRecording(dir_, "road.zrav", videoFrames);
    ASSERT_FALSE(rec_.path.empty());
  }

  // Names the file at path (the recording when empty) and indexes it to the end on instance.
  void Index(HostInstance& instance, RecordingListener& listener, const std::string& path = {}) {
    ASSERT_TRUE(instance.ok());
    instance.Source().SetListener(listener.Interface());
    ASSERT_EQ(instance.Source().SetFileName((path.empty() ? rec_.path : path).c_str()), 1);
    ASSERT_EQ(instance.Source().StartIndex(), 1);
    std::optional<RecordingListener::IndexResult> result = listener.WaitIndexResult(kHangGuard);
    ASSERT_TRUE(result.has_value()) << "no index result";
    EXPECT_EQ(result->ok, 1u);
    EXPECT_EQ(result->fromWorker, 1u);
    EXPECT_NE(result->thread, std::this_thread::get_id());
  }

  Recording rec_;
};

}  // namespace jqtest
