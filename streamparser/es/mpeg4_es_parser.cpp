#include "streamparser/es/mpeg4_es_parser.h"

#include <bit>

#include "streamparser/es/mpeg4_bit_reader.h"

namespace {

constexpr s32 kOk = 0;
constexpr s32 kFail = -1;

constexpr s32 kKeyFrame = 0;
constexpr s32 kOtherPicture = 1;
constexpr s32 kUnknownFrame = -1;

// Start codes (00 00 01 xx as one big-endian word).
constexpr u32 kVideoObjectFirst = 0x00000100;
constexpr u32 kVideoObjectLast = 0x0000011F;
constexpr u32 kVideoObjectLayerFirst = 0x00000120;
constexpr u32 kVideoObjectLayerLast = 0x0000012F;
constexpr u32 kVisualObjectSequence = 0x000001B0;
constexpr u32 kVisualObjectSequenceEnd = 0x000001B1;
constexpr u32 kUserData = 0x000001B2;
constexpr u32 kGroupOfVop = 0x000001B3;
constexpr u32 kVisualObject = 0x000001B5;
constexpr u32 kVop = 0x000001B6;
constexpr u32 kSecondVideoObject = 0x00000101;

constexpr u32 kStartCodeBits = 32;
// Header elements passed over whole: start code plus the fields we do not need.
constexpr u32 kVisualObjectSequenceBits = 40;  // + profile_and_level_indication
constexpr u32 kGroupOfVopBits = 52;            // + time_code, closed_gov, broken_link
constexpr u32 kUserDataBits = 48;              // + two bytes of user data

constexpr u32 kVisualObjectTypeVideo = 1;
constexpr u32 kAspectRatioExtendedPar = 15;
constexpr u32 kVbvParametersBits = 79;
constexpr u32 kVerid1 = 1;

enum VolShape : u32 { kShapeRectangular = 0, kShapeBinary = 1, kShapeBinaryOnly = 2, kShapeGrayscale = 3 };

enum class VolResult { kRectangular, kStop, kContinue };

#define JQ_READ_OR(reader, bits, out, fail) \
  do {                                      \
    if (!(reader).Read((bits), &(out))) {   \
      return (fail);                        \
    }                                       \
  } while (0)

// Bits needed to write the values 0 .. resolution - 1 (at least 1).
u32 TimeIncrementBits(u32 resolution) {
  return resolution <= 1 ? 1u : static_cast<u32>(std::bit_width(resolution - 1));
}

// VOP rate of a fixed-rate layer. A zero increment or a rate that rounds down to
// zero would give no usable rate, so the default is reported instead.
u32 FixedVopRate(u32 resolution, u32 increment) {
  if (increment == 0) return CMPEG4ESParser::kDefaultFrameRate;
  const u32 rate = resolution / increment;
  return rate != 0 ? rate : CMPEG4ESParser::kDefaultFrameRate;
}

// VisualObject() after its start code, ISO/IEC 14496-2 6.2.2. False when the
// object is not video or is cut short.
bool SkipVisualObject(Mpeg4BitReader& r) {
  u32 v = 0;
  JQ_READ_OR(r, 1, v, false);  // is_visual_object_identifier
  if (v == 1) r.Skip(7);       // visual_object_verid (4), visual_object_priority (3)
  JQ_READ_OR(r, 4, v, false);  // visual_object_type
  if (v != kVisualObjectTypeVideo) return false;
  JQ_READ_OR(r, 1, v, false);  // video_signal_type
  if (v == 1) {
    r.Skip(4);                   // video_format (3), video_range (1)
    JQ_READ_OR(r, 1, v, false);  // colour_description
    if (v == 1) r.Skip(24);      // colour_primaries, transfer_characteristics, matrix_coefficients
  }
  return true;
}

// VideoObjectLayer() after its start code, ISO/IEC 14496-2 6.2.3, as far as the
// picture size. Sets rec's frameRate, then width and height for a rectangular layer.
VolResult ReadVideoObjectLayer(Mpeg4BitReader& r, SP_FRAME_INFO* rec) {
  constexpr VolResult kCut = VolResult::kStop;
  u32 v = 0;
  r.Skip(1);                  // random_accessible_vol
  r.Skip(8);                  // video_object_type_indication
  JQ_READ_OR(r, 1, v, kCut);  // is_object_layer_identifier
  u32 verid = kVerid1;
  if (v == 1) {
    JQ_READ_OR(r, 4, verid, kCut);  // video_object_layer_verid
    r.Skip(3);                      // video_object_layer_priority
  }
  JQ_READ_OR(r, 4, v, kCut);                     // aspect_ratio_info
  if (v == kAspectRatioExtendedPar) r.Skip(16);  // par_width (8), par_height (8)
  JQ_READ_OR(r, 1, v, kCut);                     // vol_control_parameters
  if (v == 1) {
    r.Skip(3);                               // chroma_format (2), low_delay (1)
    JQ_READ_OR(r, 1, v, kCut);               // vbv_parameters
    if (v == 1) r.Skip(kVbvParametersBits);  // bit rate, buffer size, occupancy and markers
  }
  u32 shape = 0;
  JQ_READ_OR(r, 2, shape, kCut);                                // video_object_layer_shape
  if (shape == kShapeGrayscale && verid != kVerid1) r.Skip(4);  // video_object_layer_shape_extension
  r.Skip(1);                                                    // marker_bit
  u32 resolution = 0;
  JQ_READ_OR(r, 16, resolution, kCut);  // vop_time_increment_resolution
  r.Skip(1);                            // marker_bit
  u32 fixedVopRate = 0;
  JQ_READ_OR(r, 1, fixedVopRate, kCut);  // fixed_vop_rate
  u32 frameRate = CMPEG4ESParser::kDefaultFrameRate;
  if (fixedVopRate == 1) {
    u32 increment = 0;
    JQ_READ_OR(r, TimeIncrementBits(resolution), increment, kCut);  // fixed_vop_time_increment
    frameRate = FixedVopRate(resolution, increment);
  }
  rec->frameRate = frameRate;

  switch (shape) {
    case kShapeRectangular: {
      u32 width = 0;
      u32 height = 0;
      r.Skip(1);                        // marker_bit
      JQ_READ_OR(r, 13, width, kCut);   // video_object_layer_width
      r.Skip(1);                        // marker_bit
      JQ_READ_OR(r, 13, height, kCut);  // video_object_layer_height
      rec->width = width;
      rec->height = height;
      return VolResult::kRectangular;
    }
    case kShapeBinaryOnly:
      if (verid != kVerid1) {
        JQ_READ_OR(r, 1, v, kCut);  // scalability: its fields are not followed
        if (v == 1) return VolResult::kStop;
      }
      r.Skip(1);  // resync_marker_disable
      return VolResult::kContinue;
    default:  // binary or grayscale: no size for us
      return VolResult::kStop;
  }
}

#undef JQ_READ_OR

}  // namespace

s32 CMPEG4ESParser::GetStreamInfo(const u8* data, s32 length, SP_FRAME_INFO* rec) {
  if (data == nullptr || rec == nullptr || length <= 0) return kFail;
  const u32 size = static_cast<u32>(length);
  Mpeg4BitReader r(data, size);
  // Every element consumes at least its 32-bit start code, so the loop ends.
  while (r.PositionBits() / 8 < size) {
    r.AlignToByte();
    const u32 code = r.Peek(kStartCodeBits);
    if (code >= kVideoObjectFirst && code <= kVideoObjectLast) {
      r.Skip(kStartCodeBits);
    } else if (code >= kVideoObjectLayerFirst && code <= kVideoObjectLayerLast) {
      r.Skip(kStartCodeBits);
      const VolResult result = ReadVideoObjectLayer(r, rec);
      if (result == VolResult::kRectangular) return kOk;
      if (result == VolResult::kStop) return kFail;
    } else {
      switch (code) {
        case kVisualObjectSequence:
          r.Skip(kVisualObjectSequenceBits);
          break;
        case kVisualObjectSequenceEnd:
          r.Skip(kStartCodeBits);
          break;
        case kVisualObject:
          r.Skip(kStartCodeBits);
          if (!SkipVisualObject(r)) return kFail;
          break;
        case kGroupOfVop:
          r.Skip(kGroupOfVopBits);
          break;
        case kVop:
          return kFail;  // a picture before any rectangular layer header
        case kUserData:
          r.Skip(kUserDataBits);
          break;
        default:
          r.Skip(kStartCodeBits);
          break;
      }
    }
  }
  return kFail;
}

s32 CMPEG4ESParser::GetFrameType(const u8* data, s32 length) {
  if (data == nullptr || length < 1) return kUnknownFrame;
  u32 code = 0xFFFFFFFFu;
  for (s32 i = 0; i < length; ++i) {
    code = (code << 8) | data[i];
    if (code == kVideoObjectFirst || code == kSecondVideoObject || code == kVisualObjectSequence) {
      return kKeyFrame;
    }
    if (code == kVop) return kOtherPicture;
  }
  return kUnknownFrame;
}
