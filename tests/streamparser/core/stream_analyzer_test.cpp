// The stream analyzer: probing, parser creation, record queue, buffer clearing.
#include "streamparser/core/stream_analyzer.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/streamparser/core/sync_test_parser.h"
#include "tests/support/record_dump.h"

namespace {

using synctest::Append;
using synctest::Fill;
using synctest::Frame;

constexpr u32 kKeyNone = 0x4E4F4E45;  // "NONE": a format without a stream parser

struct CreatorState {
  int calls = 0;
  u32 param = 0;
  s32 initResult = 0;
} g_creator;

IStreamAnalzyer* MakeSync(u32 param) {
  ++g_creator.calls;
  g_creator.param = param;
  synctest::SyncParser::Options options;
  options.initResult = g_creator.initResult;
  return new synctest::SyncParser(options);
}

class StreamAnalyzerTest : public testing::Test {
 protected:
  StreamAnalyzerTest()
      : registry_(std::map<u32, FormatRow>{{synctest::kSync, {MakeSync, nullptr}},
                                           {kKeyNone, {nullptr, nullptr}}}) {
    g_creator = {};
  }

  // Feeds blocks ending at the cuts; returns each call's result and dumps every record.
  std::vector<s32> Feed(CStreamAnalyzer* a, const std::vector<u8>& s, const std::vector<size_t>& cuts,
                        std::vector<std::string>* lines) {
    std::vector<s32> results;
    std::vector<size_t> ends = cuts;
    ends.push_back(s.size());
    size_t from = 0;
    for (size_t end : ends) {
      results.push_back(a->InputData(s.data() + from, static_cast<u32>(end - from)));
      SP_FRAME_INFO rec;
      while (a->GetOneFrame(&rec) == SP_OK) lines->push_back(jqtest::DumpRecord(rec));
      from = end;
    }
    return results;
  }

  FormatRegistry registry_;
};

std::vector<u8> Stream() {
  std::vector<u8> s = Fill(6);
  Append(&s, Frame(20));
  Append(&s, Frame(0x7FFFFFFF, 3));
  Append(&s, Frame(9));
  Append(&s, Frame(30));
  return s;
}

TEST_F(StreamAnalyzerTest, BytesBeforeAndAfterTheChoiceAreParsedInAnyBlockSize) {
  const std::vector<u8> s = Stream();
  std::vector<std::string> whole;
  {
    CStreamAnalyzer a(0, registry_);
    ASSERT_EQ(a.AllocBuffer(), SP_OK);
    EXPECT_EQ(Feed(&a, s, {}, &whole), std::vector<s32>{SP_OK});
  }
  ASSERT_EQ(whole.size(), 4u) << jqtest::JoinLines(whole);
  EXPECT_NE(whole[1].find("status=2"), std::string::npos);
  for (size_t n : {1, 2, 5, 11}) {
    SCOPED_TRACE(n);
    CStreamAnalyzer a(0, registry_);
    ASSERT_EQ(a.AllocBuffer(), SP_OK);
    std::vector<size_t> cuts;
    for (size_t c = n; c < s.size(); c += n) cuts.push_back(c);
    std::vector<std::string> lines;
    const std::vector<s32> results = Feed(&a, s, cuts, &lines);
    EXPECT_EQ(jqtest::JoinLines(lines), jqtest::JoinLines(whole));
    // Until the four sync bytes are in, the format is not known. After that only a
    // view shorter than a sync code (a block of 1-3 bytes right after a frame) gives 6.
    const size_t blocksBeforeKey = (6 + 4 + n - 1) / n - 1;
    for (size_t i = 0; i < results.size(); ++i) {
      if (i < blocksBeforeKey) {
        EXPECT_EQ(results[i], SP_ERR_NEED_MORE) << i;
      } else if (n >= 4 || results[i] != SP_ERR_PARAM) {
        EXPECT_EQ(results[i], SP_OK) << i;
      }
    }
  }
  EXPECT_EQ(g_creator.calls, 5);
  EXPECT_EQ(g_creator.param, 0u);
}

TEST_F(StreamAnalyzerTest, UntakenRecordsAreDroppedByTheNextBlock) {
  CStreamAnalyzer a(0, registry_);
  ASSERT_EQ(a.AllocBuffer(), SP_OK);
  std::vector<u8> s = Frame(10);
  Append(&s, Frame(10));
  Append(&s, Frame(10));
  ASSERT_EQ(a.InputData(s.data(), static_cast<u32>(s.size())), SP_OK);
  const std::vector<u8> more = Fill(4);
  ASSERT_EQ(a.InputData(more.data(), 4), SP_OK);
  SP_FRAME_INFO rec;
  EXPECT_EQ(a.GetOneFrame(&rec), SP_ERR_NO_FRAME);
}

TEST_F(StreamAnalyzerTest, ClearBufferKeepsTheParser) {
  CStreamAnalyzer a(4096, registry_);
  ASSERT_EQ(a.AllocBuffer(), SP_OK);
  std::vector<u8> s = Frame(10);
  Append(&s, Frame(12));
  ASSERT_EQ(a.InputData(s.data(), static_cast<u32>(s.size())), SP_OK);
  EXPECT_EQ(a.ClearBuffer(), SP_OK);
  SP_FRAME_INFO rec;
  EXPECT_EQ(a.GetOneFrame(&rec), SP_ERR_NO_FRAME);
  // Data from elsewhere: no probe, the parser cuts it at once.
  std::vector<u8> t = Fill(2);
  Append(&t, Frame(14));
  Append(&t, Frame(10));
  ASSERT_EQ(a.InputData(t.data(), static_cast<u32>(t.size())), SP_OK);
  ASSERT_EQ(a.GetOneFrame(&rec), SP_OK);
  EXPECT_EQ(rec.frameLength, 14u);
  EXPECT_EQ(rec.pFrame, t.data() + 2);
  EXPECT_EQ(g_creator.calls, 1);
  EXPECT_EQ(g_creator.param, 4096u);
}

TEST_F(StreamAnalyzerTest, FormatWithoutStreamParserTakesDataAndDeliversNothing) {
  CStreamAnalyzer a(0, registry_);
  ASSERT_EQ(a.AllocBuffer(), SP_OK);
  std::vector<u8> s = {'N', 'O', 'N', 'E'};
  Append(&s, Frame(10));
  Append(&s, Frame(10));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(a.InputData(s.data(), static_cast<u32>(s.size())), SP_OK);
    SP_FRAME_INFO rec;
    EXPECT_EQ(a.GetOneFrame(&rec), SP_ERR_NO_FRAME);
  }
  EXPECT_EQ(g_creator.calls, 0);
}

TEST_F(StreamAnalyzerTest, FailedInitReturns13AndTheNextBlockProbesAgain) {
  CStreamAnalyzer a(0, registry_);
  ASSERT_EQ(a.AllocBuffer(), SP_OK);
  std::vector<u8> s = Frame(10);
  g_creator.initResult = 1;
  EXPECT_EQ(a.InputData(s.data(), static_cast<u32>(s.size())), SP_ERR_MEMORY);
  EXPECT_EQ(a.GetError(), SP_ERR_MEMORY);
  g_creator.initResult = 0;
  const std::vector<u8> t = Frame(10);
  ASSERT_EQ(a.InputData(t.data(), static_cast<u32>(t.size())), SP_OK);
  EXPECT_EQ(g_creator.calls, 2);
  SP_FRAME_INFO rec;
  ASSERT_EQ(a.GetOneFrame(&rec), SP_OK);  // the first frame, kept across the failed block
  EXPECT_EQ(rec.frameLength, 10u);
}

TEST_F(StreamAnalyzerTest, AfterAFailedInitTheKeptBytesAreProbedFromTheStart) {
  CStreamAnalyzer a(0, registry_);
  ASSERT_EQ(a.AllocBuffer(), SP_OK);
  const std::vector<u8> s = Frame(10);
  g_creator.initResult = 1;
  EXPECT_EQ(a.InputData(s.data(), static_cast<u32>(s.size())), SP_ERR_MEMORY);
  g_creator.initResult = 0;
  // The next block holds no key: the one among the kept bytes is found again.
  const std::vector<u8> fill = Fill(5);
  EXPECT_EQ(a.InputData(fill.data(), static_cast<u32>(fill.size())), SP_OK);
  EXPECT_EQ(g_creator.calls, 2);
}

u32 g_chosenKey = 0;
template <u32 Key>
IStreamAnalzyer* MakeKeyed(u32) {
  g_chosenKey = Key;
  return new synctest::SyncParser();
}

// The probe's counts and positions belong to the bytes kept: where they are all
// dropped (12, or ClearBuffer) the next block starts a fresh pass.
TEST(StreamAnalyzerProbe, CountsStartAfreshWhereTheKeptBytesAreDropped) {
  constexpr u32 kKeyPS = 0x000001BA;
  const FormatRegistry registry(
      std::map<u32, FormatRow>{{FormatRegistry::kKeyMPEG4, {MakeKeyed<FormatRegistry::kKeyMPEG4>, nullptr}},
                               {kKeyPS, {MakeKeyed<kKeyPS>, nullptr}}});
  const std::vector<u8> b6 = {0x00, 0x00, 0x01, 0xB6};
  std::vector<u8> tail = b6;
  Append(&tail, {0x00, 0x00, 0x01, 0xBA});
  const std::vector<u8> fill = Fill(100000);
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "ClearBuffer" : "kept bytes overflow");
    g_chosenKey = 0;
    CStreamAnalyzer a(0, registry);
    ASSERT_EQ(a.AllocBuffer(), SP_OK);
    EXPECT_EQ(a.InputData(b6.data(), 4), SP_ERR_NEED_MORE);
    if (clear) {
      EXPECT_EQ(a.ClearBuffer(), SP_OK);
    } else {
      s32 r = SP_ERR_NEED_MORE;
      for (int i = 0; i < 10 && r == SP_ERR_NEED_MORE; ++i) r = a.InputData(fill.data(), 100000);
      ASSERT_EQ(r, SP_ERR_BUFFER_FULL);
    }
    // One 00 00 01 B6 since the drop is not enough; the program stream key decides.
    EXPECT_EQ(a.InputData(tail.data(), static_cast<u32>(tail.size())), SP_OK);
    EXPECT_EQ(g_chosenKey, kKeyPS);
  }
}

TEST_F(StreamAnalyzerTest, UnknownBytesAreKeptUntilTheyOverflow) {
  CStreamAnalyzer a(0, registry_);
  ASSERT_EQ(a.AllocBuffer(), SP_OK);
  EXPECT_EQ(a.InputData(nullptr, 0), SP_ERR_BUFFER_FULL);  // nothing to keep
  const std::vector<u8> block = Fill(100000);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.InputData(block.data(), 100000), SP_ERR_NEED_MORE) << i;
  EXPECT_EQ(a.InputData(nullptr, 0), SP_ERR_NEED_MORE);  // bytes kept from earlier blocks
  EXPECT_EQ(a.InputData(block.data(), 100000), SP_ERR_BUFFER_FULL);
  EXPECT_EQ(a.GetError(), SP_ERR_BUFFER_FULL);
  // Everything was dropped: a fresh search over the next block only.
  EXPECT_EQ(a.InputData(block.data(), 100000), SP_ERR_NEED_MORE);
  const std::vector<u8> f = Frame(10);
  ASSERT_EQ(a.InputData(f.data(), 10), SP_OK);
  SP_FRAME_INFO rec;
  ASSERT_EQ(a.GetOneFrame(&rec), SP_OK);
  EXPECT_EQ(rec.pFrame, f.data());
  EXPECT_EQ(g_creator.calls, 1);
}

TEST_F(StreamAnalyzerTest, RefusesBlocksItCannotAddress) {
  CStreamAnalyzer a(0, registry_);
  ASSERT_EQ(a.AllocBuffer(), SP_OK);
  const u8 b[4] = {1, 2, 3, 4};
  EXPECT_EQ(a.InputData(nullptr, 4), SP_ERR_PARAM);
  EXPECT_EQ(a.InputData(b, 0x80000000u), SP_ERR_PARAM);
  EXPECT_EQ(a.InputData(b, 0xFFFFFFFFu), SP_ERR_PARAM);
  EXPECT_EQ(a.GetOneFrame(nullptr), SP_ERR_PARAM);
  SP_FRAME_INFO rec;
  EXPECT_EQ(a.GetOneFrame(&rec), SP_ERR_NO_FRAME);
}

TEST(StreamAnalyzerAlloc, OversizedBufferFails) {
  CStreamAnalyzer a(0xFFFFFFFFu);
  EXPECT_EQ(a.AllocBuffer(), SP_ERR_MEMORY);
  const u8 b[4] = {1, 2, 3, 4};
  EXPECT_EQ(a.InputData(b, 4), SP_ERR_MEMORY);
}

}  // namespace
