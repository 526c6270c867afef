// The NAL loop over one access unit: where it stops, what it reports, what the
// context keeps between calls, and the entry points' argument checks.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "h264parser/h264.h"
#include "tests/h264parser/h264_test_writer.h"

namespace {

using namespace h264test;

// Starts from the default IDR slice and changes what makes it a non-IDR one. Slice type 5 is a P
// slice that announces the same type for the whole picture, and the default frame number 1 differs
// from the 0 an IDR picture carries.
SliceFields NonIdrSlice(u64 firstMb, u64 frameNum = 1) {
  SliceFields s;
  s.header = kHeaderSlice;
  s.sliceType = 5;
  s.firstMb = firstMb;
  s.frameNum = frameNum;
  return s;
}

TEST(H264AccessUnit, ReportsTheFirstPicture) {
  SpsFields sps;
  sps.maxNumRefFrames = 4;
  const PpsFields pps;
  // Parameter sets must come before what refers to them: SPS, then PPS, then slice. The delimiter
  // and SEI in front are passed over without a message.
  const std::vector<u8> au = Concat({Nal(kHeaderAud, {0xF0}), Nal(kHeaderSei, {0x05, 0x01, 0xAA, 0x80}),
                                     SpsNal(sps), PpsNal(pps), SliceNal({}, sps, pps)});
  const Parsed p = ParseFresh(au);
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.diagnostics, "");
  EXPECT_EQ(p.info.width, 1920);
  EXPECT_EQ(p.info.height, 1080);
  EXPECT_EQ(p.info.noSps, 0);
  // Nothing follows the slice, so the whole buffer counts as consumed.
  EXPECT_EQ(p.info.consumed, static_cast<s32>(au.size()));
  EXPECT_EQ(p.info.frameRate, 25u);
  EXPECT_EQ(p.info.refFrameCount, 4);
  EXPECT_EQ(p.info.pictureStructure, 3);
  EXPECT_EQ(p.info.macroblockWidth, 1920);
  // These two fields are in samples, not macroblocks: 68 rows of 16 make 1088, while height above
  // is the cropped 1080.
  EXPECT_EQ(p.info.macroblockHeight, 1088);
  EXPECT_GT(p.info.spsLength, 0);
  EXPECT_GT(p.info.ppsLength, 0);
}

struct StopCase {
  const char* name;
  std::vector<u8> next;  // what follows SPS, PPS and an IDR slice
  s32 result;
  std::string diagnostics;
  bool stopsAtNext;  // consumed is the 00 00 01 of `next`
};

// A message does not mean failure. Units that belong to the next access unit end the loop with a
// text but still return 0, as the picture before them is complete; only mixing IDR and non-IDR
// slices gives -1.
TEST(H264AccessUnit, WhereTheLoopStops) {
  const SpsFields sps;
  const PpsFields pps;
  SliceFields secondIdr;
  // Neighbouring IDR pictures must differ in this id, so the change alone marks a new picture.
  secondIdr.idrPicId = 1;
  SliceFields sameFrame;
  // Only the position changes, so the slice continues the same picture. 4080 is halfway through
  // the 120 x 68 = 8160 macroblocks.
  sameFrame.firstMb = 4080;
  const StopCase cases[] = {
      {"a second SPS", SpsNal(sps), 0, "\nnal_unit_type (7) should precede the VCL NAL", true},
      {"a PPS", PpsNal(pps), 0, "\nnal_unit_type (8) should precede the VCL NAL", true},
      {"a delimiter", Nal(kHeaderAud, {0x10}), 0, "\nnal_unit_type (9) should precede the VCL NAL", true},
      {"a slice of a new frame", SliceNal(secondIdr, sps, pps), 0, "\nUnexpected more data in current frame",
       true},
      {"a further slice of the same picture", SliceNal(sameFrame, sps, pps), 0, "", false},
      {"SEI after the slices", Nal(kHeaderSei, {0x05, 0x01, 0xAA, 0x80}), 0, "", false},
      {"a non-IDR slice in the IDR picture", SliceNal(NonIdrSlice(8), sps, pps), -1,
       "\nFrame containing both idr and non-idr", false},
  };
  const std::vector<u8> head = IdrAccessUnit(sps, pps);
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<u8> au = Concat({head, c.next});
    const Parsed p = ParseFresh(au);
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.diagnostics, c.diagnostics);
    // A failed call does not fill in the info, so consumed means something only on success.
    if (p.result == 0) {
      // `next` starts with 00 00 00 01; the loop stops at its 00 00 01.
      EXPECT_EQ(p.info.consumed, static_cast<s32>(c.stopsAtNext ? head.size() + 1 : au.size()));
    }
  }
}

TEST(H264AccessUnit, SliceBeforeAnySpsFailsSilently) {
  const SpsFields sps;
  const PpsFields pps;
  // The PPS fails first, because the SPS it names is absent, and leaves its own two messages.
  const Parsed p = ParseFresh(Concat({PpsNal(pps), SliceNal({}, sps, pps)}));
  EXPECT_EQ(p.result, -1);
  EXPECT_EQ(p.diagnostics, "\nSps referenced in pps is invalid\nParse pps fail");
  // A slice alone, with no parameter sets known, fails without any text; this is the silent case.
  const Parsed q = ParseFresh(SliceNal(NonIdrSlice(0), sps, pps));
  EXPECT_EQ(q.result, -1);
  EXPECT_EQ(q.diagnostics, "");
}

TEST(H264AccessUnit, ParameterSetsPersistInTheContextUntilReset) {
  const SpsFields sps;
  const PpsFields pps;
  ContextPtr ctx(H264_Stream_Open());
  ASSERT_EQ(ParseWith(ctx.get(), IdrAccessUnit(sps, pps)).result, 0);
  // This input holds just a slice, so the size and frame rate have to come from the SPS stored by
  // the previous call. noSps is 1 because this call carried no SPS, not because none is known.
  const Parsed p = ParseWith(ctx.get(), SliceNal(NonIdrSlice(0), sps, pps));
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.info.noSps, 1);
  EXPECT_EQ(p.info.width, 1920);
  EXPECT_EQ(p.info.frameRate, 25u);

  H264_Stream_Reset(ctx.get());
  // The same bytes that parsed before the reset now fail, since the stored parameter sets are
  // gone.
  const Parsed q = ParseWith(ctx.get(), SliceNal(NonIdrSlice(0), sps, pps));
  EXPECT_EQ(q.result, -1);
  // The context stays usable after a reset, and parameter sets without a slice are a success, not
  // an error.
  const Parsed r = ParseWith(ctx.get(), Concat({SpsNal(sps), PpsNal(pps)}));
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.info.width, 0);  // no slice since the reset
  EXPECT_EQ(r.info.pictureStructure, 0);
}

TEST(H264AccessUnit, StartCodesAndEmptyUnits) {
  const SpsFields sps;
  const PpsFields pps;
  const std::vector<u8> body = IdrAccessUnit(sps, pps);
  // Skipped bytes count as consumed. Where no start code with a header byte is found, the last
  // three bytes are left over: 6 bytes give 3, 3 bytes give 0, and shorter input gives 0.
  struct Case {
    const char* name;
    std::vector<u8> input;
    s32 consumed;
    s32 noSps;
  } cases[] = {
      {"empty unit before the SPS", Concat({{0, 0, 1}, body}), static_cast<s32>(body.size() + 3), 0},
      {"leading garbage", Concat({{0x11, 0x22, 0x00, 0x00, 0x00}, body}), static_cast<s32>(body.size() + 5),
       0},
      {"no start code", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 3, 1},
      {"too short for a start code", {0x00, 0x00}, 0, 1},
      {"nothing", {}, 0, 1},
      {"a start code without a header", {0x00, 0x00, 0x01}, 0, 1},
      {"a unit that is only its header", {0x00, 0x00, 0x01, 0x09}, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContextPtr ctx(H264_Stream_Open());
    DiagnosticCapture diag;
    H264_STREAM_INFO info{};
    // An empty vector may return a null data pointer, which the parser rejects with -1. This dummy
    // byte keeps the pointer valid, so that only the zero length is tested.
    static const u8 kEmpty = 0;
    const u8* data = c.input.empty() ? &kEmpty : c.input.data();
    ASSERT_EQ(H264_Stream_GetInfo(ctx.get(), data, static_cast<s32>(c.input.size()), &info), 0);
    EXPECT_EQ(diag.Take(), "");
    EXPECT_EQ(info.consumed, c.consumed);
    EXPECT_EQ(info.noSps, c.noSps);
  }
}

TEST(H264AccessUnit, EmptyRbspsAreHarmless) {
  // An SPS or PPS NAL unit with no payload at all: its bit length is 0.
  const std::vector<u8> inputs[] = {
      {0, 0, 1, kHeaderSps},
      {0, 0, 1, kHeaderPps},
      {0, 0, 1, kHeaderSps, 0, 0, 1, kHeaderPps, 0, 0, 0, 1, kHeaderIdr},
  };
  // In the third input the next start code ends each empty payload, so the parser has to respect
  // the unit's bounds and not just the end of the buffer.
  for (const auto& input : inputs) {
    const Parsed p = ParseFresh(input);
    EXPECT_EQ(p.result, -1);
  }
}

TEST(H264AccessUnit, FailedCallLeavesTheResultUntouched) {
  ContextPtr ctx(H264_Stream_Open());
  H264_STREAM_INFO info;
  // A pattern instead of zeros, so that even a call that merely cleared the struct would be
  // noticed. Both structs are filled with memset because memcmp compares padding bytes too.
  std::memset(&info, 0x5A, sizeof(info));
  SpsFields bad;
  // This profile makes the SPS fail, and with it the whole call.
  bad.profileIdc = 1;
  const std::vector<u8> au = IdrAccessUnit(bad);
  DiagnosticCapture diag;
  EXPECT_EQ(H264_Stream_GetInfo(ctx.get(), au.data(), static_cast<s32>(au.size()), &info), -1);
  H264_STREAM_INFO pattern;
  std::memset(&pattern, 0x5A, sizeof(pattern));
  EXPECT_EQ(std::memcmp(&info, &pattern, sizeof(info)), 0);
}

TEST(H264AccessUnit, NullArgumentsAreReported) {
  // The digits are matched loosely because they may vary. regex_match must cover the entire text,
  // so each check accepts exactly one message; that works only because Take also empties the
  // capture.
  const std::regex nullPointer("h264:[0-9]+: Error: NULL Pointer\n");
  ContextPtr ctx(H264_Stream_Open());
  const u8 data[8] = {0, 0, 1, 9, 0xF0};
  H264_STREAM_INFO info{};
  DiagnosticCapture diag;
  EXPECT_EQ(H264_Stream_GetInfo(nullptr, data, 8, &info), -1);
  EXPECT_TRUE(std::regex_match(diag.Take(), nullPointer));
  EXPECT_EQ(H264_Stream_GetInfo(ctx.get(), nullptr, 8, &info), -1);
  EXPECT_TRUE(std::regex_match(diag.Take(), nullPointer));
  EXPECT_EQ(H264_Stream_GetInfo(ctx.get(), data, 8, nullptr), -1);
  EXPECT_TRUE(std::regex_match(diag.Take(), nullPointer));
  H264_Stream_Close(nullptr);
  EXPECT_TRUE(std::regex_match(diag.Take(), nullPointer));
  // A negative length is refused as well, but unlike a null pointer it leaves no message.
  EXPECT_EQ(H264_Stream_GetInfo(ctx.get(), data, -1, &info), -1);
  EXPECT_EQ(diag.Take(), "");
}

TEST(H264AccessUnit, InputLongerThanTheRbspBufferGrowsIt) {
  const SpsFields sps;
  const PpsFields pps;
  std::vector<u8> au = IdrAccessUnit(sps, pps);
  // A large SEI full of escapes, so its payload is copied.
  std::vector<u8> sei(3 * 1024 * 1024, 0x44);
  // Puts an escape sequence 00 00 03 at offsets 100, 1100, 2100 and so on. The bound leaves at
  // least one byte after each 03, and no start code arises, so the SEI stays a single unit.
  for (size_t i = 100; i + 3 < sei.size(); i += 1000) {
    sei[i] = 0;
    sei[i + 1] = 0;
    sei[i + 2] = 3;
  }
  // The SEI goes first, so the small parameter sets and the slice are parsed after the buffer has
  // grown and must still come out right.
  au = Concat({{0, 0, 0, 1, kHeaderSei}, sei, au});
  ContextPtr ctx(H264_Stream_Open());
  const Parsed p = ParseWith(ctx.get(), au);
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.info.width, 1920);
  // The capacity is measured against the whole input, a little over 3 MiB, not just the SEI
  // payload.
  EXPECT_GE(ctx->rbspCapacity, static_cast<s32>(au.size()));
}

}  // namespace
