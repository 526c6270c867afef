// The H.264 elementary-stream parser: frame classification, the picture
// description of real and hand-built access units, and independence of calls
// and of objects on different threads.
#include "streamparser/es/h264_es_parser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/h264parser/h264_test_writer.h"
#include "tests/streamparser/es/es_test_util.h"
#include "tests/support/h264_sample.h"

namespace {

using namespace h264test;

// Each row is settled by the low five bits of the byte after a start code. 0x67 gives 7 (SPS) and
// answer 0, 0x41 gives 1 (non-IDR slice) and answer 1, while 0x65 gives 5 (IDR slice) and 0x09
// gives 9 (delimiter), which decide nothing. The two short rows do hold an SPS byte but still
// expect -1, because a start code needs more bytes behind it than they have.
TEST(H264EsParser, FrameTypeFromTheFirstSpsOrNonIdrSlice) {
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    s32 type;
  } cases[] = {
      {"SPS first", {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E}, 0},
      {"delimiter, then a non-IDR slice", {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x41, 0x9A, 0x02}, 1},
      {"IDR slice without an SPS", {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00}, -1},
      {"SPS after a slice: the slice decides", {0, 0, 1, 0x41, 0x9A, 0, 0, 1, 0x67, 0x42, 0x00}, 1},
      {"four bytes", {0, 0, 1, 0x67}, -1},
      {"a start code too close to the end", {0xAA, 0, 0, 1, 0x67}, -1},
      {"nothing", {}, -1},
  };
  CH264ESParser parser;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parser.GetFrameType(c.bytes.data(), static_cast<s32>(c.bytes.size())), c.type);
  }
  // The length claims 100 readable bytes, so the pointer itself has to be checked before the first
  // read.
  EXPECT_EQ(parser.GetFrameType(nullptr, 100), -1);
  EXPECT_EQ(parser.GetEncodeType(), 4u);
}

// On a failed call the expected size is 0 x 0 and the rate 25, since this parser writes all three
// fields even when it returns -1.
struct InfoCase {
  const char* name;
  std::vector<u8> bytes;
  s32 result;
  u32 width, height, frameRate;
};

// The expected rate is timeScale / (2 * numUnitsInTick), rounded down: 50/1 gives 25 and 59/1
// gives 29. 1/1 gives 0, which is replaced by 25.
std::vector<u8> WithTiming(bool timing, u64 timeScale, u64 numUnitsInTick) {
  SpsFields sps;  // 1920x1080: 120 x 68 macroblocks, bottom crop 4
  sps.timing = timing;
  sps.timeScale = timeScale;
  sps.numUnitsInTick = numUnitsInTick;
  return IdrAccessUnit(sps);
}

// The table pairs each unit with its return value and the three fields written. The same slice
// fails alone and succeeds behind its parameter sets, and a first frame_num of 2 fails because it
// leaves a gap after 0.
TEST(H264EsParser, StreamInfoWritesOnlySizeAndRate) {
  SliceFields p;
  p.header = kHeaderSlice;
  // slice_type 5 declares that all slices of the picture are P slices.
  p.sliceType = 5;
  p.frameNum = 1;
  SliceFields i2;
  i2.header = kHeaderSlice;
  i2.frameNum = 2;
  const SpsFields sps;
  const PpsFields pps;
  const InfoCase cases[] = {
      {"IDR at 50/1", WithTiming(true, 50, 1), 0, 1920, 1080, 25},
      {"no timing", WithTiming(false, 0, 0), 0, 1920, 1080, 25},
      {"59/1", WithTiming(true, 59, 1), 0, 1920, 1080, 29},
      {"num_units_in_tick 0", WithTiming(true, 50, 0), -1, 0, 0, 25},
      {"time_scale 1: no whole frame per second", WithTiming(true, 1, 1), 0, 1920, 1080, 25},
      {"P frame only", SliceNal(p, sps, pps), -1, 0, 0, 25},
      {"non-IDR I picture, frame_num 1", Concat({SpsNal(sps), PpsNal(pps), SliceNal(p, sps, pps)}), 0, 1920,
       1080, 25},
      {"non-IDR I picture, frame_num 2", Concat({SpsNal(sps), PpsNal(pps), SliceNal(i2, sps, pps)}), -1, 0, 0,
       25},
  };
  CH264ESParser parser;
  DiagnosticCapture quiet;
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.name);
    SP_FRAME_INFO rec;
    // Filling the whole record, padding included, is what makes the memcmp at the end of the loop
    // valid.
    std::memset(&rec, 0xA5, sizeof(rec));
    EXPECT_EQ(parser.GetStreamInfo(c.bytes.data(), static_cast<s32>(c.bytes.size()), &rec), c.result);
    EXPECT_EQ(rec.width, c.width);
    EXPECT_EQ(rec.height, c.height);
    EXPECT_EQ(rec.frameRate, c.frameRate);
    // Nothing else of the record is touched.
    SP_FRAME_INFO expected;
    std::memset(&expected, 0xA5, sizeof(expected));
    expected.width = rec.width;
    expected.height = rec.height;
    expected.frameRate = rec.frameRate;
    EXPECT_EQ(std::memcmp(&rec, &expected, sizeof(rec)), 0);
  }
}

TEST(H264EsParser, EveryCallStartsFromAnEmptyContext) {
  const SpsFields sps;
  const PpsFields pps;
  SliceFields p;
  p.header = kHeaderSlice;
  p.sliceType = 5;
  p.frameNum = 1;
  CH264ESParser parser;
  DiagnosticCapture diag;
  SP_FRAME_INFO rec{};
  const std::vector<u8> sets = Concat({SpsNal(sps), PpsNal(pps)});
  // Parameter sets alone are enough for success; no slice has to follow.
  ASSERT_EQ(parser.GetStreamInfo(sets.data(), static_cast<s32>(sets.size()), &rec), 0);
  // The parameter sets of the previous call are gone.
  const std::vector<u8> slice = SliceNal(p, sps, pps);
  // The record still holds 1920 from the call above, so a width of 0 proves that the failing call
  // cleared it.
  EXPECT_EQ(parser.GetStreamInfo(slice.data(), static_cast<s32>(slice.size()), &rec), -1);
  EXPECT_EQ(rec.width, 0u);
  // frame_num continuity starts again from 0: frame_num 1 passes every time.
  const std::vector<u8> au = Concat({sets, slice});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(parser.GetStreamInfo(au.data(), static_cast<s32>(au.size()), &rec), 0);
    EXPECT_EQ(rec.width, 1920u);
  }
  // This covers the failed call too: a slice without its parameter sets is reported by the return
  // value alone, with no diagnostic text.
  EXPECT_EQ(diag.Take(), "");
}

// The rate is in whole frames per second, rounded down, so 30000/1001 is stored as 29.
struct SampleAnswer {
  std::vector<jqtest::SampleFrame> units;
  u32 width, height, rate;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the first capture group of the first match, or 0 when the pattern is not found. An
// unreadable probe file yields empty text and therefore zeros.
u32 Field(const std::string& text, const char* pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? static_cast<u32>(std::stoul(m[1])) : 0;
}

// Directory order is unspecified, so callers must not rely on the position of a sample.
std::vector<SampleAnswer> Samples() {
  std::vector<SampleAnswer> out;
  for (const auto& entry : std::filesystem::directory_iterator(jqtest::TestDataPath("h264"))) {
    if (entry.path().extension() != ".h264") continue;
    const std::string path = entry.path().string();
    const std::string probe = ReadText(path + ".probe.json");
    const u32 num = Field(probe, R"("r_frame_rate": "(\d+)/)");
    const u32 den = Field(probe, R"("r_frame_rate": "\d+/(\d+))");
    out.push_back({jqtest::SplitH264AccessUnits(jqtest::ReadWholeFile(path)),
                   Field(probe, R"("width": (\d+))"), Field(probe, R"("height": (\d+))"),
                   den != 0 ? num / den : 0});
  }
  return out;
}

TEST(H264EsParser, RealKeyFramesGiveFfprobesSizeAndRate) {
  const std::vector<SampleAnswer> samples = Samples();
  // Without a minimum count, an empty data directory would let the loops below pass without
  // checking a single frame.
  ASSERT_GE(samples.size(), 6u);
  CH264ESParser parser;
  DiagnosticCapture diag;
  for (const SampleAnswer& s : samples) {
    for (const auto& unit : s.units) {
      const s32 length = static_cast<s32>(unit.bytes.size());
      SP_FRAME_INFO rec{};
      if (unit.key) {
        EXPECT_EQ(parser.GetFrameType(unit.bytes.data(), length), 0);
        ASSERT_EQ(parser.GetStreamInfo(unit.bytes.data(), length, &rec), 0);
        EXPECT_EQ(rec.width, s.width);
        EXPECT_EQ(rec.height, s.height);
        EXPECT_EQ(rec.frameRate, s.rate);
      } else {
        EXPECT_EQ(parser.GetFrameType(unit.bytes.data(), length), 1);
        EXPECT_EQ(parser.GetStreamInfo(unit.bytes.data(), length, &rec), -1);
        // The rate falls back to 25 even though the call failed and the record started zeroed.
        EXPECT_EQ(rec.frameRate, 25u);
      }
    }
  }
  EXPECT_EQ(diag.Take(), "");
}

// Keeps no state, so several threads can call it at once.
void Discard(const char*) {}

// Every thread has its own parser and starts at a different sample: with six samples, thread 2
// visits 2, 3, 4, 5, 0, 1. Different streams are thus parsed side by side, and state shared
// between objects would show up as a wrong size or rate. Threads only count mismatches; the main
// thread asserts after the join.
TEST(H264EsParser, SeparateObjectsOnSeparateThreads) {
  const std::vector<SampleAnswer> samples = Samples();
  // The sink is swapped before the first thread starts and put back after the last one has joined,
  // so it does not change during a parse.
  const H264_DiagnosticSink previous = H264_SetDiagnosticSink(&Discard);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      CH264ESParser parser;
      for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < samples.size(); ++i) {
          const SampleAnswer& s = samples[(i + static_cast<size_t>(t)) % samples.size()];
          for (const auto& unit : s.units) {
            SP_FRAME_INFO rec{};
            const s32 r = parser.GetStreamInfo(unit.bytes.data(), static_cast<s32>(unit.bytes.size()), &rec);
            const bool ok =
                unit.key ? r == 0 && rec.width == s.width && rec.height == s.height && rec.frameRate == s.rate
                         : r == -1 && rec.width == 0;
            if (!ok) ++mismatches;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  H264_SetDiagnosticSink(previous);
  EXPECT_EQ(mismatches.load(), 0);
}

// Units of all samples go into one list, so key and non-key units of different sizes meet in the
// same object. The reference answers come from a serial run on that object.
TEST(H264EsParser, OneObjectServesSeveralThreads) {
  std::vector<std::vector<u8>> units;
  for (const SampleAnswer& s : Samples()) {
    for (const auto& unit : s.units) units.push_back(unit.bytes);
  }
  const H264_DiagnosticSink previous = H264_SetDiagnosticSink(&Discard);
  CH264ESParser shared;
  estest::ExpectSameAnswersOnThreads(&shared, units);
  H264_SetDiagnosticSink(previous);
}

}  // namespace
