/*
 * Builds MPEG-4 key frames bit by bit from a set of header fields and checks the frame type,
 * picture size and frame rate that the parser reports for them. VolFields feeds PutVol, which
 * writes one layer, and KeyFrame wraps layers in the surrounding headers. Records are prefilled
 * with a byte pattern, so a test sees both the values written and the bytes left alone. Inputs are
 * often copied into exact-size heap blocks to expose reads past the end. The last tests replay
 * recorded streams packet by packet against ffprobe's answers, then share one parser between
 * threads.
 */
#include "streamparser/es/mpeg4_es_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "streamparser/es/mpeg4_bit_reader.h"
#include "tests/streamparser/es/es_test_util.h"
#include "tests/support/bit_writer.h"
#include "tests/support/h264_sample.h"
#include "tests/support/probe_packets.h"

namespace {

using estest::ExactCopy;
using estest::Length;
using estest::SameBytes;
using jqtest::BitWriter;

// Must stay in step with kUntouched, which is this byte repeated four times.
constexpr u8 kFill = 0xAB;  // marks record bytes a parser must leave alone

// memset also sets the padding bytes, which SameBytes compares along with the fields.
SP_FRAME_INFO FilledRecord() {
  SP_FRAME_INFO rec;
  std::memset(&rec, kFill, sizeof(rec));
  return rec;
}

// The record with frameRate, width and height reset to the fill pattern, so two
// records can be compared for "nothing else was touched".
SP_FRAME_INFO WithoutPicture(SP_FRAME_INFO rec) {
  std::memset(&rec.frameRate, kFill, sizeof(rec.frameRate));
  std::memset(&rec.width, kFill, sizeof(rec.width));
  std::memset(&rec.height, kFill, sizeof(rec.height));
  return rec;
}

// Field values of a video object layer header; the defaults make a plain
// rectangular 352x288 layer at a fixed 25 VOPs per second.
struct VolFields {
  u32 isObjectLayerIdentifier = 0;
  // Written only when isObjectLayerIdentifier is 1, yet PutVol also consults it for shapes 2 and
  // 3. A layer with a verid other than 1 must therefore set the identifier flag too, or the header
  // contradicts itself.
  u32 verid = 1;
  // 15 selects the extended form, which adds two 8-bit values for pixel width and height.
  u32 aspectRatioInfo = 1;
  u32 volControlParameters = 0;
  // Has an effect only together with volControlParameters.
  u32 vbvParameters = 0;
  // 0 is rectangular, 1 binary, 2 binary only and 3 grayscale. Only shape 0 carries a picture size
  // in the header.
  u32 shape = 0;
  // Ticks per second; the frame rate is resolution / increment when fixedVopRate is 1.
  u32 resolution = 25;
  u32 fixedVopRate = 1;
  u32 increment = 1;
  u32 width = 352;
  u32 height = 288;
  u32 scalability = 0;  // binary-only shape with verid other than 1
};

// Width of the increment field: the smallest count from 1 to 16 with 2^bits >= resolution. 25
// gives 5, 16 gives 4, 30000 gives 15, and 0, 1 and 2 give 1. The parser must derive the same
// width, otherwise every later field is read from the wrong bit.
u32 TimeBits(u32 resolution) {
  u32 bits = 1;
  while (bits < 16 && (1u << bits) < resolution) ++bits;
  return bits;
}

// video_object_layer_start_code and the VOL header as far as the picture size.
void PutVol(BitWriter& w, const VolFields& f) {
  w.Append({0x00, 0x00, 0x01, 0x20});  // video_object_layer_start_code
  w.U(1, 0);                           // random_accessible_vol
  w.U(8, 1);                           // video_object_type_indication: simple object
  w.U(1, f.isObjectLayerIdentifier);
  if (f.isObjectLayerIdentifier) {
    w.U(4, f.verid);  // video_object_layer_verid
    w.U(3, 1);        // video_object_layer_priority
  }
  w.U(4, f.aspectRatioInfo);
  if (f.aspectRatioInfo == 15) w.U(8, 12).U(8, 11);  // par_width, par_height
  w.U(1, f.volControlParameters);
  if (f.volControlParameters) {
    w.U(2, 1);  // chroma_format 4:2:0
    w.U(1, 1);  // low_delay
    w.U(1, f.vbvParameters);
    // This block is 79 bits long, so the fields behind it are no longer aligned as they are
    // without it. A parser that skips a wrong number of bits reads a wrong shape, rate or size.
    if (f.vbvParameters) {
      // first_half_bit_rate (15), marker, latter_half_bit_rate (15), marker,
      // first_half_vbv_buffer_size (15), marker, latter_half_vbv_buffer_size (3),
      // first_half_vbv_occupancy (11), marker, latter_half_vbv_occupancy (15), marker
      w.U(15, 0x7FFF).U(1, 1).U(15, 0x7FFF).U(1, 1).U(15, 0x7FFF).U(1, 1);
      w.U(3, 7).U(11, 0x7FF).U(1, 1).U(15, 0x7FFF).U(1, 1);
    }
  }
  w.U(2, f.shape);                                // video_object_layer_shape
  if (f.shape == 3 && f.verid != 1) w.U(4, 0xF);  // video_object_layer_shape_extension
  w.U(1, 1);                                      // marker_bit
  w.U(16, f.resolution);                          // vop_time_increment_resolution
  w.U(1, 1);                                      // marker_bit
  w.U(1, f.fixedVopRate);
  // With the default resolution of 25 this is the five bits 00001. The field is absent altogether
  // at a variable rate.
  if (f.fixedVopRate) w.U(TimeBits(f.resolution), f.increment);  // fixed_vop_time_increment
  // Shapes 1 and 3 get neither branch: their headers stop after the rate, because the tests expect
  // the parser to give up there.
  if (f.shape == 0) {
    w.U(1, 1);          // marker_bit
    w.U(13, f.width);   // video_object_layer_width
    w.U(1, 1);          // marker_bit
    w.U(13, f.height);  // video_object_layer_height
    w.U(1, 1);          // marker_bit
    w.U(1, 0);          // interlaced
    w.U(1, 1);          // obmc_disable
  } else if (f.shape == 2) {
    if (f.verid != 1) w.U(1, f.scalability);
    w.U(1, 1);  // resync_marker_disable
  }
  // The next start code has to begin on a byte boundary.
  w.StuffMpeg4();
}

// The start of a key frame: visual object sequence, visual object, video
// object, then the given layers and the start of an I-VOP.
std::vector<u8> KeyFrame(const std::vector<VolFields>& layers) {
  BitWriter w;
  w.Append({0x00, 0x00, 0x01, 0xB0});  // visual_object_sequence_start_code
  w.U(8, 0x01);                        // profile_and_level_indication: simple profile level 1
  w.Append({0x00, 0x00, 0x01, 0xB5});  // visual_object_start_code
  w.U(1, 0);                           // is_visual_object_identifier
  w.U(4, 1);                           // visual_object_type: video
  w.U(1, 0);                           // video_signal_type
  // The six bits so far are 0 0001 0; stuffing adds 0 and 1, giving 00001001, the 0x09 that
  // follows B5 in the header example.
  w.StuffMpeg4();
  w.Append({0x00, 0x00, 0x01, 0x00});  // video_object_start_code
  for (const VolFields& f : layers) PutVol(w, f);
  w.Append({0x00, 0x00, 0x01, 0xB6});  // vop_start_code
  w.U(2, 0);                           // vop_coding_type: I
  return w.Take();
}

std::vector<u8> KeyFrame(const VolFields& f) { return KeyFrame(std::vector<VolFields>{f}); }

TEST(Mpeg4ESParser, EncodeTypeIsOne) { EXPECT_EQ(CMPEG4ESParser().GetEncodeType(), 1u); }

// Pins the fixture to known bytes first, so that a mistake in the writer is not taken for one in
// the parser.
TEST(Mpeg4ESParser, KeyFrameOfTheHeaderExampleGivesRateAndSize) {
  const std::vector<u8> frame = KeyFrame(VolFields{});
  // The fixture begins exactly like the example: 00 00 01 B0 01 00 00 01 B5 09 00 00 01 00 00 00 01 20.
  const std::vector<u8> head = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5,
                                0x09, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20};
  ASSERT_TRUE(std::equal(head.begin(), head.end(), frame.begin()));
  CMPEG4ESParser p;
  SP_FRAME_INFO rec = FilledRecord();
  const SP_FRAME_INFO before = rec;
  EXPECT_EQ(p.GetStreamInfo(frame.data(), Length(frame), &rec), 0);
  EXPECT_EQ(rec.frameRate, 25u);
  EXPECT_EQ(rec.width, 352u);
  EXPECT_EQ(rec.height, 288u);
  // With the three picture fields put back to the fill pattern, a difference can only come from a
  // write somewhere else in the record.
  EXPECT_TRUE(SameBytes(WithoutPicture(rec), before));
  EXPECT_EQ(p.GetFrameType(frame.data(), Length(frame)), 0);
}

// The rate is expected even in failing rows: it precedes the size in the header and is stored
// before the shape makes the parser give up. Binary shape at resolution 30 thus returns -1 with
// rate 30 and an unwritten size.
struct VolCase {
  const char* name;
  VolFields fields;
  s32 result;
  u32 frameRate;  // kFill pattern when not written
  u32 width;
  u32 height;
};

constexpr u32 kUntouched = 0xABABABABu;

// Takes a plain function pointer, so the lambdas passed in must not capture anything.
VolFields Vol(void (*edit)(VolFields&)) {
  VolFields f;
  edit(f);
  return f;
}

// Rates are rounded down: 30000/1001 gives 29 and 60000/1001 gives 59. A variable rate, a zero
// increment and a zero resolution all fall back to 25. 8191 is the largest value of a 13-bit size
// field. Rows that add optional fields also change the width or height where possible, so a lost
// bit position shows in the result.
TEST(Mpeg4ESParser, VolHeaderFieldsTable) {
  const VolCase cases[] = {
      {"variable rate", Vol([](VolFields& f) { f.fixedVopRate = 0; }), 0, 25, 352, 288},
      {"30000/1001", Vol([](VolFields& f) { f.resolution = 30000, f.increment = 1001; }), 0, 29, 352, 288},
      {"15/1", Vol([](VolFields& f) { f.resolution = 15; }), 0, 15, 352, 288},
      {"16/1: 4 increment bits", Vol([](VolFields& f) { f.resolution = 16; }), 0, 16, 352, 288},
      {"2/1: 1 increment bit", Vol([](VolFields& f) { f.resolution = 2; }), 0, 2, 352, 288},
      {"60000/1001", Vol([](VolFields& f) { f.resolution = 60000, f.increment = 1001; }), 0, 59, 352, 288},
      {"increment 0", Vol([](VolFields& f) { f.increment = 0; }), 0, 25, 352, 288},
      {"resolution 0", Vol([](VolFields& f) { f.resolution = 0, f.increment = 1; }), 0, 25, 352, 288},
      {"resolution 1", Vol([](VolFields& f) { f.resolution = 1, f.increment = 1; }), 0, 1, 352, 288},
      {"largest size", Vol([](VolFields& f) { f.width = 8191, f.height = 8191; }), 0, 25, 8191, 8191},
      {"layer identifier verid 2",
       Vol([](VolFields& f) { f.isObjectLayerIdentifier = 1, f.verid = 2, f.width = 640, f.height = 480; }),
       0, 25, 640, 480},
      {"extended pixel aspect", Vol([](VolFields& f) { f.aspectRatioInfo = 15, f.width = 720; }), 0, 25, 720,
       288},
      {"control without vbv", Vol([](VolFields& f) { f.volControlParameters = 1, f.height = 576; }), 0, 25,
       352, 576},
      {"control with vbv", Vol([](VolFields& f) { f.volControlParameters = 1, f.vbvParameters = 1; }), 0, 25,
       352, 288},
      {"binary shape", Vol([](VolFields& f) { f.shape = 1, f.resolution = 30; }), -1, 30, kUntouched,
       kUntouched},
      {"grayscale verid 1", Vol([](VolFields& f) { f.shape = 3; }), -1, 25, kUntouched, kUntouched},
      {"grayscale verid 2",
       Vol([](VolFields& f) { f.shape = 3, f.isObjectLayerIdentifier = 1, f.verid = 2, f.resolution = 50; }),
       -1, 50, kUntouched, kUntouched},
      {"binary only, scalable",
       Vol([](VolFields& f) { f.shape = 2, f.isObjectLayerIdentifier = 1, f.verid = 2, f.scalability = 1; }),
       -1, 25, kUntouched, kUntouched},
  };
  CMPEG4ESParser p;
  for (const VolCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<u8> frame = KeyFrame(c.fields);
    const auto exact = ExactCopy(frame);
    SP_FRAME_INFO rec = FilledRecord();
    EXPECT_EQ(p.GetStreamInfo(exact.get(), Length(frame), &rec), c.result);
    EXPECT_EQ(rec.frameRate, c.frameRate);
    EXPECT_EQ(rec.width, c.width);
    EXPECT_EQ(rec.height, c.height);
  }
}

// The first layer has no size, so the search goes on to the second. Its rate of 10 must not
// survive: the result has to be 30, from the same layer as the size.
TEST(Mpeg4ESParser, BinaryOnlyLayerIsPassedOverToTheNextLayer) {
  VolFields binaryOnly;
  binaryOnly.shape = 2;
  binaryOnly.resolution = 10;
  VolFields rectangular;
  rectangular.resolution = 30;
  rectangular.width = 176;
  rectangular.height = 144;
  const std::vector<u8> frame = KeyFrame({binaryOnly, rectangular});
  SP_FRAME_INFO rec = FilledRecord();
  EXPECT_EQ(CMPEG4ESParser().GetStreamInfo(frame.data(), Length(frame), &rec), 0);
  EXPECT_EQ(rec.frameRate, 30u);
  EXPECT_EQ(rec.width, 176u);
  EXPECT_EQ(rec.height, 144u);
}

// The data starts directly at the visual object, so success also shows that the sequence header is
// optional.
TEST(Mpeg4ESParser, VisualObjectFields) {
  // Visual object with identifier and full video signal description, then a rectangular layer.
  BitWriter w;
  w.Append({0x00, 0x00, 0x01, 0xB5});  // visual_object_start_code
  w.U(1, 1);                           // is_visual_object_identifier
  w.U(4, 2);                           // visual_object_verid
  w.U(3, 1);                           // visual_object_priority
  w.U(4, 1);                           // visual_object_type: video
  w.U(1, 1);                           // video_signal_type
  w.U(3, 5);                           // video_format
  w.U(1, 0);                           // video_range
  w.U(1, 1);                           // colour_description
  w.U(8, 1).U(8, 1).U(8, 1);           // colour_primaries, transfer_characteristics, matrix_coefficients
  // The fields above take 42 bits; stuffing adds 0 and five 1 bits to complete the sixth byte.
  w.StuffMpeg4();
  w.Append({0x00, 0x00, 0x01, 0x00});  // video_object_start_code
  VolFields f;
  f.width = 704;
  f.height = 576;
  PutVol(w, f);
  const std::vector<u8> frame = w.Take();
  SP_FRAME_INFO rec = FilledRecord();
  EXPECT_EQ(CMPEG4ESParser().GetStreamInfo(frame.data(), Length(frame), &rec), 0);
  EXPECT_EQ(rec.width, 704u);
  EXPECT_EQ(rec.height, 576u);

  // A visual object of another type (still texture) ends the parse.
  BitWriter texture;
  texture.Append({0x00, 0x00, 0x01, 0xB5});
  texture.U(1, 0).U(4, 2).U(1, 0).StuffMpeg4();  // identifier 0, type 2, no signal type
  texture.Append({0x00, 0x00, 0x01, 0x00});
  // This is the same layer that was accepted above, so the failure can only come from the object
  // type.
  PutVol(texture, f);
  const std::vector<u8> other = texture.Take();
  // The first call left 704 x 576 in the record, which has to be wiped before checking that
  // nothing is written.
  rec = FilledRecord();
  EXPECT_EQ(CMPEG4ESParser().GetStreamInfo(other.data(), Length(other), &rec), -1);
  EXPECT_EQ(rec.width, kUntouched);
}

// None of these inputs gets as far as the rate, so the whole record must stay unchanged, unlike
// the failing rows of the layer table. The extra zero byte is fatal here, although GetFrameType
// accepts one.
TEST(Mpeg4ESParser, HeadersMissedOrAbsentFail) {
  const std::vector<u8> key = KeyFrame(VolFields{});
  std::vector<u8> shifted = key;
  shifted.insert(shifted.begin(), 0x00);  // 00 00 00 01 B0 ...: every element is misaligned
  // The top two bits of 0x40 are 01, the coding type of a P-VOP.
  std::vector<u8> vop = {0x00, 0x00, 0x01, 0xB6, 0x40, 0x00, 0x00, 0x00};
  std::vector<u8> vopFirst = vop;
  vopFirst.insert(vopFirst.end(), key.begin(), key.end());  // a VOP before the layer ends the parse
  const std::pair<const char*, std::vector<u8>> cases[] = {
      {"extra zero byte in front", shifted},
      {"P-VOP", vop},
      {"VOP first", vopFirst},
      {"garbage", std::vector<u8>(64, 0x5A)},
      {"zeros", std::vector<u8>(64, 0x00)},
  };
  CMPEG4ESParser p;
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const auto exact = ExactCopy(bytes);
    SP_FRAME_INFO rec = FilledRecord();
    const SP_FRAME_INFO before = rec;
    EXPECT_EQ(p.GetStreamInfo(exact.get(), Length(bytes), &rec), -1);
    EXPECT_TRUE(SameBytes(rec, before));
  }
}

// The optional control fields are switched on to make the header long, giving more places where a
// cut can fall inside a field.
TEST(Mpeg4ESParser, EveryCutOfAKeyFrameStaysInsideTheBytes) {
  VolFields f;
  f.volControlParameters = 1;
  f.vbvParameters = 1;
  f.resolution = 30000;
  f.increment = 1001;
  const std::vector<u8> frame = KeyFrame(f);
  CMPEG4ESParser p;
  // Cuts that end before the layer's height field report no size; longer ones the real one.
  bool sawSuccess = false;
  // Runs from no bytes at all up to and including the complete frame.
  for (size_t n = 0; n <= frame.size(); ++n) {
    SCOPED_TRACE(n);
    const std::vector<u8> cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
    const auto exact = ExactCopy(cut);
    SP_FRAME_INFO rec = FilledRecord();
    const s32 r = p.GetStreamInfo(exact.get(), Length(cut), &rec);
    if (r == 0) {
      sawSuccess = true;
      EXPECT_EQ(rec.width, 352u);
      EXPECT_EQ(rec.height, 288u);
      EXPECT_EQ(rec.frameRate, 29u);
    } else {
      // Success must be monotonic: once a cut holds the complete size, adding bytes may not turn
      // the answer back into a failure.
      EXPECT_FALSE(sawSuccess) << "a longer cut failed after a shorter one succeeded";
      // The rate is not checked here, since a cut between rate and size may already have stored
      // it.
      EXPECT_EQ(rec.width, kUntouched);
    }
  }
  EXPECT_TRUE(sawSuccess);
}

TEST(Mpeg4ESParser, NullAndEmptyInputs) {
  CMPEG4ESParser p;
  std::unique_ptr<u8[]> one(new u8[1]{0});
  // A pointer one past the end may be formed but not read, so a parser that looks at the data
  // before the length is caught by AddressSanitizer.
  const u8* end = one.get() + 1;  // reading here is out of bounds
  SP_FRAME_INFO rec = FilledRecord();
  const SP_FRAME_INFO before = rec;
  EXPECT_EQ(p.GetStreamInfo(end, 0, &rec), -1);
  EXPECT_EQ(p.GetStreamInfo(end, -5, &rec), -1);
  // A positive length does not excuse a null pointer; both have to be tested.
  EXPECT_EQ(p.GetStreamInfo(nullptr, 100, &rec), -1);
  EXPECT_TRUE(SameBytes(rec, before));
  const std::vector<u8> key = KeyFrame(VolFields{});
  EXPECT_EQ(p.GetStreamInfo(key.data(), Length(key), nullptr), -1);
  EXPECT_EQ(p.GetFrameType(end, 0), -1);
  EXPECT_EQ(p.GetFrameType(end, -1), -1);
  EXPECT_EQ(p.GetFrameType(nullptr, 10), -1);
}

// The parser scans forward until a code it knows appears. B0, 00 and 01 give 0 and B6 gives 1,
// while B2, B3, 20 and 02 are passed over. The byte after B6 plays no part: 0x50 and 0x00 both
// give 1. Four bytes are enough, as nothing behind the code is needed.
TEST(Mpeg4ESParser, FrameTypeFromTheFirstKnownStartCode) {
  const std::pair<std::vector<u8>, s32> cases[] = {
      {{0x00, 0x00, 0x01, 0xB0, 0x01}, 0},                                // visual object sequence
      {{0x00, 0x00, 0x01, 0x00}, 0},                                      // video object 0
      {{0x00, 0x00, 0x01, 0x01}, 0},                                      // video object 1
      {{0x00, 0x00, 0x01, 0xB6, 0x50}, 1},                                // VOP
      {{0x00, 0x00, 0x00, 0x01, 0xB6}, 1},                                // VOP after an extra zero
      {{0x00, 0x00, 0x01, 0xB3, 0, 0, 0, 0, 0x00, 0x00, 0x01, 0xB6}, 1},  // group of VOPs, then VOP
      {{0x00, 0x00, 0x01, 0xB6, 0x00, 0x00, 0x01, 0xB0}, 1},              // the first one decides
      {{0x00, 0x00, 0x01, 0xB2, 0x00, 0x00, 0x01, 0x00}, 0},              // user data passed over
      {{0x00, 0x00, 0x01, 0x20}, -1},                                     // a layer alone
      {{0x00, 0x00, 0x01, 0x02}, -1},                                     // other video object numbers
      {{0x00, 0x00, 0x01}, -1},                                           // cut start code
      {{0x00}, -1},
  };
  CMPEG4ESParser p;
  for (const auto& [bytes, expected] : cases) {
    const auto exact = ExactCopy(bytes);
    EXPECT_EQ(p.GetFrameType(exact.get(), Length(bytes)), expected) << ::testing::PrintToString(bytes);
  }
}

// Follows one reader through nine bytes, 72 bits. Peek leaves the position alone, while Skip and
// Read move it, so each expectation depends on the steps before it.
TEST(Mpeg4BitReader, WindowSkipsAndZeroBitsPastTheEnd) {
  const std::vector<u8> bytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F};
  const auto exact = ExactCopy(bytes);
  Mpeg4BitReader r(exact.get(), static_cast<u32>(bytes.size()));
  EXPECT_EQ(r.Peek(32), 0x12345678u);
  r.Skip(4);
  EXPECT_EQ(r.Peek(32), 0x23456789u);  // across the word boundary
  u32 v = 0;
  EXPECT_TRUE(r.Read(28, &v));
  EXPECT_EQ(v, 0x2345678u);
  EXPECT_EQ(r.PositionBits(), 32u);
  // Three bits move the position from 32 to 35, and aligning rounds it up to 40, the start of
  // 0xBC.
  r.Skip(3);
  r.AlignToByte();
  EXPECT_EQ(r.PositionBits(), 40u);
  EXPECT_TRUE(r.Read(24, &v));
  EXPECT_EQ(v, 0xBCDEF0u);
  EXPECT_TRUE(r.Read(8, &v));
  EXPECT_EQ(v, 0x0Fu);
  EXPECT_EQ(r.BitsLeft(), 0u);
  EXPECT_FALSE(r.Read(1, &v));
  // v held 0x0F before, so the failed read did store a zero.
  EXPECT_EQ(v, 0u);
  r.Skip(79);
  EXPECT_EQ(r.Peek(32), 0u);
  r.Skip(0xFFFFFFFFu);  // far past the end: still zero bits, no wrap
  EXPECT_FALSE(r.Read(32, &v));
  EXPECT_EQ(v, 0u);
  // The skips add up to more than 32 bits can hold, so the position has to be kept in a wider
  // type; a wrapped one would point back into the data.
  EXPECT_GT(r.PositionBits(), 0xFFFFFFFFull);
}

// --- Samples made by ffmpeg, with ffprobe's answers -------------------------------

using Packet = jqtest::ProbePacket;
constexpr auto ReadPackets = jqtest::ReadProbePackets;

// A field that the probe text lacks stays 0. For rateDen this matters, because the sample test
// divides by it.
struct ProbeAnswer {
  u32 width = 0;
  u32 height = 0;
  u32 rateNum = 0;
  u32 rateDen = 0;
};

// Takes the first match of each key, so the text should describe the video stream before any other
// that has a size.
ProbeAnswer ReadProbe(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  ProbeAnswer a;
  std::smatch m;
  if (std::regex_search(s, m, std::regex(R"re("width": (\d+))re")))
    a.width = static_cast<u32>(std::stoul(m[1].str()));
  if (std::regex_search(s, m, std::regex(R"re("height": (\d+))re")))
    a.height = static_cast<u32>(std::stoul(m[1].str()));
  // The raw string needs its own delimiter because the pattern contains a closing parenthesis
  // followed by a quote, which would end a plain one.
  if (std::regex_search(s, m, std::regex(R"re("r_frame_rate": "(\d+)/(\d+)")re"))) {
    a.rateNum = static_cast<u32>(std::stoul(m[1].str()));
    a.rateDen = static_cast<u32>(std::stoul(m[2].str()));
  }
  return a;
}

// The flag decides which rate to expect, since ffprobe's rate appears in the layer header only
// when it is set.
struct SampleCase {
  const char* name;
  bool fixedVopRate;  // the encoder wrote fixed_vop_rate 1
};

constexpr SampleCase kSamples[] = {
    {"mpeg4_352x288_25", false},       {"mpeg4_640x480_30000-1001", false}, {"mpeg4_176x144_15", false},
    {"xvid_640x480_30000-1001", true}, {"xvid_176x144_15", true},
};

std::string SamplePath(const std::string& name, const char* suffix) {
  return jqtest::TestDataPath("mpeg4/" + name + suffix);
}

// Cuts each stream at the packet positions ffprobe lists and asks about every packet separately,
// with one parser for all samples. Key packets must give the probed size, the others must fail.
TEST(Mpeg4ESParser, SamplesAgreeWithFfprobe) {
  CMPEG4ESParser p;
  for (const SampleCase& c : kSamples) {
    SCOPED_TRACE(c.name);
    const std::vector<u8> stream = jqtest::ReadWholeFile(SamplePath(c.name, ".m4v"));
    const std::vector<Packet> packets = ReadPackets(SamplePath(c.name, ".packets.csv"));
    const ProbeAnswer probe = ReadProbe(SamplePath(c.name, ".json"));
    ASSERT_FALSE(packets.empty());
    // Protects the division below; a probe file that is missing or has no rate stops the test
    // here.
    ASSERT_NE(probe.rateDen, 0u);
    // Without a fixed VOP rate the layer gives none and 25 is reported.
    const u32 expectedRate = c.fixedVopRate ? probe.rateNum / probe.rateDen : 25;
    size_t keys = 0;
    for (const Packet& pk : packets) {
      SCOPED_TRACE(pk.pos);
      // Has to be an ASSERT: iterators past the end of the stream must not be formed below.
      ASSERT_LE(pk.pos + pk.size, stream.size());
      const std::vector<u8> bytes(stream.begin() + static_cast<std::ptrdiff_t>(pk.pos),
                                  stream.begin() + static_cast<std::ptrdiff_t>(pk.pos + pk.size));
      const auto exact = ExactCopy(bytes);
      EXPECT_EQ(p.GetFrameType(exact.get(), Length(bytes)), pk.key ? 0 : 1);
      SP_FRAME_INFO rec = FilledRecord();
      const SP_FRAME_INFO before = rec;
      const s32 r = p.GetStreamInfo(exact.get(), Length(bytes), &rec);
      if (pk.key) {
        ++keys;
        EXPECT_EQ(r, 0);
        EXPECT_EQ(rec.width, probe.width);
        EXPECT_EQ(rec.height, probe.height);
        EXPECT_EQ(rec.frameRate, expectedRate);
        EXPECT_TRUE(SameBytes(WithoutPicture(rec), before));
      } else {
        // A P- or B-VOP after a key frame on the same object: nothing carried over.
        EXPECT_EQ(r, -1);
        EXPECT_TRUE(SameBytes(rec, before));
      }
    }
    // With two or more key frames, at least one is parsed after earlier calls on the same object,
    // so leftover state would be noticed.
    EXPECT_GE(keys, 2u);
  }
}

// Packets of all samples are mixed in one list, so sizes and rates differ between neighbouring
// calls and state kept in the shared object would give some thread another answer than the serial
// run.
TEST(Mpeg4ESParser, OneObjectServesSeveralThreads) {
  std::vector<std::vector<u8>> frames;
  for (const SampleCase& c : kSamples) {
    const std::vector<u8> stream = jqtest::ReadWholeFile(SamplePath(c.name, ".m4v"));
    for (const Packet& pk : ReadPackets(SamplePath(c.name, ".packets.csv"))) {
      frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(pk.pos),
                          stream.begin() + static_cast<std::ptrdiff_t>(pk.pos + pk.size));
    }
  }
  CMPEG4ESParser shared;
  estest::ExpectSameAnswersOnThreads(&shared, frames);
}

}  // namespace
