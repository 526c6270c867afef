// The sync-code parse base, driven by a tiny test format through a CLogicData.
#include "streamparser/core/stream_parse_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/streamparser/core/sync_test_parser.h"
#include "tests/support/record_dump.h"

namespace {

using synctest::Append;
using synctest::Fill;
using synctest::Frame;
using synctest::SyncParser;

struct Delivered {
  SP_FRAME_INFO rec;
  s64 frameOffset;
  s64 payloadOffset;
};

// Collects records with their stream offsets and a dump line each.
class Sink : public IFrameCallBack {
 public:
  explicit Sink(const CLogicData* data) : data_(data) {}
  s32 OnFrame(SP_FRAME_INFO* rec) override {
    Delivered d{*rec, 0, 0};
    data_->GetFrameOffsets(&d.payloadOffset, &d.frameOffset);
    jqtest::RecordOffsets o{d.payloadOffset, d.frameOffset};
    lines.push_back(jqtest::DumpRecord(*rec, &o));
    all.push_back(d);
    return 0;
  }
  std::vector<std::string> lines;
  std::vector<Delivered> all;

 private:
  const CLogicData* data_;
};

struct FeedResult {
  std::vector<std::string> lines;
  std::vector<s32> results;
  s64 keptFrom = 0;  // stream offset of the first byte kept after the last block
  s32 kept = 0;
};

// Feeds stream in blocks ending at the given cut offsets (plus the end). Each block
// lives in its own allocation, freed once the next block is in, as the caller
// contract allows; after each Parse, every new record must still point at the
// stream's bytes at its offsets.
FeedResult Feed(const std::vector<u8>& stream, const std::vector<size_t>& cuts,
                const SyncParser::Options& options = {}, u32 extra = 0) {
  FeedResult out;
  CLogicData data;
  EXPECT_EQ(data.Alloc(extra), SP_OK);
  SyncParser parser(options);
  Sink sink(&data);
  std::unique_ptr<std::vector<u8>> previous;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(stream.size());
  for (size_t end : ends) {
    auto block = std::make_unique<std::vector<u8>>(stream.begin() + static_cast<long>(from),
                                                   stream.begin() + static_cast<long>(end));
    EXPECT_EQ(data.SetInput(block->data(), static_cast<s32>(block->size())), SP_OK);
    previous.reset();
    const size_t before = sink.all.size();
    out.results.push_back(parser.Parse(&data, &sink));
    EXPECT_EQ(parser.begins, parser.ends);
    for (size_t i = before; i < sink.all.size(); ++i) {
      const Delivered& d = sink.all[i];
      if (d.rec.pFrame != nullptr) {
        EXPECT_EQ(std::memcmp(d.rec.pFrame, stream.data() + d.frameOffset, d.rec.frameLength), 0) << i;
      }
      if (d.rec.pPayload != nullptr) {
        EXPECT_EQ(std::memcmp(d.rec.pPayload, stream.data() + d.payloadOffset, d.rec.payloadLength), 0) << i;
      }
    }
    previous = std::move(block);
    from = end;
  }
  EXPECT_EQ(data.SetInput(nullptr, 0), SP_OK);
  out.keptFrom = data.BaseOffset();
  out.kept = data.Length();
  out.lines = sink.lines;
  return out;
}

std::vector<size_t> EveryN(size_t size, size_t n) {
  std::vector<size_t> cuts;
  for (size_t c = n; c < size; c += n) cuts.push_back(c);
  return cuts;
}

// garbage, three frames (the last ends in the bytes of a sync code), garbage, an
// untrusted header, a frame, an unfinished header.
std::vector<u8> ReferenceStream() {
  std::vector<u8> s = Fill(3);                   // 0
  Append(&s, Frame(20));                         // 3
  Append(&s, Frame(9));                          // 23
  Append(&s, synctest::FrameWith("abcdSYNC"));   // 32
  Append(&s, Fill(5));                           // 48
  Append(&s, Frame(0x7FFFFFFF, 6));              // 53: length beyond any buffer
  Append(&s, Frame(12));                         // 67
  Append(&s, {'S', 'Y', 'N', 'C', 0x40, 0x00});  // 79: header not complete
  return s;
}

TEST(StreamParseBase, CutsTheReferenceStream) {
  const FeedResult r = Feed(ReferenceStream(), {});
  ASSERT_EQ(r.lines.size(), 5u) << jqtest::JoinLines(r.lines);
  const char* expected[] = {"fo=3 po=11 fl=20 pl=12 rel=8 t=1 ", "fo=23 po=31 fl=9 pl=1 rel=8 t=1 ",
                            "fo=32 po=40 fl=16 pl=8 rel=8 t=1 ", "fo=53 po=53 fl=14 pl=0 rel=0 t=0 ",
                            "fo=67 po=75 fl=12 pl=4 rel=8 t=1 "};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(r.lines[i].rfind(expected[i], 0), 0u) << r.lines[i];
  EXPECT_NE(r.lines[3].find("status=2"), std::string::npos);
  EXPECT_EQ(r.results, std::vector<s32>{SP_OK});
  EXPECT_EQ(r.keptFrom, 79);  // the unfinished frame waits for more bytes
  EXPECT_EQ(r.kept, 6);
}

// Every two-block split, so each sync code is also split 1+3, 2+2 and 3+1, and a
// block may end right after a frame whose last bytes look like a sync code.
TEST(StreamParseBase, EverySplitGivesTheSameRecordsOnce) {
  const std::vector<u8> s = ReferenceStream();
  const FeedResult whole = Feed(s, {});
  for (size_t cut = 1; cut < s.size(); ++cut) {
    SCOPED_TRACE(cut);
    const FeedResult split = Feed(s, {cut});
    EXPECT_EQ(jqtest::JoinLines(split.lines), jqtest::JoinLines(whole.lines));
    EXPECT_EQ(split.keptFrom, whole.keptFrom);
  }
}

TEST(StreamParseBase, AnyBlockSizeGivesTheSameRecords) {
  const std::vector<u8> s = ReferenceStream();
  const FeedResult whole = Feed(s, {});
  for (size_t n : {1, 2, 3, 4, 5, 7, 13, 64}) {
    SCOPED_TRACE(n);
    const FeedResult chunked = Feed(s, EveryN(s.size(), n));
    EXPECT_EQ(jqtest::JoinLines(chunked.lines), jqtest::JoinLines(whole.lines));
    EXPECT_EQ(chunked.keptFrom, whole.keptFrom);
  }
}

TEST(StreamParseBase, BytesWithoutCodeKeepTheLastFour) {
  const FeedResult r = Feed(std::vector<u8>(12, 0x00), {});
  EXPECT_TRUE(r.lines.empty());
  EXPECT_EQ(r.results, std::vector<s32>{SP_OK});
  EXPECT_EQ(r.keptFrom, 8);
  EXPECT_EQ(r.kept, 4);
}

// Fewer than four bytes cannot hold a code: 6, but the bytes wait for the next block.
TEST(StreamParseBase, ShortFirstBlockReturns6AndIsKept) {
  std::vector<u8> s = Frame(10);
  const FeedResult r = Feed(s, {1, 2, 3});
  EXPECT_EQ(r.results, (std::vector<s32>{SP_ERR_PARAM, SP_ERR_PARAM, SP_ERR_PARAM, SP_OK}));
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0].rfind("fo=0 po=8 fl=10 pl=2 ", 0), 0u) << r.lines[0];
}

TEST(StreamParseBase, NullArgumentsAreRefusedUntouched) {
  CLogicData data;
  ASSERT_EQ(data.Alloc(0), SP_OK);
  SyncParser parser;
  Sink sink(&data);
  EXPECT_EQ(parser.Parse(nullptr, &sink), SP_ERR_PARAM);
  EXPECT_EQ(parser.Parse(&data, nullptr), SP_ERR_PARAM);
  EXPECT_EQ(parser.begins + parser.ends, 0);
}

// A length of 0, 1..3, or past the data from the derived class must neither loop nor
// leave the view: the frame is treated as untrusted and runs to the next code.
TEST(StreamParseBase, UnusableReportedLengthBecomesASearchedFrame) {
  std::vector<u8> s = Frame(16);
  Append(&s, Frame(12));
  for (s64 length : {0LL, 1LL, 3LL, 29LL, 0xFFFFFFFFLL}) {
    SCOPED_TRACE(length);
    SyncParser::Options options;
    options.firstLength = length;
    const FeedResult r = Feed(s, {}, options);
    ASSERT_EQ(r.lines.size(), 2u) << jqtest::JoinLines(r.lines);
    EXPECT_EQ(r.lines[0].rfind("fo=0 po=0 fl=16 pl=0 ", 0), 0u) << r.lines[0];
    EXPECT_NE(r.lines[0].find("status=2"), std::string::npos);
    EXPECT_EQ(r.lines[1].rfind("fo=16 po=24 fl=12 pl=4 ", 0), 0u) << r.lines[1];
  }
}

// The end register starts all ones: a single FF after the start code must not end a
// frame of a format that takes FF FF FF FF as an end code; four FF bytes do.
TEST(StreamParseBase, AllOnesEndCodeNeedsFourBytesOfItsOwn) {
  SyncParser::Options options;
  options.endAtAllOnes = true;
  std::vector<u8> s = Frame(0x800000FF, 6);  // untrusted: FF at start + 4
  Append(&s, Frame(12));
  FeedResult r = Feed(s, {}, options);
  ASSERT_EQ(r.lines.size(), 2u) << jqtest::JoinLines(r.lines);
  EXPECT_EQ(r.lines[0].rfind("fo=0 po=0 fl=14 pl=0 ", 0), 0u) << r.lines[0];

  s = Frame(0x80000000, 3);  // untrusted, then 3 bytes and an all-ones end
  Append(&s, Fill(4, 0xFF));
  Append(&s, Fill(4));
  r = Feed(s, {}, options);
  ASSERT_EQ(r.lines.size(), 1u) << jqtest::JoinLines(r.lines);
  EXPECT_EQ(r.lines[0].rfind("fo=0 po=0 fl=11 pl=0 ", 0), 0u) << r.lines[0];
}

TEST(StreamParseBase, NullPayloadPointerPlacesThePayloadAtTheFrame) {
  SyncParser::Options options;
  options.nullPayload = true;
  const FeedResult r = Feed(Frame(12), {}, options);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0].rfind("fo=0 po=0 fl=12 pl=4 rel=- ", 0), 0u) << r.lines[0];
}

// When the bytes to keep overflow the buffer, the block is lost but records already
// delivered stay valid, the last three bytes are kept and later offsets stay true.
TEST(StreamParseBase, OverflowDropsTheBlockButKeepsOffsetsTrue) {
  std::vector<u8> s = Frame(0xFFFFFFFF, 0);  // untrusted header: searched, not found yet
  Append(&s, Fill(300000));
  const size_t cut1 = s.size();
  Append(&s, Frame(20));  // ends the untrusted frame, which lies in kept bytes
  Append(&s, Frame(0xFFFFFFFF, 0));
  Append(&s, Fill(520000));  // this second untrusted frame is more than the view can ever keep
  const size_t cut2 = s.size();
  Append(&s, Frame(20));
  const FeedResult r = Feed(s, {cut1, cut2});
  EXPECT_EQ(r.results, (std::vector<s32>{SP_OK, SP_ERR_BUFFER_FULL, SP_OK}));
  ASSERT_EQ(r.lines.size(), 3u) << jqtest::JoinLines(r.lines);
  EXPECT_EQ(r.lines[0].rfind("fo=0 po=0 fl=300008 pl=0 ", 0), 0u) << r.lines[0];
  EXPECT_EQ(r.lines[1].rfind("fo=300008 po=300016 fl=20 ", 0), 0u) << r.lines[1];
  EXPECT_EQ(r.lines[2].rfind("fo=" + std::to_string(cut2) + " po=" + std::to_string(cut2 + 8) + " fl=20 ", 0),
            0u)
      << r.lines[2];
}

}  // namespace
