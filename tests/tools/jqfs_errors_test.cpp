// Bad input: a clear one-line message on stderr, nothing on stdout and exit
// code 2, never a crash or a hang; damaged recordings: what is good is
// indexed, what was skipped is said, and the exit code is 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/tools/jqfs_runner.h"

namespace jqfstest {
namespace {

class JqfsErrorsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    rec_ = dir_.Path("rec.zrav");
    WriteRecording(rec_, 3);
  }
  jqtest::TempDir dir_;
  std::string rec_;
};

TEST_F(JqfsErrorsTest, BadInputIsOneLineAndExitCode2) {
  std::vector<u8> noise(70000);
  // A fixed formula gives the same noise on every run, so a failure can be repeated: index 1 gives
  // 7919 >> 3 = 989, stored as 0xDD.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<u8>((i * 7919u) >> 3);
  const std::string random = dir_.Write("noise.bin", noise);
  const std::string empty = dir_.Write("empty.bin", {});
  // Two ways for an index not to fit: this one is just 150 zero bytes, while the one saved below
  // is well formed but belongs to a different, 2 s recording. The second can be refused only by
  // comparing it with the recording.
  const std::string shortIndex = dir_.Write("short.jqidx", std::vector<u8>(150, 0));
  const std::string otherRec = dir_.Path("other.zrav");
  WriteRecording(otherRec, 2);
  const std::string otherIndex = dir_.Path("other.jqidx");
  ASSERT_EQ(RunJqfs({"index", otherRec, "--save", otherIndex}).exitCode, 0);

  // A chance 47 00 00 00 is no transport stream; real ones (made by ffmpeg)
  // and program streams are named, and raw H.264 is said to be what it is.
  std::vector<u8> chance = noise;
  const u8 tsLike[] = {0x47, 0x00, 0x00, 0x00};
  std::copy(std::begin(tsLike), std::end(tsLike), chance.begin() + 1000);
  const std::string chanceTs = dir_.Write("chance.bin", chance);
  const std::string data = JQ_TEST_DATA_DIR;
  const std::string notIndexed = "this plug-in recognises the format but does not index it";

  // The message is matched as a substring, so a case can leave out the temporary directory or the
  // wording around it.
  struct Case {
    std::vector<std::string> args;
    std::string message;  // part of the expected message
  };
  // The cases run from wrong file kinds through bad times and options to modules that do not load.
  // In the one with "x.so" the expected message is about the subcommand, so its name has to be
  // judged before a failure to load the module is reported. "+1:99" fails on its 99 seconds, and
  // 30 February on the calendar.
  std::vector<Case> cases = {
      {{"info", chanceTs}, "chance.bin: not a recording in any format the plug-in can index"},
      {{"info", data + "/tools/short.ts"}, "short.ts: MPEG-2 transport stream (mpeg-ts): " + notIndexed},
      {{"info", "--json", data + "/tools/short.ts"}, "(mpeg-ts): " + notIndexed},
      {{"info", data + "/tools/short.mpg"}, "short.mpg: MPEG-2 program stream (mpeg-ps): " + notIndexed},
      {{"info", data + "/sample_352x288_25fps.h264"}, "raw H.264 Annex B"},
      {{"inf", rec_}, "unknown subcommand \"inf\" (subcommands: info, index"},
      {{"-v", "error", "--module", "x.so", "nonsense"}, "unknown subcommand \"nonsense\""},
      {{"timeline", rec_, "-o", dir_.Path("no/t.svg")},
       dir_.Path("no/t.svg") + ": cannot write in " + dir_.Path("no") + ": No such file or directory"},
      {{"export", rec_, "--video", dir_.Path("")}, "is a directory"},
      {{"frames", rec_, "--from", "25:00"}, "bad time"},
      {{"info", dir_.Path("missing.zrav")}, "No such file"},
      {{"info", dir_.Path("")}, "is a directory"},
      {{"info", "/dev/null"}, "not a regular file"},
      {{"info", empty}, "empty"},
      {{"info", random}, "not a recording in any format"},
      {{"frames", "--json", random}, "not a recording in any format"},
      {{"info", "--index", shortIndex, rec_}, "the saved index does not fit this recording; index again"},
      {{"info", "--index", otherIndex, rec_}, "does not fit"},
      {{"play", rec_, "--from", "yesterday"}, "bad time"},
      {{"play", rec_, "--from", "+1:99"}, "bad time"},
      {{"play", rec_, "--from", "2017-02-30 10:00:00"}, "no such date"},
      {{"play", rec_, "--from", "2017-07-03 12:00:00"}, "outside the recording"},
      {{"cut", rec_, "--from", "+2s", "--to", "+1s", "-o", dir_.Path("clip.zrav")}, "is not after"},
      {{"play", rec_, "--speed", "0"}, "--speed"},
      {{"info", rec_, "--no-such-option"}, "--no-such-option"},
      {{"-v", "loud", "info", rec_}, "--verbosity"},
      {{"info"}, "FILE is required"},
      {{"export", rec_}, "--video"},
      {{"export", rec_, "--video", rec_}, "names the recording itself"},
      {{"index", rec_, "--save", rec_}, "names the recording itself"},
      {{"gen", "avi", "-o", dir_.Path("x.avi")}, "not available"},
      {{"gen", "zrav", "-o", dir_.Path("x.zrav"), "--damage", "fire"}, "unknown damage"},
      {{"--module", dir_.Path("nothing.so"), "info", rec_}, "cannot load the plug-in module"},
      {{"--module", rec_, "info", rec_}, "cannot load the plug-in module"},
      // A library that loads but exports nothing of a plug-in.
      {{"--module", "libm.so.6", "info", rec_}, "libm.so.6 is not a file source plug-in: it has no JQFS_"},
  };
  // Root can read a file whatever its mode, so this case would not fail as expected there and is
  // added only for other users.
  if (geteuid() != 0) {
    const std::string locked = dir_.Write("locked.zrav", jqtest::ReadWholeFile(rec_));
    chmod(locked.c_str(), 0);
    cases.push_back({{"info", locked}, "Permission denied"});
  }
  // One run per case, with its arguments in the trace so that a failure names the command. A run
  // that hangs is ended by the 60 s limit and stops the test at once.
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const RunResult r = RunJqfs(c.args, std::chrono::seconds(60));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    const bool json = std::find(c.args.begin(), c.args.end(), "--json") != c.args.end();
    // The two output modes differ only on stdout: with --json it holds a document of the error
    // schema, otherwise nothing. The single line on stderr is required in both.
    if (json) {
      // With --json the error is also the document on stdout.
      ASSERT_TRUE(nlohmann::json::accept(r.out)) << r.out;
      const nlohmann::json j = nlohmann::json::parse(r.out);
      EXPECT_EQ(SchemaMismatch(j, "error"), "");
      EXPECT_NE(j["error"]["message"].get<std::string>().find(c.message), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
    }
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(lines[0].rfind("jqfs: error: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
  }
}

// Every kind of damage that gen makes: the rest is indexed, the loss is
// reported, and the run ends with exit code 1.
TEST_F(JqfsErrorsTest, DamagedRecordingIsIndexedWithWarnings) {
  // The two losses are independent. Garbage between frames costs bytes but no frame, a sequence
  // gap costs frames but no bytes, and a spoiled frame costs both.
  struct Case {
    const char* damage;
    bool bytesSkipped;   // a damaged region in the file
    bool framesMissing;  // video frames lost by sequence number
  };
  // "none" is the control: it must end with exit code 0 and an empty stderr, which shows that the
  // warnings in the other cases come from the damage.
  const Case cases[] = {
      {"none", false, false},        {"header-checksum", true, true}, {"payload-checksum", true, true},
      {"trailer-magic", true, true}, {"trailer-length", true, true},  {"zero-length", true, true},
      {"short-length", true, true},  {"huge-length", true, true},     {"cut", true, true},
      {"garbage", true, false},      {"sequence-gap", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    const std::string path = dir_.Path(std::string(c.damage) + ".zrav");
    const RunResult gen = RunJqfs({"gen", "zrav", "-o", path, "--seconds", "4", "--damage", c.damage});
    ASSERT_EQ(gen.exitCode, 0) << gen.err;
    // gen tells the size of the file it wrote.
    const double kib = static_cast<double>(std::filesystem::file_size(path)) / 1024.0;
    char size[32];
    // 4 s at 25 fps make 100 frames, the number expected for every kind of damage. The size is
    // formatted to one decimal like the tool's own: 1536000 bytes read "1500.0 KiB".
    std::snprintf(size, sizeof size, "100 video frames, %.1f KiB", kib);
    EXPECT_NE(gen.err.find(size), std::string::npos) << gen.err;
    const RunResult text = RunJqfs({"info", path});
    for (const std::string& out : {text.out, text.err}) {
      // A count of one must not be followed by a plural. The leading space keeps " 1 gaps" from
      // matching inside "11 gaps".
      for (const char* wrong : {" 1 regions", " 1 damaged regions", " 1 video frames", " 1 gaps"}) {
        EXPECT_EQ(out.find(wrong), std::string::npos) << out;
      }
    }
    // The damage row is expected for the undamaged recording too. The newline ties the match to
    // the start of a line.
    EXPECT_NE(text.out.find("\ndamage     "), std::string::npos) << text.out;
    const RunResult r = RunJqfs({"info", "--json", path});
    ASSERT_FALSE(r.timedOut);
    const bool damaged = c.bytesSkipped || c.framesMissing;
    // Exit code 1 still comes with a complete document on stdout, which is why the output is
    // parsed whatever the code was.
    EXPECT_EQ(r.exitCode, damaged ? 1 : 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(SchemaMismatch(j, "info"), "");
    // Comparing two booleans checks both directions: bytes must be skipped where expected and must
    // not be where they are not.
    EXPECT_EQ(j["damage"]["skipped_bytes"].get<uint64_t>() > 0, c.bytesSkipped);
    // Each damaged region and gap is listed where it lies.
    uint64_t listedBytes = 0, listedMissing = 0;
    // Sums the list by kind so that it can be held against the totals: a region left out or
    // counted twice makes them differ. No region may start at offset 0, as the damage never sits
    // at the very beginning of the file.
    for (const nlohmann::json& region : j["damage"]["regions"]) {
      if (region["kind"] == "damaged") listedBytes += region["bytes"].get<uint64_t>();
      if (region["kind"] == "missing-frames") listedMissing += region["frames"].get<uint64_t>();
      EXPECT_GT(region["offset"].get<uint64_t>(), 0u);
    }
    EXPECT_EQ(listedBytes, j["damage"]["skipped_bytes"]);
    EXPECT_EQ(listedMissing, j["damage"]["missing_video_frames"]);
    EXPECT_EQ(j["damage"]["missing_video_frames"].get<uint64_t>() > 0, c.framesMissing);
    // Everything but the damaged frame is indexed.
    EXPECT_GE(j["frames"]["video_key"].get<int>() + j["frames"]["video_other"].get<int>(), 99);
    // The damage hits video alone, so all 100 audio frames must survive. For video the limit is
    // 99, one frame fewer than were made, and the same limit serves the cases that lose none.
    EXPECT_EQ(j["frames"]["audio"], 100);
    if (damaged) {
      EXPECT_NE(r.err.find("jqfs: warning: "), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
}  // namespace jqfstest
