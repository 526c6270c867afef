// cut and preview: new files made by the plug-in from an indexed recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/tools/jqfs_runner.h"

namespace jqfstest {
namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class JqfsCutPreviewTest : public testing::Test {
 protected:
  // Each test gets its own directory and a 6 s recording. bytes_ holds the file as written, the
  // reference for finding clips and payloads in it and for proving that a command left it
  // unchanged.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    rec_ = dir_.Path("rec.zrav");
    WriteRecording(rec_, 6);
    bytes_ = ReadAll(rec_);
  }
  // ASSERT macros need a void function, so a failed run is noted with EXPECT and gives a null
  // document instead of parsing its output.
  nlohmann::json Json(const std::vector<std::string>& args) {
    const RunResult r = RunJqfs(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.exitCode == 0 ? nlohmann::json::parse(r.out) : nlohmann::json();
  }

  jqtest::TempDir dir_;
  std::string rec_;
  std::vector<uint8_t> bytes_;
};

TEST_F(JqfsCutPreviewTest, CutWritesAClipThatIndexesAsItsSpan) {
  const std::string clip = dir_.Path("clip.zrav");
  const RunResult r = RunJqfs({"cut", rec_, "--from", "+2s", "--to", "+4s", "-o", clip});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("wrote " + clip), std::string::npos) << r.err;
  // One piece of the recording, not all of it.
  const std::vector<uint8_t> cut = ReadAll(clip);
  // An empty clip would pass the search below, because an empty sequence is found at the start of
  // any other.
  ASSERT_FALSE(cut.empty());
  EXPECT_LT(cut.size(), bytes_.size());
  // The clip must occur in the recording as one unbroken run of bytes, so frames are copied
  // unaltered.
  EXPECT_NE(std::search(bytes_.begin(), bytes_.end(), cut.begin(), cut.end()), bytes_.end());
  const nlohmann::json info = Json({"info", "--json", clip});
  EXPECT_EQ(info["start_time"], kRecordingStart + 2);
  EXPECT_EQ(info["end_time"], kRecordingStart + 4);
  EXPECT_EQ(info["index_finished"], true);
  EXPECT_EQ(ReadAll(rec_), bytes_) << "the recording is left as it was";
}

// The link has a different path but leads to the same file, so comparing path strings would not be
// enough to refuse it. The contents are checked after each attempt, since an exit code of 2 alone
// would not show that nothing was written.
TEST_F(JqfsCutPreviewTest, CutNeverWritesOverTheRecording) {
  const std::string link = dir_.Path("link.zrav");
  std::filesystem::create_symlink(rec_, link);
  for (const std::string& out : {rec_, link}) {
    SCOPED_TRACE(out);
    const RunResult r = RunJqfs({"cut", rec_, "--from", "+1s", "--to", "+2s", "-o", out});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("names the recording itself"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(rec_), bytes_);
  }
}

// The payloads from the key frame through the second asked for, in file
// order: a decoder shows the picture as the last one it decodes.
TEST_F(JqfsCutPreviewTest, PreviewWritesTheFramesADecoderNeedsForThePicture) {
  const std::string picture = dir_.Path("pic.h264");
  const RunResult r = RunJqfs({"preview", rec_, "--at", "+3s", "-o", picture});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<uint8_t> expected;
  size_t frames = 0;
  const nlohmann::json index = Json({"frames", "--json", rec_});
  for (const nlohmann::json& f : index["frames"]) {
    // Times are whole seconds, so all 25 frames of the second share one value. As a key frame
    // opens that second, nothing from before it is needed.
    if (f["type"] != "video" || f["time"] != kRecordingStart + 3) continue;
    if (frames == 0) {
      EXPECT_EQ(f["key"], 1) << "a key frame every second";
    }
    // Skips the frame's own header. Only payload bytes belong in the raw H.264 output.
    const size_t at = f["offset"].get<size_t>() + f["header_length"].get<size_t>();
    expected.insert(expected.end(), bytes_.begin() + static_cast<long>(at),
                    bytes_.begin() + static_cast<long>(at + f["payload_length"].get<size_t>()));
    ++frames;
  }
  ASSERT_EQ(frames, 25u);
  EXPECT_EQ(ReadAll(picture), expected);

  // The byte comparison above has already run, so a machine without ffprobe loses only the
  // decoding check: width, height and number of frames.
  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  EXPECT_EQ(DecodedVideo(picture), "352,288,25");
}

TEST_F(JqfsCutPreviewTest, PreviewOfTheLastSecondSaysWhy) {
  // The preview starts only before the last second the index holds.
  const RunResult r = RunJqfs({"preview", rec_, "--at", "+5s", "-o", dir_.Path("pic.h264")});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("last second"), std::string::npos) << r.err;
  // A refused preview must not leave an empty or partial output file behind.
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("pic.h264")));
}

}  // namespace
}  // namespace jqfstest
