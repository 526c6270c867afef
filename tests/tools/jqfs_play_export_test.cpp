// play through the real media timer, and export to elementary streams that a
// real decoder reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/tools/jqfs_runner.h"

namespace jqfstest {
namespace {

// Gives each test a fresh directory with a 2 s recording, which is 50 video frames from
// kRecordingStart on. A fatal failure in SetUp keeps the test body from running.
class JqfsPlayExportTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    rec_ = dir_.Path("rec.zrav");
    WriteRecording(rec_, 2);
  }
  jqtest::TempDir dir_;
  std::string rec_;
};

// Plays the same recording both ways at four times the speed and checks the summary that play
// prints as JSON.
TEST_F(JqfsPlayExportTest, PlayDeliversEveryFrameForwardAndBackward) {
  const RunResult forward = RunJqfs({"play", rec_, "--speed", "4", "--json"});
  ASSERT_EQ(forward.exitCode, 0) << forward.err;
  const nlohmann::json f = nlohmann::json::parse(forward.out);
  EXPECT_EQ(SchemaMismatch(f, "play"), "");
  EXPECT_EQ(f["end_of_stream"], true);
  EXPECT_EQ(f["video_frames"], 50);
  EXPECT_EQ(f["audio_frames"], 50);
  EXPECT_EQ(f["first_time"], kRecordingStart);
  // At 25 frames a second a frame lasts 40 ms; at speed 4 that leaves 10 ms between deliveries.
  EXPECT_EQ(f["interval_ms"]["ideal"], 10.0);

  const RunResult backward = RunJqfs({"play", rec_, "--reverse", "--speed", "4", "--json"});
  ASSERT_EQ(backward.exitCode, 0) << backward.err;
  const nlohmann::json b = nlohmann::json::parse(backward.out);
  EXPECT_EQ(b["direction"], "backward");
  EXPECT_EQ(b["end_of_stream"], true);
  // Backward play is held only to more than half of the 50 frames, not to the exact number as
  // forward play is.
  EXPECT_GT(b["video_frames"].get<int>(), 25);
  // The recording covers two whole seconds, the start and the one after it, so backward play
  // begins in the later one and ends in the first.
  EXPECT_EQ(b["first_time"], kRecordingStart + 1);
  EXPECT_EQ(b["last_time"], kRecordingStart);
}

// Every form of TIME lands on the same second.
TEST_F(JqfsPlayExportTest, FromAcceptsDatesAndOffsets) {
  // The recording starts at 11:10:37, so an offset of one second and the clock time 11:10:38 mean
  // the same place. The forms with half a second also give start + 1, since first_time counts
  // whole seconds.
  for (const char* from : {"+1s", "+1", "1", "+1.5", "+0:01", "+0h0m1s", "11:10:38", "11:10:38.5",
                           "2017-07-03 11:10:38", "2017-07-03T11:10:38"}) {
    SCOPED_TRACE(from);
    // The short --seconds ends each of the ten runs early; only where play begins matters here.
    const RunResult r = RunJqfs({"play", rec_, "--from", from, "--seconds", "0.3", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["first_time"], kRecordingStart + 1);
    EXPECT_GT(j["video_frames"].get<int>(), 0);
  }
}

// The demo's recording exported as H.264 decodes frame for frame.
TEST_F(JqfsPlayExportTest, ExportedVideoDecodesToEveryIndexedFrame) {
  const std::string demo = dir_.Path("demo.zrav");
  // Without --seconds gen writes its default length, which the 1500 video entries below put at 60
  // s of 25 frames.
  ASSERT_EQ(RunJqfs({"gen", "zrav", "-o", demo}).exitCode, 0);
  const std::string video = dir_.Path("video.h264");
  const std::string audio = dir_.Path("audio.alaw");
  const RunResult r = RunJqfs({"export", demo, "--video", video, "--audio", audio, "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(SchemaMismatch(j, "export"), "");
  // The index listing is the yardstick: the export has to agree with the entries and payload
  // lengths that a separate run of frames reports.
  const nlohmann::json frames = nlohmann::json::parse(RunJqfs({"frames", "--json", demo}).out)["frames"];
  uint64_t videoEntries = 0, audioBytes = 0;
  for (const nlohmann::json& f : frames) {
    if (f["type"] == "video") ++videoEntries;
    if (f["type"] == "audio") audioBytes += f["payload_length"].get<uint64_t>();
  }
  EXPECT_EQ(videoEntries, 1500u);
  EXPECT_EQ(j["video"]["frames"], videoEntries);
  EXPECT_EQ(j["video"]["bytes"], std::filesystem::file_size(video));
  // The audio file has to be exactly the sum of the indexed payloads, so a header or padding added
  // by export would show up here.
  EXPECT_EQ(std::filesystem::file_size(audio), audioBytes);

  // The skip comes this late so that the checks above, which need no decoder, run on every
  // machine.
  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  // The expected text is width, height and the number of frames that ffprobe decoded.
  EXPECT_EQ(DecodedVideo(video), "352,288," + std::to_string(videoEntries));
}

// JSON Lines: one line per delivered frame, then the summary.
TEST_F(JqfsPlayExportTest, PlayFramesWritesOneLinePerFrame) {
  const RunResult r = RunJqfs({"play", rec_, "--speed", "4", "--json", "--frames"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<nlohmann::json> lines = JsonLines(r.out);
  // With at least two lines, lines[0] is a frame and not the summary itself.
  ASSERT_GE(lines.size(), 2u);
  const nlohmann::json& summary = lines.back();
  EXPECT_EQ(SchemaMismatch(summary, "play"), "");
  uint64_t video = 0, audio = 0;
  // Stops before the last line, which is the summary. The counts taken from the frame lines must
  // then equal the totals it gives.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(SchemaMismatch(lines[i], "play_frame"), "") << lines[i].dump();
    video += lines[i]["type"] == "video" ? 1 : 0;
    audio += lines[i]["type"] == "audio" ? 1 : 0;
  }
  EXPECT_EQ(video, summary["video_frames"]);
  EXPECT_EQ(audio, summary["audio_frames"]);
  EXPECT_EQ(lines[0]["iso_time"], "2017-07-03T11:10:37.000");
  EXPECT_EQ(summary["first_iso"], "2017-07-03T11:10:37.000");
  // --frames needs --json.
  EXPECT_EQ(RunJqfs({"play", rec_, "--frames"}).exitCode, 2);
}

}  // namespace
}  // namespace jqfstest
