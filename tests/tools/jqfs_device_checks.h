// What the jqfs checks of the device formats share: a 4 s recording that `gen` writes,
// seen whole by info and frames, played to its end, and exported as a video stream
// that a real decoder reads frame for frame.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/tools/jqfs_runner.h"

namespace jqfstest {

struct DeviceGenCase {
  const char* name;
  const char* codec;     // as info names it
  const char* exported;  // file name of the exported video
  int videoFrames;       // of a 4 s recording at 25 fps
  int keyFrames;
  int audioFrames;
};

inline void ExpectGenInfoPlayExport(const jqtest::TempDir& dir, const DeviceGenCase& f) {
  SCOPED_TRACE(f.name);
  const std::string rec = dir.Path(std::string("rec.") + f.name);
  const RunResult gen = RunJqfs({"gen", f.name, "-o", rec, "--seconds", "4"});
  ASSERT_EQ(gen.exitCode, 0) << gen.err;

  const RunResult info = RunJqfs({"info", "--json", rec});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  const nlohmann::json i = nlohmann::json::parse(info.out);
  EXPECT_EQ(i["format"], f.name);
  EXPECT_EQ(i["video"]["codec_name"], f.codec);
  EXPECT_EQ(i["video"]["width"], 352);
  EXPECT_EQ(i["video"]["height"], 288);
  EXPECT_EQ(i["video"]["frame_rate"], 25);
  EXPECT_EQ(i["frames"]["video_key"], f.keyFrames);
  EXPECT_EQ(i["frames"]["video_key"].get<int>() + i["frames"]["video_other"].get<int>(), f.videoFrames);
  EXPECT_EQ(i["frames"]["audio"], f.audioFrames);

  const RunResult frames = RunJqfs({"frames", "--json", rec});
  ASSERT_EQ(frames.exitCode, 0) << frames.err;
  EXPECT_EQ(nlohmann::json::parse(frames.out)["frames"].size(), i["frames"]["total"].get<size_t>());

  const RunResult play = RunJqfs({"play", rec, "--speed", "8", "--json"});
  ASSERT_EQ(play.exitCode, 0) << play.err;
  const nlohmann::json p = nlohmann::json::parse(play.out);
  EXPECT_EQ(p["end_of_stream"], true);
  EXPECT_EQ(p["video_frames"], f.videoFrames);

  const std::string video = dir.Path(f.exported);
  const RunResult exported = RunJqfs({"export", rec, "--video", video});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  if (!HaveFfprobe()) return;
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
  EXPECT_EQ(std::string(line), "352,288," + std::to_string(f.videoFrames) + "\n");
}

}  // namespace jqfstest
