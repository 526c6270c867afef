// The six exports of the loaded module: what it exports, the plug-in kind,
// null arguments, the interface pointers, and the start count that owns the
// process's media timer.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/module_fixture.h"

namespace jqtest {
namespace {

#if defined(_WIN32)
// The names of the DLL's export directory, read from the loaded image.
std::set<std::string> ExportedNames(HMODULE module) {
  std::set<std::string> names;
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.Size == 0) return names;
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    names.insert(reinterpret_cast<const char*>(base + nameRvas[i]));
  if (exports->NumberOfFunctions != exports->NumberOfNames) names.insert("(exports without a name)");
  return names;
}

TEST(ModuleExports, ExactlyTheSixEntryPointsAreExported) {
  HMODULE module = LoadLibraryA(ModulePath());
  ASSERT_NE(module, nullptr);
  const std::set<std::string> expected = {"JQFS_CheckPluginType", "JQFS_Startup",   "JQFS_Cleanup",
                                          "JQFS_CreateInstance",  "JQFS_GetPlugin", "JQFS_DestroyInstance"};
  EXPECT_EQ(ExportedNames(module), expected);
  FreeLibrary(module);
}
#else
TEST(ModuleExports, ExactlyTheSixEntryPointsAreExported) {
  if (std::system("command -v nm >/dev/null 2>&1") != 0) GTEST_SKIP() << "nm is not installed";
  std::string command = std::string("nm -D --defined-only '") + ModulePath() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[1024];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    size_t space = s.rfind(' ');
    if (space != std::string::npos) names.insert(s.substr(space + 1));
  }
  ASSERT_EQ(pclose(pipe), 0);
  const std::set<std::string> expected = {"JQFS_CheckPluginType", "JQFS_Startup",   "JQFS_Cleanup",
                                          "JQFS_CreateInstance",  "JQFS_GetPlugin", "JQFS_DestroyInstance"};
  EXPECT_EQ(names, expected);
}
#endif

TEST(ModuleExports, CheckPluginTypeAnswersEightForKindOneOnly) {
  PluginModule& m = SharedModule();
  ASSERT_TRUE(m.Loaded()) << m.Error();
  const struct {
    int32_t kind;
    int32_t answer;
  } cases[] = {{1, 8}, {0, 0}, {2, 0}, {-1, 0}, {8, 0}};
  for (const auto& c : cases) EXPECT_EQ(m.CheckPluginType(c.kind), c.answer) << "kind " << c.kind;
}

TEST_F(StartedModuleTest, NullArgumentsAreRefusedQuietly) {
  EXPECT_EQ(module().GetPlugin(nullptr), nullptr);
  module().DestroyInstance(nullptr);
}

TEST_F(StartedModuleTest, GetPluginGivesTheInstancesOwnStreamInterfaceEveryTime) {
  HostInstance a(&module());
  HostInstance b(&module());
  ASSERT_TRUE(a.ok() && b.ok());
  auto* source = static_cast<IJQFileSource*>(a.Object());
  void* stream = module().GetPlugin(source);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(module().GetPlugin(source), stream);
  EXPECT_EQ(a.Source().GetSourceStream(), stream);  // slot 1 of IJQFileSource
  EXPECT_NE(module().GetPlugin(static_cast<IJQFileSource*>(b.Object())), stream);

  // Both interfaces reach the same object, through slots of their own.
  SourceStreamRef s(stream);
  EXPECT_EQ(s.GetStreamKind(), 2);
  EXPECT_EQ(a.Source().GetFileName(), nullptr);
  const std::string path = dir_.Write("any.bin", {1, 2, 3});
  EXPECT_EQ(a.Source().SetFileName(path.c_str()), 1);
  EXPECT_EQ(std::string(a.Source().GetFileName()), path);
  EXPECT_EQ(module().GetPlugin(source), stream);
  EXPECT_EQ(s.GetStreamKind(), 2);
}

// The start count, each case on a private copy of the module so that its
// process-wide state starts at zero. Observables: an instance created while
// the timer runs can Start (0), one created while none exists answers -2; and
// a timer is a set of threads of the process.
class StartCountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(module_.LoadPrivateCopy(ModulePath(), dir_.Path(""))) << module_.Error();
    file_ = dir_.Write("tiny.bin", {0, 1, 2, 3});
    ASSERT_FALSE(file_.empty());
    // Runtimes that start a helper thread with the first thread of the
    // process (ThreadSanitizer does) have done so before the baseline.
    std::thread([] {}).join();
    baseThreads_ = ProcessThreadCount();
    ASSERT_GT(baseThreads_, 0);
  }

  // Start result of a new instance on an existing file.
  int32_t StartResultOfNewInstance() {
    HostInstance instance(&module_);
    EXPECT_TRUE(instance.ok());
    if (!instance.ok()) return 99;
    instance.Source().SetFileName(file_.c_str());
    RecordingSink sink;
    int32_t r = instance.Stream().Start(sink.Interface(), 0);
    instance.Stream().Stop();
    return r;
  }
  bool ThreadsSettleAt(int count) {
    return WaitUntil([&] { return ProcessThreadCount() == count; }, kHangGuard);
  }

  TempDir dir_;
  PluginModule module_;
  std::string file_;
  int baseThreads_ = 0;
};

TEST_F(StartCountTest, TwoStartsShareOneTimerUntilTheSecondCleanup) {
  EXPECT_EQ(StartResultOfNewInstance(), -2);

  ASSERT_EQ(module_.Startup(), 0);
  const int timerThreads = ProcessThreadCount();
  EXPECT_GT(timerThreads, baseThreads_);
  EXPECT_EQ(StartResultOfNewInstance(), 0);

  ASSERT_EQ(module_.Startup(), 0);
  EXPECT_EQ(ProcessThreadCount(), timerThreads);

  module_.Cleanup();
  EXPECT_EQ(ProcessThreadCount(), timerThreads);
  EXPECT_EQ(StartResultOfNewInstance(), 0);

  module_.Cleanup();
  EXPECT_TRUE(ThreadsSettleAt(baseThreads_));
  EXPECT_EQ(StartResultOfNewInstance(), -2);
}

TEST_F(StartCountTest, CleanupWithoutStartIsBalancedByTheNextStart) {
  module_.Cleanup();  // count -1: there is nothing to destroy
  EXPECT_EQ(ProcessThreadCount(), baseThreads_);
  EXPECT_EQ(StartResultOfNewInstance(), -2);

  ASSERT_EQ(module_.Startup(), 0);  // count 0: the timer is created
  const int timerThreads = ProcessThreadCount();
  EXPECT_GT(timerThreads, baseThreads_);
  EXPECT_EQ(StartResultOfNewInstance(), 0);

  ASSERT_EQ(module_.Startup(), 0);  // count 1: the running timer is kept, no second one
  EXPECT_EQ(ProcessThreadCount(), timerThreads);
  EXPECT_EQ(StartResultOfNewInstance(), 0);

  module_.Cleanup();  // count 0: the timer goes
  EXPECT_TRUE(ThreadsSettleAt(baseThreads_));
  EXPECT_EQ(StartResultOfNewInstance(), -2);

  module_.Cleanup();  // count -1 again: nothing to destroy
  EXPECT_EQ(ProcessThreadCount(), baseThreads_);
}

TEST_F(StartCountTest, AnInstanceKeepsTheTimerItWasBuiltWith) {
  HostInstance early(&module_);  // built before any start: never has a timer
  ASSERT_TRUE(early.ok());
  early.Source().SetFileName(file_.c_str());
  ASSERT_EQ(module_.Startup(), 0);
  RecordingSink sink;
  EXPECT_EQ(early.Stream().Start(sink.Interface(), 0), -2);
  EXPECT_EQ(StartResultOfNewInstance(), 0);
  early.Destroy();
  module_.Cleanup();
  EXPECT_TRUE(ThreadsSettleAt(baseThreads_));
}

TEST_F(StartCountTest, StartsAndCleanupsFromSeveralThreadsKeepOneTimerWhileStarted) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(module_.Startup(), 0);
        // Started, so the timer is there until this thread's own cleanup.
        EXPECT_EQ(StartResultOfNewInstance(), 0);
        module_.Cleanup();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(ThreadsSettleAt(baseThreads_)) << "a timer outlived the last cleanup";
  EXPECT_EQ(StartResultOfNewInstance(), -2);
}

}  // namespace
}  // namespace jqtest
