// Picture parameter sets: the checks per profile, the limits on counts read
// from the stream, and the stored copy.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "h264parser/h264.h"
#include "tests/h264parser/h264_test_writer.h"

namespace {

using namespace h264test;

// Feeds access units built from field structs to H264_Stream_GetInfo and checks the result, the
// diagnostic text and the context's ppsTable. A PPS can fail in two ways. If its syntax or ids are
// bad, the call fails at the PPS itself; if it breaks a profile rule or a reference count limit,
// its entry is cleared and the error surfaces only when a slice names it. The later tests keep one
// context over several calls, because stored parameter sets carry over from one call to the next.
constexpr const char* kSliceNamesRefusedPps =
    "\nPPS referenced in slice header is invalid\nParse slice header fail";

struct PpsCase {
  const char* name;
  // Goes into the SPS, since a PPS carries no profile and is judged by that of the SPS it names.
  u64 profileIdc;
  std::function<void(PpsFields&)> change;
  s32 result;
  std::string diagnostics;  // of the whole access unit: SPS, this PPS, an IDR slice naming it
};

TEST(H264Pps, ChecksAndLimits) {
  // Appended where the PPS is read but its entry cleared, so the IDR slice fails as well. Texts
  // ending in "Parse pps fail" go without it because the slice is never reached.
  const std::string refused = kSliceNamesRefusedPps;
  // Reference counts are the minus1 fields plus one, so 31 passes as 32 and 32 is refused as 33. A
  // field of 300 must be reported as 301; cut to eight bits it would read 45.
  const PpsCase cases[] = {
      {"valid as built", 100, [](PpsFields&) {}, 0, ""},
      {"pps id 256", 100, [](PpsFields& f) { f.ppsId = 256; }, -1, "\nINvalid pps_id\nParse pps fail"},
      {"sps id 32", 100, [](PpsFields& f) { f.spsId = 32; }, -1,
       "\nInvalid sps_id(32) referenced in pps\nParse pps fail"},
      {"names a missing SPS", 100, [](PpsFields& f) { f.spsId = 3; }, -1,
       "\nSps referenced in pps is invalid\nParse pps fail"},
      {"32 default references", 100, [](PpsFields& f) { f.refIdxL0DefaultMinus1 = 31; }, 0, ""},
      {"33 default references", 100, [](PpsFields& f) { f.refIdxL0DefaultMinus1 = 32; }, -1,
       "\nInvalid reference count(33, 1)" + refused},
      {"301 default references are not taken as 45", 100, [](PpsFields& f) { f.refIdxL1DefaultMinus1 = 300; },
       -1, "\nInvalid reference count(1, 301)" + refused},
      {"CABAC on Baseline", 66, [](PpsFields& f) { f.cabac = true; }, -1,
       "\nCABAC is not valid for BASELINE" + refused},
      {"weighted P on Baseline", 66, [](PpsFields& f) { f.weightedPred = true; }, -1,
       "\nWeighted predition is invalid for BASELINE" + refused},
      {"weighted B on Baseline", 66, [](PpsFields& f) { f.weightedBipredIdc = 2; }, -1,
       "\nWeighted predition is invalid for BASELINE" + refused},
      {"8x8 transform on Baseline", 66,
       [](PpsFields& f) {
         // PpsRbsp writes transform8x8 only inside the extension group; without this flag the PPS
         // would be a plain valid one.
         f.extension = true;
         f.transform8x8 = true;
       },
       -1, "\nInvalid syntax for BASELINE" + refused},
      {"second chroma offset on Baseline", 66,
       [](PpsFields& f) {
         f.extension = true;
         // Both flags before the offset are 0, so the nonzero offset alone causes the refusal. The
         // next case sends the same group with offset 0 and passes.
         f.secondChromaQpIndexOffset = -2;
       },
       -1, "\nInvalid syntax for BASELINE" + refused},
      {"Baseline extension with nothing set", 66, [](PpsFields& f) { f.extension = true; }, 0, ""},
      {"eight slice groups on Baseline", 66,
       [](PpsFields& f) {
         f.sliceGroupsMinus1 = 7;
         f.sliceGroupMapType = 0;
       },
       0, ""},
      {"nine slice groups", 66, [](PpsFields& f) { f.sliceGroupsMinus1 = 8; }, -1, "\nParse pps fail"},
      {"explicit slice group map", 66,
       [](PpsFields& f) {
         // Four groups need 2-bit ids, and 99 stands for 100 map units, so the map takes 200 bits.
         f.sliceGroupsMinus1 = 3;
         f.sliceGroupMapType = 6;
         f.mapUnitsMinus1 = 99;
       },
       0, ""},
      {"explicit slice group map longer than the PPS", 66,
       [](PpsFields& f) {
         f.sliceGroupsMinus1 = 3;
         f.sliceGroupMapType = 6;
         // Announces 0xFFFFFFFF ids while only 20 are written, so the parser has to stop at the
         // end of the data. Without mapUnitsWritten the builder itself would try to write them
         // all.
         f.mapUnitsMinus1 = 0xFFFFFFFE;
         f.mapUnitsWritten = 20;
       },
       -1, "\nParse pps fail"},
      {"slice groups on Main", 77,
       [](PpsFields& f) {
         f.sliceGroupsMinus1 = 1;
         f.sliceGroupMapType = 0;
       },
       -1, "\nInvalid num_slice_groups_minus1(1) for MAIN" + refused},
      {"redundant pictures on Main", 77, [](PpsFields& f) { f.redundantPicCnt = true; }, -1,
       "\nInvalid redundant_pic_cnt_present(1) for MAIN" + refused},
      {"8x8 transform on Main", 77,
       [](PpsFields& f) {
         f.extension = true;
         f.transform8x8 = true;
       },
       -1, "\nInvalid syntax for MAIN" + refused},
      {"scaling matrix on Main", 77,
       [](PpsFields& f) {
         f.extension = true;
         f.picScalingMatrix = true;
       },
       -1, "\nInvalid syntax for MAIN" + refused},
      {"slice groups on High", 100,
       [](PpsFields& f) {
         f.sliceGroupsMinus1 = 2;
         f.sliceGroupMapType = 0;
       },
       -1, "\nInvalid num_slice_groups_minus1(2) for HP" + refused},
      {"redundant pictures on High", 100, [](PpsFields& f) { f.redundantPicCnt = true; }, -1,
       "\nInvalid redundant_pic_cnt_present(1) for HP" + refused},
      {"8x8 transform and scaling matrices on High", 100,
       [](PpsFields& f) {
         f.extension = true;
         f.transform8x8 = true;
         // With the 8x8 transform on, the builder writes eight list flags instead of six; only
         // list 1 carries deltas.
         f.picScalingMatrix = true;
         f.secondChromaQpIndexOffset = 3;
       },
       0, ""},
      {"redundant pictures on Extended", 88, [](PpsFields& f) { f.redundantPicCnt = true; }, 0, ""},
  };
  for (const PpsCase& c : cases) {
    SCOPED_TRACE(c.name);
    SpsFields sps;
    sps.profileIdc = c.profileIdc;
    PpsFields pps;
    c.change(pps);
    // A fresh context per case keeps a PPS stored by an earlier case from satisfying the slice.
    const Parsed p = ParseFresh(IdrAccessUnit(sps, pps));
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.diagnostics, c.diagnostics);
    if (p.result == 0) {
      EXPECT_EQ(p.info.width, 1920);
      // 68 macroblock rows are 1088 lines; the bottom crop of 4 counts in units of two lines and
      // removes 8.
      EXPECT_EQ(p.info.height, 1080);
    }
  }
}

TEST(H264Pps, OptionalTailAndRefusedEntries) {
  ContextPtr ctx(H264_Stream_Open());
  PpsFields plain;
  ASSERT_EQ(ParseWith(ctx.get(), Concat({SpsNal({}), PpsNal(plain)})).result, 0);
  EXPECT_EQ(ctx->ppsTable[0].valid, 1);
  EXPECT_EQ(ctx->ppsTable[0].mode8x8, -1);  // the PPS ends before transform_8x8_mode_flag

  // A zero byte after the last unit (trailing_zero_8bits at the end of the
  // input) is not part of the PPS: the optional fields stay absent.
  ASSERT_EQ(ParseWith(ctx.get(), Concat({PpsNal(plain), {0x00}})).result, 0);
  EXPECT_EQ(ctx->ppsTable[0].mode8x8, -1);

  PpsFields extended;
  extended.ppsId = 1;
  extended.extension = true;
  extended.transform8x8 = true;
  // No SPS is sent here: the PPS relies on SPS 0 stored by the first call.
  ASSERT_EQ(ParseWith(ctx.get(), PpsNal(extended)).result, 0);
  EXPECT_EQ(ctx->ppsTable[1].mode8x8, 1);

  // Refused by the Main profile rule: the PPS parse succeeds, its entry is cleared.
  SpsFields main;
  main.spsId = 2;
  main.profileIdc = 77;
  // The PPS id stays 1, so this PPS targets the entry that was just stored as valid.
  extended.spsId = 2;
  const Parsed p = ParseWith(ctx.get(), Concat({SpsNal(main), PpsNal(extended)}));
  // No slice names the cleared entry, so the call still succeeds.
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.diagnostics, "\nInvalid syntax for MAIN");
  EXPECT_EQ(ctx->ppsTable[1].valid, 0);
  // Clearing leaves 0 here, unlike the -1 of a stored PPS without the optional fields.
  EXPECT_EQ(ctx->ppsTable[1].mode8x8, 0);
}

// Builds a Baseline PPS whose RBSP is exactly `bytes` long, from an explicit
// slice group map of 1-bit ids (all ones, so nothing needs escaping).
std::vector<u8> PpsOfLength(size_t bytes, PpsFields* fields) {
  fields->sliceGroupsMinus1 = 1;
  fields->sliceGroupMapType = 6;
  // Starts ten bytes short to leave room for the other fields, at 11920 units for 1500 bytes, and
  // grows one bit at a time. bytes must be above 10, or units - 1 wraps.
  for (u64 units = 8 * bytes - 80;; ++units) {
    fields->mapUnitsMinus1 = units - 1;
    std::vector<u8> rbsp = PpsRbsp(*fields);
    // A last byte of 0x80 holds just the stop bit and padding, so one more unit is added to put
    // PPS data in that byte. On return, fields describes exactly these bytes.
    if (rbsp.size() == bytes && rbsp.back() != 0x80) return rbsp;
    // An overshoot gives an empty vector, which the caller's size check reports.
    if (rbsp.size() > bytes) return {};
  }
}

TEST(H264Pps, LongPpsIsStoredWholeWithAWarning) {
  SpsFields sps;
  // Baseline, because the slice groups that pad this PPS are refused on Main and High.
  sps.profileIdc = 66;
  PpsFields pps;
  const std::vector<u8> rbsp = PpsOfLength(1500, &pps);
  ASSERT_EQ(rbsp.size(), 1500u);
  ContextPtr ctx(H264_Stream_Open());
  const std::vector<u8> au = IdrAccessUnit(sps, pps);
  // The second call sends the same PPS over the stored one and must give the same warning and
  // copy.
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    const Parsed p = ParseWith(ctx.get(), au);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.diagnostics, "\nWARNING: ps(1) length is greater than 1024 bytes");
    ASSERT_EQ(p.info.ppsLength, 1500);
    // The stored copy begins after the NAL header byte, so it is compared with the bare RBSP.
    EXPECT_EQ(std::vector<u8>(p.info.pPps, p.info.pPps + p.info.ppsLength), rbsp);
  }
}

}  // namespace
