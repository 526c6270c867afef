// Real streams made by ffmpeg (tests/data/h264, see make-samples.d/h264.sh):
// sizes and rates against ffprobe's answers, every access unit through one
// context, and cut-off access units.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "h264parser/h264.h"
#include "tests/h264parser/h264_test_writer.h"
#include "tests/support/h264_sample.h"

namespace {

using namespace h264test;

// Loads the sample streams once, cuts them into access units and pairs them with the size, frame
// rate and timing found in text files beside them. The tests walk that one sorted list and feed
// units to the parser in two ways: ParseFresh for bytes judged alone, or a context kept open so
// that an SPS from an earlier unit serves later ones. An absent text file or an unmatched pattern
// gives 0, so the first test checks the width and the rate denominator before using them.
struct Sample {
  std::string name;
  std::vector<jqtest::SampleFrame> units;
  s32 width = 0;
  s32 height = 0;
  u64 rateNum = 0;  // ffprobe's r_frame_rate
  u64 rateDen = 1;
  bool timing = false;  // the SPS carries timing information
  u64 numUnitsInTick = 0;
  u64 timeScale = 0;
};

// A file that cannot be opened gives an empty string, which is how the loader learns that a sample
// has no timing.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the first capture group as a number, or 0 when nothing matches, so the pattern needs a
// group of digits.
u64 Field(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return 0;
  return std::stoull(m[1]);
}

const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = [] {
    std::vector<Sample> out;
    const std::filesystem::path dir = jqtest::TestDataPath("h264");
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      // A companion such as x.h264.probe.json has the extension .json, so it is skipped here and
      // read through its stream's path.
      if (entry.path().extension() != ".h264") continue;
      Sample s;
      const std::string path = entry.path().string();
      s.name = entry.path().filename().string();
      s.units = jqtest::SplitH264AccessUnits(jqtest::ReadWholeFile(path));
      const std::string probe = ReadText(path + ".probe.json");
      s.width = static_cast<s32>(Field(probe, R"("width": (\d+))"));
      s.height = static_cast<s32>(Field(probe, R"("height": (\d+))"));
      s.rateNum = Field(probe, R"("r_frame_rate": "(\d+)/)");
      s.rateDen = Field(probe, R"("r_frame_rate": "\d+/(\d+))");
      const std::string timing = ReadText(path + ".timing.txt");
      s.timing = !timing.empty();
      s.numUnitsInTick = Field(timing, R"(num_units_in_tick (\d+))");
      s.timeScale = Field(timing, R"(time_scale (\d+))");
      out.push_back(std::move(s));
    }
    // Directory iteration has no fixed order; sorting keeps the test output the same from run to
    // run.
    std::sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) { return a.name < b.name; });
    return out;
  }();
  return samples;
}

TEST(H264Samples, KeyAccessUnitsGiveWhatFfprobeReports) {
  // Without a minimum count, an empty data directory would let the loop pass with nothing checked.
  ASSERT_GE(Samples().size(), 6u);
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.name);
    ASSERT_GT(s.width, 0);
    ASSERT_GT(s.rateDen, 0u);
    // The frame rate is time_scale / (2 x num_units_in_tick), rounded down; with
    // timing present it must agree with ffprobe's rate, rounded down.
    const u32 expectedRate = s.timing ? static_cast<u32>(s.timeScale / (2 * s.numUnitsInTick)) : 0;
    // For example, 60000 / (2 x 1001) gives 29, and a probed rate of 30000/1001 also rounds down
    // to 29.
    if (s.timing) {
      EXPECT_EQ(expectedRate, s.rateNum / s.rateDen);
    }
    int keys = 0;
    for (const auto& unit : s.units) {
      if (!unit.key) continue;
      ++keys;
      const Parsed p = ParseFresh(unit.bytes);
      ASSERT_EQ(p.result, 0) << p.diagnostics;
      EXPECT_EQ(p.diagnostics, "");
      EXPECT_EQ(p.info.width, s.width);
      EXPECT_EQ(p.info.height, s.height);
      EXPECT_EQ(p.info.frameRate, expectedRate);
      EXPECT_EQ(p.info.noSps, 0);
      EXPECT_EQ(p.info.pictureStructure, 3);
      EXPECT_EQ(p.info.consumed, static_cast<s32>(unit.bytes.size()));
    }
    EXPECT_GE(keys, 2);
  }
}

TEST(H264Samples, EveryAccessUnitParsesInOneContext) {
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.name);
    ContextPtr ctx(H264_Stream_Open());
    for (size_t i = 0; i < s.units.size(); ++i) {
      SCOPED_TRACE(i);
      const Parsed p = ParseWith(ctx.get(), s.units[i].bytes);
      ASSERT_EQ(p.result, 0) << p.diagnostics;
      EXPECT_EQ(p.diagnostics, "");
      EXPECT_EQ(p.info.width, s.width);
      // Key units bring their own SPS; the others get their width from the one kept in the
      // context.
      EXPECT_EQ(p.info.noSps, s.units[i].key ? 0 : 1);
    }
  }
}

TEST(H264Samples, PicturesWithoutAnSpsFailInAFreshContext) {
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.name);
    for (const auto& unit : s.units) {
      if (unit.key) continue;
      const Parsed p = ParseFresh(unit.bytes);
      EXPECT_EQ(p.result, -1);
      EXPECT_EQ(p.diagnostics, "");
    }
  }
}

TEST(H264Samples, AWholeStreamStopsAtTheSecondPicture) {
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.name);
    std::vector<u8> all;
    for (const auto& unit : s.units) all.insert(all.end(), unit.bytes.begin(), unit.bytes.end());
    const Parsed p = ParseFresh(all);
    ASSERT_EQ(p.result, 0);
    // The message does not make the call fail: the first picture is still reported with result 0.
    EXPECT_EQ(p.diagnostics, "\nnal_unit_type (9) should precede the VCL NAL");
    // The second unit starts 00 00 00 01 09: the loop stops at its 00 00 01.
    EXPECT_EQ(p.info.consumed, static_cast<s32>(s.units[1].sourceOffset + 1));
  }
}

TEST(H264Samples, CutOffAccessUnitsNeverReadPastTheirEnd) {
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.name);
    ContextPtr ctx(H264_Stream_Open());
    DiagnosticCapture quiet;
    const std::vector<u8>& whole = s.units[0].bytes;
    // Lengths go up by 1 to 1500 and then by 97 (1500, 1597, 1694), so the start of the unit is
    // cut at each byte and the rest is sampled.
    for (size_t n = 0; n <= whole.size(); n += n < 1500 ? 1 : 97) {
      // A copy of exactly n bytes, so AddressSanitizer sees any read beyond it.
      const std::vector<u8> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
      H264_Stream_Reset(ctx.get());
      H264_STREAM_INFO info{};
      // data() of an empty vector may be null, so length 0 is passed with a pointer to real bytes
      // instead.
      const s32 r =
          H264_Stream_GetInfo(ctx.get(), cut.empty() ? whole.data() : cut.data(), static_cast<s32>(n), &info);
      ASSERT_TRUE(r == 0 || r == -1);
      if (r == 0) {
        EXPECT_LE(info.consumed, static_cast<s32>(n));
        EXPECT_GE(info.width, 0);
        // A width of 512 macroblocks is refused by the SPS checks, so 511 x 16 = 8176 is the
        // widest picture a cut can report.
        EXPECT_LE(info.width, 16 * 511);
      }
    }
  }
}

}  // namespace
