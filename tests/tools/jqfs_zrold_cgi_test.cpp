// jqfs on the ZROld, CGI and HB recordings that `gen` writes: info and frames see
// every frame, play delivers them to the end, and export writes a video stream that
// a real decoder reads frame for frame. HB is recognised and not indexed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/tools/jqfs_device_checks.h"
#include "tests/tools/jqfs_runner.h"

namespace jqfstest {
namespace {

// Both carry the H.264 sample: 100 video frames in 4 s, a key frame every 25. ZROld opens
// with eight audio frames before the New video it hands over to.
constexpr DeviceGenCase kFormats[] = {{"zrold", "h264", "video.h264", 100, 4, 108},
                                      {"cgi", "h264", "video.h264", 100, 4, 100}};

class JqfsZroldCgiTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  jqtest::TempDir dir_;
};

TEST_F(JqfsZroldCgiTest, GenInfoPlayAndExportEachFormat) {
  for (const DeviceGenCase& f : kFormats) ExpectGenInfoPlayExport(dir_, f);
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
  EXPECT_NE(info.err.find("stream handles only"), std::string::npos) << info.err;
}

}  // namespace
}  // namespace jqfstest
