// Saved indexes: --save writes what GetIndex gives, --index starts from it
// without a scan, and one that does not fit the file is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <functional>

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

}  // namespace
}  // namespace jqfstest
