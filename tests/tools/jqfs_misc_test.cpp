// timeline, demo and help.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/tools/jqfs_runner.h"

namespace jqfstest {
namespace {

// The search resumes one character after each hit, so overlapping matches count as well.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Two recordings of 250 frames at 25 a second make 20 s of pictures, and the expected 20 key marks
// come to one for each of those seconds.
TEST(JqfsTimelineTest, DrawsKeyFramesAndTheGapBetweenTwoRecordings) {
  jqtest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // 10 s, then 50 s without anything, then 10 s.
  const std::string path = dir.Path("gap.zrav");
  // The second recording starts one minute after the first. The first fills 10 s of that minute,
  // which leaves the 50 s gap, and the sequence number carries on after its 250 frames.
  jqtest::ZravStreamOptions later = jqtest::ZravSampleOptions();
  later.minute += 1;
  later.firstVideoSequence = 250;
  WriteTwoRecordings(path, jqtest::ZravSampleOptions(), 250, later, 250);

  const std::string svg = dir.Path("t.svg");
  const RunResult r = RunJqfs({"timeline", path, "-o", svg});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<u8> bytes = jqtest::ReadWholeFile(svg);
  const std::string text(bytes.begin(), bytes.end());
  // rfind with position 0 can match only at the very start, so this tests a prefix without
  // searching the whole text.
  EXPECT_EQ(text.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  // The closing tag and its newline are 7 characters. Text shorter than that would make the
  // position wrap around and substr throw.
  EXPECT_EQ(text.substr(text.size() - 7), "</svg>\n");
  EXPECT_EQ(Count(text, "class=\"key\""), 20u);
  EXPECT_EQ(Count(text, "class=\"gap\""), 1u);
  EXPECT_EQ(Count(text, "class=\"damage\""), 0u);
  for (const char* legend : {">video<", ">audio<", ">gap<", ">damage<"})
    EXPECT_NE(text.find(legend), std::string::npos);
}

// Damage is drawn where it lies, across every row, with what it is as its title.
TEST(JqfsTimelineTest, DrawsTheDamage) {
  jqtest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("damaged.zrav");
  // gen succeeds with 0 even though it writes a damaged file. It is timeline that reports the
  // damage, with exit code 1, and it must still write the whole drawing.
  ASSERT_EQ(RunJqfs({"gen", "zrav", "-o", path, "--seconds", "6", "--damage", "garbage"}).exitCode, 0);
  const std::string svg = dir.Path("t.svg");
  const RunResult r = RunJqfs({"timeline", path, "-o", svg});
  ASSERT_EQ(r.exitCode, 1) << r.err;
  const std::vector<u8> bytes = jqtest::ReadWholeFile(svg);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(Count(text, "class=\"damage\""), 1u);
  EXPECT_NE(text.find("4096 bytes hold no usable frame"), std::string::npos);
}

// What cmake --install lays out: the module in lib/, the schema beside the
// header, the man page and completion, and a jqfs that finds its module.
TEST(JqfsPackageTest, InstallTreeHoldsEverything) {
  jqtest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string prefix = dir.Path("prefix");
  // The quotes keep paths with spaces in one piece. The output is thrown away, so on failure the
  // message shows the command to run by hand.
  const std::string command =
      "cmake --install '" + std::string(JQ_BINARY_DIR) + "' --prefix '" + prefix + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const char* file : {"include/JQ_FileSource.h", "include/jqfs.schema.json", "share/man/man1/jqfs.1",
                           "share/bash-completion/completions/jqfs", "lib/pkgconfig/JQ_FileSource.pc",
                           "lib/libJQ_FileSource.so", "bin/jqfs"}) {
    // exists follows symbolic links, so a library link that points nowhere fails here too.
    EXPECT_TRUE(std::filesystem::exists(prefix + "/" + file)) << file;
  }
  // The .pc file names the module and the schema where they were installed.
  const std::vector<u8> pc = jqtest::ReadWholeFile(prefix + "/lib/pkgconfig/JQ_FileSource.pc");
  const std::string pcText(pc.begin(), pc.end());
  // The newline belongs to the match: the name has to end at .so.0, and a longer version suffix
  // would not pass.
  EXPECT_NE(pcText.find("module=${libdir}/libJQ_FileSource.so.0\n"), std::string::npos) << pcText;
  EXPECT_TRUE(std::filesystem::exists(prefix + "/lib/libJQ_FileSource.so.0"));
  EXPECT_NE(pcText.find("schema=${includedir}/jqfs.schema.json\n"), std::string::npos) << pcText;
  const RunResult version = RunProgram(prefix + "/bin/jqfs", {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // The path through bin/../lib shows that the module was found relative to the installed program
  // and not taken from the build tree.
  EXPECT_NE(version.out.find("module: " + prefix + "/bin/../lib/libJQ_FileSource.so (version "),
            std::string::npos)
      << version.out;
}

TEST(JqfsDemoTest, WalksTheRoadAndLeavesNothingBehind) {
  jqtest::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  // The demo is handed the test's own directory as TMPDIR, and the last check wants that directory
  // empty again. Twenty seconds of recording get up to 120 s to run.
  const RunResult r =
      RunJqfs({"demo", "--seconds", "20"}, std::chrono::seconds(120), {"TMPDIR=" + tmp.Path("")});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const char* step : {"generate", "load", "index", "time range", "streams", "play", "seek", "backward",
                           "save index", "reload", "export", "cut"}) {
    // The status is matched together with the step's name, so a step that is merely mentioned or
    // did not pass is not taken for a good one.
    EXPECT_NE(r.out.find(std::string("] ok   ") + step), std::string::npos) << step << " did not pass:\n"
                                                                            << r.out;
  }
  EXPECT_NE(r.out.find("0 failed"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::is_empty(tmp.Path(""))) << "the demo left files in " << tmp.Path("");
}

TEST(JqfsHelpTest, EverySubcommandHasHelpWithTheExitCodes) {
  // remux is not in this list because a jqfs built without FFmpeg's libraries does not have it.
  for (const char* sub :
       {"info", "index", "frames", "play", "export", "cut", "preview", "timeline", "gen", "demo"}) {
    SCOPED_TRACE(sub);
    const RunResult r = RunJqfs({sub, "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Exit codes: 0 success; 1 finished with warnings"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace jqfstest
