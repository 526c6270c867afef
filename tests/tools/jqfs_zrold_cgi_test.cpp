// jqfs on the ZROld, CGI and HB recordings that `gen` writes: info and frames see
// every frame, play delivers them to the end, and export writes a video stream that
// a real decoder reads frame for frame. HB is recognised and not indexed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/tools/jqfs_runner.h"

namespace jqfstest {
namespace {

struct Format {
  const char* name;
  int audioFrames;  // of a 4 s recording
};

// Both carry the H.264 sample: 100 video frames in 4 s, a key frame every 25. ZROld opens
// with eight audio frames before the New video it hands over to.
constexpr Format kFormats[] = {{"zrold", 108}, {"cgi", 100}};

class JqfsZroldCgiTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  jqtest::TempDir dir_;
};

TEST_F(JqfsZroldCgiTest, GenInfoPlayAndExportEachFormat) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    const std::string rec = dir_.Path(std::string("rec.") + f.name);
    const RunResult gen = RunJqfs({"gen", f.name, "-o", rec, "--seconds", "4"});
    ASSERT_EQ(gen.exitCode, 0) << gen.err;

    const RunResult info = RunJqfs({"info", "--json", rec});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const nlohmann::json i = nlohmann::json::parse(info.out);
    EXPECT_EQ(i["format"], f.name);
    EXPECT_EQ(i["video"]["codec_name"], "h264");
    EXPECT_EQ(i["video"]["width"], 352);
    EXPECT_EQ(i["video"]["height"], 288);
    EXPECT_EQ(i["video"]["frame_rate"], 25);
    EXPECT_EQ(i["frames"]["video_key"], 4);
    EXPECT_EQ(i["frames"]["video_other"], 96);
    EXPECT_EQ(i["frames"]["audio"], f.audioFrames);
    EXPECT_EQ(i["damage"]["damaged_regions"], 0);

    const RunResult frames = RunJqfs({"frames", "--json", rec});
    ASSERT_EQ(frames.exitCode, 0) << frames.err;
    EXPECT_EQ(nlohmann::json::parse(frames.out)["frames"].size(), i["frames"]["total"].get<size_t>());

    const RunResult play = RunJqfs({"play", rec, "--speed", "8", "--json"});
    ASSERT_EQ(play.exitCode, 0) << play.err;
    const nlohmann::json p = nlohmann::json::parse(play.out);
    EXPECT_EQ(p["end_of_stream"], true);
    EXPECT_EQ(p["video_frames"], 100);

    const std::string video = dir_.Path("video.h264");
    const RunResult exported = RunJqfs({"export", rec, "--video", video});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    if (!HaveFfprobe()) continue;
    const std::string command =
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=nb_read_frames,width,height -of csv=p=0 '" +
        video + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    EXPECT_EQ(pclose(pipe), 0) << line;
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(line), "352,288,100\n");
  }
}

// A damaged frame is skipped, and so is the frame after the gap it leaves in the video
// numbering (status 7 on the frame itself); the rest is indexed and info warns.
TEST_F(JqfsZroldCgiTest, DamagedCgiRecordingsStillIndexTheRest) {
  const struct {
    const char* damage;
    int videoFrames;
  } cases[] = {{"zero-length", 98}, {"huge-length", 98}, {"sequence-gap", 99}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    const std::string rec = dir_.Path("damaged.cgi");
    const RunResult gen = RunJqfs({"gen", "cgi", "-o", rec, "--seconds", "4", "--damage", c.damage});
    ASSERT_EQ(gen.exitCode, 0) << gen.err;
    const RunResult info = RunJqfs({"info", "--json", rec});
    ASSERT_EQ(info.exitCode, 1) << info.err;  // finished with warnings
    const nlohmann::json i = nlohmann::json::parse(info.out);
    EXPECT_EQ(i["frames"]["video_key"].get<int>() + i["frames"]["video_other"].get<int>(), c.videoFrames);
    EXPECT_EQ(i["frames"]["audio"], 100);
  }
}

TEST_F(JqfsZroldCgiTest, HbIsRecognisedAndNotIndexed) {
  const std::string rec = dir_.Path("rec.hb");
  const RunResult gen = RunJqfs({"gen", "hb", "-o", rec, "--seconds", "2"});
  ASSERT_EQ(gen.exitCode, 0) << gen.err;
  const RunResult info = RunJqfs({"info", rec});
  EXPECT_NE(info.exitCode, 0);
  EXPECT_NE(info.err.find("HB device recording"), std::string::npos) << info.err;
}

}  // namespace
}  // namespace jqfstest
