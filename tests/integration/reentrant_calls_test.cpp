// Host calls made from inside the listener's callbacks, on the plug-in's own
// threads, through the loaded module: "I have the range, stop", "export done,
// stop", "index finished, release" (or start again). None may hang, and the
// calls the host makes afterwards (StopIndex, JQFS_DestroyInstance) must not
// either, nor leave a thread behind. Also a FIFO named as the recording.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "tests/integration/module_fixture.h"

namespace jqtest {
namespace {

// IJQFileSourceListener whose slots count the calls and run the test's hooks
// on the thread the plug-in calls them on.
class HookListener {
 public:
  HookListener() {
    static void* const kTable[] = {
        nullptr,  // offset to top
        const_cast<std::type_info*>(&typeid(IJQFileSourceListener)),
        reinterpret_cast<void*>(&HookListener::Destroy),
        reinterpret_cast<void*>(&HookListener::OnIndexResult),
        reinterpret_cast<void*>(&HookListener::OnTimeRange),
        reinterpret_cast<void*>(&HookListener::OnExportFrame),
    };
    raw_.vptr = &kTable[2];
    raw_.owner = this;
  }
  HookListener(const HookListener&) = delete;
  HookListener& operator=(const HookListener&) = delete;

  void* Interface() { return &raw_; }

  std::function<void(uint32_t ok)> onIndexResult;
  std::function<void()> onTimeRange;
  std::function<void(size_t count, uint32_t isLast)> onExportFrame;  // count includes this frame

  size_t IndexResults() const { return indexResults_.load(); }
  size_t Exports() const { return exports_.load(); }
  size_t Flagged() const { return flagged_.load(); }

 private:
  static HookListener* Self(void* raw) {
    return static_cast<HookListener*>(static_cast<RawReceiver*>(raw)->owner);
  }
  static void JQ_HOST_THISCALL Destroy(void*, uint32_t) {}
  static int32_t JQ_HOST_THISCALL OnIndexResult(void* raw, uint32_t ok, uint32_t) {
    HookListener* self = Self(raw);
    ++self->indexResults_;
    if (self->onIndexResult) self->onIndexResult(ok);
    return 0;
  }
  static int32_t JQ_HOST_THISCALL OnTimeRange(void* raw, uint32_t, uint32_t) {
    HookListener* self = Self(raw);
    if (self->onTimeRange) self->onTimeRange();
    return 0;
  }
  static int32_t JQ_HOST_THISCALL OnExportFrame(void* raw, JQ_INDEX_ENTRY*, uint32_t isLast) {
    HookListener* self = Self(raw);
    const size_t count = ++self->exports_;
    if (isLast != 0) ++self->flagged_;
    if (self->onExportFrame) self->onExportFrame(count, isLast);
    return 0;
  }

  RawReceiver raw_;
  std::atomic<size_t> indexResults_{0};
  std::atomic<size_t> exports_{0};
  std::atomic<size_t> flagged_{0};
};

class ReentrantCallsTest : public StartedModuleTest {
 protected:
  void SetUp() override {
    StartedModuleTest::SetUp();
    if (HasFatalFailure()) return;
    rec_ = WriteRecording(dir_, "clip.zrav", 100);
    ASSERT_FALSE(rec_.path.empty());
    ZravStreamBuilder garbage;
    garbage.AppendGarbage(100000);
    garbagePath_ = dir_.Write("garbage.bin", garbage.Take());
    ASSERT_FALSE(garbagePath_.empty());
  }
  // Threads of the process once the instances of a scenario are gone: none of theirs is left.
  static bool BackTo(int threads) {
    return WaitUntil([&] { return ProcessThreadCount() <= threads; }, std::chrono::seconds(5));
  }
  // Runs scenario within the time limit on a new instance and its listener
  // (which outlives it, as its threads call the listener), then checks that
  // destroying the instance left none of its threads behind.
  void RunOnInstance(const std::function<void(HookListener&, FileSourceRef&)>& scenario) {
    RunWithinLimit([&] {
      const int threads = ProcessThreadCount();
      {
        HookListener listener;
        HostInstance instance(&module());
        ASSERT_TRUE(instance.ok());
        scenario(listener, instance.Source());
      }  // JQFS_DestroyInstance
      EXPECT_TRUE(BackTo(threads)) << "a thread of the instance is left";
    });
  }

  Recording rec_;
  std::string garbagePath_;
};

TEST_F(ReentrantCallsTest, StopIndexInsideOnTimeRange) {
  RunOnInstance([&](HookListener& listener, FileSourceRef& source) {
    std::atomic<int32_t> answer{-1};
    listener.onTimeRange = [&] { answer = source.StopIndex(); };
    source.SetListener(listener.Interface());
    ASSERT_EQ(source.SetFileName(rec_.path.c_str()), 1);
    ASSERT_EQ(source.StartIndex(), 1);
    ASSERT_TRUE(WaitUntil([&] { return answer.load() != -1; }, kHangGuard));
    EXPECT_EQ(answer.load(), 1);
    EXPECT_EQ(source.StopIndex(), 1);  // from the host, later: joins what is left
    EXPECT_EQ(listener.IndexResults(), 0u) << "a stop during the range scan opens no index";
  });
}

TEST_F(ReentrantCallsTest, StopIndexExportInsideOnExportFrame) {
  struct Case {
    const char* name;
    bool atTheLast;  // "export done, stop"; else stop at the third frame
  } cases[] = {{"at the flagged frame", true}, {"in the middle", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOnInstance([&](HookListener& listener, FileSourceRef& source) {
      std::atomic<int32_t> answer{-1};
      std::atomic<bool> armed{true};
      listener.onExportFrame = [&](size_t count, uint32_t isLast) {
        if (!armed.load() || (c.atTheLast ? isLast == 0 : count != 3)) return;
        armed = false;
        answer = source.StopIndexExport();
      };
      source.SetListener(listener.Interface());
      ASSERT_EQ(source.SetFileName(rec_.path.c_str()), 1);
      ASSERT_EQ(source.StartIndex(), 1);
      ASSERT_TRUE(WaitUntil([&] { return listener.IndexResults() == 1; }, kHangGuard));
      ASSERT_EQ(source.StartIndexExport(), 1);
      ASSERT_TRUE(WaitUntil([&] { return answer.load() != -1; }, kHangGuard));
      EXPECT_EQ(answer.load(), 1);
      EXPECT_EQ(source.StopIndexExport(), 1);  // from the host, later
      EXPECT_EQ(listener.Exports(), c.atTheLast ? rec_.FrameCount() : 3u);
      // The next export starts afresh and runs to its end.
      ASSERT_EQ(source.StartIndexExport(), 1);
      ASSERT_TRUE(WaitUntil([&] { return listener.Flagged() == (c.atTheLast ? 2u : 1u); }, kHangGuard));
      EXPECT_EQ(listener.Exports(), (c.atTheLast ? 2 : 1) * rec_.FrameCount() + (c.atTheLast ? 0 : 3));
    });
  }
}

// Inside OnIndexResult on the parser library's worker thread (a finished
// index), or on the scanner thread (a file that cannot be indexed).
TEST_F(ReentrantCallsTest, StopIndexOrStartIndexInsideOnIndexResult) {
  struct Case {
    const char* name;
    bool indexable;
    bool start;  // StartIndex, else StopIndex
    int32_t answer;
  } cases[] = {
      {"finished, StopIndex", true, false, 1},
      // The run whose result this is has just made the index: already running, nothing changes.
      {"finished, StartIndex", true, true, 1},
      {"failed, StopIndex", false, false, 1},
      // A run that failed cannot be started again from inside its own report.
      {"failed, StartIndex", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOnInstance([&](HookListener& listener, FileSourceRef& source) {
      std::atomic<int32_t> answer{-1};
      std::atomic<uint32_t> ok{99};
      listener.onIndexResult = [&](uint32_t result) {
        if (answer.load() != -1) return;
        ok = result;
        answer = c.start ? source.StartIndex() : source.StopIndex();
      };
      source.SetListener(listener.Interface());
      ASSERT_EQ(source.SetFileName((c.indexable ? rec_.path : garbagePath_).c_str()), 1);
      ASSERT_EQ(source.StartIndex(), 1);
      ASSERT_TRUE(WaitUntil([&] { return answer.load() != -1; }, kHangGuard));
      EXPECT_EQ(ok.load(), c.indexable ? 1u : 0u);
      EXPECT_EQ(answer.load(), c.answer);
      EXPECT_EQ(source.StopIndex(), 1);  // from the host, later
      EXPECT_EQ(listener.IndexResults(), 1u);
      if (c.indexable) {
        // The index just made is kept, whole and finished.
        const std::vector<uint8_t> saved = source.SavedIndex();
        EXPECT_EQ(saved.size(), 40u + 120u * rec_.FrameCount());
        ASSERT_GE(saved.size(), 16u);
        EXPECT_EQ(saved[8], 1u) << "the head says finished";
      }
    });
  }
}

// A loaded finished index is reported from inside StartIndex, on the host's
// thread: a host that starts again on every result must not recurse.
TEST_F(ReentrantCallsTest, StartIndexInsideTheResultOfALoadedIndex) {
  RunWithinLimit([&] {
    std::vector<uint8_t> saved;
    {
      RecordingListener listener;
      HostInstance first(&module());
      ASSERT_TRUE(first.ok());
      first.Source().SetListener(listener.Interface());
      ASSERT_EQ(first.Source().SetFileName(rec_.path.c_str()), 1);
      ASSERT_EQ(first.Source().StartIndex(), 1);
      ASSERT_TRUE(listener.WaitIndexResults(1, kHangGuard));
      saved = first.Source().SavedIndex();
    }
    HookListener listener;
    HostInstance instance(&module());
    ASSERT_TRUE(instance.ok());
    FileSourceRef& source = instance.Source();
    int nested = 0;
    int32_t answer = -1;
    listener.onIndexResult = [&](uint32_t) {
      if (++nested > 3) return;  // bounds the recursion of a plug-in that reports again
      answer = source.StartIndex();
    };
    source.SetListener(listener.Interface());
    ASSERT_EQ(source.SetFileName(rec_.path.c_str()), 1);
    ASSERT_EQ(source.SetIndex(saved.data(), static_cast<uint32_t>(saved.size())), 1);
    EXPECT_EQ(source.StartIndex(), 1);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(listener.IndexResults(), 1u) << "the nested StartIndex found the outer one under way";
    EXPECT_EQ(source.SavedIndex(), saved);
  });
}

// A FIFO would block a reader for ever: the plug-in opens regular files only.
TEST_F(StartedModuleTest, AFifoNamedAsTheRecordingFailsStartIndexAndStart) {
#if defined(_WIN32)
  const std::string fifo = "NUL";  // a device: no more a recording than a FIFO
#else
  const std::string fifo = dir_.Path("live.zrav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
#endif
  RunWithinLimit([&] {
    RecordingListener listener;
    HostInstance instance(&module());
    ASSERT_TRUE(instance.ok());
    instance.Source().SetListener(listener.Interface());
    EXPECT_EQ(instance.Source().SetFileName(fifo.c_str()), 1);
#if defined(_WIN32)
    // A device has no file status there: the name is taken as a missing
    // file, whose scan ends at once, unsuccessfully and with no range.
    EXPECT_EQ(instance.Source().StartIndex(), 1);
    ASSERT_TRUE(listener.WaitIndexResults(1, std::chrono::seconds(10)));
    EXPECT_EQ(listener.IndexResults()[0].ok, 0u);
    EXPECT_TRUE(listener.TimeRanges().empty());
    RecordingSink sink;
    EXPECT_EQ(instance.Stream().Start(sink.Interface(), 0), -1);
    EXPECT_EQ(instance.Source().StopIndex(), 1);
#else
    EXPECT_EQ(instance.Source().StartIndex(), 0);
    RecordingSink sink;
    EXPECT_EQ(instance.Stream().Start(sink.Interface(), 0), -1);
    EXPECT_EQ(instance.Source().StopIndex(), 1);
    EXPECT_TRUE(listener.IndexResults().empty());
#endif
  });
}

}  // namespace
}  // namespace jqtest
