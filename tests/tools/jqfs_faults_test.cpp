// What a new user met: file names that are not UTF-8, outputs that name one
// file twice, damage before the first frame, saved indexes that lie, joined
// recordings, and an installed copy of jqfs away from its build tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "include/JQ_FileSource.h"
#include "tests/tools/jqfs_runner.h"

namespace jqfstest {
namespace {

// A Latin-1 name from an old device: the byte 0xFF is no UTF-8.
constexpr const char* kLatin1 = "caf\xe9\xff";

std::string Joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += a + " ";
  return out;
}

class JqfsFaultsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    rec_ = dir_.Path("rec.zrav");
    WriteRecording(rec_, 4);
  }
  jqtest::TempDir dir_;
  std::string rec_;
};

// Every subcommand on such a name, as input and as output: the JSON stays
// valid (the byte becomes U+FFFD) and nothing ends in an exception.
TEST_F(JqfsFaultsTest, NamesThatAreNotUtf8KeepTheOutputValid) {
  const std::string rec = dir_.Path(std::string(kLatin1) + ".zrav");
  ASSERT_EQ(RunJqfs({"gen", "zrav", "-o", rec, "--seconds", "3"}).exitCode, 0);
  auto out = [&](const char* suffix) { return dir_.Path(std::string("out") + kLatin1 + suffix); };
  struct Case {
    std::vector<std::string> args;
    const char* def;  // the schema of the JSON on stdout; null for none
    int exitCode;
  };
  const Case cases[] = {
      {{"info", "--json", rec}, "info", 0},
      {{"info", "--csv", rec}, nullptr, 0},
      {{"info", rec}, nullptr, 0},
      {{"index", "--json", rec, "--save", out(".jqidx")}, "index", 0},
      {{"info", "--json", "--index", out(".jqidx"), rec}, "info", 0},
      {{"frames", "--json", rec}, "frames", 0},
      {{"frames", "--csv", rec}, nullptr, 0},
      {{"play", "--json", rec, "--seconds", "0.2"}, "play", 0},
      {{"export", "--json", rec, "--video", out(".h264"), "--audio", out(".alaw")}, "export", 0},
      {{"timeline", rec, "-o", out(".svg")}, nullptr, 0},
      {{"info", "--json", dir_.Path(std::string("missing") + kLatin1)}, "error", 2},
      {{"export", "--json", rec, "--video", dir_.Path(std::string("no") + kLatin1 + "/v.h264")}, "error", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const RunResult r = RunJqfs(c.args);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
    if (c.def == nullptr) continue;
    ASSERT_TRUE(nlohmann::json::accept(r.out)) << r.out;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(SchemaMismatch(j, c.def), "");
    if (j.contains("file")) {
      EXPECT_NE(j["file"].get<std::string>().find("\xef\xbf\xbd"), std::string::npos);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(out(".h264")));
}

// Outputs that name one file twice are refused before anything is written;
// "-" is standard output, the data stream.
TEST_F(JqfsFaultsTest, ExportOutputsNamingOneFileAreRefusedAndDashIsStdout) {
  const std::string video = dir_.Path("v.h264");
  const std::string link = dir_.Path("link.h264");
  const std::string existing = dir_.Write("existing.bin", {1, 2, 3});
  ASSERT_EQ(symlink(existing.c_str(), link.c_str()), 0);
  const std::vector<std::pair<std::string, std::string>> same = {
      {video, video}, {video, dir_.Path("./v.h264")}, {existing, link}, {"-", "/dev/stdout"}, {"-", "-"},
  };
  for (const auto& [v, a] : same) {
    SCOPED_TRACE(v + " " + a);
    const RunResult r = RunJqfs({"export", rec_, "--video", v, "--audio", a});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("name the same file"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(video));
  EXPECT_EQ(jqtest::ReadWholeFile(existing), (std::vector<u8>{1, 2, 3}));
  const RunResult both = RunJqfs({"export", "--json", rec_, "--video", "-"});
  EXPECT_EQ(both.exitCode, 2);
  EXPECT_NE(both.err.find("cannot share standard output"), std::string::npos) << both.err;

  // The stream on stdout is the same bytes as the one written to a file.
  ASSERT_EQ(RunJqfs({"export", rec_, "--video", video}).exitCode, 0);
  for (const char* dash : {"-", "/dev/stdout"}) {
    SCOPED_TRACE(dash);
    const RunResult r = RunJqfs({"export", rec_, "--video", dash});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<u8> expected = jqtest::ReadWholeFile(video);
    EXPECT_EQ(std::vector<u8>(r.out.begin(), r.out.end()), expected);
  }
}

// More than one probe buffer of garbage before the first frame: the format is
// still the one the plug-in finds, and the bytes are damage with a warning.
TEST_F(JqfsFaultsTest, GarbageBeforeTheFirstFrameIsDamage) {
  constexpr size_t kGarbage = 1536 * 1024;
  const std::string path = dir_.Path("late.zrav");
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jqtest::ZravStreamBuilder b(jqtest::ZravSampleOptions());
    b.AppendGarbage(kGarbage, 7);
    b.AppendVideo(100);
    ASSERT_TRUE(b.Drain(f));
    std::fclose(f);
  }
  const RunResult text = RunJqfs({"info", path});
  EXPECT_EQ(text.exitCode, 1) << text.err;
  EXPECT_NE(text.out.find("format     zrav\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("damage     " + std::to_string(kGarbage) + " bytes skipped in 1 damaged region\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.err.find("jqfs: warning: " + path + ": " + std::to_string(kGarbage) + " bytes"),
            std::string::npos)
      << text.err;

  const RunResult json = RunJqfs({"info", "--json", path});
  const nlohmann::json j = nlohmann::json::parse(json.out);
  EXPECT_EQ(SchemaMismatch(j, "info"), "");
  EXPECT_EQ(j["format"], "zrav");
  EXPECT_EQ(j["damage"]["skipped_bytes"], kGarbage);
  ASSERT_EQ(j["damage"]["regions"].size(), 1u);
  const nlohmann::json& region = j["damage"]["regions"][0];
  EXPECT_EQ(region["kind"], "damaged");
  EXPECT_EQ(region["offset"], 0);
  EXPECT_EQ(region["bytes"], kGarbage);
  EXPECT_EQ(region["iso_time"], "2017-07-03T11:10:37.000");
}

// A saved index that cannot describe the file is refused before it is used,
// never believed and blamed on the recording.
TEST_F(JqfsFaultsTest, SavedIndexThatDoesNotFitTheFileIsRefused) {
  const std::string saved = dir_.Path("rec.jqidx");
  ASSERT_EQ(RunJqfs({"index", rec_, "--save", saved}).exitCode, 0);
  const std::vector<u8> good = jqtest::ReadWholeFile(saved);
  const size_t entries = (good.size() - 40) / 120;
  ASSERT_GT(entries, 10u);
  auto u32At = [](std::vector<u8>* b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) (*b)[at + k] = static_cast<u8>(v >> (8 * k));
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<u8>*)> change;
  };
  const Case cases[] = {
      {"cut inside an entry", [](std::vector<u8>* b) { b->resize(b->size() - 7); }},
      {"half of the entries", [&](std::vector<u8>* b) { b->resize(40 + 120 * (entries / 2)); }},
      {"entries out of order",
       [](std::vector<u8>* b) {
         std::swap_ranges(b->begin() + 40 + 120, b->begin() + 40 + 240, b->begin() + 40 + 240);
       }},
      {"an entry beyond the file", [&](std::vector<u8>* b) { u32At(b, 40 + 120 * (entries - 1) + 4, 1); }},
      {"a frame longer than any", [&](std::vector<u8>* b) { u32At(b, 40 + 120 * 3 + 36, 0x7FFFFFFF); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> bytes = good;
    c.change(&bytes);
    const std::string bad = dir_.Write("bad.jqidx", bytes);
    const RunResult r = RunJqfs({"info", "--index", bad, rec_});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(bad + ": the saved index does not fit this recording; index again"),
              std::string::npos)
        << r.err;
  }
}

// Two recordings joined into one file: time goes back and the sequence
// numbers restart where the second begins; both are warned with the offset.
TEST_F(JqfsFaultsTest, JoinedRecordingsAreWarnedWhereTheyMeet) {
  const std::string path = dir_.Path("joined.zrav");
  jqtest::ZravStreamOptions earlier = jqtest::ZravSampleOptions();
  earlier.hour = 10;
  const uint64_t second = WriteTwoRecordings(path, jqtest::ZravSampleOptions(), 75, earlier, 75);
  const RunResult r = RunJqfs({"info", "--json", path});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::string at = "at offset " + std::to_string(second);
  EXPECT_NE(r.err.find("time goes back by 3602.000 s " + at + ", to 2017-07-03 10:10:37.000"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("video sequence numbers start again " + at), std::string::npos) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(SchemaMismatch(j, "info"), "");
  EXPECT_EQ(j["damage"]["time_jumps"], 1);
  EXPECT_EQ(j["damage"]["sequence_restarts"], 1);
  std::vector<std::string> kinds;
  for (const nlohmann::json& region : j["damage"]["regions"]) {
    EXPECT_EQ(region["offset"], second);
    kinds.push_back(region["kind"]);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"sequence-restart", "time-back"}));
  // Each piece counts its own time: 3 s + 3 s.
  EXPECT_DOUBLE_EQ(j["duration_seconds"].get<double>(), 6.0);
}

// An installed jqfs looks for the module beside itself and in ../lib only,
// never in the tree it was built in.
TEST_F(JqfsFaultsTest, InstalledCopyFindsItsModuleBesideItselfOrInLib) {
  const std::string bin = dir_.Path("prefix/bin");
  const std::string lib = dir_.Path("prefix/lib");
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(lib);
  const std::string jqfs = bin + "/jqfs";
  std::filesystem::copy_file(JQFS_PATH, jqfs);
  std::filesystem::permissions(jqfs, std::filesystem::perms::owner_all);

  const RunResult none = RunProgram(jqfs, {"info", rec_});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_NE(none.err.find("the plug-in module was not found (looked for " + bin + "/libJQ_FileSource.so"),
            std::string::npos)
      << none.err;
  EXPECT_EQ(none.err.find(std::filesystem::path(JQ_MODULE_PATH).parent_path().string()), std::string::npos)
      << none.err;

  const std::string real = lib + "/" + std::filesystem::path(JQ_MODULE_PATH).filename().string();
  std::filesystem::copy_file(JQ_MODULE_PATH, real);
  std::filesystem::create_symlink(real, lib + "/libJQ_FileSource.so");
  const RunResult found = RunProgram(jqfs, {"info", "--json", rec_});
  EXPECT_EQ(found.exitCode, 0) << found.err;
  const RunResult version = RunProgram(jqfs, {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("jqfs ") + JQ_FILESOURCE_VERSION + "\nmodule: " + bin +
                             "/../lib/libJQ_FileSource.so (version " + JQ_FILESOURCE_VERSION + ")\n");
}

}  // namespace
}  // namespace jqfstest
