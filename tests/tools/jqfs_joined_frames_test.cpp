// Formats whose frames are built by their file parser (MP4: parameter sets, start codes,
// ADTS headers; ASF: joined payloads): what jqfs exports is what a decoder takes.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"
#include "tests/tools/jqfs_runner.h"

namespace jqfstest {
namespace {

TEST(JqfsJoinedFrames, ExportedVideoDecodes) {
  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  jqtest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* sample;  // below tests/data
    const char* out;     // the extension tells ffprobe the elementary stream's kind
    const char* decoded;
  };
  const Case cases[] = {
      {"asf/h264_pcm.asf", "asf.h264", "176,144,50"},
      {"asf/mp4s_wmav2.asf", "asf.m4v", "176,144,50"},
      {"mp4/h264_aac.mp4", "mp4.h264", "176,144,50"},
      {"mp4/mpeg4_aac.mp4", "mp4.m4v", "176,144,50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    const std::string video = dir.Path(c.out);
    const RunResult r = RunJqfs({"export", std::string(JQ_TEST_DATA_DIR) + "/" + c.sample, "--video", video});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(DecodedVideo(video), c.decoded);
  }
}

}  // namespace
}  // namespace jqfstest
