// remux and PNG/JPEG previews: the files jqfs writes through FFmpeg's
// libraries, read back by ffprobe and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/avi_samples.h"
#include "tests/tools/jqfs_runner.h"

namespace jqfstest {
namespace {

// What ffprobe reads of a file.
struct Packet {
  double pts = 0;
  double duration = 0;
  bool key = false;
};
struct Probed {
  bool ok = false;
  std::vector<Packet> video, audio;
  std::string videoCodec, audioCodec;
  int width = 0, height = 0;
  double duration = 0;
  std::string creationTime;
};

// Standard output of a shell command; *status its exit status.
std::string Capture(const std::string& command, int* status) {
  std::string out;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

double Number(const nlohmann::json& j, const char* name) {
  return j.contains(name) ? std::stod(j[name].get<std::string>()) : 0.0;
}

Probed Probe(const std::string& path) {
  int status = -1;
  const std::string text = Capture(
      "ffprobe -v error -of json -show_entries "
      "packet=stream_index,pts_time,duration_time,flags:stream=index,codec_type,codec_name,width,height:"
      "format=duration:format_tags=creation_time '" +
          path + "'",
      &status);
  Probed p;
  if (status != 0 || !nlohmann::json::accept(text)) return p;
  const nlohmann::json j = nlohmann::json::parse(text);
  std::vector<std::string> types;
  for (const nlohmann::json& s : j["streams"]) {
    const std::string type = s["codec_type"];
    types.push_back(type);
    if (type == "video") {
      p.videoCodec = s["codec_name"];
      p.width = s.value("width", 0);
      p.height = s.value("height", 0);
    } else if (type == "audio") {
      p.audioCodec = s["codec_name"];
    }
  }
  for (const nlohmann::json& k : j["packets"]) {
    const Packet packet{Number(k, "pts_time"), Number(k, "duration_time"),
                        k["flags"].get<std::string>().find('K') != std::string::npos};
    const std::string& type = types.at(k["stream_index"].get<size_t>());
    (type == "video" ? p.video : p.audio).push_back(packet);
  }
  p.duration = Number(j["format"], "duration");
  if (j["format"].contains("tags")) p.creationTime = j["format"]["tags"].value("creation_time", "");
  p.ok = true;
  return p;
}

// What ffmpeg says while it decodes every stream of the file (nothing when all is well).
std::string DecodeErrors(const std::string& path) {
  int status = -1;
  const std::string out = Capture("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1", &status);
  return status == 0 ? out : "ffmpeg failed: " + out;
}

bool HaveRemux() {
  // The list of subcommands in --help names it.
  static const bool have = RunJqfs({"--help"}).out.find("\n  remux ") != std::string::npos;
  return have;
}

size_t VideoEntries(const std::string& rec, const std::vector<std::string>& span = {}) {
  std::vector<std::string> args = {"frames", "--json", "--type", "video", rec};
  args.insert(args.end(), span.begin(), span.end());
  const RunResult r = RunJqfs(args);
  return r.exitCode <= 1 ? nlohmann::json::parse(r.out)["count"].get<size_t>() : 0;
}

// Gaps between consecutive packets beyond one frame period, in seconds.
std::vector<double> Gaps(const std::vector<Packet>& packets, double period) {
  std::vector<double> gaps;
  for (size_t i = 1; i < packets.size(); ++i) {
    const double step = packets[i].pts - packets[i - 1].pts;
    if (step > period * 1.5) gaps.push_back(step - period);
  }
  return gaps;
}

class JqfsRemuxTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveRemux()) GTEST_SKIP() << "jqfs was built without FFmpeg's libraries";
    if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
    ASSERT_TRUE(dir_.ok());
  }
  jqtest::TempDir dir_;
};

// What must hold of every remuxed file: ffprobe reads it, one video packet per
// usable video entry, a key frame first, packet durations of the frame rate,
// the duration of the recording, no decoding error, audio beside the video.
// The duration may exceed seconds by slack (audio blocks that run past the last picture).
void ExpectStandardFile(const std::string& out, size_t videoEntries, double seconds, bool audio,
                        double slack = 0.0) {
  const Probed p = Probe(out);
  ASSERT_TRUE(p.ok) << out;
  ASSERT_EQ(p.video.size(), videoEntries);
  EXPECT_TRUE(p.video.front().key);
  for (const Packet& k : p.video) EXPECT_NEAR(k.duration, 0.040, 0.0011) << k.pts;
  EXPECT_GE(p.duration, seconds - 0.001);
  EXPECT_LE(p.duration, seconds + slack + 0.001);
  EXPECT_EQ(DecodeErrors(out), "");
  EXPECT_EQ(p.audio.empty(), !audio);
  if (audio && !p.audio.empty()) {
    EXPECT_LE(std::fabs(p.audio.front().pts - p.video.front().pts), 0.040);
  }
}

TEST_F(JqfsRemuxTest, ZravRecordingBecomesMatroskaAndMp4) {
  const std::string rec = dir_.Path("rec.zrav");
  WriteRecording(rec, 6);
  const size_t videoEntries = VideoEntries(rec);
  ASSERT_EQ(videoEntries, 150u);
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    bool audio;
  };
  // MP4 has no G.711: there the audio is left out on request.
  const Case cases[] = {{"out.mkv", {}, true}, {"out.mp4", {"--no-audio"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir_.Path(c.name);
    std::vector<std::string> args = {"remux", rec, "-o", out, "--json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = RunJqfs(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(SchemaMismatch(j, "remux"), "");
    EXPECT_EQ(j["video"]["packets"], videoEntries);
    EXPECT_EQ(j["start"], "2017-07-03 11:10:37");
    EXPECT_EQ(j["gaps"], 0);
    ExpectStandardFile(out, videoEntries, 6.0, c.audio);
    const Probed p = Probe(out);
    EXPECT_EQ(p.videoCodec, "h264");
    EXPECT_EQ(p.width, 352);
    EXPECT_EQ(p.height, 288);
    if (c.audio) {
      EXPECT_EQ(p.audioCodec, "pcm_alaw");
      EXPECT_EQ(p.audio.size(), 150u);
    }
    // The recording's start (TZ is UTC in the tests).
    EXPECT_EQ(p.creationTime, "2017-07-03T11:10:37.000000Z");
  }
}

TEST_F(JqfsRemuxTest, TenSecondGapStaysAGap) {
  // 5 s, nothing for 10 s, then 5 s more.
  const std::string rec = dir_.Path("gap.zrav");
  jqtest::ZravStreamOptions later = jqtest::ZravSampleOptions();
  later.second += 15;
  later.firstVideoSequence = 125;
  WriteTwoRecordings(rec, jqtest::ZravSampleOptions(), 125, later, 125);
  for (const char* name : {"gap.mkv", "gap.mp4"}) {
    SCOPED_TRACE(name);
    const std::string out = dir_.Path(name);
    const RunResult r = RunJqfs({"remux", rec, "-o", out, "--no-audio", "--json"});
    ASSERT_LE(r.exitCode, 1) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["gaps"], 1);
    const Probed p = Probe(out);
    ASSERT_EQ(p.video.size(), 250u);
    const std::vector<double> gaps = Gaps(p.video, 0.040);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_NEAR(gaps[0], 10.0, 0.001);
    EXPECT_NEAR(p.video[125].pts, 15.0, 0.001);
    EXPECT_NEAR(p.duration, 20.0, 0.06);
    EXPECT_EQ(DecodeErrors(out), "");
  }
  // The audio keeps the same gap, beside the video.
  const std::string out = dir_.Path("gap-audio.mkv");
  ASSERT_LE(RunJqfs({"remux", rec, "-o", out}).exitCode, 1);
  const Probed p = Probe(out);
  const std::vector<double> gaps = Gaps(p.audio, 0.040);
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_NEAR(gaps[0], 10.0, 0.001);
}

// Every usable frame is written; the damage is reported as info reports it.
TEST_F(JqfsRemuxTest, DamagedRecordingKeepsEveryUsableFrame) {
  for (const char* damage : {"payload-checksum", "garbage", "cut"}) {
    SCOPED_TRACE(damage);
    const std::string rec = dir_.Path(std::string(damage) + ".zrav");
    ASSERT_EQ(RunJqfs({"gen", "zrav", "-o", rec, "--seconds", "4", "--damage", damage}).exitCode, 0);
    const RunResult info = RunJqfs({"info", rec});
    ASSERT_EQ(info.exitCode, 1);
    const std::string out = dir_.Path(std::string(damage) + ".mkv");
    const RunResult r = RunJqfs({"remux", rec, "-o", out});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    for (const std::string& line : Lines(info.err)) {
      if (line.rfind("jqfs: warning: ", 0) == 0) {
        EXPECT_NE(r.err.find(line), std::string::npos) << line;
      }
    }
    const Probed p = Probe(out);
    EXPECT_EQ(p.video.size(), VideoEntries(rec));
    EXPECT_EQ(DecodeErrors(out), "");
  }
}

TEST_F(JqfsRemuxTest, SpanStartsAtItsKeyFrame) {
  const std::string rec = dir_.Path("rec.zrav");
  WriteRecording(rec, 6);
  const std::string out = dir_.Path("span.mkv");
  // From the middle of a second: the file starts at that second's key frame.
  const RunResult r = RunJqfs({"remux", rec, "-o", out, "--from", "+2.5", "--to", "+4", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["start"], "2017-07-03 11:10:39");
  ExpectStandardFile(out, VideoEntries(rec, {"--from", "+2", "--to", "+4"}), 2.0, true);
  EXPECT_EQ(Probe(out).creationTime, "2017-07-03T11:10:39.000000Z");
}

// The device formats and the AVI samples: whatever the plug-in indexes and the
// libraries can carry.
TEST_F(JqfsRemuxTest, OtherFormats) {
  struct Case {
    std::string name;
    std::string path;  // empty: written by gen
    double seconds;
    bool audio;  // otherwise --no-audio
    const char* container = ".mkv";
  };
  const Case cases[] = {
      {"zrpt", "", 4.0, true},  // MPEG-4 Visual with B-VOPs, undated
      {"zrpt", "", 4.0, false, ".mp4"},
      {"new", "", 4.0, true},  // H.264 with dated video and undated audio
      {"h264_pcm", jqtest::AviSamplePath("h264_pcm"), 2.0, true},
      {"xvid_alaw", jqtest::AviSamplePath("xvid_alaw"), 2.0, true},
      {"mjpeg_mulaw", jqtest::AviSamplePath("mjpeg_mulaw"), 2.0, true},
      {"divx_mp3", jqtest::AviSamplePath("divx_mp3"), 2.0, false},  // MP3 the index does not name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + c.container);
    std::string rec = c.path;
    if (rec.empty()) {
      rec = dir_.Path("rec." + c.name);
      ASSERT_EQ(RunJqfs({"gen", c.name, "-o", rec, "--seconds", "4"}).exitCode, 0);
    }
    const std::string out = dir_.Path(c.name + c.container);
    std::vector<std::string> args = {"remux", rec, "-o", out};
    if (!c.audio) args.push_back("--no-audio");
    const RunResult r = RunJqfs(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The AVI samples' PCM blocks of 128 ms run past the last picture.
    ExpectStandardFile(out, VideoEntries(rec), c.seconds, c.audio, 0.128);
  }
}

// On a terminal a long remux shows how far it is, how fast and how long it
// still takes (script(1) gives jqfs a terminal).
TEST_F(JqfsRemuxTest, LongRemuxShowsProgressOnATerminal) {
  if (std::system("script -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
  const std::string rec = dir_.Path("long.zrav");
  ASSERT_EQ(RunJqfs({"gen", "zrav", "-o", rec, "--seconds", "1800"}).exitCode, 0);
  const std::string command =
      "'" + std::string(JQFS_PATH) + "' remux '" + rec + "' -o '" + dir_.Path("long.mkv") + "'";
  const RunResult r = RunProgram("/usr/bin/script", {"-qec", command, "/dev/null"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const size_t at = r.out.find("remuxing ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string line = r.out.substr(at, r.out.find('\r', at) - at);
  for (const char* part : {"%", " MB/s", "elapsed ", "ETA "})
    EXPECT_NE(line.find(part), std::string::npos) << line;
  EXPECT_NE(r.out.find("wrote " + dir_.Path("long.mkv")), std::string::npos);
}

TEST_F(JqfsRemuxTest, RefusalsAreClearErrors) {
  const std::string rec = dir_.Path("rec.zrav");
  WriteRecording(rec, 3);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"-o", dir_.Path("a.mp4")}, "write .mkv instead, or give --no-audio"},
      {{"-o", dir_.Path("a.avi")}, "name the output .mp4 or .mkv"},
      {{"-o", rec + ".mkv", "--from", "+10"}, "lies outside the recording"},
      {{"-o", dir_.Path("b.mkv"), "--from", "+2", "--to", "+1"}, "is not after"},
      {{"-o", "-"}, "name a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"remux", rec};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunJqfs(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Nothing is left behind, not even a part.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(rec).parent_path())) {
    EXPECT_EQ(entry.path().filename(), "rec.zrav");
  }
  const RunResult self = RunJqfs({"remux", rec, "-o", rec});
  EXPECT_EQ(self.exitCode, 2);
}

TEST_F(JqfsRemuxTest, PreviewWritesThePictureAsPngOrJpeg) {
  const std::string rec = dir_.Path("rec.zrav");
  WriteRecording(rec, 6);
  struct Case {
    const char* name;
    const char* codec;
    std::vector<std::string> extra;
  };
  const Case cases[] = {{"key.png", "png", {}}, {"exact.png", "png", {"--exact"}}, {"key.jpg", "mjpeg", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir_.Path(c.name);
    std::vector<std::string> args = {"preview", rec, "--at", "+3.5", "-o", out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = RunJqfs(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Probed p = Probe(out);
    EXPECT_EQ(p.videoCodec, c.codec);
    EXPECT_EQ(p.width, 352);
    EXPECT_EQ(p.height, 288);
    EXPECT_EQ(DecodeErrors(out), "");
  }
  // --exact decodes forward: half a second after the key frame, another picture.
  EXPECT_NE(jqtest::ReadWholeFile(dir_.Path("key.png")), jqtest::ReadWholeFile(dir_.Path("exact.png")));
  EXPECT_NE(RunJqfs({"preview", rec, "--at", "+3.5", "--exact", "-o", dir_.Path("x.png")})
                .err.find("12 frames after the key frame"),
            std::string::npos);

  const RunResult outside = RunJqfs({"preview", rec, "--at", "+60", "-o", dir_.Path("late.png")});
  EXPECT_EQ(outside.exitCode, 2);
  EXPECT_NE(outside.err.find("lies outside the recording"), std::string::npos) << outside.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("late.png")));
  const RunResult coded = RunJqfs({"preview", rec, "--at", "+3", "--exact", "-o", dir_.Path("x.h264")});
  EXPECT_EQ(coded.exitCode, 2);
}

}  // namespace
}  // namespace jqfstest

namespace jqfstest {
namespace {

// A jqfs built without FFmpeg's libraries says so; one built with them lists remux.
TEST(JqfsRemuxHelpTest, HelpTellsWhetherRemuxIsThere) {
  const RunResult help = RunJqfs({"--help"});
  ASSERT_EQ(help.exitCode, 0);
  if (HaveRemux()) {
    EXPECT_NE(RunJqfs({"remux", "--help"}).out.find("--no-audio"), std::string::npos);
    EXPECT_NE(RunJqfs({"preview", "--help"}).out.find("--exact"), std::string::npos);
    return;
  }
  EXPECT_NE(help.out.find("built without FFmpeg's libraries"), std::string::npos) << help.out;
  jqtest::TempDir dir;
  const std::string rec = dir.Path("rec.zrav");
  WriteRecording(rec, 3);
  const RunResult png = RunJqfs({"preview", rec, "--at", "+1", "-o", dir.Path("p.png")});
  EXPECT_EQ(png.exitCode, 2);
  EXPECT_NE(png.err.find("without FFmpeg's libraries"), std::string::npos) << png.err;
}

}  // namespace
}  // namespace jqfstest
