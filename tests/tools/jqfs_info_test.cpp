// info, index and frames on writer-made recordings: what the tool reports,
// that its machine-readable output follows the schema, and that it stays clean
// when the module prints on standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/tools/jqfs_runner.h"

namespace jqfstest {
namespace {

class JqfsInfoTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    path_ = dir_.Path("rec.zrav");
    offsets_ = WriteRecording(path_, 10);
    ASSERT_FALSE(offsets_.empty());
  }
  jqtest::TempDir dir_;
  std::string path_;
  std::vector<uint64_t> offsets_;
};

TEST_F(JqfsInfoTest, InfoJsonDescribesTheRecording) {
  const RunResult r = RunJqfs({"info", "--json", path_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(SchemaMismatch(j, "info"), "");
  EXPECT_EQ(j["format"], "zrav");
  EXPECT_EQ(j["file_size"], std::filesystem::file_size(path_));
  EXPECT_EQ(j["start"], "2017-07-03 11:10:37");
  EXPECT_EQ(j["start_time"], kRecordingStart);
  EXPECT_EQ(j["end"], "2017-07-03 11:10:46");  // the last video frame's second
  // To the end of the last frame: ten seconds of 25 fps video.
  EXPECT_DOUBLE_EQ(j["duration_seconds"].get<double>(), 10.0);
  EXPECT_EQ(j["start_iso"], "2017-07-03T11:10:37.000");
  EXPECT_EQ(j["end_iso"], "2017-07-03T11:10:46.000");
  EXPECT_EQ(j["format_version"], 2);
  EXPECT_EQ(j["video"]["codec_name"], "h264");
  EXPECT_EQ(j["video"]["width"], 352);
  EXPECT_EQ(j["video"]["height"], 288);
  EXPECT_EQ(j["video"]["frame_rate"], 25);
  EXPECT_EQ(j["audio"]["sample_rate"], 8000);
  EXPECT_EQ(j["audio"]["channels"], 1);
  EXPECT_EQ(j["frames"]["video_key"], 10);
  EXPECT_EQ(j["frames"]["video_other"], 240);
  EXPECT_EQ(j["frames"]["total"], offsets_.size());
  EXPECT_EQ(j["index_bytes"], 40 + 120 * offsets_.size());
  EXPECT_EQ(j["index_finished"], true);
  EXPECT_EQ(j["damage"]["skipped_bytes"], 0);
  EXPECT_EQ(j["damage"]["missing_video_frames"], 0);

  const RunResult text = RunJqfs({"info", path_});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("h264 (Constrained Baseline, level 1.3), 352x288, 25 fps"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("duration   10.000 s"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("damage     none found"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("10 key, 240 other video"), std::string::npos) << text.out;
}

TEST_F(JqfsInfoTest, FramesListEveryFrameAtItsOffset) {
  const RunResult csv = RunJqfs({"frames", "--csv", path_});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  const std::vector<std::string> lines = Lines(csv.out);
  ASSERT_EQ(lines.size(), offsets_.size() + 1);
  std::string header;
  for (const nlohmann::json& column : Schema()["$defs"]["frame"]["x-csv-columns"]) {
    header += (header.empty() ? "" : ",") + column.get<std::string>();
  }
  EXPECT_EQ(lines[0], header);

  const RunResult json = RunJqfs({"frames", "--json", path_});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const nlohmann::json j = nlohmann::json::parse(json.out);
  EXPECT_EQ(SchemaMismatch(j, "frames"), "");
  ASSERT_EQ(j["frames"].size(), offsets_.size());
  for (size_t i = 0; i < offsets_.size(); ++i) {
    const nlohmann::json& f = j["frames"][i];
    ASSERT_EQ(f["offset"], offsets_[i]) << "frame " << i;
    // The CSV row says the same as the JSON object.
    EXPECT_EQ(lines[i + 1].substr(0, lines[i + 1].find(',', lines[i + 1].find(',') + 1)),
              std::to_string(i) + "," + std::to_string(offsets_[i]));
  }
  EXPECT_EQ(j["frames"][0]["type"], "video");
  EXPECT_EQ(j["frames"][0]["key"], 1);
  EXPECT_EQ(j["frames"][0]["datetime"], "2017-07-03 11:10:37");
  EXPECT_EQ(j["frames"][1]["type"], "audio");
}

// Selection by type, key frames and a span [from, to), in every output form.
TEST_F(JqfsInfoTest, FramesSelectByTypeKeyAndTime) {
  struct Case {
    std::vector<std::string> args;
    size_t count;
    std::string firstTime;  // datetime of the first row
  };
  const Case cases[] = {
      {{"--type", "video"}, 250, "2017-07-03 11:10:37"},
      {{"--type", "audio", "--from", "+9"}, 25, "2017-07-03 11:10:46"},
      {{"--key"}, 10, "2017-07-03 11:10:37"},
      {{"--key", "--from", "+2", "--to", "+4"}, 2, "2017-07-03 11:10:39"},
      {{"--key", "--from", "11:10:40", "--to", "2017-07-03 11:10:42"}, 2, "2017-07-03 11:10:40"},
      {{"--type", "video", "--from", "1.5", "--to", "+2"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"frames", "--json", path_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args[3] + " " + args.back());
    const RunResult r = RunJqfs(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(SchemaMismatch(j, "frames"), "");
    EXPECT_EQ(j["count"], c.count);
    ASSERT_EQ(j["frames"].size(), c.count);
    if (c.count > 0) {
      EXPECT_EQ(j["frames"][0]["datetime"], c.firstTime);
    }
    args[1] = "--csv";
    EXPECT_EQ(Lines(RunJqfs(args).out).size(), c.count + 1);
    args.erase(args.begin() + 1);
    EXPECT_EQ(Lines(RunJqfs(args).out).size(), c.count + 1);
  }
}

// info --csv: the header is the schema's column list; the row says what the JSON says.
TEST_F(JqfsInfoTest, InfoCsvHasTheSchemaColumns) {
  const RunResult r = RunJqfs({"info", "--csv", path_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  std::string header;
  for (const nlohmann::json& column : Schema()["$defs"]["info"]["x-csv-columns"]) {
    header += (header.empty() ? "" : ",") + column.get<std::string>();
  }
  EXPECT_EQ(lines[0], header);
  EXPECT_EQ(lines[1].rfind(path_ + ",zrav," + std::to_string(std::filesystem::file_size(path_)) +
                               ",2017-07-03 11:10:37,2017-07-03 11:10:46,2017-07-03T11:10:37.000,"
                               "2017-07-03T11:10:46.000,10.0,",
                           0),
            0u)
      << lines[1];
}

// Profile and level from the H.264 headers (ffprobe: Constrained Baseline,
// level 13); the G.711 law from the audio bytes, A-law and mu-law alike.
TEST_F(JqfsInfoTest, StreamDetailsComeFromTheBytes) {
  const nlohmann::json a = nlohmann::json::parse(RunJqfs({"info", "--json", path_}).out);
  EXPECT_EQ(a["video"]["profile"], "Constrained Baseline");
  EXPECT_EQ(a["video"]["level"], "1.3");
  EXPECT_EQ(a["audio"]["codec_name"], "pcm_alaw");
  // 320 payload bytes every 40 ms: 64 kb/s.
  EXPECT_NEAR(a["audio"]["bit_rate"].get<double>(), 64000.0, 1.0);
  EXPECT_GT(a["video"]["bit_rate"].get<double>(), 0.0);

  // The same sound in mu-law.
  auto alawToLinear = [](u8 v) {
    v ^= 0x55;
    int t = (v & 0x0F) << 4;
    const int seg = (v & 0x70) >> 4;
    t = seg == 0 ? t + 8 : (t + 0x108) << (seg - 1);
    return (v & 0x80) != 0 ? t : -t;
  };
  auto linearToMulaw = [](int x) {
    const int sign = x < 0 ? 0x7F : 0xFF;
    int m = std::min(std::abs(x) + 0x84, 0x7FFF);
    int seg = 0;
    for (int v = m >> 7; v > 1 && seg < 7; v >>= 1) ++seg;
    return static_cast<u8>(sign & ~((seg << 4) | ((m >> (seg + 3)) & 0x0F)));
  };
  jqtest::ZravStreamOptions o = jqtest::ZravSampleOptions();
  const auto alaw = o.audioPayload;
  o.audioPayload = [&](u32 index) {
    std::vector<u8> bytes = alaw(index);
    for (u8& b : bytes) b = linearToMulaw(alawToLinear(b));
    return bytes;
  };
  const std::string mulaw = dir_.Path("mulaw.zrav");
  WriteRecording(mulaw, 3, o);
  const nlohmann::json m = nlohmann::json::parse(RunJqfs({"info", "--json", mulaw}).out);
  EXPECT_EQ(m["audio"]["codec_name"], "pcm_mulaw");
  const RunResult text = RunJqfs({"info", mulaw});
  EXPECT_NE(text.out.find("audio      pcm_mulaw, 8000 Hz"), std::string::npos) << text.out;
}

TEST_F(JqfsInfoTest, IndexSummaryAndProgressStayOffStdout) {
  const RunResult r = RunJqfs({"index", "--json", path_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(SchemaMismatch(j, "index"), "");
  EXPECT_EQ(j["frames"], offsets_.size());
  // Not a terminal: one plain final line on stderr, no redrawn progress.
  EXPECT_NE(r.err.find("indexed " + std::to_string(offsets_.size()) + " frames"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos);

  const RunResult quiet = RunJqfs({"-v", "quiet", "index", path_});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, "");
}

// The file, format and time range lines come out while the scan still runs: a
// stand-in module holds the end of indexing until the test has read them.
TEST_F(JqfsInfoTest, InfoPrintsFileFormatAndRangeBeforeTheIndexIsDone) {
  const std::string gated = JqfsDir() + "/libjqfs_gate_module.so";
  ASSERT_TRUE(std::filesystem::exists(gated)) << gated;
  const std::string gate = dir_.Path("gate");
  const std::vector<std::string> head = {"file", "format", "size", "start", "end"};
  std::string beforeGate;
  const RunResult r = RunJqfsWatching(
      {"--module", gated, "info", path_}, {"JQFS_TEST_GATE=" + gate},
      [&](const std::string& out) {
        if (!beforeGate.empty() || std::count(out.begin(), out.end(), '\n') < std::ssize(head)) return;
        beforeGate = out;
        std::ofstream(gate) << "open";
      },
      std::chrono::seconds(60));
  ASSERT_FALSE(r.timedOut) << "nothing printed before the index was done: " << r.out;
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> early = Lines(beforeGate);
  ASSERT_EQ(early.size(), head.size()) << beforeGate;
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(early[i].rfind(head[i] + " ", 0), 0u) << early[i];
  EXPECT_EQ(early[0], "file       " + path_);
  EXPECT_EQ(early[1], "format     zrav");
  EXPECT_EQ(early[3], "start      2017-07-03 11:10:37");
  EXPECT_EQ(early[4], "end        2017-07-03 11:10:46");
  // The whole text is the same as that of a run without the gate.
  const RunResult plain = RunJqfs({"info", path_});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(r.out, plain.out);
  EXPECT_NE(r.out.find("\nvideo      h264"), std::string::npos) << r.out;
}

// The module's own lines on standard output (the parser's diagnostics) never
// reach the data: a stand-in module forwards to the real one and prints.
TEST_F(JqfsInfoTest, ModuleOutputNeverMixesWithData) {
  const std::string noisy = JqfsDir() + "/libjqfs_noisy_module.so";
  if (!std::filesystem::exists(noisy)) GTEST_SKIP() << "no " << noisy;
  struct Case {
    std::vector<std::string> args;
    bool json;
  };
  const Case cases[] = {
      {{"info", "--json"}, true},
      {{"index", "--json"}, true},
      {{"frames", "--json"}, true},
      {{"frames", "--csv"}, false},
  };
  for (const Case& c : cases) {
    for (const char* level : {"info", "quiet"}) {
      std::vector<std::string> args = {"-v", level, "--module", noisy};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back(path_);
      const RunResult r = RunJqfs(args);
      SCOPED_TRACE(c.args[0] + " " + c.args[1] + " -v " + level);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out.find("noisy"), std::string::npos);
      if (c.json) {
        EXPECT_TRUE(nlohmann::json::accept(r.out));
      } else {
        for (const std::string& line : Lines(r.out))
          EXPECT_EQ(std::count(line.begin(), line.end(), ','), 20) << line;
      }
      // Shown with the messages, or dropped when quiet.
      if (std::string(level) == "info") {
        EXPECT_NE(r.err.find("noisy: diagnostic from a module thread"), std::string::npos) << r.err;
      } else {
        EXPECT_EQ(r.err, "");
      }
    }
  }
}

}  // namespace
}  // namespace jqfstest
