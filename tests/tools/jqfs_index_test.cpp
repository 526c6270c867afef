// Saved indexes: --save writes what GetIndex gives, --index starts from it
// without a scan, and one that does not fit the file is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/test_host.h"
#include "tests/tools/jqfs_runner.h"

namespace jqfstest {
namespace {

class JqfsSavedIndexTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    path_ = dir_.Path("rec.zrav");
    saved_ = dir_.Path("rec.jqidx");
    frames_ = WriteRecording(path_, 4).size();
    const RunResult r = RunJqfs({"index", path_, "--save", saved_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  jqtest::TempDir dir_;
  std::string path_, saved_;
  size_t frames_ = 0;
};

TEST_F(JqfsSavedIndexTest, ReloadGivesTheSameIndexWithoutAScan) {
  EXPECT_EQ(std::filesystem::file_size(saved_), 40 + 120 * frames_);
  const RunResult scanned = RunJqfs({"frames", "--csv", path_});
  const RunResult loaded = RunJqfs({"frames", "--csv", "--index", saved_, path_});
  ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
  EXPECT_EQ(loaded.out, scanned.out);

  const RunResult info = RunJqfs({"info", "--json", path_, "--index", saved_});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  const nlohmann::json j = nlohmann::json::parse(info.out);
  EXPECT_EQ(j["from_saved_index"], true);
  EXPECT_EQ(j["start"], "2017-07-03 11:10:37");
  EXPECT_EQ(j["frames"]["total"], frames_);

  // Saving again from the loaded index writes the same bytes.
  const std::string again = dir_.Path("again.jqidx");
  ASSERT_EQ(RunJqfs({"index", "--index", saved_, path_, "--save", again}).exitCode, 0);
  EXPECT_EQ(jqtest::ReadWholeFile(again), jqtest::ReadWholeFile(saved_));
}

TEST_F(JqfsSavedIndexTest, IndexThatDoesNotFitIsRefused) {
  // Another recording, and the same one after it has grown or been touched.
  const std::string other = dir_.Path("other.zrav");
  WriteRecording(other, 3);
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string file;
  };
  const Case cases[] = {
      {"another file", [] {}, other},
      {"grown", [&] { std::ofstream(path_, std::ios::app | std::ios::binary) << std::string(100, 'x'); },
       path_},
      {"touched",
       [&] {
         struct utimbuf times = {1000000000, 1000000000};
         utime(path_.c_str(), &times);
       },
       path_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    const RunResult r = RunJqfs({"info", "--index", saved_, c.file});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("does not fit"), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  }
}

// --save writes exactly the block GetIndex hands a host for the same file,
// wherever it lands: a new file, one that held more bytes before, a link.
TEST(JqfsSaveTest, SavedFileIsTheBlockOfGetIndex) {
  jqtest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string rec = dir.Path("rec.zrav");
  WriteRecording(rec, 40);  // 2000 entries, 240040 bytes: many pages

  // Loaded once and never unloaded, as hosts keep it: what the module builds
  // once per process lives until the process ends.
  static jqtest::PluginModule* module = new jqtest::PluginModule;
  if (!module->Loaded()) {
    ASSERT_TRUE(module->Load(JQ_MODULE_PATH)) << module->Error();
  }
  std::vector<uint8_t> expected;
  {
    jqtest::HostInstance instance(module);
    ASSERT_TRUE(instance.ok());
    jqtest::RecordingListener listener;
    instance.Source().SetListener(listener.Interface());
    instance.Source().SetFileName(rec.c_str());
    ASSERT_EQ(instance.Source().StartIndex(), 1);
    const auto result = listener.WaitIndexResult(std::chrono::seconds(60));
    ASSERT_TRUE(result && result->ok == 1);
    expected = instance.Source().SavedIndex();
    instance.Source().SetListener(nullptr);
  }
  ASSERT_EQ(expected.size(), 40 + 120 * 2000u);

  const std::string longer = dir.Write("longer.jqidx", std::vector<u8>(expected.size() + 5000, 0xAB));
  const std::string target = dir.Path("target.jqidx");
  const std::string link = dir.Path("link.jqidx");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  struct Case {
    const char* name;
    std::string save;  // what --save names
    std::string file;  // where the bytes land
  };
  const Case cases[] = {
      {"new file", dir.Path("new.jqidx"), dir.Path("new.jqidx")},
      {"longer file", longer, longer},
      {"link", link, target},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunJqfs({"index", rec, "--save", c.save});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(jqtest::ReadWholeFile(c.file), expected);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // "-" is standard output.
  const RunResult dash = RunJqfs({"index", rec, "--save", "-"});
  ASSERT_EQ(dash.exitCode, 0) << dash.err;
  EXPECT_EQ(std::vector<uint8_t>(dash.out.begin(), dash.out.end()), expected);

  // A destination that cannot be created ends the run with an error, before the scan.
  const RunResult missing = RunJqfs({"index", rec, "--save", dir.Path("no/such/dir.jqidx")});
  EXPECT_EQ(missing.exitCode, 2);
  ASSERT_EQ(Lines(missing.err).size(), 1u) << missing.err;
  EXPECT_EQ(Lines(missing.err).back(), "jqfs: error: " + dir.Path("no/such/dir.jqidx") +
                                           ": cannot write in " + dir.Path("no/such") +
                                           ": No such file or directory");
}

}  // namespace
}  // namespace jqfstest
