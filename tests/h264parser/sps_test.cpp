// Sequence parameter sets: one-field changes to a valid 1920x1080 High
// profile SPS, each with the parser's result and exact diagnostics.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "h264parser/h264.h"
#include "tests/h264parser/h264_test_writer.h"

namespace {

using namespace h264test;

// Builds SPS NALs from a field struct, mostly by changing a default or two, and checks the size,
// frame rate and diagnostic text the parser gives. The table test uses a new context per case.
// Later tests keep a context open to look at its two stores: spsTable, indexed by SPS id, and
// currentSps, which goes on serving calls after its table entry is cleared. They also tell two
// failures apart: an SPS refused for its size clears its entry, while one that cannot be read
// leaves the entry as it was.
struct SpsCase {
  const char* name;
  std::function<void(SpsFields&)> change;
  s32 result;
  std::string diagnostics;
  u32 frameRate = 25;  // checked when the call succeeds
};

// PPS and slice fields that suit the changed SPS (Baseline refuses CABAC etc.).
std::vector<u8> AccessUnitFor(const SpsFields& sps) { return IdrAccessUnit(sps, PpsFields{}, SliceFields{}); }

TEST(H264Sps, OneFieldChanges) {
  // The default is 120x68 macroblocks, 1920x1088 before cropping. Sizes are coded minus 1, so 511
  // means 512, which is refused, and 65540 means 65541, which would become 5 if cut to 16 bits. A
  // bottom crop of 544 units of 2 rows removes all 1088. Messages run from the inner check
  // outwards, so "Parse sps fail" comes last.
  const SpsCase cases[] = {
      {"valid as built", [](SpsFields&) {}, 0, ""},
      {"Main profile", [](SpsFields& f) { f.profileIdc = 77; }, 0, ""},
      {"Baseline profile", [](SpsFields& f) { f.profileIdc = 66; }, 0, ""},
      {"profile 44 is not limited to 4:2:0",
       [](SpsFields& f) {
         f.profileIdc = 44;
         // The same chroma format is refused on High further down, so the 4:2:0 check depends on
         // the profile.
         f.chromaFormatIdc = 2;
       },
       0, ""},
      {"unknown profile", [](SpsFields& f) { f.profileIdc = 99; }, -1,
       "\nInvalid profile: 99\nParse sps fail"},
      {"sps id 32", [](SpsFields& f) { f.spsId = 32; }, -1, "\nInvalid sps id: 32\nParse sps fail"},
      {"4:2:2 on High", [](SpsFields& f) { f.chromaFormatIdc = 2; }, -1,
       "\nOnly support 8-bit 4:2:0 format\nParse sps fail"},
      {"chroma_format_idc far above 3 is not taken for a small signed value",
       [](SpsFields& f) { f.chromaFormatIdc = 0xFFFFFFFE; }, -1,
       "\nOnly support 8-bit 4:2:0 format\nParse sps fail"},
      {"10-bit luma", [](SpsFields& f) { f.bitDepthLumaMinus8 = 2; }, -1,
       "\nOnly support 8-bit 4:2:0 format\nParse sps fail"},
      {"10-bit chroma", [](SpsFields& f) { f.bitDepthChromaMinus8 = 2; }, -1,
       "\nOnly support 8-bit 4:2:0 format\nParse sps fail"},
      {"lossless bypass", [](SpsFields& f) { f.losslessBypass = true; }, -1,
       "\nOnly support 8-bit 4:2:0 format\nParse sps fail"},
      {"poc type 3", [](SpsFields& f) { f.pocType = 3; }, -1, "\nInvalid poc type(3)\nParse sps fail"},
      {"width 512 macroblocks", [](SpsFields& f) { f.widthMbsMinus1 = 511; }, -1,
       "\nInvalid Dimension(512x68)\nParse sps fail"},
      {"width 65541 is not taken as 5", [](SpsFields& f) { f.widthMbsMinus1 = 65540; }, -1,
       "\nInvalid Dimension(65541x68)\nParse sps fail"},
      {"height at the top of the code range", [](SpsFields& f) { f.heightMapUnitsMinus1 = 0xFFFFFFFE; }, -1,
       "\nInvalid Dimension(120x4294967295)\nParse sps fail"},
      {"a crop that removes every row", [](SpsFields& f) { f.cropBottom = 544; }, -1,
       "\nInvalid Dimension(120x68)\nParse sps fail"},
      {"crop offsets whose sum overflows 32 bits",
       [](SpsFields& f) {
         // The sum is 0x1FFFFFFFC. In 32 bits it would wrap to 0xFFFFFFFC, and twice that taken
         // from 1920 would give a plausible width of 1928.
         f.cropLeft = 0xFFFFFFFE;
         f.cropRight = 0xFFFFFFFE;
       },
       -1, "\nInvalid Dimension(120x68)\nParse sps fail"},
      {"interlace on Baseline",
       [](SpsFields& f) {
         f.profileIdc = 66;
         f.frameMbsOnly = false;
         f.heightMapUnitsMinus1 = 33;
       },
       -1, "\nInterlace is not support for BASELINE\nParse sps fail"},
      {"num_units_in_tick 0", [](SpsFields& f) { f.numUnitsInTick = 0; }, -1,
       "\nsps->num_units_in_tick: 0\ndecode_vui_parameters fail\nParse sps fail"},
      {"16-bit frame_num", [](SpsFields& f) { f.log2MaxFrameNumMinus4 = 12; }, 0, ""},
      {"frame_num wider than 16 bits", [](SpsFields& f) { f.log2MaxFrameNumMinus4 = 13; }, -1,
       "\nParse sps fail"},
      {"16-bit pic_order_cnt_lsb", [](SpsFields& f) { f.log2MaxPocLsbMinus4 = 12; }, 0, ""},
      {"pic_order_cnt_lsb wider than 16 bits", [](SpsFields& f) { f.log2MaxPocLsbMinus4 = 13; }, -1,
       "\nParse sps fail"},
      {"poc type 1 with 255 cycle offsets",
       [](SpsFields& f) {
         f.pocType = 1;
         f.pocCycle.assign(255, -2);
       },
       0, ""},
      {"poc type 1 with 256 cycle offsets",
       [](SpsFields& f) {
         f.pocType = 1;
         f.pocCycle.assign(256, -2);
       },
       -1, "\nParse sps fail"},
      {"poc type 2", [](SpsFields& f) { f.pocType = 2; }, 0, ""},
      {"HRD with 32 schedules",
       [](SpsFields& f) {
         f.nalHrd = true;
         f.cpbCntMinus1 = 31;
       },
       0, ""},
      {"HRD with 33 schedules",
       [](SpsFields& f) {
         f.nalHrd = true;
         // 32 means 33 schedules, one over the limit. The HRD is read as part of the VUI, so its
         // failure is reported by decode_vui_parameters.
         f.cpbCntMinus1 = 32;
       },
       -1, "\ndecode_vui_parameters fail\nParse sps fail"},
      {"scaling matrices", [](SpsFields& f) { f.scalingMatrix = true; }, 0, ""},
      {"4:4:4 scaling matrices on profile 44",
       [](SpsFields& f) {
         f.profileIdc = 44;
         // Format 3 has 12 scaling lists instead of 8; reading too few would shift the fields
         // after them.
         f.chromaFormatIdc = 3;
         f.scalingMatrix = true;
       },
       0, ""},
      {"VUI cut off after its presence flag reads as zeros",
       [](SpsFields& f) { f.truncateAfterVuiFlag = true; }, 0, "", 0},
      {"no VUI", [](SpsFields& f) { f.vui = false; }, 0, "", 0},
      {"no timing", [](SpsFields& f) { f.timing = false; }, 0, "", 0},
      {"59 / 2 rounds down", [](SpsFields& f) { f.timeScale = 59; }, 0, "", 29},
      {"30000/1001",
       [](SpsFields& f) {
         f.timeScale = 60000;
         f.numUnitsInTick = 1001;
       },
       0, "", 29},
      {"num_units_in_tick 2^31 does not wrap the divisor to 0",
       [](SpsFields& f) {
         // Doubled in 32 bits, 2^31 would become 0 and then be the divisor. In 64 bits the rate is
         // 4294967295 / 4294967296, which rounds down to 0.
         f.numUnitsInTick = 0x80000000u;
         f.timeScale = 0xFFFFFFFFu;
       },
       0, "", 0},
      {"largest time_scale", [](SpsFields& f) { f.timeScale = 0xFFFFFFFFu; }, 0, "", 0x7FFFFFFF},
  };
  for (const SpsCase& c : cases) {
    SCOPED_TRACE(c.name);
    SpsFields sps;
    c.change(sps);
    const Parsed p = ParseFresh(AccessUnitFor(sps));
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.diagnostics, c.diagnostics);
    if (p.result == 0) {
      EXPECT_EQ(p.info.width, 1920);
      EXPECT_EQ(p.info.height, 1080);
      EXPECT_EQ(p.info.frameRate, c.frameRate);
      EXPECT_EQ(p.info.noSps, 0);
    }
  }
}

TEST(H264Sps, FieldCropUnitsAndOddSizes) {
  struct Case {
    const char* name;
    SpsFields sps;
    s32 width, height, mbWidth, mbHeight;
  };
  SpsFields interlaced;  // 1920x1080 in 34 field macroblock pairs, bottom crop 2 in 4-row units
  interlaced.frameMbsOnly = false;
  interlaced.heightMapUnitsMinus1 = 33;
  interlaced.cropBottom = 2;
  SpsFields odd;  // 642x362: 41 x 23 macroblocks, right crop 7, bottom crop 3
  // 41 x 16 = 656 less 7 x 2 gives 642, and 23 x 16 = 368 less 3 x 2 gives 362.
  odd.widthMbsMinus1 = 40;
  odd.heightMapUnitsMinus1 = 22;
  odd.cropRight = 7;
  odd.cropBottom = 3;
  SpsFields uncropped;
  uncropped.crop = false;
  // 36 x 16 = 576 and 80 x 16 = 1280; without cropping, the picture size equals the macroblock
  // size.
  uncropped.heightMapUnitsMinus1 = 35;
  uncropped.widthMbsMinus1 = 79;
  const Case cases[] = {
      {"field crop units", interlaced, 1920, 1080, 1920, 1088},
      {"odd size", odd, 642, 362, 656, 368},
      {"no cropping", uncropped, 1280, 576, 1280, 576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = ParseFresh(AccessUnitFor(c.sps));
    ASSERT_EQ(p.result, 0) << p.diagnostics;
    EXPECT_EQ(p.info.width, c.width);
    EXPECT_EQ(p.info.height, c.height);
    // The macroblock sizes are in pixels and leave the crop out, hence 656x368 for the 642x362
    // picture.
    EXPECT_EQ(p.info.macroblockWidth, c.mbWidth);
    EXPECT_EQ(p.info.macroblockHeight, c.mbHeight);
  }
}

TEST(H264Sps, RefusedSpsClearsItsEntryAndKeepsTheCurrentOne) {
  ContextPtr ctx(H264_Stream_Open());
  SpsFields good;
  good.spsId = 1;
  // The value 3 marks this SPS, so refFrameCount later shows which one the call used.
  good.maxNumRefFrames = 3;
  PpsFields pps;
  pps.spsId = 1;
  ASSERT_EQ(ParseWith(ctx.get(), IdrAccessUnit(good, pps)).result, 0);
  ASSERT_EQ(ctx->spsTable[1].valid, 1);

  // The same id again, refused: its entry is cleared, but the call goes on
  // with the SPS accepted before.
  SpsFields bad = good;
  bad.widthMbsMinus1 = 511;
  const Parsed p = ParseWith(ctx.get(), SpsNal(bad));
  // In a new context the same refusal returns -1 and adds "Parse sps fail"; here the earlier SPS
  // lets the call succeed.
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.diagnostics, "\nInvalid Dimension(512x68)");
  EXPECT_EQ(p.info.noSps, 0);
  EXPECT_EQ(p.info.refFrameCount, 3);
  EXPECT_EQ(ctx->spsTable[1].valid, 0);
  EXPECT_EQ(ctx->spsTable[1].mbWidth, 0u);
  // currentSps still has 120 macroblocks while the table entry reads 0, so it is a copy and not a
  // view of the table.
  EXPECT_EQ(ctx->currentSps.mbWidth, 120u);

  // A PPS naming the cleared entry is refused.
  EXPECT_EQ(ParseWith(ctx.get(), PpsNal(pps)).diagnostics,
            "\nSps referenced in pps is invalid\nParse pps fail");
}

TEST(H264Sps, SpsThatCannotBeReadLeavesItsEntryAlone) {
  ContextPtr ctx(H264_Stream_Open());
  ASSERT_EQ(ParseWith(ctx.get(), IdrAccessUnit()).result, 0);
  SpsFields unreadable;
  // 13 + 4 = 17 bits is over the limit of 16, so reading fails. Unlike a refused size, this
  // returns -1 even though an earlier SPS was accepted.
  unreadable.log2MaxFrameNumMinus4 = 13;
  // A width of 11 macroblocks would show in the table if the failed SPS had been stored; the 120
  // below proves it was not.
  unreadable.widthMbsMinus1 = 10;
  const Parsed p = ParseWith(ctx.get(), SpsNal(unreadable));
  EXPECT_EQ(p.result, -1);
  EXPECT_EQ(p.diagnostics, "\nParse sps fail");
  EXPECT_EQ(ctx->spsTable[0].valid, 1);
  EXPECT_EQ(ctx->spsTable[0].mbWidth, 120u);
}

TEST(H264Sps, StoredCopiesAreTheRbspUpToTheLastDataBit) {
  // The copy ends with the last byte that holds a bit before the stop bit: an
  // SPS whose stop bit sits alone in its byte is kept without that byte.
  SpsFields plain;
  SpsFields alone;
  // Searches for an SPS whose data bits fill whole bytes. An Exp-Golomb code has an odd length, so
  // maxNumRefFrames alone changes the total in even steps; switching timing adds or removes 65
  // bits and so flips the parity.
  for (alone.maxNumRefFrames = 0; SpsBits(alone).BitCount() % 8 != 0; ++alone.maxNumRefFrames) {
    alone.timing = alone.maxNumRefFrames % 2 == 0;
  }
  // These two checks guard the setup: one SPS must end in a byte shared with data and the other in
  // a lone stop bit, or the loop would test one path twice.
  ASSERT_NE(SpsRbsp(plain).back(), 0x80);
  ASSERT_EQ(SpsRbsp(alone).back(), 0x80);
  ContextPtr ctx(H264_Stream_Open());
  for (const SpsFields& sps : {plain, alone}) {
    const std::vector<u8> rbsp = SpsRbsp(sps);
    // A final 0x80 is dropped; any other last byte is kept whole, with its stop bit.
    const size_t kept = rbsp.back() == 0x80 ? rbsp.size() - 1 : rbsp.size();
    const Parsed p = ParseWith(ctx.get(), IdrAccessUnit(sps));
    ASSERT_EQ(p.result, 0);
    ASSERT_EQ(p.info.spsLength, static_cast<s32>(kept));
    EXPECT_EQ(std::vector<u8>(p.info.pSps, p.info.pSps + p.info.spsLength),
              std::vector<u8>(rbsp.begin(), rbsp.begin() + static_cast<std::ptrdiff_t>(kept)));
  }
}

}  // namespace
