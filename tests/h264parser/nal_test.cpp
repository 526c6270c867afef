// Splitting NAL units off the input: end detection, emulation prevention
// removal and the header checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "h264parser/h264.h"
#include "tests/h264parser/h264_test_writer.h"

namespace {

using h264test::ContextPtr;
using h264test::DiagnosticCapture;

// Calls H264_ParseNal on single units that begin at the header byte, without a leading start code,
// and checks what it reports in H264_NAL and in the context. The payload is either a pointer into
// the input or, once an escape byte has been removed, a pointer to the context's rbspBuffer. The
// consumed count is in input bytes: it includes the header and removed escapes, but not the zeros
// that lead into the next start code. A return of 0 means the unit was accepted.
struct NalCase {
  const char* name;
  std::vector<u8> input;  // header byte first
  std::vector<u8> rbsp;
  s32 consumed;
  bool inPlace;
};

TEST(H264Nal, SplitsUnitsAndRemovesEmulationPrevention) {
  // In the case with several escapes, 9 bytes are consumed and 6 come out: one header byte and two
  // escape bytes are dropped.
  const NalCase cases[] = {
      {"whole input", {0x67, 0x42, 0x00, 0x1E}, {0x42, 0x00, 0x1E}, 4, true},
      {"ends at a three-byte start code", {0x67, 0x42, 0x11, 0x00, 0x00, 0x01, 0x68}, {0x42, 0x11}, 3, true},
      {"a zero before a four-byte start code is not payload",
       {0x67, 0x42, 0x11, 0x00, 0x00, 0x00, 0x01, 0x68},
       {0x42, 0x11},
       3,
       true},
      {"00 00 03 01 gives 00 00 01 and counts the removed byte",
       {0x67, 0xAA, 0x00, 0x00, 0x03, 0x01, 0xBB},
       {0xAA, 0x00, 0x00, 0x01, 0xBB},
       7,
       false},
      {"several escapes, then the next start code",
       {0x06, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x03, 0x05, 0x00, 0x00, 0x01, 0x09},
       {0x00, 0x00, 0x00, 0x00, 0x03, 0x05},
       9,
       false},
      {"an escape as the last bytes", {0x06, 0x11, 0x00, 0x00, 0x03}, {0x11, 0x00, 0x00}, 5, false},
      {"header as the last byte: empty", {0x09}, {}, 1, true},
      {"header directly followed by a start code: empty", {0x09, 0x00, 0x00, 0x01, 0x67}, {}, 1, true},
  };
  ContextPtr ctx(H264_Stream_Open());
  ASSERT_NE(ctx, nullptr);
  for (const NalCase& c : cases) {
    SCOPED_TRACE(c.name);
    H264_NAL nal{};
    ASSERT_EQ(H264_ParseNal(ctx.get(), c.input.data(), static_cast<s32>(c.input.size()), &nal), 0);
    EXPECT_EQ(std::vector<u8>(nal.rbsp, nal.rbsp + nal.rbspLength), c.rbsp);
    EXPECT_EQ(nal.consumed, c.consumed);
    // In-place payload starts right after the one-byte header, even when its length is 0.
    EXPECT_EQ(nal.rbsp == c.input.data() + 1, c.inPlace);
    EXPECT_EQ(ctx->nalUnitType, c.input[0] & 0x1F);
  }
}

TEST(H264Nal, HeaderChecks) {
  struct Case {
    u8 header;
    bool ok;
    const char* diagnostic;
  } cases[] = {
      {0x80, false, "\nforbidden_zero_bit (0) and  nal_unit_type(0)\n"},
      {0x83, false, "\nforbidden_zero_bit (0) and  nal_unit_type(3)\n"},
      {0x8E, false, "\nforbidden_zero_bit (0) and  nal_unit_type(14)\n"},
      {0x94, false, "\nforbidden_zero_bit (0) and  nal_unit_type(20)\n"},
      {0x87, true, ""},  // forbidden bit with a type the parser knows: let through
      {0x05, false, "\nIDR nal with nal_ref_idc(0)"},
      {0x25, true, ""},
      {0x00, true, ""},  // reserved type with the bit clear
  };
  ContextPtr ctx(H264_Stream_Open());
  ASSERT_NE(ctx, nullptr);
  DiagnosticCapture diag;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.header));
    const u8 input[] = {c.header, 0x88};
    H264_NAL nal{};
    EXPECT_EQ(H264_ParseNal(ctx.get(), input, 2, &nal) == 0, c.ok);
    // Take() empties the captured text, so each header is compared with its own output only.
    EXPECT_EQ(diag.Take(), c.diagnostic);
    // The shift keeps the forbidden bit, so 0x87 gives 4. The field has to be stored for refused
    // headers too: 0x05 must replace that 4 with 0.
    EXPECT_EQ(ctx->nalRefIdc, c.header >> 5);
  }
}

TEST(H264Nal, CopiesIntoTheContextBufferOnlyWhenEscaped) {
  ContextPtr ctx(H264_Stream_Open());
  ASSERT_NE(ctx, nullptr);
  std::vector<u8> big(5000, 0x5A);
  big[0] = 0x01;
  big[2000] = 0;
  big[2001] = 0;
  // The next byte is 0x5A, so this 3 must be dropped even though no value of 0 to 3 follows it.
  big[2002] = 3;
  H264_NAL nal{};
  ASSERT_EQ(H264_ParseNal(ctx.get(), big.data(), static_cast<s32>(big.size()), &nal), 0);
  EXPECT_EQ(nal.rbsp, ctx->rbspBuffer);
  // 5000 bytes less the header and the one escape byte.
  EXPECT_EQ(nal.rbspLength, 4998);
  EXPECT_EQ(nal.consumed, 5000);
}

}  // namespace
