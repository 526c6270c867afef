#include "streamparser/es/svac_es_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tests/streamparser/es/es_test_util.h"
#include "tests/support/bit_writer.h"

namespace {

using estest::ExactCopy;
using estest::Length;
using estest::SameBytes;
using jqtest::BitWriter;

constexpr u8 kFill = 0xAB;
constexpr u32 kUntouched = 0xABABABABu;

SP_FRAME_INFO FilledRecord() {
  SP_FRAME_INFO rec;
  std::memset(&rec, kFill, sizeof(rec));
  return rec;
}

struct SequenceFields {
  u8 nalHeader = 0x1C;  // NAL unit type 7 (sequence header), one-byte header
  u32 widthInMbsMinus1 = 119;
  u32 heightInMbsMinus1 = 67;
};

// 00 00 00 01, the NAL header and a sequence header.
std::vector<u8> SequenceHeader(const SequenceFields& f) {
  BitWriter w;
  w.Append({0x00, 0x00, 0x00, 0x01});
  w.U(8, f.nalHeader);
  if (f.nalHeader & 0x01) w.U(8, 0x00);  // second NAL header byte
  w.U(8, 0x30);                          // profile
  w.U(8, 0x20);                          // level
  w.Ue(0);                               // sequence parameter set id
  w.U(2, 1);                             // chroma format 4:2:0
  w.Ue(0);                               // luma bit depth - 8
  w.Ue(2);                               // chroma bit depth - 8
  w.Ue(f.widthInMbsMinus1);              // picture width in macroblocks - 1
  w.Ue(f.heightInMbsMinus1);             // picture height in macroblocks - 1
  w.U(1, 1);                             // further fields of the header, not read
  return w.Take();
}

TEST(SvacESParser, EncodeTypeIsEleven) { EXPECT_EQ(CSvacESParser().GetEncodeType(), 11u); }

TEST(SvacESParser, SequenceHeaderSizes) {
  struct Case {
    SequenceFields fields;
    u32 width, height;
  };
  const Case cases[] = {
      {{0x1C, 119, 67}, 1920, 1080},  // 1088 coded lines shown as 1080
      {{0x1C, 79, 45}, 1280, 720},    // 736 coded lines shown as 720
      {{0x1C, 43, 35}, 704, 576},    {{0x1C, 0, 0}, 16, 16},
      {{0x1C, 119, 69}, 1920, 1120},  // only 1920 x 1088 is cropped
      {{0x1C, 79, 67}, 1280, 1088},   // only 1280 x 736 is cropped
      {{0x1D, 21, 17}, 352, 288},     // two-byte NAL header
      {{0x9E, 21, 17}, 352, 288},     // other bits around the type are ignored
  };
  CSvacESParser p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width * 10000 + c.height);
    const std::vector<u8> frame = SequenceHeader(c.fields);
    const auto exact = ExactCopy(frame);
    SP_FRAME_INFO rec = FilledRecord();
    rec.frameRate = 0;
    SP_FRAME_INFO expected = rec;
    expected.width = c.width;
    expected.height = c.height;
    expected.frameRate = 25;
    EXPECT_EQ(p.GetStreamInfo(exact.get(), Length(frame), &rec), 0);
    EXPECT_TRUE(SameBytes(rec, expected)) << rec.width << "x" << rec.height << " @" << rec.frameRate;
    EXPECT_EQ(p.GetFrameType(exact.get(), Length(frame)), 0);
  }
}

TEST(SvacESParser, FrameRateIsKeptWhenSet) {
  const std::vector<u8> frame = SequenceHeader({});
  SP_FRAME_INFO rec{};
  rec.frameRate = 30;
  EXPECT_EQ(CSvacESParser().GetStreamInfo(frame.data(), Length(frame), &rec), 0);
  EXPECT_EQ(rec.frameRate, 30u);
  EXPECT_EQ(rec.width, 1920u);
}

TEST(SvacESParser, FrameTypeLooksAtTheFirstStartCodeOnly) {
  std::vector<u8> slice = {0x00, 0x00, 0x01, 0x04, 0x11, 0x22};  // NAL type 1
  std::vector<u8> sliceThenHeader = slice;
  const std::vector<u8> header = SequenceHeader({});
  sliceThenHeader.insert(sliceThenHeader.end(), header.begin(), header.end());
  const std::pair<std::vector<u8>, s32> cases[] = {
      {header, 0},
      {slice, 1},
      {sliceThenHeader, 1},
      {{0x00, 0x00, 0x00, 0x00}, 1},
      {{0x00, 0x00, 0x01, 0x1C}, 1},        // a start code needs a byte after the header byte
      {{0x00, 0x00, 0x01, 0x1C, 0x00}, 0},  // the shortest that counts
      {{0xFF, 0x00, 0x00, 0x01, 0x1C}, 1},  // start code at the last position looked at is too late
      {{}, 1},
  };
  CSvacESParser p;
  for (const auto& [bytes, expected] : cases) {
    const auto exact = ExactCopy(bytes);
    EXPECT_EQ(p.GetFrameType(exact.get(), Length(bytes)), expected) << ::testing::PrintToString(bytes);
  }
  EXPECT_EQ(p.GetFrameType(nullptr, 10), 1);
}

TEST(SvacESParser, ShortOrEmptyInputSetsOnlyTheRate) {
  CSvacESParser p;
  std::unique_ptr<u8[]> one(new u8[1]{0x1C});
  const u8* end = one.get() + 1;  // reading here is out of bounds
  const std::vector<u8> zeros(4, 0x00);
  const auto exactZeros = ExactCopy(zeros);
  struct Case {
    const char* name;
    const u8* data;
    s32 length;
  };
  const Case cases[] = {
      {"four zero bytes", exactZeros.get(), 4},
      {"length 0", end, 0},
      {"negative length", end, -7},
      {"null data", nullptr, 100},
      {"header byte only", one.get(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SP_FRAME_INFO rec = FilledRecord();
    rec.frameRate = 0;
    SP_FRAME_INFO expected = rec;
    expected.frameRate = 25;
    EXPECT_EQ(p.GetStreamInfo(c.data, c.length, &rec), 0);
    EXPECT_TRUE(SameBytes(rec, expected));
  }
  EXPECT_EQ(p.GetStreamInfo(exactZeros.get(), 4, nullptr), -1);
}

TEST(SvacESParser, EveryCutOfASequenceHeaderStaysInsideTheBytes) {
  const std::vector<u8> frame = SequenceHeader({});
  CSvacESParser p;
  bool sawSize = false;
  for (size_t n = 0; n <= frame.size(); ++n) {
    SCOPED_TRACE(n);
    const std::vector<u8> cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
    const auto exact = ExactCopy(cut);
    SP_FRAME_INFO rec = FilledRecord();
    EXPECT_EQ(p.GetStreamInfo(exact.get(), Length(cut), &rec), 0);
    if (n >= 5) {  // the sequence header is found, so the values are the real ones or none
      if (rec.width == kUntouched) {
        EXPECT_FALSE(sawSize);
        EXPECT_EQ(rec.height, kUntouched);
      } else {
        sawSize = true;
        EXPECT_EQ(rec.width, 1920u);
        EXPECT_EQ(rec.height, 1080u);
      }
    }
  }
  EXPECT_TRUE(sawSize);
}

TEST(SvacESParser, ExpGolombStopsAtTheEndAndAtThirtyTwoBits) {
  CSvacESParser p;
  // Fixed fields, then only zero bits to the end: the ue(v) prefix runs out of data.
  BitWriter zeros;
  zeros.Append({0x00, 0x00, 0x01, 0x1C, 0x30, 0x20}).U(1, 1).U(2, 1).U(1, 1).U(1, 1);
  zeros.U(16, 0);
  const std::vector<u8> runOut = zeros.Take();

  // Width code with 32 leading zeros: longer than any 32-bit value.
  BitWriter longCode;
  longCode.Append({0x00, 0x00, 0x01, 0x1C, 0x30, 0x20}).Ue(0).U(2, 1).Ue(0).Ue(0);
  longCode.U(32, 0).U(1, 1).U(32, 0).Ue(10).U(8, 0xFF);
  const std::vector<u8> tooLong = longCode.Take();

  // Largest 32-bit width code: (value + 1) x 16 does not fit the record.
  BitWriter huge;
  huge.Append({0x00, 0x00, 0x01, 0x1C, 0x30, 0x20}).Ue(0).U(2, 1).Ue(0).Ue(0);
  huge.Ue(0xFFFFFFFEu).Ue(10).U(8, 0xFF);
  const std::vector<u8> overflow = huge.Take();

  // Width read, height cut: neither is written.
  BitWriter cut;
  cut.Append({0x00, 0x00, 0x01, 0x1C, 0x30, 0x20}).Ue(0).U(2, 1).Ue(0).Ue(0).Ue(119).U(7, 0);
  const std::vector<u8> heightCut = cut.Take();

  for (const auto* frame : {&runOut, &tooLong, &overflow, &heightCut}) {
    const auto exact = ExactCopy(*frame);
    SP_FRAME_INFO rec = FilledRecord();
    EXPECT_EQ(p.GetStreamInfo(exact.get(), Length(*frame), &rec), 0);
    EXPECT_EQ(rec.width, kUntouched) << ::testing::PrintToString(*frame);
    EXPECT_EQ(rec.height, kUntouched);
    EXPECT_EQ(rec.frameRate, kUntouched);
  }
}

TEST(SvacESParser, WithoutSequenceHeaderTheFrameStartIsReadAsOne) {
  // No start code: byte 0 is taken as the NAL header and the rest as the header fields.
  BitWriter w;
  w.U(8, 0x00);  // taken as a one-byte NAL header
  w.Append({0x30, 0x20}).Ue(0).U(2, 1).Ue(0).Ue(0).Ue(21).Ue(17);
  const std::vector<u8> frame = w.Take();
  SP_FRAME_INFO rec{};
  CSvacESParser p;
  EXPECT_EQ(p.GetFrameType(frame.data(), Length(frame)), 1);
  EXPECT_EQ(p.GetStreamInfo(frame.data(), Length(frame), &rec), 0);
  EXPECT_EQ(rec.width, 352u);
  EXPECT_EQ(rec.height, 288u);
}

TEST(SvacESParser, OneObjectServesSeveralThreads) {
  const std::vector<u8> hd = SequenceHeader({0x1C, 79, 45});
  const std::vector<u8> cif = SequenceHeader({0x1D, 21, 17});
  CSvacESParser shared;
  auto run = [&](bool* ok) {
    for (int i = 0; i < 2000; ++i) {
      const std::vector<u8>& f = (i % 2) ? hd : cif;
      SP_FRAME_INFO rec{};
      *ok = *ok && shared.GetFrameType(f.data(), Length(f)) == 0 &&
            shared.GetStreamInfo(f.data(), Length(f), &rec) == 0 && rec.width == ((i % 2) ? 1280u : 352u) &&
            rec.height == ((i % 2) ? 720u : 288u) && rec.frameRate == 25u;
    }
  };
  constexpr int kThreads = 4;
  bool ok[kThreads] = {true, true, true, true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(run, &ok[t]);
  for (std::thread& t : threads) t.join();
  for (bool b : ok) EXPECT_TRUE(b);
}

}  // namespace
