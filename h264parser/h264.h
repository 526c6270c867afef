// H.264 (ISO/IEC 14496-10) header parser for Annex B access units.
//
// Splits an access unit into NAL units, removes emulation prevention, parses
// and validates sequence and picture parameter sets and slice headers, and
// reports the cropped picture size, the frame rate from the VUI timing, the
// reference frame count, the picture structure and copies of the last SPS and
// PPS. No macroblock data is decoded.
//
// Parameter sets and the last slice's state persist in a context between calls
// until it is closed (or reset). Problems are reported as diagnostic lines,
// printed to standard output unless a sink is installed.
#pragma once

#include "base/jq_types.h"

// Sequence parameter set, the fields the parser keeps. Values are held at full
// coded width so that range checks see what the stream says, not a truncation.
struct H264_SPS {
  u32 profileIdc;
  u32 chromaFormatIdc;      // 1 when the profile does not carry it
  u32 separateColourPlane;  // separate_colour_plane_flag (4:4:4 only)
  u32 bitDepthLumaMinus8;
  u32 bitDepthChromaMinus8;
  u32 losslessBypass;        // qpprime_y_zero_transform_bypass_flag
  u32 scalingMatrixPresent;  // seq_scaling_matrix_present_flag
  u32 log2MaxFrameNum;
  u32 pocType;
  u32 log2MaxPocLsb;  // pic_order_cnt_type 0
  u32 deltaPicOrderAlwaysZero;
  u32 refFrameCount;  // max_num_ref_frames
  u32 gapsInFrameNumAllowed;
  u32 mbWidth;             // pic_width_in_mbs_minus1 + 1
  u32 mbHeightInMapUnits;  // pic_height_in_map_units_minus1 + 1
  u32 frameMbsOnly;
  u32 cropLeft;
  u32 cropRight;
  u32 cropTop;
  u32 cropBottom;
  s32 valid;  // 1 when the checks accepted it
};

// Picture parameter set, the fields the parser keeps.
struct H264_PPS {
  u32 spsId;
  u32 entropyCodingMode;
  u32 picOrderPresent;  // bottom_field_pic_order_in_frame_present_flag
  u32 numSliceGroupsMinus1;
  u32 refCount[2];  // num_ref_idx_lX_default_active_minus1 + 1
  u32 weightedPred;
  u32 weightedBipredIdc;
  s64 picInitQp;  // pic_init_qp_minus26 + 26
  u32 deblockingFilterControlPresent;
  u32 redundantPicCntPresent;
  s32 mode8x8;  // transform_8x8_mode_flag, -1 when the PPS ends before it
  u32 picScalingMatrixPresent;
  s32 secondChromaQpIndexOffset;
  s32 valid;  // 1 when the checks accepted it
};

// Owned copy of the RBSP of the last SPS (entry 0) or PPS (entry 1).
struct H264_PARAM_SET_COPY {
  u8* data;
  s32 length;
  s32 capacity;
};

constexpr s32 H264_MAX_SPS_COUNT = 32;
constexpr s32 H264_MAX_PPS_COUNT = 256;

struct H264_STREAM_CONTEXT {
  // buffers, allocated at open and only grown
  u8* rbspBuffer;  // destination of emulation-prevention removal
  s32 rbspCapacity;
  H264_PARAM_SET_COPY psBytes[2];

  // kept between calls until close or reset
  s32 haveSps;  // an SPS was accepted in this context
  s16 mbWidth;
  s16 mbHeight;  // frame macroblock rows
  s16 width;     // cropped
  s16 height;
  u16 pictureStructure;  // 1 top field, 2 bottom field, 3 frame; 0 before any slice
  u32 frameNum;          // frame_num of the last slice
  u32 frameRate;         // from the last SPS timing information; 0 unknown
  H264_SPS currentSps;
  H264_PPS currentPps;
  H264_SPS spsTable[H264_MAX_SPS_COUNT];
  H264_PPS ppsTable[H264_MAX_PPS_COUNT];

  // per call
  u8 spsSeenInCall;

  // per NAL unit
  u8 nalRefIdc;  // header byte >> 5, so a set forbidden_zero_bit makes it nonzero
  u8 nalUnitType;
};

// Result of H264_Stream_GetInfo.
struct H264_STREAM_INFO {
  s32 width;  // cropped
  s32 height;
  s32 noSps;     // 1 when no SPS was accepted in this call
  s32 consumed;  // input offset at which the NAL loop stopped
  u32 frameRate;
  s32 refFrameCount;
  s32 pictureStructure;  // 0 when no slice was parsed
  s32 macroblockWidth;   // 16 x width in macroblocks
  s32 macroblockHeight;
  u8* pSps;  // owned by the context
  u8* pPps;
  s32 spsLength;
  s32 ppsLength;
};

// A new context with every table entry invalid, or null.
H264_STREAM_CONTEXT* H264_Stream_Open();
// 0 when the access unit parsed; -1 otherwise, leaving info untouched.
s32 H264_Stream_GetInfo(H264_STREAM_CONTEXT* context, const u8* data, s32 length, H264_STREAM_INFO* info);
void H264_Stream_Close(H264_STREAM_CONTEXT* context);
// Returns the context to the state H264_Stream_Open gives, keeping its buffers,
// so a caller can parse frame after frame without reallocating them.
void H264_Stream_Reset(H264_STREAM_CONTEXT* context);

// Receives each diagnostic text, whole lines and fragments alike. Calls come
// from the thread that runs the parse.
using H264_DiagnosticSink = void (*)(const char* text);
// Installs a sink (null restores standard output) and returns the previous one.
H264_DiagnosticSink H264_SetDiagnosticSink(H264_DiagnosticSink sink);

// Building block, exposed for tests: splits one NAL unit off nal[0..n) (header
// byte first), fills the context's header fields and points rbsp at its
// payload with emulation prevention removed (in place when there was none).
// consumed counts the input bytes the unit took, header included.
struct H264_NAL {
  const u8* rbsp;
  s32 rbspLength;
  s32 consumed;
};
s32 H264_ParseNal(H264_STREAM_CONTEXT* context, const u8* nal, s32 n, H264_NAL* out);
