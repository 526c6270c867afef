// Slice headers: picture types, parameter set references, QP and deblocking
// ranges, frame-number continuity, field pictures, and the limits on the
// loops whose length the stream decides.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "h264parser/h264.h"
#include "tests/h264parser/h264_test_writer.h"

namespace {

using namespace h264test;

// Builds slice headers from field structs, parses them and compares the result and the exact
// diagnostic text. The table test changes default SPS, PPS and slice fields and uses a new context
// per case, so the previous frame number there is 0. The continuity test keeps one context, sends
// the parameter sets first and then slices alone, because the frame number carries over from call
// to call. The constant below closes the expected text of a refused slice.
constexpr const char* kSliceFail = "\nParse slice header fail";

// The change function edits default fields in place before the stream is built. The diagnostics
// are compared whole, so an empty string demands silence.
struct SliceCase {
  const char* name;
  std::function<void(SpsFields&, PpsFields&, SliceFields&)> change;
  s32 result;
  std::string diagnostics;
};

// A non-IDR reference slice of the given type.
void MakeNonIdr(SliceFields& s, u64 type, u64 frameNum = 1) {
  // The header changes with the type because a P or B slice in an IDR NAL is refused. The default
  // frameNum of 1 is the next number after the 0 a new context starts from.
  s.header = kHeaderSlice;
  s.sliceType = type;
  s.frameNum = frameNum;
}

std::vector<std::pair<u64, u64>> ListMods(int n) { return std::vector<std::pair<u64, u64>>(n, {0, 0}); }

TEST(H264Slice, HeaderFields) {
  const std::string fail = kSliceFail;
  // Types 0 to 4 and 5 to 9 name the same kinds, so 0 and 5 are both P, 2 and 7 both I. The number
  // in the "not supported" messages is not the coded one: 3 is reported as 6, and 9 as 5.
  const SliceCase cases[] = {
      {"IDR I slice", [](SpsFields&, PpsFields&, SliceFields&) {}, 0, ""},
      {"IDR slice_type 2 (I, not all slices)",
       [](SpsFields&, PpsFields&, SliceFields& s) { s.sliceType = 2; }, 0, ""},
      {"IDR with a P slice", [](SpsFields&, PpsFields&, SliceFields& s) { s.sliceType = 0; }, -1,
       "\nIDR Nal containing Non-IDR slice" + fail},
      {"IDR with a B slice", [](SpsFields&, PpsFields&, SliceFields& s) { s.sliceType = 6; }, -1,
       "\nIDR Nal containing Non-IDR slice" + fail},
      {"slice_type 10", [](SpsFields&, PpsFields&, SliceFields& s) { s.sliceType = 10; }, -1,
       "\nslice type too large" + fail},
      {"SP slice", [](SpsFields&, PpsFields&, SliceFields& s) { MakeNonIdr(s, 3); }, -1,
       "\nslice_type(6) not supported" + fail},
      {"SI slice", [](SpsFields&, PpsFields&, SliceFields& s) { MakeNonIdr(s, 9); }, -1,
       "\nslice_type(5) not supported" + fail},
      {"pps id 256", [](SpsFields&, PpsFields&, SliceFields& s) { s.ppsId = 256; }, -1,
       "pps_id out of range" + fail},
      {"pps id never sent", [](SpsFields&, PpsFields&, SliceFields& s) { s.ppsId = 1; }, -1,
       "\nPPS referenced in slice header is invalid" + fail},
      {"QP 51", [](SpsFields&, PpsFields&, SliceFields& s) { s.qpDelta = 25; }, 0, ""},
      {"QP 52", [](SpsFields&, PpsFields&, SliceFields& s) { s.qpDelta = 26; }, -1,
       "\nQP out of range" + fail},
      {"QP -1", [](SpsFields&, PpsFields&, SliceFields& s) { s.qpDelta = -27; }, -1,
       "\nQP out of range" + fail},
      {"QP 0 from the PPS and the slice",
       [](SpsFields&, PpsFields& p, SliceFields& s) {
         // QP is 26 - 30 + 4 = 0. The PPS part alone is -4, so the range 0 to 51 applies to the
         // sum.
         p.picInitQpMinus26 = -30;
         s.qpDelta = 4;
       },
       0, ""},
      {"extreme QP terms do not overflow",
       [](SpsFields&, PpsFields& p, SliceFields& s) {
         // The sum is 26 + 2 x 2147483647 = 4294967320. Wrapped to 32 bits it would be 24, which
         // is in range and would be accepted.
         p.picInitQpMinus26 = 0x7FFFFFFF;
         s.qpDelta = 0x7FFFFFFF;
       },
       -1, "\nQP out of range" + fail},
      {"deblocking offsets at the limits",
       [](SpsFields&, PpsFields&, SliceFields& s) {
         // The coded values are half the offsets, so 6 and -6 mean 12 and -12, the limits. In the
         // later case with 0x7FFFFFFF the double must stay 4294967294; as a wrapped signed 32-bit
         // value it would be -2 and pass.
         s.alphaDiv2 = 6;
         s.betaDiv2 = -6;
       },
       0, ""},
      {"alpha offset 14", [](SpsFields&, PpsFields&, SliceFields& s) { s.alphaDiv2 = 7; }, -1,
       "\nInvalid slice_alpha_c0_offset(14), slice_beta_offset(0)" + fail},
      {"beta offset -14", [](SpsFields&, PpsFields&, SliceFields& s) { s.betaDiv2 = -7; }, -1,
       "\nInvalid slice_alpha_c0_offset(0), slice_beta_offset(-14)" + fail},
      {"doubling the largest offset does not overflow",
       [](SpsFields&, PpsFields&, SliceFields& s) { s.alphaDiv2 = 0x7FFFFFFF; }, -1,
       "\nInvalid slice_alpha_c0_offset(4294967294), slice_beta_offset(0)" + fail},
      {"deblocking disabled carries no offsets",
       [](SpsFields&, PpsFields&, SliceFields& s) {
         s.disableDeblocking = 1;
         s.alphaDiv2 = 7;  // not written
       },
       0, ""},
      {"no deblocking control in the PPS",
       [](SpsFields&, PpsFields& p, SliceFields&) { p.deblockingControl = false; }, 0, ""},
      {"non-IDR I slice with frame_num 1",
       [](SpsFields&, PpsFields&, SliceFields& s) { MakeNonIdr(s, 7, 1); }, 0, ""},
      {"non-IDR slice with frame_num 2 after 0",
       [](SpsFields&, PpsFields&, SliceFields& s) { MakeNonIdr(s, 7, 2); }, -1,
       "\nERROR: frame_num start from 2, prev_frame_num(0)" + fail},
      {"gaps allowed",
       [](SpsFields& q, PpsFields&, SliceFields& s) {
         // Going from 0 to 9 skips numbers, which is refused without this flag, as the case before
         // shows.
         q.gapsAllowed = true;
         MakeNonIdr(s, 7, 9);
       },
       0, ""},
      {"P slice with 32 references",
       [](SpsFields&, PpsFields&, SliceFields& s) {
         MakeNonIdr(s, 5);
         s.overrideRefCount = true;
         // The count is coded minus 1, so 31 means 32 references, the most accepted in a list.
         s.refIdxActiveMinus1[0] = 31;
       },
       0, ""},
      {"P slice with 33 references",
       [](SpsFields&, PpsFields&, SliceFields& s) {
         MakeNonIdr(s, 5);
         s.overrideRefCount = true;
         s.refIdxActiveMinus1[0] = 32;
       },
       -1, fail},
      {"B slice with 33 references in list 1",
       [](SpsFields&, PpsFields&, SliceFields& s) {
         MakeNonIdr(s, 6);
         s.overrideRefCount = true;
         s.refIdxActiveMinus1[1] = 32;
       },
       -1, fail},
      {"32 list modifications",
       [](SpsFields&, PpsFields&, SliceFields& s) {
         MakeNonIdr(s, 5);
         s.listMods = ListMods(32);
       },
       0, ""},
      {"33 list modifications",
       [](SpsFields&, PpsFields&, SliceFields& s) {
         MakeNonIdr(s, 5);
         s.listMods = ListMods(33);
       },
       -1, fail},
      {"list modifications running into the end of the slice",
       [](SpsFields&, PpsFields&, SliceFields& s) {
         MakeNonIdr(s, 5);
         s.listMods = ListMods(3);
         // Three entries are well under the limit, so this refusal shows that the loop ends with
         // the data when no terminator is written.
         s.terminateListMod = false;
         s.endInsideListMod = true;
       },
       -1, fail},
      {"65 marking operations",
       [](SpsFields&, PpsFields&, SliceFields& s) {
         MakeNonIdr(s, 5);
         s.adaptiveMarking = true;
         // Marking operations appear in reference slices, which MakeNonIdr builds. 65 are accepted
         // here and 66 are refused in the next case.
         s.markingOps.assign(65, {1, 0});
       },
       0, ""},
      {"66 marking operations",
       [](SpsFields&, PpsFields&, SliceFields& s) {
         MakeNonIdr(s, 5);
         s.adaptiveMarking = true;
         s.markingOps.assign(66, {1, 0});
       },
       -1, fail},
      {"explicit weights for 32 references",
       [](SpsFields&, PpsFields& p, SliceFields& s) {
         p.weightedPred = true;
         MakeNonIdr(s, 5);
         s.overrideRefCount = true;
         // With weightedPred, a P slice carries weight flags for each reference, so that loop runs
         // at its full 32 entries.
         s.refIdxActiveMinus1[0] = 31;
       },
       0, ""},
      {"explicit weights for both B lists",
       [](SpsFields&, PpsFields& p, SliceFields& s) {
         p.weightedBipredIdc = 1;
         // No override is sent, so list 1 takes its length from the PPS: 3 + 1 = 4 entries.
         p.refIdxL1DefaultMinus1 = 3;
         MakeNonIdr(s, 1);
       },
       0, ""},
      {"B slice with CABAC and bottom field order",
       [](SpsFields&, PpsFields& p, SliceFields& s) {
         // These two flags put extra optional fields ahead of the QP delta. If the parser missed
         // one, the later fields would be read from the wrong bits.
         p.cabac = true;
         p.bottomFieldPicOrder = true;
         MakeNonIdr(s, 1);
       },
       0, ""},
      {"redundant_pic_cnt on Extended",
       [](SpsFields& q, PpsFields& p, SliceFields&) {
         q.profileIdc = 88;
         p.redundantPicCnt = true;
       },
       0, ""},
      {"poc type 1", [](SpsFields& q, PpsFields&, SliceFields&) { q.pocType = 1; }, 0, ""},
  };
  for (const SliceCase& c : cases) {
    SCOPED_TRACE(c.name);
    SpsFields sps;
    PpsFields pps;
    SliceFields slice;
    c.change(sps, pps, slice);
    // Despite its name, the helper takes whatever slice it is given, so the non-IDR cases also
    // follow an SPS and a PPS in one buffer.
    const Parsed p = ParseFresh(IdrAccessUnit(sps, pps, slice));
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.diagnostics, c.diagnostics);
  }
}

TEST(H264Slice, FrameNumContinuityAcrossCalls) {
  SpsFields sps;  // 4-bit frame_num: the largest value is 15
  const PpsFields pps;
  struct Step {
    u8 header;
    u64 frameNum;
    std::string diagnostics;
  };
  const std::string fail = kSliceFail;
  const Step steps[] = {
      {kHeaderIdr, 0, ""},
      {kHeaderSlice, 1, ""},
      {kHeaderNonRefSlice, 2, ""},
      {kHeaderNonRefSlice, 2, ""},  // the same number again: another picture after a non-reference one
      {kHeaderSlice, 4, "\nERROR: frame_num start from 4, prev_frame_num(2)" + fail},
      {kHeaderSlice, 5, ""},  // the failed slice still moved the number on
      {kHeaderSlice, 3, "\nERROR: frame_num start from 3, prev_frame_num(5)" + fail},
  };
  ContextPtr ctx(H264_Stream_Open());
  ASSERT_EQ(ParseWith(ctx.get(), Concat({SpsNal(sps), PpsNal(pps)})).result, 0);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.frameNum);
    SliceFields slice;
    slice.header = s.header;
    slice.frameNum = s.frameNum;
    slice.sliceType = s.header == kHeaderIdr ? 7 : 5;
    const Parsed p = ParseWith(ctx.get(), SliceNal(slice, sps, pps));
    EXPECT_EQ(p.result, s.diagnostics.empty() ? 0 : -1);
    EXPECT_EQ(p.diagnostics, s.diagnostics);
    // A refused slice leaves noSps at 0 although its buffer held no SPS, so the flag is only
    // meaningful when the result is 0.
    EXPECT_EQ(p.info.noSps, s.diagnostics.empty() ? 1 : 0);
  }

  // Wrap-around: only 0 may follow the largest value.
  ContextPtr wrap(H264_Stream_Open());
  ASSERT_EQ(ParseWith(wrap.get(), Concat({SpsNal(sps), PpsNal(pps)})).result, 0);
  // Setting the context field directly saves sending the slices up to 15. The number has 4 bits,
  // so 15 + 1 wraps to 0, and 1 would be a gap.
  wrap->frameNum = 15;
  SliceFields slice;
  MakeNonIdr(slice, 5, 1);
  EXPECT_EQ(ParseWith(wrap.get(), SliceNal(slice, sps, pps)).diagnostics,
            "\nERROR: frame_num start from 1, prev_frame_num(15)" + std::string(kSliceFail));
  // The refused slice above moved the number on to 1, so it is set back to 15; otherwise 0 would
  // be judged against 1.
  wrap->frameNum = 15;
  MakeNonIdr(slice, 5, 0);
  EXPECT_EQ(ParseWith(wrap.get(), SliceNal(slice, sps, pps)).result, 0);
}

TEST(H264Slice, FieldPicturesOfAnInterlacedIdrFrame) {
  SpsFields sps;  // 1920x1080 as 34 field macroblock pair rows, bottom crop 2 in 4-row units
  sps.frameMbsOnly = false;
  // 34 pair rows x 32 = 1088 coded lines; the crop of 2 x 4 = 8 leaves 1080.
  sps.heightMapUnitsMinus1 = 33;
  sps.cropBottom = 2;
  PpsFields pps;
  SliceFields top;
  top.fieldPic = true;
  SliceFields bottom = top;  // the second field: a non-IDR P field of the same frame
  bottom.header = kHeaderSlice;
  bottom.sliceType = 5;
  // The frame number comes with the copy of top, as both fields of a frame carry the same one.
  bottom.bottomField = true;
  const Parsed p =
      ParseFresh(Concat({SpsNal(sps), PpsNal(pps), SliceNal(top, sps, pps), SliceNal(bottom, sps, pps)}));
  ASSERT_EQ(p.result, 0) << p.diagnostics;
  EXPECT_EQ(p.diagnostics, "");
  EXPECT_EQ(p.info.pictureStructure, 2);
  EXPECT_EQ(p.info.width, 1920);
  EXPECT_EQ(p.info.height, 1080);
  EXPECT_EQ(p.info.macroblockHeight, 1088);

  // The same stream as MBAFF frames: structure 3.
  SliceFields frame;
  const Parsed q = ParseFresh(IdrAccessUnit(sps, pps, frame));
  ASSERT_EQ(q.result, 0);
  EXPECT_EQ(q.info.pictureStructure, 3);
}

}  // namespace
