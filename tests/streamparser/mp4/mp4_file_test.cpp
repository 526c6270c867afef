// CMP4File on writer-made files: what each kind of sample gets in front of it,
// the lengths that count it, GetFrameData giving the same bytes again, the
// consumer that wants no more bytes, Stop, and samples the file does not hold.
#include "streamparser/mp4/mp4_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streamparser/core/frame_fetch.h"
#include "streamparser/mp4/mp4_sample_bytes.h"
#include "tests/streamparser/mp4/mp4_test_util.h"
#include "tests/support/golden_file.h"
#include "tests/support/read_fault.h"

namespace jqtest {
namespace {

using Bytes = std::vector<u8>;

// Four bytes long, like the NAL length fields in the samples, so putting a start code over a
// length leaves every size and offset in the sample unchanged.
const Bytes kSc = {0, 0, 0, 1};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The sample with every 4-byte length replaced by a start code.
Bytes Annexb(Bytes sample) {
  // The conversion works in place on the by-value copy, so the caller's stored sample keeps its
  // lengths and can still be compared with.
  LengthToStartCodes(sample.data(), sample.size());
  return sample;
}

// A sample of NAL units with 4-byte lengths.
Bytes Avcc(std::initializer_list<Bytes> nals) {
  Bytes out;
  for (const Bytes& n : nals) {
    const u32 size = static_cast<u32>(n.size());
    // The length is big-endian and counts the unit without its own 4 bytes: a 4-byte slice is
    // stored as 00 00 00 04 and then the slice.
    out.insert(out.end(), {static_cast<u8>(size >> 24), static_cast<u8>(size >> 16),
                           static_cast<u8>(size >> 8), static_cast<u8>(size)});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

class Mp4FileTest : public testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test goes on without a
  // directory to write its file in.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_;
};

TEST_F(Mp4FileTest, EachSampleGetsWhatADecoderNeedsInFront) {
  // Only the parameter sets of this track matter; each case puts its own single sample and sync
  // table in place of the generated ones.
  Mp4TrackSpec h264 = H264Track(1, 0, 1);
  const Bytes sps = h264.sps[0];
  const Bytes pps = h264.pps[0];
  const Bytes slice = {0x65, 0x88, 0x84, 0x21};
  struct Case {
    const char* what;
    Bytes sample;
    bool key;
    Bytes prefix;
  };
  // A key frame is given just the parameter sets it does not start with: both before a slice, the
  // SPS alone before a PPS, nothing before an SPS. The first byte is compared as a whole, so 0x27,
  // which also has NAL type 7, still gets both.
  const Case cases[] = {
      {"key frame starting with a slice", Avcc({slice, {0x06, 0x05}}), true, Cat({kSc, sps, kSc, pps})},
      {"key frame with its own SPS (0x67)", Avcc({sps, pps, slice}), true, {}},
      {"key frame starting with a PPS (0x68)", Avcc({pps, slice}), true, Cat({kSc, sps})},
      // nal_ref_idc 1: not taken for a sequence parameter set.
      {"key frame starting with 0x27", Avcc({{0x27, 0x42, 0x00}, slice}), true, Cat({kSc, sps, kSc, pps})},
      {"not a key frame", Avcc({{0x41, 0x9A, 0x02}}), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mp4FileSpec spec;
    spec.tracks = {h264};
    spec.tracks[0].samples = {c.sample};
    // Sync sample numbers start at 1. The empty list marks no sample as a key frame, which is what
    // the expected subtype 1 below rests on.
    spec.tracks[0].syncSamples = c.key ? std::vector<u32>{1} : std::vector<u32>{};
    CMP4File parser;
    const Mp4Parse p = ParseMp4(dir_, BuildMp4(spec), &parser);
    ASSERT_EQ(p.result, SP_OK);
    ASSERT_EQ(p.records.size(), 1u);
    const Mp4Record& r = p.records[0];
    EXPECT_EQ(r.frame.frameSubType, c.key ? 0u : 1u);
    // Converting lengths to start codes does not change the size, so the stored size plus the
    // prefix is exact. In the first case that is (4 + 4) + (4 + 2) = 14 stored bytes and 22 of
    // prefix, 36 in all.
    EXPECT_EQ(r.frame.frameLength, c.sample.size() + c.prefix.size());
    EXPECT_EQ(r.frame.payloadLength, r.frame.frameLength);
    EXPECT_EQ(r.bytes, Cat({c.prefix, Annexb(c.sample)}));
    // The same bytes again, from the record as indexed.
    SP_INDEX_INFO index = r.index;
    SP_FRAME_INFO frame = r.frame;
    // The call works on copies of the record, and on the parser that indexed the file, since the
    // prefix is not stored in front of the sample and has to be put together again.
    ASSERT_EQ(parser.GetFrameData(&index, &frame), SP_OK);
    EXPECT_EQ(Bytes(frame.pFrame, frame.pFrame + frame.frameLength), r.bytes);
    EXPECT_EQ(frame.pPayload, frame.pFrame);
  }
  // The first case's prefix is 4 + 10 + 4 + 4 bytes.
  EXPECT_EQ(kSc.size() * 2 + sps.size() + pps.size(), 22u);
}

TEST_F(Mp4FileTest, Mpeg4KeyFramesCarryTheConfigurationHeaders) {
  Mp4FileSpec spec;
  spec.tracks = {H264Track(2, 6, 2)};
  Mp4TrackSpec& t = spec.tracks[0];
  t.format = "mp4v";
  // The configuration already holds its own start codes, so it is expected byte for byte in front
  // of the key frame, with nothing put between it and the sample.
  t.decoderSpecificInfo = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5};
  t.samples = {{0, 0, 1, 0xB6, 0x10, 0x20}, {0, 0, 1, 0xB6, 0x50, 0x60}};
  t.syncSamples = std::vector<u32>{1};
  const Mp4Parse p = ParseMp4(dir_, BuildMp4(spec));
  ASSERT_EQ(p.records.size(), 2u);
  EXPECT_EQ(p.records[0].bytes, Cat({t.decoderSpecificInfo, t.samples[0]}));
  EXPECT_EQ(p.records[0].frame.encodeType, 1u);
  // The second sample is not in the sync table and comes out exactly as stored.
  EXPECT_EQ(p.records[1].bytes, t.samples[1]);
}

TEST_F(Mp4FileTest, AacFramesGetAnAdtsHeader) {
  Mp4FileSpec spec;
  spec.tracks = {AacTrack(2, 371)};
  const Mp4Parse p = ParseMp4(dir_, BuildMp4(spec));
  ASSERT_EQ(p.records.size(), 2u);
  const Mp4Record& r = p.records[0];
  EXPECT_EQ(r.frame.frameType, 2u);
  EXPECT_EQ(r.frame.frameLength, 378u);
  EXPECT_EQ(r.frame.streamType, 0u);
  ASSERT_EQ(r.bytes.size(), 378u);
  // The length field counts the header too: 371 + 7 = 378. Its bits are spread over three bytes:
  // 378 >> 11 = 0 ends 0x80, 378 >> 3 = 47 is 0x2F, and the low three bits, 2, start 0x5F. In 0x50
  // are AAC LC and frequency index 4 (44100 Hz); the top bits of 0x80 give two channels.
  EXPECT_EQ(Slice(r.bytes, 0, 7), (Bytes{0xFF, 0xF1, 0x50, 0x80, 0x2F, 0x5F, 0xFC}));
  EXPECT_EQ(Slice(r.bytes, 7, 371), spec.tracks[0].samples[0]);
  // aac_frame_length has 13 bits.
  u8 header[kAdtsHeaderBytes];
  BuildAdtsHeader(0x12, 0x10, 8190, header);
  // The three parts of the field are put together again from bytes 3 to 5. 8190 + 7 = 8197 does
  // not fit 13 bits, and the field then holds 8197 - 8192 = 5.
  EXPECT_EQ((header[3] & 0x3) << 11 | header[4] << 3 | header[5] >> 5, (8190 + 7) & 0x1FFF);
}

TEST_F(Mp4FileTest, LengthToStartCodesStopsAtALengthPastTheSample) {
  struct Case {
    const char* what;
    Bytes in, out;
  };
  // Units before the bad length stay converted, and everything from that length on is left as it
  // was. The huge length also guards the bounds check against wrapping: in 32 bits, 4 + 0xFFFFFFFF
  // is 3, which would seem to lie inside the sample.
  const Case cases[] = {
      {"two units", {0, 0, 0, 1, 9, 0, 0, 0, 2, 7, 7}, {0, 0, 0, 1, 9, 0, 0, 0, 1, 7, 7}},
      {"a length past the end", {0, 0, 0, 1, 9, 0, 0, 0, 9, 7}, {0, 0, 0, 1, 9, 0, 0, 0, 9, 7}},
      {"three bytes left", {0, 0, 0, 1, 9, 0, 0, 0}, {0, 0, 0, 1, 9, 0, 0, 0}},
      {"a huge length", {0xFF, 0xFF, 0xFF, 0xFF, 1}, {0xFF, 0xFF, 0xFF, 0xFF, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Annexb(c.in), c.out);
  }
}

// Twelve video samples in four chunks of three and ten sound samples in five chunks of two. The 22
// records, the sizes and the chunk numbers used in the tests below, and the golden dump, all
// depend on these values.
Mp4FileSpec Interleaved() {
  Mp4FileSpec spec;
  spec.tracks = {H264Track(12, 30, 4), AacTrack(10, 17)};
  spec.tracks[0].samplesPerChunk = 3;
  spec.tracks[1].samplesPerChunk = 2;
  return spec;
}

TEST_F(Mp4FileTest, InterleavedFileMatchesItsGoldenDump) {
  const Mp4File file = BuildMp4(Interleaved());
  const Mp4Parse p = ParseMp4(dir_, file);
  ASSERT_EQ(p.result, SP_OK);
  ASSERT_EQ(p.records.size(), 22u);
  std::vector<std::string> lines;
  u64 last = 0;
  for (const Mp4Record& r : p.records) {
    // Records of both tracks come merged by their place in the file, not one track after the
    // other.
    EXPECT_GE(r.index.frameOffset, last);
    last = r.index.frameOffset;
    lines.push_back(r.line);
  }
  EXPECT_MATCHES_GOLDEN(JoinLines(lines), "mp4_writer_interleaved.dump");
}

TEST_F(Mp4FileTest, ConsumerThatWantsNoMoreBytes) {
  CMP4File parser;
  Mp4Sink sink;
  // The negative answer to the first record takes effect after it: that record still gets its
  // bytes. The later answers of 0 do not turn the bytes on again.
  sink.onIndex = [](size_t k) { return k == 0 ? -1 : 0; };
  const std::string path = WriteMp4(dir_.Path("f.mp4"), BuildMp4(Interleaved()));
  const Mp4Parse p = ParseMp4(path, &parser, &sink);
  ASSERT_EQ(p.result, SP_OK);
  ASSERT_EQ(p.records.size(), 22u);
  EXPECT_FALSE(p.records[0].bytes.empty());
  for (size_t k = 1; k < p.records.size(); ++k) {
    EXPECT_TRUE(p.records[k].bytes.empty());
    // Bytes left out at the consumer's wish are no error, so the status stays 0 and differs from
    // that of a sample the file does not hold.
    EXPECT_EQ(p.records[k].frame.frameStatus, 0u);
  }
  // Lengths still count the prefix: the first video key frame has SPS and PPS before it.
  for (const Mp4Record& r : p.records) {
    // A video sample is a 4-byte length and a 31-byte unit. This gives 35 + 22 = 57 for a key
    // frame, 35 for other video frames and 17 + 7 = 24 for sound. Sound is tested first, so its
    // subtype plays no part.
    const u32 own = r.frame.frameType == 1 ? 35 : 17;
    const u32 prefix = r.frame.frameType == 2 ? 7 : (r.frame.frameSubType == 0 ? 22 : 0);
    EXPECT_EQ(r.frame.frameLength, own + prefix);
  }
}

TEST_F(Mp4FileTest, StopDuringDelivery) {
  CMP4File parser;
  Mp4Sink sink;
  sink.onIndex = [&](size_t k) {
    // Stop is called from inside the callback for the fourth record. That record is still
    // completed and counted, and none follows it.
    if (k == 3) parser.Stop();
    return 0;
  };
  const std::string path = WriteMp4(dir_.Path("f.mp4"), BuildMp4(Interleaved()));
  const Mp4Parse p = ParseMp4(path, &parser, &sink);
  EXPECT_EQ(p.result, SP_OK);
  EXPECT_EQ(p.records.size(), 4u);
  s32 percent = -1;
  ASSERT_EQ(parser.GetProgress(&percent), SP_OK);
  // Progress is delivered records over all samples in integer division, 400 / 22 = 18, and it
  // stays at that value after a stop.
  EXPECT_EQ(percent, 4 * 100 / 22);
  EXPECT_EQ(parser.GetProgress(nullptr), SP_ERR_PARAM);
}

TEST_F(Mp4FileTest, FileWithoutMovieBox) {
  Mp4File file = BuildMp4(Interleaved());
  SetBe32(&file.bytes, file.Box("moov") + 4, 0x6D6F6F77);  // "moow"
  CMP4File parser;
  const Mp4Parse p = ParseMp4(dir_, file, &parser);
  EXPECT_EQ(p.result, SP_ERR_NO_STRUCTURE);
  EXPECT_TRUE(p.records.empty());
  s32 percent = -1;
  // Progress can be asked for after a failed parse too; with nothing indexed it answers 0.
  EXPECT_EQ(parser.GetProgress(&percent), SP_OK);
  EXPECT_EQ(percent, 0);
}

TEST_F(Mp4FileTest, SamplesTheFileDoesNotHoldHaveNoBytes) {
  Mp4File file = BuildMp4(Interleaved());
  // The third video chunk beyond the end of the file.
  SetBe32(&file.bytes, file.Box("trak0.stco") + 16 + 2 * 4, 0x7FFFFFF0);
  // The offsets in stco start at byte 16, behind the box header, the version and flags, and the
  // count, so the third is at 16 + 8. One bad offset must not fail the parse or drop records.
  const Mp4Parse p = ParseMp4(dir_, file);
  ASSERT_EQ(p.result, SP_OK);
  ASSERT_EQ(p.records.size(), 22u);
  size_t without = 0;
  for (const Mp4Record& r : p.records) {
    if (r.frame.frameStatus == SP_STATUS_SEARCHED) {
      ++without;
      EXPECT_TRUE(r.bytes.empty());
    }
  }
  // The third chunk holds the seventh to ninth video samples, and just those three lose their
  // bytes.
  EXPECT_EQ(without, 3u);
  // A file cut short under its last samples (the movie box in front): they have no bytes either.
  Mp4FileSpec front = Interleaved();
  // With the movie box behind the samples, the cut would take it away as well and there would be
  // nothing to index.
  front.moovFirst = true;
  const Mp4File whole = BuildMp4(front);
  const std::string path = WriteMp4(dir_.Path("cut.mp4"), whole);
  // Reads end 3 bytes into the last video sample while the file on disk stays whole. The fault has
  // to be alive during the parse below.
  ScopedReadFault fault(path, ScopedReadFault::Kind::kEndAt, whole.sampleOffsets[0][11] + 3);
  const Mp4Parse cut = ParseMp4(path);
  ASSERT_EQ(cut.result, SP_OK);
  ASSERT_EQ(cut.records.size(), 22u);
  for (const Mp4Record& r : cut.records) {
    // Any sound sample stored behind the cut counts as beyond too. The video sample that is partly
    // there gets no bytes at all instead of its first three.
    const bool beyond = r.index.frameOffset >= whole.sampleOffsets[0][11];
    EXPECT_EQ(r.frame.frameStatus, beyond ? SP_STATUS_SEARCHED : SP_STATUS_OK) << r.line;
    EXPECT_EQ(r.bytes.empty(), beyond);
  }
}

TEST_F(Mp4FileTest, GetFrameDataRefusesRecordsThatDoNotFit) {
  CMP4File parser;
  const std::string path = WriteMp4(dir_.Path("f.mp4"), BuildMp4(Interleaved()));
  const Mp4Parse p = ParseMp4(path, &parser);
  ASSERT_EQ(p.result, SP_OK);
  const Mp4Record& key = p.records[0];
  ASSERT_EQ(key.frame.frameSubType, 0u);
  SP_INDEX_INFO index = key.index;
  SP_FRAME_INFO frame = key.frame;
  // The SPS and PPS with their start codes take 22 bytes, so a length of 21 would leave a negative
  // size for the sample itself.
  frame.frameLength = 21;  // less than the prefix
  EXPECT_EQ(parser.GetFrameData(&index, &frame), SP_ERR_PARAM);
  EXPECT_EQ(frame.pFrame, nullptr);
  // The length is put back first, so that the offset alone is the reason for the next refusal. The
  // offset then stays wrong for the calls after it.
  frame = key.frame;
  index.frameOffset = 1ull << 40;
  EXPECT_EQ(parser.GetFrameData(&index, &frame), SP_ERR_PARAM);
  frame.frameLength = 0xFFFFFFFF;
  EXPECT_EQ(parser.GetFrameData(&index, &frame), SP_ERR_PARAM);
  EXPECT_EQ(parser.GetFrameData(nullptr, &frame), SP_ERR_PARAM);
}

TEST_F(Mp4FileTest, FetchedThroughTheLibraryAsIndexed) {
  const std::string path = WriteMp4(dir_.Path("f.mp4"), BuildMp4(Interleaved()));
  const Mp4Parse p = ParseMp4(path);
  CFrameFetch* fetch = nullptr;
  ASSERT_EQ(SP_OpenFrameFetch(path.c_str(), &fetch), SP_OK);
  ASSERT_NE(fetch, nullptr);
  for (const Mp4Record& r : p.records) {
    // Only what the plug-in keeps of a record.
    SP_INDEX_INFO index{};
    // The offset, types and length have to be enough to find the sample and rebuild its prefix, so
    // the other fields stay zero.
    index.frameOffset = index.payloadOffset = r.index.frameOffset;
    SP_FRAME_INFO frame{};
    frame.frameType = r.frame.frameType;
    frame.frameSubType = r.frame.frameSubType;
    frame.encodeType = r.frame.encodeType;
    frame.frameLength = frame.payloadLength = r.frame.frameLength;
    ASSERT_EQ(SP_FetchFrame(fetch, &index, &frame), SP_OK);
    EXPECT_EQ(Bytes(frame.pFrame, frame.pFrame + frame.frameLength), r.bytes);
  }
  // Closed before the variable is used again, because the next open sets it to null and the handle
  // would be lost.
  SP_CloseFrameFetch(fetch);
  // A file without its movie box cannot be fetched from; one of a format whose frames are ranges needs no
  // parser.
  Mp4File broken = BuildMp4(Interleaved());
  SetBe32(&broken.bytes, broken.Box("moov") + 4, 0x6D6F6F77);
  EXPECT_EQ(SP_OpenFrameFetch(WriteMp4(dir_.Path("b.mp4"), broken).c_str(), &fetch), SP_ERR_NO_STRUCTURE);
  EXPECT_EQ(fetch, nullptr);
  EXPECT_EQ(SP_OpenFrameFetch(dir_.Write("zrav.bin", {'Z', 'R', 'A', 'V', 0, 0, 0, 0}).c_str(), &fetch),
            SP_OK);
  // Null together with SP_OK means that no parser is needed, while null above came with an error.
  // A caller has to look at both the result and the pointer.
  EXPECT_EQ(fetch, nullptr);
  EXPECT_EQ(SP_OpenFrameFetch(dir_.Path("missing").c_str(), &fetch), SP_ERR_OPEN);
}

// Past 4 GiB muxers write 64-bit chunk offsets: a sparse 5 GiB file indexes.
TEST_F(Mp4FileTest, FileOfFiveGibWithSixtyFourBitChunkOffsets) {
  Mp4FileSpec spec = Interleaved();
  // Both wide forms are needed: neither the size of an mdat with a 5 GiB hole nor the offsets
  // behind that hole fit in 32 bits.
  spec.co64 = true;
  spec.largeMdat = true;
  spec.holeBytes = 5ull << 30;
  const Mp4File file = BuildMp4(spec);
  const std::string path = WriteMp4(dir_.Path("big.mp4"), file);
  ASSERT_FALSE(path.empty());
  CMP4File parser;
  const Mp4Parse p = ParseMp4(path, &parser);
  ASSERT_EQ(p.result, SP_OK);
  ASSERT_EQ(p.records.size(), 22u);
  EXPECT_EQ(p.records[0].index.frameOffset, file.sampleOffsets[0][0]);
  EXPECT_GT(p.records[0].index.frameOffset, 5ull << 30);
  for (const Mp4Record& r : p.records) {
    EXPECT_EQ(r.frame.frameStatus, 0u);
    EXPECT_FALSE(r.bytes.empty());
  }
  // The bytes in memory leave out the hole, so an offset in the file is reduced by its size before
  // it can index them.
  const size_t first = file.sampleOffsets[0][0] - file.holeBytes;
  // The first 22 bytes are the parameter sets, then a start code stands where the sample had its
  // length. The 31 bytes of the unit follow from 26 and are compared with the stored ones behind
  // that length.
  EXPECT_EQ(Slice(p.records[0].bytes, 22, 4), Bytes({0, 0, 0, 1}));
  EXPECT_EQ(Slice(p.records[0].bytes, 26, 31), Slice(file.bytes, first + 4, 31));
}

}  // namespace
}  // namespace jqtest
