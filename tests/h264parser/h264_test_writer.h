// Writers for hand-built H.264 fixtures: emulation prevention, NAL units, and
// SPS / PPS / slice header builders that write one syntax element per line from
// a struct of field values (bits through tests/support/bit_writer.h). Also a
// capture of the parser's diagnostic output.
#pragma once

#include <bit>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/jq_types.h"
#include "h264parser/h264.h"
#include "tests/support/bit_writer.h"

namespace h264test {

using jqtest::BitWriter;

// Inserts emulation_prevention_three_byte where 00 00 is followed by 00..03.
inline std::vector<u8> Escape(const std::vector<u8>& rbsp) {
  std::vector<u8> out;
  int zeros = 0;
  for (u8 b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

enum : u8 {
  kHeaderIdr = 0x65,    // nal_ref_idc 3, IDR slice
  kHeaderSlice = 0x41,  // nal_ref_idc 2, non-IDR slice
  kHeaderNonRefSlice = 0x01,
  kHeaderSps = 0x67,
  kHeaderPps = 0x68,
  kHeaderAud = 0x09,
  kHeaderSei = 0x06,
};

// 00 00 00 01, the header byte, and the payload escaped.
inline std::vector<u8> Nal(u8 header, const std::vector<u8>& rbsp) {
  std::vector<u8> out = {0, 0, 0, 1, header};
  const std::vector<u8> escaped = Escape(rbsp);
  out.insert(out.end(), escaped.begin(), escaped.end());
  return out;
}

inline std::vector<u8> Concat(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An SPS of a 1920x1080 High profile stream (120 x 68 macroblocks, bottom crop
// 4) at 25 fps, as most cameras send it; tests change single fields.
struct SpsFields {
  u64 profileIdc = 100;
  u64 levelIdc = 40;
  u64 spsId = 0;
  u64 chromaFormatIdc = 1;
  bool separateColourPlane = false;
  u64 bitDepthLumaMinus8 = 0;
  u64 bitDepthChromaMinus8 = 0;
  bool losslessBypass = false;
  bool scalingMatrix = false;  // writes lists 0 and 6 with a few deltas, the others absent
  u64 log2MaxFrameNumMinus4 = 0;
  u64 pocType = 0;
  u64 log2MaxPocLsbMinus4 = 2;
  bool deltaPicOrderAlwaysZero = false;
  std::vector<s64> pocCycle;     // offset_for_ref_frame[]
  u64 pocCycleLength = ~u64{0};  // num_ref_frames_in_pic_order_cnt_cycle; default pocCycle.size()
  u64 maxNumRefFrames = 1;
  bool gapsAllowed = false;
  u64 widthMbsMinus1 = 119;
  u64 heightMapUnitsMinus1 = 67;
  bool frameMbsOnly = true;
  bool mbaff = false;
  bool crop = true;
  u64 cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 4;
  bool vui = true;
  bool aspectRatio = true;
  bool timing = true;
  u64 numUnitsInTick = 1;
  u64 timeScale = 50;
  bool nalHrd = false;
  u64 cpbCntMinus1 = 0;
  bool bitstreamRestriction = true;
  bool truncateAfterVuiFlag = false;  // ends the RBSP right after vui_parameters_present_flag
};

inline bool CarriesChroma(u64 profileIdc) { return profileIdc >= 100 || profileIdc == 44; }

inline void WriteScalingList(BitWriter& w) {
  // A few deltas, then a delta that makes nextScale 0: the rest repeat.
  w.Se(8);    // delta_scale: 16
  w.Se(-4);   // delta_scale: 12
  w.Se(-12);  // delta_scale: 0, list ends
}

inline void WriteHrd(BitWriter& w, const SpsFields& f) {
  w.Ue(f.cpbCntMinus1);  // cpb_cnt_minus1
  w.U(4, 2);             // bit_rate_scale
  w.U(4, 3);             // cpb_size_scale
  const u64 count = f.cpbCntMinus1 < 64 ? f.cpbCntMinus1 + 1 : 64;
  for (u64 i = 0; i < count; ++i) {
    w.Ue(1000);  // bit_rate_value_minus1
    w.Ue(2000);  // cpb_size_value_minus1
    w.Flag(0);   // cbr_flag
  }
  w.U(5, 23);  // initial_cpb_removal_delay_length_minus1
  w.U(5, 23);  // cpb_removal_delay_length_minus1
  w.U(5, 23);  // dpb_output_delay_length_minus1
  w.U(5, 24);  // time_offset_length
}

inline BitWriter SpsBits(const SpsFields& f) {
  BitWriter w;
  w.U(8, f.profileIdc);  // profile_idc
  w.U(8, 0);             // constraint_set0..5_flag, reserved_zero_2bits
  w.U(8, f.levelIdc);    // level_idc
  w.Ue(f.spsId);         // seq_parameter_set_id
  if (CarriesChroma(f.profileIdc)) {
    w.Ue(f.chromaFormatIdc);                                    // chroma_format_idc
    if (f.chromaFormatIdc == 3) w.Flag(f.separateColourPlane);  // separate_colour_plane_flag
    w.Ue(f.bitDepthLumaMinus8);                                 // bit_depth_luma_minus8
    w.Ue(f.bitDepthChromaMinus8);                               // bit_depth_chroma_minus8
    w.Flag(f.losslessBypass);                                   // qpprime_y_zero_transform_bypass_flag
    w.Flag(f.scalingMatrix);                                    // seq_scaling_matrix_present_flag
    if (f.scalingMatrix) {
      const int lists = f.chromaFormatIdc != 3 ? 8 : 12;
      for (int i = 0; i < lists; ++i) {
        const bool present = i == 0 || i == 6;
        w.Flag(present);  // seq_scaling_list_present_flag[i]
        if (present) WriteScalingList(w);
      }
    }
  }
  w.Ue(f.log2MaxFrameNumMinus4);  // log2_max_frame_num_minus4
  w.Ue(f.pocType);                // pic_order_cnt_type
  if (f.pocType == 0) {
    w.Ue(f.log2MaxPocLsbMinus4);  // log2_max_pic_order_cnt_lsb_minus4
  } else if (f.pocType == 1) {
    w.Flag(f.deltaPicOrderAlwaysZero);  // delta_pic_order_always_zero_flag
    w.Se(0);                            // offset_for_non_ref_pic
    w.Se(0);                            // offset_for_top_to_bottom_field
    w.Ue(f.pocCycleLength != ~u64{0} ? f.pocCycleLength
                                     : f.pocCycle.size());  // num_ref_frames_in_pic_order_cnt_cycle
    for (s64 offset : f.pocCycle) w.Se(offset);             // offset_for_ref_frame[i]
  }
  w.Ue(f.maxNumRefFrames);               // max_num_ref_frames
  w.Flag(f.gapsAllowed);                 // gaps_in_frame_num_value_allowed_flag
  w.Ue(f.widthMbsMinus1);                // pic_width_in_mbs_minus1
  w.Ue(f.heightMapUnitsMinus1);          // pic_height_in_map_units_minus1
  w.Flag(f.frameMbsOnly);                // frame_mbs_only_flag
  if (!f.frameMbsOnly) w.Flag(f.mbaff);  // mb_adaptive_frame_field_flag
  w.Flag(true);                          // direct_8x8_inference_flag
  w.Flag(f.crop);                        // frame_cropping_flag
  if (f.crop) {
    w.Ue(f.cropLeft);    // frame_crop_left_offset
    w.Ue(f.cropRight);   // frame_crop_right_offset
    w.Ue(f.cropTop);     // frame_crop_top_offset
    w.Ue(f.cropBottom);  // frame_crop_bottom_offset
  }
  w.Flag(f.vui);  // vui_parameters_present_flag
  if (f.truncateAfterVuiFlag) return w;
  if (f.vui) {
    w.Flag(f.aspectRatio);  // aspect_ratio_info_present_flag
    if (f.aspectRatio) {
      w.U(8, 255);  // aspect_ratio_idc: Extended_SAR
      w.U(16, 1);   // sar_width
      w.U(16, 1);   // sar_height
    }
    w.Flag(false);     // overscan_info_present_flag
    w.Flag(true);      // video_signal_type_present_flag
    w.U(3, 5);         // video_format
    w.Flag(false);     // video_full_range_flag
    w.Flag(true);      // colour_description_present_flag
    w.U(8, 1);         // colour_primaries
    w.U(8, 1);         // transfer_characteristics
    w.U(8, 1);         // matrix_coefficients
    w.Flag(false);     // chroma_loc_info_present_flag
    w.Flag(f.timing);  // timing_info_present_flag
    if (f.timing) {
      w.U(32, f.numUnitsInTick);  // num_units_in_tick
      w.U(32, f.timeScale);       // time_scale
      w.Flag(true);               // fixed_frame_rate_flag
    }
    w.Flag(f.nalHrd);  // nal_hrd_parameters_present_flag
    if (f.nalHrd) WriteHrd(w, f);
    w.Flag(false);                   // vcl_hrd_parameters_present_flag
    if (f.nalHrd) w.Flag(false);     // low_delay_hrd_flag
    w.Flag(false);                   // pic_struct_present_flag
    w.Flag(f.bitstreamRestriction);  // bitstream_restriction_flag
    if (f.bitstreamRestriction) {
      w.Flag(true);  // motion_vectors_over_pic_boundaries_flag
      w.Ue(0);       // max_bytes_per_pic_denom
      w.Ue(0);       // max_bits_per_mb_denom
      w.Ue(16);      // log2_max_mv_length_horizontal
      w.Ue(16);      // log2_max_mv_length_vertical
      w.Ue(0);       // max_num_reorder_frames
      w.Ue(1);       // max_dec_frame_buffering
    }
  }
  return w;
}

inline std::vector<u8> SpsRbsp(const SpsFields& f) {
  return f.truncateAfterVuiFlag ? SpsBits(f).Bytes() : SpsBits(f).Rbsp();
}
inline std::vector<u8> SpsNal(const SpsFields& f) { return Nal(kHeaderSps, SpsRbsp(f)); }

struct PpsFields {
  u64 ppsId = 0;
  u64 spsId = 0;
  bool cabac = false;
  bool bottomFieldPicOrder = false;
  u64 sliceGroupsMinus1 = 0;
  u64 sliceGroupMapType = 0;
  u64 mapUnitsMinus1 = 0;         // map type 6: pic_size_in_map_units_minus1
  u64 mapUnitsWritten = ~u64{0};  // slice_group_id fields actually written; default all
  u64 refIdxL0DefaultMinus1 = 0;
  u64 refIdxL1DefaultMinus1 = 0;
  bool weightedPred = false;
  u64 weightedBipredIdc = 0;
  s64 picInitQpMinus26 = 0;
  s64 chromaQpIndexOffset = 0;
  bool deblockingControl = true;
  bool redundantPicCnt = false;
  bool extension = false;  // the transform_8x8_mode_flag group
  bool transform8x8 = false;
  bool picScalingMatrix = false;
  s64 secondChromaQpIndexOffset = 0;
};

inline std::vector<u8> PpsRbsp(const PpsFields& f) {
  BitWriter w;
  w.Ue(f.ppsId);                  // pic_parameter_set_id
  w.Ue(f.spsId);                  // seq_parameter_set_id
  w.Flag(f.cabac);                // entropy_coding_mode_flag
  w.Flag(f.bottomFieldPicOrder);  // bottom_field_pic_order_in_frame_present_flag
  w.Ue(f.sliceGroupsMinus1);      // num_slice_groups_minus1
  if (f.sliceGroupsMinus1 > 0) {
    w.Ue(f.sliceGroupMapType);  // slice_group_map_type
    if (f.sliceGroupMapType == 0) {
      for (u64 g = 0; g <= f.sliceGroupsMinus1 && g < 16; ++g) w.Ue(10);  // run_length_minus1
    } else if (f.sliceGroupMapType == 6) {
      w.Ue(f.mapUnitsMinus1);  // pic_size_in_map_units_minus1
      const int bits = std::bit_width(f.sliceGroupsMinus1);
      const u64 units = f.mapUnitsWritten != ~u64{0} ? f.mapUnitsWritten : f.mapUnitsMinus1 + 1;
      for (u64 i = 0; i < units; ++i) w.U(bits, f.sliceGroupsMinus1);  // slice_group_id[i]
    }
  }
  w.Ue(f.refIdxL0DefaultMinus1);  // num_ref_idx_l0_default_active_minus1
  w.Ue(f.refIdxL1DefaultMinus1);  // num_ref_idx_l1_default_active_minus1
  w.Flag(f.weightedPred);         // weighted_pred_flag
  w.U(2, f.weightedBipredIdc);    // weighted_bipred_idc
  w.Se(f.picInitQpMinus26);       // pic_init_qp_minus26
  w.Se(0);                        // pic_init_qs_minus26
  w.Se(f.chromaQpIndexOffset);    // chroma_qp_index_offset
  w.Flag(f.deblockingControl);    // deblocking_filter_control_present_flag
  w.Flag(false);                  // constrained_intra_pred_flag
  w.Flag(f.redundantPicCnt);      // redundant_pic_cnt_present_flag
  if (f.extension) {
    w.Flag(f.transform8x8);      // transform_8x8_mode_flag
    w.Flag(f.picScalingMatrix);  // pic_scaling_matrix_present_flag
    if (f.picScalingMatrix) {
      const int lists = 6 + 2 * (f.transform8x8 ? 1 : 0);
      for (int i = 0; i < lists; ++i) {
        w.Flag(i == 1);  // pic_scaling_list_present_flag[i]
        if (i == 1) WriteScalingList(w);
      }
    }
    w.Se(f.secondChromaQpIndexOffset);  // second_chroma_qp_index_offset
  }
  return w.Rbsp();
}
inline std::vector<u8> PpsNal(const PpsFields& f) { return Nal(kHeaderPps, PpsRbsp(f)); }

enum SliceType : u64 { kSliceP = 0, kSliceB = 1, kSliceI = 2, kSliceSP = 3, kSliceSI = 4 };

struct SliceFields {
  u8 header = kHeaderIdr;
  u64 firstMb = 0;
  u64 sliceType = kSliceI + 5;  // all slices of the picture share the type
  u64 ppsId = 0;
  u64 frameNum = 0;
  bool fieldPic = false;
  bool bottomField = false;
  u64 idrPicId = 0;
  u64 pocLsb = 0;
  bool overrideRefCount = false;
  u64 refIdxActiveMinus1[2] = {0, 0};
  // Reference list modification: (modification_of_pic_nums_idc, value) pairs of
  // list 0; the terminating 3 is written unless terminateListMod is false.
  std::vector<std::pair<u64, u64>> listMods;
  bool terminateListMod = true;
  bool endInsideListMod = false;  // the RBSP ends right after the list 0 modifications
  bool lumaWeights = true;        // luma_weight_l0_flag of each entry in a prediction weight table
  bool adaptiveMarking = false;
  std::vector<std::pair<u64, u64>> markingOps;  // (operation, its argument)
  bool terminateMarking = true;
  s64 qpDelta = 0;
  u64 disableDeblocking = 0;
  s64 alphaDiv2 = 0;
  s64 betaDiv2 = 0;
  bool sliceData = true;  // a few bits standing in for macroblock data
};

inline std::vector<u8> SliceRbsp(const SliceFields& f, const SpsFields& sps, const PpsFields& pps) {
  BitWriter w;
  const u8 nalType = f.header & 0x1F;
  const u8 refIdc = f.header >> 5;
  const u64 type = f.sliceType % 5;
  w.Ue(f.firstMb);                                                   // first_mb_in_slice
  w.Ue(f.sliceType);                                                 // slice_type
  w.Ue(f.ppsId);                                                     // pic_parameter_set_id
  w.U(static_cast<int>(sps.log2MaxFrameNumMinus4 + 4), f.frameNum);  // frame_num
  if (!sps.frameMbsOnly) {
    w.Flag(f.fieldPic);                     // field_pic_flag
    if (f.fieldPic) w.Flag(f.bottomField);  // bottom_field_flag
  }
  if (nalType == 5) w.Ue(f.idrPicId);  // idr_pic_id
  if (sps.pocType == 0) {
    w.U(static_cast<int>(sps.log2MaxPocLsbMinus4 + 4), f.pocLsb);  // pic_order_cnt_lsb
    if (pps.bottomFieldPicOrder && !f.fieldPic) w.Se(0);           // delta_pic_order_cnt_bottom
  }
  if (pps.redundantPicCnt) w.Ue(0);   // redundant_pic_cnt
  if (type == kSliceB) w.Flag(true);  // direct_spatial_mv_pred_flag
  u64 refCount[2] = {pps.refIdxL0DefaultMinus1 + 1, pps.refIdxL1DefaultMinus1 + 1};
  if (type == kSliceP || type == kSliceB) {
    w.Flag(f.overrideRefCount);  // num_ref_idx_active_override_flag
    if (f.overrideRefCount) {
      w.Ue(f.refIdxActiveMinus1[0]);                       // num_ref_idx_l0_active_minus1
      if (type == kSliceB) w.Ue(f.refIdxActiveMinus1[1]);  // num_ref_idx_l1_active_minus1
      refCount[0] = f.refIdxActiveMinus1[0] + 1;
      refCount[1] = f.refIdxActiveMinus1[1] + 1;
    }
    const bool modify = !f.listMods.empty() || !f.terminateListMod;
    w.Flag(modify);  // ref_pic_list_modification_flag_l0
    if (modify) {
      for (const auto& [idc, value] : f.listMods) {
        w.Ue(idc);                  // modification_of_pic_nums_idc
        if (idc <= 2) w.Ue(value);  // abs_diff_pic_num_minus1 / long_term_pic_num
      }
      if (f.terminateListMod) w.Ue(3);  // modification_of_pic_nums_idc: end
    }
    if (f.endInsideListMod) return w.Bytes();
    if (type == kSliceB) w.Flag(false);  // ref_pic_list_modification_flag_l1
  }
  if ((pps.weightedPred && type == kSliceP) || (pps.weightedBipredIdc == 1 && type == kSliceB)) {
    w.Ue(5);  // luma_log2_weight_denom
    w.Ue(5);  // chroma_log2_weight_denom
    for (int list = 0; list < (type == kSliceB ? 2 : 1); ++list) {
      for (u64 i = 0; i < refCount[list] && i < 64; ++i) {
        w.Flag(f.lumaWeights);  // luma_weight_lX_flag
        if (f.lumaWeights) {
          w.Se(40);  // luma_weight_lX
          w.Se(-3);  // luma_offset_lX
        }
        w.Flag(false);  // chroma_weight_lX_flag
      }
    }
  }
  if (refIdc != 0) {
    if (nalType == 5) {
      w.Flag(false);  // no_output_of_prior_pics_flag
      w.Flag(false);  // long_term_reference_flag
    } else {
      w.Flag(f.adaptiveMarking);  // adaptive_ref_pic_marking_mode_flag
      if (f.adaptiveMarking) {
        for (const auto& [op, arg] : f.markingOps) {
          w.Ue(op);                           // memory_management_control_operation
          if (op != 0 && op != 5) w.Ue(arg);  // its argument (one for these tests)
        }
        if (f.terminateMarking) w.Ue(0);  // memory_management_control_operation: end
      }
    }
  }
  if (pps.cabac && type != kSliceI) w.Ue(0);  // cabac_init_idc
  w.Se(f.qpDelta);                            // slice_qp_delta
  if (pps.deblockingControl) {
    w.Ue(f.disableDeblocking);  // disable_deblocking_filter_idc
    if (f.disableDeblocking != 1) {
      w.Se(f.alphaDiv2);  // slice_alpha_c0_offset_div2
      w.Se(f.betaDiv2);   // slice_beta_offset_div2
    }
  }
  if (f.sliceData) w.U(13, 0x1A5B);  // stands in for slice_data()
  return w.Rbsp();
}
inline std::vector<u8> SliceNal(const SliceFields& f, const SpsFields& sps, const PpsFields& pps) {
  return Nal(f.header, SliceRbsp(f, sps, pps));
}

// SPS, PPS and one IDR slice of the given fields.
inline std::vector<u8> IdrAccessUnit(const SpsFields& sps = {}, const PpsFields& pps = {},
                                     const SliceFields& slice = {}) {
  return Concat({SpsNal(sps), PpsNal(pps), SliceNal(slice, sps, pps)});
}

struct ContextCloser {
  void operator()(H264_STREAM_CONTEXT* c) const { H264_Stream_Close(c); }
};
using ContextPtr = std::unique_ptr<H264_STREAM_CONTEXT, ContextCloser>;

// Collects the parser's diagnostic text while in scope.
class DiagnosticCapture {
 public:
  DiagnosticCapture() : previous_(H264_SetDiagnosticSink(&Append)) { Text().clear(); }
  ~DiagnosticCapture() { H264_SetDiagnosticSink(previous_); }
  DiagnosticCapture(const DiagnosticCapture&) = delete;
  DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;

  // Returns what was written since the last call.
  std::string Take() { return std::exchange(Text(), std::string()); }

 private:
  static std::string& Text() {
    static std::string text;
    return text;
  }
  static void Append(const char* s) { Text() += s; }
  H264_DiagnosticSink previous_;
};

struct Parsed {
  s32 result = -2;
  H264_STREAM_INFO info{};
  std::string diagnostics;
};

// One H264_Stream_GetInfo call, with the diagnostics it wrote.
inline Parsed ParseWith(H264_STREAM_CONTEXT* ctx, const std::vector<u8>& bytes) {
  DiagnosticCapture capture;
  Parsed p;
  p.result = H264_Stream_GetInfo(ctx, bytes.data(), static_cast<s32>(bytes.size()), &p.info);
  p.diagnostics = capture.Take();
  return p;
}

// The same in a context of its own.
inline Parsed ParseFresh(const std::vector<u8>& bytes) {
  ContextPtr ctx(H264_Stream_Open());
  return ParseWith(ctx.get(), bytes);
}

}  // namespace h264test
