// H.264 header parser: NAL loop, parameter sets and slice headers.
#include "h264parser/h264.h"

#include <atomic>
#include <bit>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "h264parser/h264_bits.h"

namespace {

using h264::BitReader;

// The file name printed by the null-pointer and reallocation diagnostics.
constexpr const char* kModuleName = "h264";

constexpr s32 kRbspInitialCapacity = 2097152;
constexpr s32 kParamSetInitialCapacity = 1024;

constexpr u32 kMaxSpsId = H264_MAX_SPS_COUNT - 1;
constexpr u32 kMaxPpsId = H264_MAX_PPS_COUNT - 1;
// log2_max_frame_num and log2_max_pic_order_cnt_lsb are at most 16.
constexpr u32 kMaxLog2Minus4 = 12;
constexpr u32 kMaxPocCycleLength = 255;
constexpr u32 kMaxCpbCntMinus1 = 31;
constexpr u32 kMaxSliceGroups = 8;
constexpr u32 kMaxRefCount = 32;
constexpr u32 kMaxDimensionInMbs = 511;
// A list holds at most 32 entries, so 32 modifications and the terminator.
constexpr int kMaxListModifications = 33;
// Two operations per reference frame in the worst case, and the terminator.
constexpr int kMaxMarkingOperations = 66;
constexpr s64 kMaxQp = 51;
constexpr s64 kMaxDeblockOffset = 12;

enum NalType : u8 {
  kNalSlice = 1,
  kNalPartitionA = 2,
  kNalIdr = 5,
  kNalSps = 7,
  kNalPps = 8,
  kNalAud = 9,
};

enum PictureType : u32 {
  kPictureI = 1,
  kPictureP = 2,
  kPictureB = 3,
  kPictureSI = 5,
  kPictureSP = 6,
};

constexpr u16 kStructureTop = 1;
constexpr u16 kStructureFrame = 3;

enum ParamSetEntry : s32 { kEntrySps = 0, kEntryPps = 1 };

// ---------------------------------------------------------------------------
// Diagnostics

std::atomic<H264_DiagnosticSink> g_sink{nullptr};

void PrintToStdout(const char* text) { std::fputs(text, stdout); }

// The one way diagnostics leave the module. Most messages are preceded by a
// line break of their own; leadingBreak adds it to the same write.
[[gnu::format(printf, 2, 3)]] void h264_print(bool leadingBreak, const char* format, ...) {
  char text[320];
  int used = 0;
  if (leadingBreak) text[used++] = '\n';
  va_list args;
  va_start(args, format);
  std::vsnprintf(text + used, sizeof(text) - static_cast<size_t>(used), format, args);
  va_end(args);
  const H264_DiagnosticSink sink = g_sink.load(std::memory_order_acquire);
  (sink != nullptr ? sink : PrintToStdout)(text);
}

#define H264_DIAG(...) h264_print(true, __VA_ARGS__)
#define H264_NULL_POINTER() h264_print(false, "%s:%d: Error: NULL Pointer\n", kModuleName, __LINE__)

// ---------------------------------------------------------------------------
// Small helpers

u32 SaturatingPlusOne(u32 v) { return v == 0xFFFFFFFFu ? v : v + 1; }

u32 CeilLog2(u32 n) { return n <= 1 ? 0 : static_cast<u32>(std::bit_width(n - 1)); }

// Cropped size of a validated SPS: 2-pixel crop units horizontally, 2 (frame)
// or 4 (field pairs) vertically, 4:2:0 as the checks require.
s64 CroppedWidth(const H264_SPS& sps) {
  return 16 * static_cast<s64>(sps.mbWidth) - 2 * (static_cast<s64>(sps.cropLeft) + sps.cropRight);
}
s64 FrameMbRows(const H264_SPS& sps) {
  return (2 - static_cast<s64>(sps.frameMbsOnly != 0)) * sps.mbHeightInMapUnits;
}
s64 CroppedHeight(const H264_SPS& sps) {
  const s64 unit = sps.frameMbsOnly != 0 ? 2 : 4;
  return 16 * FrameMbRows(sps) - unit * (static_cast<s64>(sps.cropTop) + sps.cropBottom);
}

// ---------------------------------------------------------------------------
// Scaling lists

// ISO/IEC 14496-10 7.3.2.1.1.1 scaling_list(). The values only decide how many
// delta_scale fields follow; nothing later uses the matrices themselves, so
// the fall-back rules and default tables have no effect here.
void skip_scaling_list(BitReader& r, int size) {
  s64 lastScale = 8;
  s64 nextScale = 8;
  for (int j = 0; j < size && nextScale != 0; ++j) {
    const s64 deltaScale = r.ReadSe();                         // delta_scale
    nextScale = ((lastScale + deltaScale) % 256 + 256) % 256;  // 0 ends the list
    if (nextScale != 0) lastScale = nextScale;
  }
}

// seq_scaling_list_present_flag / pic_scaling_list_present_flag loop: lists 0-5
// are 4x4, the rest 8x8.
void skip_scaling_matrix(BitReader& r, int listCount) {
  for (int i = 0; i < listCount; ++i) {
    if (r.ReadFlag()) skip_scaling_list(r, i < 6 ? 16 : 64);  // scaling_list_present_flag[i]
  }
}

// ---------------------------------------------------------------------------
// Sequence parameter set

// ISO/IEC 14496-10 E.1.2 hrd_parameters(), read and dropped.
[[nodiscard]] bool skip_hrd_parameters(BitReader& r) {
  const u32 cpbCntMinus1 = r.ReadUe();  // cpb_cnt_minus1
  if (cpbCntMinus1 > kMaxCpbCntMinus1) return false;
  r.SkipBits(4);  // bit_rate_scale
  r.SkipBits(4);  // cpb_size_scale
  for (u32 i = 0; i <= cpbCntMinus1; ++i) {
    r.SkipUe();     // bit_rate_value_minus1[i]
    r.SkipUe();     // cpb_size_value_minus1[i]
    r.SkipBits(1);  // cbr_flag[i]
  }
  r.SkipBits(5);  // initial_cpb_removal_delay_length_minus1
  r.SkipBits(5);  // cpb_removal_delay_length_minus1
  r.SkipBits(5);  // dpb_output_delay_length_minus1
  r.SkipBits(5);  // time_offset_length
  return !r.Failed();
}

// ISO/IEC 14496-10 E.1.1 vui_parameters(): only the timing information is kept.
[[nodiscard]] bool decode_vui_parameters(H264_STREAM_CONTEXT* ctx, BitReader& r) {
  if (r.ReadFlag()) {                          // aspect_ratio_info_present_flag
    const u32 aspectRatioIdc = r.ReadBits(8);  // aspect_ratio_idc
    if (aspectRatioIdc == 255) {               // Extended_SAR
      r.SkipBits(16);                          // sar_width
      r.SkipBits(16);                          // sar_height
    }
  }
  if (r.ReadFlag()) {  // overscan_info_present_flag
    r.SkipBits(1);     // overscan_appropriate_flag
  }
  if (r.ReadFlag()) {    // video_signal_type_present_flag
    r.SkipBits(3);       // video_format
    r.SkipBits(1);       // video_full_range_flag
    if (r.ReadFlag()) {  // colour_description_present_flag
      r.SkipBits(8);     // colour_primaries
      r.SkipBits(8);     // transfer_characteristics
      r.SkipBits(8);     // matrix_coefficients
    }
  }
  if (r.ReadFlag()) {  // chroma_loc_info_present_flag
    r.SkipUe();        // chroma_sample_loc_type_top_field
    r.SkipUe();        // chroma_sample_loc_type_bottom_field
  }
  if (r.ReadFlag()) {                           // timing_info_present_flag
    const u32 numUnitsInTick = r.ReadBits(32);  // num_units_in_tick
    if (numUnitsInTick == 0) {
      H264_DIAG("sps->num_units_in_tick: %d", 0);
      return false;
    }
    const u32 timeScale = r.ReadBits(32);  // time_scale
    r.SkipBits(1);                         // fixed_frame_rate_flag
    // One frame is two ticks; the divisor is formed in 64 bits.
    ctx->frameRate = static_cast<u32>(timeScale / (2 * static_cast<u64>(numUnitsInTick)));
  }
  const bool nalHrd = r.ReadFlag();  // nal_hrd_parameters_present_flag
  if (nalHrd && !skip_hrd_parameters(r)) return false;
  const bool vclHrd = r.ReadFlag();  // vcl_hrd_parameters_present_flag
  if (vclHrd && !skip_hrd_parameters(r)) return false;
  if (nalHrd || vclHrd) {
    r.SkipBits(1);  // low_delay_hrd_flag
  }
  r.SkipBits(1);       // pic_struct_present_flag
  if (r.ReadFlag()) {  // bitstream_restriction_flag
    r.SkipBits(1);     // motion_vectors_over_pic_boundaries_flag
    r.SkipUe();        // max_bytes_per_pic_denom
    r.SkipUe();        // max_bits_per_mb_denom
    r.SkipUe();        // log2_max_mv_length_horizontal
    r.SkipUe();        // log2_max_mv_length_vertical
    r.SkipUe();        // max_num_reorder_frames
    r.SkipUe();        // max_dec_frame_buffering
  }
  return true;
}

// 1 to accept the SPS, 0 to refuse it after saying why.
s32 check_sps(const H264_SPS& sps) {
  switch (sps.profileIdc) {
    case 66:
    case 77:
    case 88:
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
      break;
    default:
      H264_DIAG("Invalid profile: %u", sps.profileIdc);
      return 0;
  }
  if (sps.profileIdc >= 100 && (sps.chromaFormatIdc >= 2 || sps.bitDepthLumaMinus8 > 0 ||
                                sps.bitDepthChromaMinus8 > 0 || sps.losslessBypass != 0)) {
    H264_DIAG("Only support 8-bit 4:2:0 format");
    return 0;
  }
  if (sps.pocType > 2) {
    H264_DIAG("Invalid poc type(%u)", sps.pocType);
    return 0;
  }
  // A crop that removes the whole picture is as unusable as a zero size.
  if (sps.mbWidth == 0 || sps.mbWidth > kMaxDimensionInMbs || sps.mbHeightInMapUnits == 0 ||
      sps.mbHeightInMapUnits > kMaxDimensionInMbs || CroppedWidth(sps) < 1 || CroppedHeight(sps) < 1) {
    H264_DIAG("Invalid Dimension(%ux%u)", sps.mbWidth, sps.mbHeightInMapUnits);
    return 0;
  }
  if (sps.profileIdc == 66 && sps.frameMbsOnly == 0) {
    H264_DIAG("Interlace is not support for BASELINE");
    return 0;
  }
  return 1;
}

// ISO/IEC 14496-10 7.3.2.1.1 seq_parameter_set_data(). The SPS is committed to
// its table entry only when the whole of it was read: accepted, it also becomes
// the current SPS; refused, the entry is cleared. A read that cannot go on
// leaves the table as it was.
[[nodiscard]] bool parse_sps(H264_STREAM_CONTEXT* ctx, BitReader& r) {
  H264_SPS sps{};
  sps.profileIdc = r.ReadBits(8);  // profile_idc
  r.SkipBits(1);                   // constraint_set0_flag
  r.SkipBits(1);                   // constraint_set1_flag
  r.SkipBits(1);                   // constraint_set2_flag
  r.SkipBits(1);                   // constraint_set3_flag
  r.SkipBits(4);                   // constraint_set4_flag, constraint_set5_flag, reserved_zero_2bits
  r.SkipBits(8);                   // level_idc
  const u32 spsId = r.ReadUe();    // seq_parameter_set_id
  if (spsId > kMaxSpsId) {
    H264_DIAG("Invalid sps id: %u", spsId);
    return false;
  }
  sps.chromaFormatIdc = 1;
  if (sps.profileIdc >= 100 || sps.profileIdc == 44) {
    sps.chromaFormatIdc = r.ReadUe();  // chroma_format_idc
    if (sps.chromaFormatIdc == 3) {
      sps.separateColourPlane = r.ReadFlag();  // separate_colour_plane_flag
    }
    sps.bitDepthLumaMinus8 = r.ReadUe();      // bit_depth_luma_minus8
    sps.bitDepthChromaMinus8 = r.ReadUe();    // bit_depth_chroma_minus8
    sps.losslessBypass = r.ReadFlag();        // qpprime_y_zero_transform_bypass_flag
    sps.scalingMatrixPresent = r.ReadFlag();  // seq_scaling_matrix_present_flag
    if (sps.scalingMatrixPresent != 0) {
      skip_scaling_matrix(r, sps.chromaFormatIdc != 3 ? 8 : 12);
    }
  }
  const u32 log2MaxFrameNumMinus4 = r.ReadUe();  // log2_max_frame_num_minus4
  if (log2MaxFrameNumMinus4 > kMaxLog2Minus4) return false;
  sps.log2MaxFrameNum = log2MaxFrameNumMinus4 + 4;
  sps.pocType = r.ReadUe();  // pic_order_cnt_type
  if (sps.pocType == 0) {
    const u32 log2MaxPocLsbMinus4 = r.ReadUe();  // log2_max_pic_order_cnt_lsb_minus4
    if (log2MaxPocLsbMinus4 > kMaxLog2Minus4) return false;
    sps.log2MaxPocLsb = log2MaxPocLsbMinus4 + 4;
  } else if (sps.pocType == 1) {
    sps.deltaPicOrderAlwaysZero = r.ReadFlag();  // delta_pic_order_always_zero_flag
    r.SkipSe();                                  // offset_for_non_ref_pic
    r.SkipSe();                                  // offset_for_top_to_bottom_field
    const u32 cycleLength = r.ReadUe();          // num_ref_frames_in_pic_order_cnt_cycle
    if (cycleLength > kMaxPocCycleLength) return false;
    for (u32 i = 0; i < cycleLength; ++i) {
      r.SkipSe();  // offset_for_ref_frame[i]
    }
  }
  sps.refFrameCount = r.ReadUe();                          // max_num_ref_frames
  sps.gapsInFrameNumAllowed = r.ReadFlag();                // gaps_in_frame_num_value_allowed_flag
  sps.mbWidth = SaturatingPlusOne(r.ReadUe());             // pic_width_in_mbs_minus1
  sps.mbHeightInMapUnits = SaturatingPlusOne(r.ReadUe());  // pic_height_in_map_units_minus1
  sps.frameMbsOnly = r.ReadFlag();                         // frame_mbs_only_flag
  if (sps.frameMbsOnly == 0) {
    r.SkipBits(1);  // mb_adaptive_frame_field_flag
  }
  r.SkipBits(1);                  // direct_8x8_inference_flag
  if (r.ReadFlag()) {             // frame_cropping_flag
    sps.cropLeft = r.ReadUe();    // frame_crop_left_offset
    sps.cropRight = r.ReadUe();   // frame_crop_right_offset
    sps.cropTop = r.ReadUe();     // frame_crop_top_offset
    sps.cropBottom = r.ReadUe();  // frame_crop_bottom_offset
  }
  if (r.ReadFlag()) {  // vui_parameters_present_flag
    if (!decode_vui_parameters(ctx, r)) {
      H264_DIAG("decode_vui_parameters fail");
      return false;
    }
  }
  sps.valid = check_sps(sps);
  if (sps.valid == 0) {
    ctx->spsTable[spsId] = H264_SPS{};
    return true;
  }
  ctx->spsTable[spsId] = sps;
  ctx->currentSps = sps;
  return true;
}

// ---------------------------------------------------------------------------
// Picture parameter set

// ISO/IEC 14496-10 7.3.2.2, the slice group map of num_slice_groups_minus1 > 0,
// read and dropped.
[[nodiscard]] bool skip_slice_group_map(BitReader& r, u32 numSliceGroupsMinus1) {
  const u32 mapType = r.ReadUe();  // slice_group_map_type
  switch (mapType) {
    case 0:
      for (u32 group = 0; group <= numSliceGroupsMinus1; ++group) {
        r.SkipUe();  // run_length_minus1[iGroup]
      }
      break;
    case 2:
      for (u32 group = 0; group < numSliceGroupsMinus1; ++group) {
        r.SkipUe();  // top_left[iGroup]
        r.SkipUe();  // bottom_right[iGroup]
      }
      break;
    case 3:
    case 4:
    case 5:
      r.SkipBits(1);  // slice_group_change_direction_flag
      r.SkipUe();     // slice_group_change_rate_minus1
      break;
    case 6: {
      const u64 mapUnits = u64{r.ReadUe()} + 1;  // pic_size_in_map_units_minus1
      const u64 idBits = CeilLog2(numSliceGroupsMinus1 + 1);
      if (r.Failed() || mapUnits * idBits > r.BitsLeft()) return false;
      r.SkipBits(mapUnits * idBits);  // slice_group_id[i]
      break;
    }
    default:
      break;
  }
  return !r.Failed();
}

// 1 to accept the PPS (with the SPS it names), 0 to refuse it after saying why.
s32 check_pps(const H264_PPS& pps, const H264_SPS& sps) {
  if (pps.refCount[0] > kMaxRefCount || pps.refCount[1] > kMaxRefCount) {
    H264_DIAG("Invalid reference count(%u, %u)", pps.refCount[0], pps.refCount[1]);
    return 0;
  }
  const bool highToolsUsed =
      pps.mode8x8 == 1 || pps.secondChromaQpIndexOffset != 0 || pps.picScalingMatrixPresent == 1;
  switch (sps.profileIdc) {
    case 66:
      if (pps.entropyCodingMode != 0) {
        H264_DIAG("CABAC is not valid for BASELINE");
        return 0;
      }
      if (pps.weightedPred != 0 || pps.weightedBipredIdc != 0) {
        H264_DIAG("Weighted predition is invalid for BASELINE");
        return 0;
      }
      if (highToolsUsed) {
        H264_DIAG("Invalid syntax for BASELINE");
        return 0;
      }
      break;
    case 77:
      if (pps.numSliceGroupsMinus1 != 0) {
        H264_DIAG("Invalid num_slice_groups_minus1(%u) for MAIN", pps.numSliceGroupsMinus1);
        return 0;
      }
      if (pps.redundantPicCntPresent != 0) {
        H264_DIAG("Invalid redundant_pic_cnt_present(%u) for MAIN", pps.redundantPicCntPresent);
        return 0;
      }
      if (highToolsUsed) {
        H264_DIAG("Invalid syntax for MAIN");
        return 0;
      }
      break;
    case 100:
      if (pps.numSliceGroupsMinus1 != 0) {
        H264_DIAG("Invalid num_slice_groups_minus1(%u) for HP", pps.numSliceGroupsMinus1);
        return 0;
      }
      if (pps.redundantPicCntPresent != 0) {
        H264_DIAG("Invalid redundant_pic_cnt_present(%u) for HP", pps.redundantPicCntPresent);
        return 0;
      }
      break;
    default:
      break;
  }
  return 1;
}

// ISO/IEC 14496-10 7.3.2.2 pic_parameter_set_rbsp(); bitLength is the RBSP
// length in bits without the stop bit. Fields this PPS does not carry keep the
// values of the entry it replaces. Committed to the table only when read whole.
[[nodiscard]] bool parse_pps(H264_STREAM_CONTEXT* ctx, BitReader& r, s64 bitLength) {
  const u32 ppsId = r.ReadUe();  // pic_parameter_set_id
  if (ppsId > kMaxPpsId) {
    H264_DIAG("INvalid pps_id");
    return false;
  }
  H264_PPS pps = ctx->ppsTable[ppsId];
  const u32 spsId = r.ReadUe();  // seq_parameter_set_id
  if (spsId > kMaxSpsId) {
    H264_DIAG("Invalid sps_id(%u) referenced in pps", spsId);
    return false;
  }
  const H264_SPS& sps = ctx->spsTable[spsId];
  if (sps.valid == 0) {
    H264_DIAG("Sps referenced in pps is invalid");
    return false;
  }
  pps.spsId = spsId;
  pps.entropyCodingMode = r.ReadFlag();         // entropy_coding_mode_flag
  pps.picOrderPresent = r.ReadFlag();           // bottom_field_pic_order_in_frame_present_flag
  const u32 numSliceGroupsMinus1 = r.ReadUe();  // num_slice_groups_minus1
  if (numSliceGroupsMinus1 >= kMaxSliceGroups) return false;
  pps.numSliceGroupsMinus1 = numSliceGroupsMinus1;
  if (numSliceGroupsMinus1 > 0 && !skip_slice_group_map(r, numSliceGroupsMinus1)) return false;
  pps.refCount[0] = SaturatingPlusOne(r.ReadUe());    // num_ref_idx_l0_default_active_minus1
  pps.refCount[1] = SaturatingPlusOne(r.ReadUe());    // num_ref_idx_l1_default_active_minus1
  pps.weightedPred = r.ReadFlag();                    // weighted_pred_flag
  pps.weightedBipredIdc = r.ReadBits(2);              // weighted_bipred_idc
  pps.picInitQp = s64{r.ReadSe()} + 26;               // pic_init_qp_minus26
  r.SkipSe();                                         // pic_init_qs_minus26
  r.SkipSe();                                         // chroma_qp_index_offset
  pps.deblockingFilterControlPresent = r.ReadFlag();  // deblocking_filter_control_present_flag
  r.SkipBits(1);                                      // constrained_intra_pred_flag
  pps.redundantPicCntPresent = r.ReadFlag();          // redundant_pic_cnt_present_flag
  pps.mode8x8 = -1;
  if (static_cast<s64>(r.BitIndex()) < bitLength) {  // more_rbsp_data()
    pps.mode8x8 = r.ReadFlag();                      // transform_8x8_mode_flag
    pps.picScalingMatrixPresent = r.ReadFlag();      // pic_scaling_matrix_present_flag
    if (pps.picScalingMatrixPresent != 0) {
      skip_scaling_matrix(r, 6 + (sps.chromaFormatIdc != 3 ? 2 : 6) * pps.mode8x8);
    }
    pps.secondChromaQpIndexOffset = r.ReadSe();  // second_chroma_qp_index_offset
  }
  pps.valid = check_pps(pps, sps);
  ctx->ppsTable[ppsId] = pps.valid != 0 ? pps : H264_PPS{};
  return true;
}

// ---------------------------------------------------------------------------
// Slice header

// ISO/IEC 14496-10 7.3.3.1 ref_pic_list_modification(), one list, dropped.
[[nodiscard]] bool skip_ref_pic_list_modification(BitReader& r) {
  if (!r.ReadFlag()) return true;  // ref_pic_list_modification_flag_lX
  for (int i = 0; i < kMaxListModifications; ++i) {
    const u32 idc = r.ReadUe();  // modification_of_pic_nums_idc
    if (idc == 3) return !r.Failed();
    if (idc <= 2) r.SkipUe();  // abs_diff_pic_num_minus1 or long_term_pic_num
    if (r.Failed()) return false;
  }
  return false;
}

// ISO/IEC 14496-10 7.4.3.2 pred_weight_table(), dropped.
[[nodiscard]] bool skip_pred_weight_table(BitReader& r, const u32 refCount[2], int listCount, bool chroma) {
  r.SkipUe();  // luma_log2_weight_denom
  if (chroma) {
    r.SkipUe();  // chroma_log2_weight_denom
  }
  for (int list = 0; list < listCount; ++list) {
    for (u32 i = 0; i < refCount[list]; ++i) {
      if (r.ReadFlag()) {  // luma_weight_lX_flag
        r.SkipSe();        // luma_weight_lX
        r.SkipSe();        // luma_offset_lX
      }
      if (chroma && r.ReadFlag()) {  // chroma_weight_lX_flag
        for (int j = 0; j < 2; ++j) {
          r.SkipSe();  // chroma_weight_lX[i][j]
          r.SkipSe();  // chroma_offset_lX[i][j]
        }
      }
    }
  }
  return !r.Failed();
}

// ISO/IEC 14496-10 7.3.3.3 dec_ref_pic_marking(), dropped.
[[nodiscard]] bool skip_dec_ref_pic_marking(BitReader& r, bool idr) {
  if (idr) {
    r.SkipBits(1);  // no_output_of_prior_pics_flag
    r.SkipBits(1);  // long_term_reference_flag
    return true;
  }
  if (!r.ReadFlag()) return true;  // adaptive_ref_pic_marking_mode_flag
  for (int i = 0; i < kMaxMarkingOperations; ++i) {
    const u32 operation = r.ReadUe();  // memory_management_control_operation
    if (operation == 0) return !r.Failed();
    if (operation == 1 || operation == 3) r.SkipUe();  // difference_of_pic_nums_minus1
    if (operation == 2) r.SkipUe();                    // long_term_pic_num
    if (operation == 3 || operation == 6) r.SkipUe();  // long_term_frame_idx
    if (operation == 4) r.SkipUe();                    // max_long_term_frame_idx_plus1
    if (r.Failed()) return false;
  }
  return false;
}

// True when frame_num breaks the continuity of frame pictures: after the
// largest value only 0 may follow; otherwise prev, prev + 1 or 0.
bool frame_num_gap(u32 frameNum, u32 prev, u32 log2MaxFrameNum) {
  const u32 maxFrameNum = (1u << log2MaxFrameNum) - 1;
  if (prev == maxFrameNum) return frameNum != 0;
  if (prev < maxFrameNum) return frameNum > prev + 1 || (frameNum >= 1 && frameNum < prev);
  return false;
}

// ISO/IEC 14496-10 7.3.3 slice_header(), up to the deblocking filter fields.
[[nodiscard]] bool parse_slice_header(H264_STREAM_CONTEXT* ctx, BitReader& r) {
  static constexpr u32 kPictureTypes[5] = {kPictureP, kPictureB, kPictureI, kPictureSP, kPictureSI};

  r.SkipUe();                  // first_mb_in_slice
  u32 sliceType = r.ReadUe();  // slice_type
  if (sliceType > 9) {
    H264_DIAG("slice type too large");
    return false;
  }
  if (sliceType >= 5) sliceType -= 5;
  const u32 pictureType = kPictureTypes[sliceType];
  const bool idr = ctx->nalUnitType == kNalIdr;
  if (idr && pictureType != kPictureI) {
    H264_DIAG("IDR Nal containing Non-IDR slice");
    return false;
  }
  if (pictureType == kPictureSP || pictureType == kPictureSI) {
    H264_DIAG("slice_type(%u) not supported", pictureType);
    return false;
  }
  const u32 ppsId = r.ReadUe();  // pic_parameter_set_id
  if (ppsId > kMaxPpsId) {
    h264_print(false, "pps_id out of range");
    return false;
  }
  if (ctx->ppsTable[ppsId].valid == 0) {
    H264_DIAG("PPS referenced in slice header is invalid");
    return false;
  }

  // The picture size comes from the SPS parsed or activated last, before this
  // slice's parameter sets take over. A valid SPS has been range-checked, so
  // these values fit 16 bits.
  const H264_SPS& shown = ctx->currentSps;
  ctx->mbWidth = static_cast<s16>(shown.mbWidth);
  ctx->mbHeight = static_cast<s16>(FrameMbRows(shown));
  ctx->width = static_cast<s16>(CroppedWidth(shown));
  ctx->height = static_cast<s16>(CroppedHeight(shown));

  ctx->currentPps = ctx->ppsTable[ppsId];
  if (ctx->currentPps.spsId > kMaxSpsId) return false;
  ctx->currentSps = ctx->spsTable[ctx->currentPps.spsId];
  if (ctx->currentSps.valid == 0) {
    H264_DIAG("non existing SPS referenced\n");
    return false;
  }
  const H264_SPS& sps = ctx->currentSps;
  const H264_PPS& pps = ctx->currentPps;

  if (sps.separateColourPlane != 0) {
    r.SkipBits(2);  // colour_plane_id
  }
  const u32 prevFrameNum = ctx->frameNum;
  ctx->frameNum = r.ReadBits(sps.log2MaxFrameNum);  // frame_num
  u16 structure = kStructureFrame;
  if (sps.frameMbsOnly == 0 && r.ReadFlag()) {                   // field_pic_flag
    structure = static_cast<u16>(kStructureTop + r.ReadFlag());  // bottom_field_flag
  }
  ctx->pictureStructure = structure;
  if (structure == kStructureFrame && sps.gapsInFrameNumAllowed == 0 &&
      frame_num_gap(ctx->frameNum, prevFrameNum, sps.log2MaxFrameNum)) {
    H264_DIAG("ERROR: frame_num start from %u, prev_frame_num(%u)", ctx->frameNum, prevFrameNum);
    return false;
  }
  const bool fieldPic = structure != kStructureFrame;
  if (idr) {
    r.SkipUe();  // idr_pic_id
  }
  if (sps.pocType == 0) {
    r.SkipBits(sps.log2MaxPocLsb);  // pic_order_cnt_lsb
    if (pps.picOrderPresent != 0 && !fieldPic) {
      r.SkipSe();  // delta_pic_order_cnt_bottom
    }
  } else if (sps.pocType == 1 && sps.deltaPicOrderAlwaysZero == 0) {
    r.SkipSe();  // delta_pic_order_cnt[0]
    if (pps.picOrderPresent != 0 && !fieldPic) {
      r.SkipSe();  // delta_pic_order_cnt[1]
    }
  }
  if (pps.redundantPicCntPresent != 0) {
    r.SkipUe();  // redundant_pic_cnt
  }
  const bool bSlice = pictureType == kPictureB;
  const bool interSlice = pictureType == kPictureP || bSlice;
  if (bSlice) {
    r.SkipBits(1);  // direct_spatial_mv_pred_flag
  }
  u32 refCount[2] = {pps.refCount[0], pps.refCount[1]};
  if (interSlice && r.ReadFlag()) {               // num_ref_idx_active_override_flag
    refCount[0] = SaturatingPlusOne(r.ReadUe());  // num_ref_idx_l0_active_minus1
    if (bSlice) {
      refCount[1] = SaturatingPlusOne(r.ReadUe());  // num_ref_idx_l1_active_minus1
    }
    if (refCount[0] > kMaxRefCount || refCount[1] > kMaxRefCount) return false;
  }
  if (interSlice && !skip_ref_pic_list_modification(r)) return false;  // list 0
  if (bSlice && !skip_ref_pic_list_modification(r)) return false;      // list 1
  // ChromaArrayType is 0 for monochrome and for separately coded colour planes.
  const bool chroma = sps.chromaFormatIdc != 0 && sps.separateColourPlane == 0;
  if ((pps.weightedPred != 0 && pictureType == kPictureP) || (pps.weightedBipredIdc == 1 && bSlice)) {
    if (!skip_pred_weight_table(r, refCount, bSlice ? 2 : 1, chroma)) return false;
  }
  if (ctx->nalRefIdc != 0 && !skip_dec_ref_pic_marking(r, idr)) return false;
  if (pps.entropyCodingMode != 0 && pictureType != kPictureI) {
    r.SkipUe();  // cabac_init_idc
  }
  const s64 qp = pps.picInitQp + r.ReadSe();  // slice_qp_delta
  if (qp < 0 || qp > kMaxQp) {
    H264_DIAG("QP out of range");
    return false;
  }
  s64 alphaOffset = 0;
  s64 betaOffset = 0;
  if (pps.deblockingFilterControlPresent != 0) {
    const u32 disableDeblocking = r.ReadUe();  // disable_deblocking_filter_idc
    if (disableDeblocking != 1) {
      alphaOffset = 2 * s64{r.ReadSe()};  // slice_alpha_c0_offset_div2
      betaOffset = 2 * s64{r.ReadSe()};   // slice_beta_offset_div2
    }
  }
  if (alphaOffset < -kMaxDeblockOffset || alphaOffset > kMaxDeblockOffset ||
      betaOffset < -kMaxDeblockOffset || betaOffset > kMaxDeblockOffset) {
    H264_DIAG("Invalid slice_alpha_c0_offset(%" PRId64 "), slice_beta_offset(%" PRId64 ")", alphaOffset,
              betaOffset);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// NAL loop

// Keeps a copy of the RBSP of the last SPS or PPS.
void store_parameter_set(H264_STREAM_CONTEXT* ctx, s32 entry, const u8* data, s32 length) {
  H264_PARAM_SET_COPY& ps = ctx->psBytes[entry];
  ps.length = 0;
  if (ps.data == nullptr) return;
  if (length > kParamSetInitialCapacity) {
    H264_DIAG("WARNING: ps(%d) length is greater than %d bytes", entry, kParamSetInitialCapacity);
    if (length > ps.capacity) {
      u8* grown = static_cast<u8*>(std::realloc(ps.data, static_cast<size_t>(length)));
      if (grown == nullptr) {
        H264_DIAG("ERROR: get ps(%d) fail", entry);
        std::free(ps.data);
        ps.data = nullptr;
        ps.capacity = 0;
        return;
      }
      ps.data = grown;
      ps.capacity = length;
    }
  }
  if (length > 0) std::memcpy(ps.data, data, static_cast<size_t>(length));
  ps.length = length;
}

bool IsStartCode(const u8* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// RBSP length in bits without the stop bit: one trailing zero byte is dropped
// first, then the bits from the lowest set bit of the last byte down.
s64 RbspBitLength(const u8* rbsp, s32* length) {
  if (*length > 0 && rbsp[*length - 1] == 0) --*length;
  if (*length == 0) return 0;
  const u8 last = rbsp[*length - 1];
  const s64 trailing = last != 0 ? std::countr_zero(last) + 1 : 0;
  return 8 * static_cast<s64>(*length) - trailing;
}

// Runs the NAL loop over one access unit; *consumed is where it stopped.
[[nodiscard]] bool decode_access_unit(H264_STREAM_CONTEXT* ctx, const u8* data, s32 length, s32* consumed) {
  if (data == nullptr) {
    H264_NULL_POINTER();
    return false;
  }
  if (length > ctx->rbspCapacity) {
    u8* grown = static_cast<u8*>(std::realloc(ctx->rbspBuffer, static_cast<size_t>(length)));
    if (grown == nullptr) {
      h264_print(false, "%s:%d: realloc fail\n", kModuleName, __LINE__);
      // Nothing may be copied into a buffer that is not there.
      std::free(ctx->rbspBuffer);
      ctx->rbspBuffer = nullptr;
      ctx->rbspCapacity = 0;
      return false;
    }
    ctx->rbspBuffer = grown;
    ctx->rbspCapacity = length;
  }

  ctx->spsSeenInCall = 0;
  bool vclSeen = false;
  bool idrSeen = false;
  s32 pos = 0;
  for (;;) {
    // Offsets are compared as pos < length - k so that nothing overflows near 2 GiB.
    while (pos < length - 3 && !IsStartCode(data + pos)) ++pos;
    if (pos < length - 3) {
      const u8 type = data[pos + 3] & 0x1F;
      if (vclSeen && (type == kNalSps || type == kNalPps || type == kNalAud)) {
        H264_DIAG("nal_unit_type (%d) should precede the VCL NAL", type);
        break;
      }
      if (type == kNalSlice || type == kNalPartitionA || type == kNalIdr) {
        // The top bit of the byte after the header is set when first_mb_in_slice
        // is 0: the slice starts a new picture.
        const bool newPicture = pos < length - 4 && (data[pos + 4] & 0x80) != 0;
        if (!vclSeen) {
          vclSeen = true;
        } else if (newPicture && ctx->pictureStructure == kStructureFrame) {
          H264_DIAG("Unexpected more data in current frame");
          break;
        }
      }
    }
    // An empty NAL unit: 00 00 01 directly followed by 00 00 00 01.
    while (pos < length - 6 && data[pos + 3] == 0 && data[pos + 4] == 0 && data[pos + 5] == 0 &&
           data[pos + 6] == 1) {
      pos += 4;
    }
    if (pos >= length - 3) break;

    const s32 nalStart = pos + 3;
    H264_NAL nal;
    if (H264_ParseNal(ctx, data + nalStart, length - nalStart, &nal) != 0) {
      H264_DIAG("Parse Nal fail");
      return false;
    }
    if (ctx->nalUnitType == kNalIdr) idrSeen = true;
    if (idrSeen && ctx->nalUnitType == kNalSlice && ctx->pictureStructure == kStructureFrame) {
      H264_DIAG("Frame containing both idr and non-idr");
      return false;
    }
    s32 rbspLength = nal.rbspLength;
    const s64 bitLength = RbspBitLength(nal.rbsp, &rbspLength);
    pos = nalStart + nal.consumed;
    BitReader reader(nal.rbsp, rbspLength);

    switch (ctx->nalUnitType) {
      case kNalSlice:
      case kNalIdr:
        if (ctx->haveSps == 0) return false;
        if (!parse_slice_header(ctx, reader)) {
          H264_DIAG("Parse slice header fail");
          return false;
        }
        break;
      case kNalSps:
        if (!parse_sps(ctx, reader) || ctx->currentSps.valid == 0) {
          H264_DIAG("Parse sps fail");
          return false;
        }
        ctx->spsSeenInCall = 1;
        ctx->haveSps = 1;
        store_parameter_set(ctx, kEntrySps, nal.rbsp, static_cast<s32>((bitLength + 7) / 8));
        break;
      case kNalPps:
        if (!parse_pps(ctx, reader, bitLength)) {
          H264_DIAG("Parse pps fail");
          return false;
        }
        store_parameter_set(ctx, kEntryPps, nal.rbsp, static_cast<s32>((bitLength + 7) / 8));
        break;
      default:
        break;
    }
  }
  *consumed = pos;
  return true;
}

bool AllocateBuffers(H264_STREAM_CONTEXT* ctx) {
  if (ctx->rbspBuffer == nullptr) {
    ctx->rbspBuffer = static_cast<u8*>(std::malloc(kRbspInitialCapacity));
    ctx->rbspCapacity = ctx->rbspBuffer != nullptr ? kRbspInitialCapacity : 0;
  }
  for (H264_PARAM_SET_COPY& ps : ctx->psBytes) {
    if (ps.data == nullptr) {
      ps.data = static_cast<u8*>(std::malloc(kParamSetInitialCapacity));
      ps.capacity = ps.data != nullptr ? kParamSetInitialCapacity : 0;
    }
  }
  return ctx->rbspBuffer != nullptr && ctx->psBytes[0].data != nullptr && ctx->psBytes[1].data != nullptr;
}

void FreeBuffers(H264_STREAM_CONTEXT* ctx) {
  std::free(ctx->rbspBuffer);
  for (H264_PARAM_SET_COPY& ps : ctx->psBytes) std::free(ps.data);
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points

H264_DiagnosticSink H264_SetDiagnosticSink(H264_DiagnosticSink sink) {
  return g_sink.exchange(sink, std::memory_order_acq_rel);
}

H264_STREAM_CONTEXT* H264_Stream_Open() {
  auto* ctx = static_cast<H264_STREAM_CONTEXT*>(std::calloc(1, sizeof(H264_STREAM_CONTEXT)));
  if (ctx == nullptr || !AllocateBuffers(ctx)) {
    h264_print(false, "H264_Stream_Open: malloc fail\n");
    if (ctx != nullptr) FreeBuffers(ctx);
    std::free(ctx);
    return nullptr;
  }
  return ctx;
}

void H264_Stream_Close(H264_STREAM_CONTEXT* context) {
  if (context == nullptr) {
    H264_NULL_POINTER();
    return;
  }
  FreeBuffers(context);
  std::free(context);
}

void H264_Stream_Reset(H264_STREAM_CONTEXT* context) {
  if (context == nullptr) {
    H264_NULL_POINTER();
    return;
  }
  u8* rbsp = context->rbspBuffer;
  const s32 rbspCapacity = context->rbspCapacity;
  H264_PARAM_SET_COPY ps[2] = {context->psBytes[0], context->psBytes[1]};
  std::memset(context, 0, sizeof(*context));
  context->rbspBuffer = rbsp;
  context->rbspCapacity = rbspCapacity;
  for (int i = 0; i < 2; ++i) {
    context->psBytes[i] = ps[i];
    context->psBytes[i].length = 0;
  }
  // A buffer lost to a failed reallocation is replaced, as a fresh open would.
  (void)AllocateBuffers(context);
}

s32 H264_Stream_GetInfo(H264_STREAM_CONTEXT* context, const u8* data, s32 length, H264_STREAM_INFO* info) {
  if (context == nullptr || data == nullptr || info == nullptr) {
    H264_NULL_POINTER();
    return -1;
  }
  if (length < 0) return -1;
  s32 consumed = 0;
  if (!decode_access_unit(context, data, length, &consumed)) return -1;
  info->width = context->width;
  info->height = context->height;
  info->noSps = context->spsSeenInCall != 0 ? 0 : 1;
  info->consumed = consumed;
  info->frameRate = context->frameRate;
  info->refFrameCount = context->currentSps.refFrameCount > 0x7FFFFFFFu
                            ? 0x7FFFFFFF
                            : static_cast<s32>(context->currentSps.refFrameCount);
  info->pictureStructure = context->pictureStructure;
  info->macroblockWidth = 16 * context->mbWidth;
  info->macroblockHeight = 16 * context->mbHeight;
  info->pSps = context->psBytes[kEntrySps].data;
  info->pPps = context->psBytes[kEntryPps].data;
  info->spsLength = context->psBytes[kEntrySps].length;
  info->ppsLength = context->psBytes[kEntryPps].length;
  return 0;
}

s32 H264_ParseNal(H264_STREAM_CONTEXT* ctx, const u8* nal, s32 n, H264_NAL* out) {
  if (ctx == nullptr || nal == nullptr || out == nullptr || n < 1) return -1;
  const u8 header = nal[0];
  ctx->nalRefIdc = header >> 5;
  ctx->nalUnitType = header & 0x1F;
  const u8 type = ctx->nalUnitType;
  const bool reservedType = type == 0 || (type >= 2 && type <= 4) || (type >= 14 && type <= 18) || type >= 20;
  if ((header & 0x80) != 0 && reservedType) {
    H264_DIAG("forbidden_zero_bit (0) and  nal_unit_type(%d)\n", type);
    return -1;
  }
  if (ctx->nalRefIdc == 0 && type == kNalIdr) {
    H264_DIAG("IDR nal with nal_ref_idc(0)");
    return -1;
  }

  // Find the end of the unit (the next 00 00 00/01/02) and the first 00 00 03,
  // looking at every second byte and stepping back over a zero run.
  const u8* src = nal + 1;
  s32 m = n - 1;
  s32 k = 0;
  for (; k < m - 1; k += 2) {
    if (src[k] != 0) continue;
    if (k > 0 && src[k - 1] == 0) --k;
    if (k < m - 2 && src[k + 1] == 0 && src[k + 2] <= 3) {
      if (src[k + 2] != 3) m = k;  // a start code: the unit ends here
      break;
    }
  }
  if (k >= m - 1) {  // no emulation prevention: read the input in place
    out->rbsp = src;
    out->rbspLength = m;
    out->consumed = m + 1;
    return 0;
  }

  if (ctx->rbspBuffer == nullptr || ctx->rbspCapacity < m) return -1;
  u8* dst = ctx->rbspBuffer;
  std::memcpy(dst, src, static_cast<size_t>(k));
  s32 si = k;
  s32 di = k;
  while (si < m - 2) {
    if (src[si + 2] > 3) {
      dst[di++] = src[si++];
      dst[di++] = src[si++];
    } else if (src[si] == 0 && src[si + 1] == 0) {
      if (src[si + 2] != 3) break;  // the next start code
      dst[di++] = 0;                // 00 00 03 becomes 00 00
      dst[di++] = 0;
      si += 3;
      continue;
    }
    dst[di++] = src[si++];
  }
  if (si >= m - 2) {
    while (si < m) dst[di++] = src[si++];
  }
  out->rbsp = dst;
  out->rbspLength = di;
  out->consumed = si + 1;
  return 0;
}
