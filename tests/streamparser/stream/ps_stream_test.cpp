// Program streams cut into records: the map's stream types, pictures joined
// from several PES packets, rates from time stamps, the last pack only through
// Flush, and reads that stay inside the pack whatever its length fields say.
#include "streamparser/stream/ps_stream.h"

#include <gtest/gtest.h>

#include "streamparser/core/sp_api.h"
#include "tests/streamparser/stream/ps_ts_harness.h"
#include "tests/support/golden_file.h"
#include "tests/support/h264_sample.h"
#include "tests/support/ps_writer.h"
#include "tests/support/stream_harness.h"

namespace jqtest {
namespace {

using PsHarness = MpegHarness<CPSStream>;

constexpr size_t kPictures = 30;  // one key frame, 24 P pictures, a second key frame, ...

std::vector<std::vector<u8>> Pictures(size_t from = 0, size_t count = kPictures) {
  std::vector<std::vector<u8>> out;
  for (size_t i = from; i < from + count; ++i) out.push_back(SampleVideoFrames().at(i).bytes);
  return out;
}
std::vector<std::vector<u8>> AudioBlocks(size_t count = kPictures) {
  std::vector<std::vector<u8>> out;
  for (size_t i = 0; i < count; ++i) out.push_back(SampleAudioFrames().at(i).bytes);
  return out;
}

PsStreamSpec SampleSpec() {
  PsStreamSpec s;
  s.pictures = Pictures();
  s.audio = AudioBlocks();
  return s;
}

TEST(PsStream, MapNamesH264AndG711) {
  PsHarness h;
  h.Feed(WriteProgramStream(SampleSpec()));
  h.Flush();
  const auto video = h.Video();
  ASSERT_EQ(video.size(), kPictures);
  for (size_t i = 0; i < video.size(); ++i) {
    const SampleFrame& want = SampleVideoFrames()[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(video[i].bytes, want.bytes);
    EXPECT_EQ(video[i].rec.frameSubType == 0, want.key);
    EXPECT_EQ(video[i].rec.streamType, 7u);
    EXPECT_EQ(video[i].rec.encodeType, 4u);
    EXPECT_EQ(video[i].rec.width, kSampleWidth);
    EXPECT_EQ(video[i].rec.height, kSampleHeight);
    EXPECT_EQ(video[i].rec.frameRate, kSampleFrameRate);
    EXPECT_EQ(video[i].rec.frameSeq, i + 1);
    EXPECT_EQ(video[i].rec.frameStatus, 0u);
  }
  const auto audio = h.Audio();
  ASSERT_EQ(audio.size(), kPictures);
  for (size_t i = 0; i < audio.size(); ++i) {
    EXPECT_EQ(audio[i].bytes, SampleAudioFrames()[i].bytes);
    EXPECT_EQ(audio[i].rec.encodeType, 14u);
    EXPECT_EQ(audio[i].rec.sampleRate, 8000u);
    EXPECT_EQ(audio[i].rec.channels, 1u);
    EXPECT_EQ(audio[i].rec.bitsPerSample, 16u);
    EXPECT_EQ(audio[i].rec.frameSeq, i + 1);
  }
}

TEST(PsStream, SameRecordsInEveryChunking) {
  const ChunkingResult r = RunEveryChunking([] { return new CPSStream; }, WriteProgramStream(SampleSpec()));
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_MATCHES_GOLDEN(r.dump, "ps_writer_h264_g711.dump");
}

TEST(PsStream, PicturesSplitOverSeveralPesGiveOneRecordEach) {
  PsStreamSpec whole = SampleSpec();
  PsStreamSpec split = SampleSpec();
  split.pesBytes = 97;
  PsHarness a;
  PsHarness b;
  a.Feed(WriteProgramStream(whole));
  b.Feed(WriteProgramStream(split), 4096);
  const auto va = a.Video();
  const auto vb = b.Video();
  // The last pack waits for its successor or Flush, and with it the picture before it.
  ASSERT_EQ(va.size(), kPictures - 2);
  ASSERT_EQ(vb.size(), va.size());
  for (size_t i = 0; i < va.size(); ++i) EXPECT_EQ(vb[i].bytes, va[i].bytes) << i;
}

TEST(PsStream, WithoutMapVideoIsDroppedAndAudioHasNoCodec) {
  PsStreamSpec s = SampleSpec();
  s.map.reset();
  PsHarness h;
  h.Feed(WriteProgramStream(s));
  h.Flush();
  EXPECT_TRUE(h.Video().empty());
  const auto audio = h.Audio();
  ASSERT_EQ(audio.size(), kPictures);
  EXPECT_EQ(audio[0].rec.encodeType, 0xFFFFFFFFu);
  EXPECT_EQ(audio[0].rec.sampleRate, 16000u);
}

TEST(PsStream, MapTypeOfAStreamDecidesItsKind) {
  // 0x0F is no audio type of a program stream: stream 0xC0 becomes video, fed to the
  // same assembler as 0xE0, so no audio records come and the audio blocks join pictures.
  PsStreamSpec s = SampleSpec();
  s.map = std::vector<PsMapEntry>{{kPsTypeH264, kPsVideoId}, {0x0F, kPsAudioId}};
  PsHarness h;
  h.Feed(WriteProgramStream(s));
  EXPECT_TRUE(h.Audio().empty());
  EXPECT_EQ(h.Video().size(), kPictures - 2);
  EXPECT_EQ(h.Video()[0].rec.frameLength,
            SampleVideoFrames()[0].bytes.size() + SampleAudioFrames()[0].bytes.size());
  // MPEG audio: codec 31 at 16000.
  s.map = std::vector<PsMapEntry>{{kPsTypeH264, kPsVideoId}, {kPsTypeMPEGAudio, kPsAudioId}};
  PsHarness m;
  m.Feed(WriteProgramStream(s));
  ASSERT_FALSE(m.Audio().empty());
  EXPECT_EQ(m.Audio()[0].rec.encodeType, 31u);
  EXPECT_EQ(m.Audio()[0].rec.sampleRate, 16000u);
}

TEST(PsStream, TimeStampStepsGiveTheRateOfH264Pictures) {
  struct Case {
    u32 step;
    u32 rate;
  };
  // 1800 would give 50, outside 1..30: the rate of the elementary stream (25) stays.
  const Case cases[] = {{3600, 25}, {4500, 20}, {9000, 10}, {1800, 25}, {0, 25}};
  for (const Case& c : cases) {
    PsStreamSpec s = SampleSpec();
    s.ptsStep = c.step;
    PsHarness h;
    h.Feed(WriteProgramStream(s));
    const auto video = h.Video();
    ASSERT_GT(video.size(), 3u);
    EXPECT_EQ(video[2].rec.frameRate, c.rate) << "step " << c.step;
  }
}

TEST(PsStream, PictureBeforeAnyKeyFrameHasNoDescription) {
  PsStreamSpec s = SampleSpec();
  s.pictures = Pictures(1, 26);  // P pictures, then the key frame at 25
  PsHarness h;
  h.Feed(WriteProgramStream(s));
  h.Flush();
  const auto video = h.Video();
  ASSERT_EQ(video.size(), 26u);
  EXPECT_EQ(video[0].rec.width, 0u);
  EXPECT_EQ(video[0].rec.height, 0u);
  EXPECT_EQ(video[0].rec.encodeType, 0u);
  EXPECT_EQ(video[24].rec.frameSubType, 0u);
  EXPECT_EQ(video[24].rec.width, kSampleWidth);
  EXPECT_EQ(video[25].rec.width, kSampleWidth);
}

TEST(PsStream, LastPackIsWalkedOnlyByFlush) {
  PsStreamSpec s = SampleSpec();
  s.pictures = Pictures(0, 3);
  s.audio = AudioBlocks(3);
  PsHarness h;
  h.Feed(WriteProgramStream(s));
  // The third pack has no successor: its audio block has not come, the second picture
  // has not ended.
  EXPECT_EQ(h.Video().size(), 1u);
  EXPECT_EQ(h.Audio().size(), 2u);
  EXPECT_EQ(h.Flush(), SP_OK);
  EXPECT_EQ(h.Video().size(), 3u);
  EXPECT_EQ(h.Audio().size(), 3u);
  EXPECT_EQ(h.Video()[2].bytes, SampleVideoFrames()[2].bytes);
}

TEST(PsStream, SvacAndMpeg4PicturesStartOnTheirOwnCodes) {
  // MPEG-4 Visual: a VOP start code begins a picture; SVAC: a 00 00 00 01 start code.
  struct Case {
    u8 type;
    std::vector<u8> picture;
    u32 encodeType;
  };
  std::vector<u8> vop = {0x00, 0x00, 0x01, 0xB6, 0x50};
  vop.resize(40, 0x33);
  std::vector<u8> svac = {0x00, 0x00, 0x00, 0x01, 0x40};
  svac.resize(40, 0x33);
  const Case cases[] = {{kPsTypeMPEG4, vop, 1}, {kPsTypeSVAC, svac, 11}};
  for (const Case& c : cases) {
    PsStreamSpec s;
    s.pictures.assign(5, c.picture);
    s.map = std::vector<PsMapEntry>{{c.type, kPsVideoId}};
    s.ptsStep = 0;
    // Packs of less than 100 bytes wait for more: padding makes them longer.
    PsWriter w;
    for (size_t i = 0; i < s.pictures.size(); ++i) {
      w.PackHeader();
      if (i == 0) w.Psm(*s.map);
      w.Pes(kPsVideoId, s.pictures[i]).Padding(60);
    }
    PsHarness h;
    h.Feed(w.Take());
    h.Flush();
    const auto video = h.Video();
    ASSERT_EQ(video.size(), 5u) << "type " << int(c.type);
    EXPECT_EQ(video[1].bytes, c.picture);
    EXPECT_EQ(video[1].rec.frameSeq, 2u);
  }
}

// The payload of a PES packet, clamped to the bytes there.
TEST(PsStream, PesPayloadStaysInsideThePack) {
  struct Case {
    const char* what;
    std::vector<u8> pes;
    u32 length;
    ptrdiff_t offset;
  };
  // 00 00 01 E0, PES_packet_length, '10' flags, PTS flags, header data length, ...
  auto pes = [](u16 length, u8 headerData, size_t total) {
    std::vector<u8> b = {0,    0,    1,         0xE0, static_cast<u8>(length >> 8), static_cast<u8>(length),
                         0x80, 0x00, headerData};
    b.resize(total, 0x55);
    return b;
  };
  const Case cases[] = {
      {"length as written", pes(13, 0, 40), 10, 9},
      {"length 0: the rest of the pack", pes(0, 0, 40), 31, 9},
      {"length beyond the pack: clamped", pes(0xFFFF, 0, 40), 31, 9},
      {"header data beyond the pack", pes(20, 200, 40), 0, 40},
      {"length shorter than the header: the rest of the pack", pes(2, 5, 40), 26, 14},
      {"header cut before its length byte", pes(13, 0, 8), 0, 8},
      {"nothing after the header", pes(3, 0, 9), 0, 9},
  };
  for (const Case& c : cases) {
    u32 length = 99;
    const u8* p = CPSStream::GetPesPayload(c.pes.data(), c.pes.size(), &length);
    EXPECT_EQ(length, c.length) << c.what;
    EXPECT_EQ(p - c.pes.data(), c.offset) << c.what;
  }
}

TEST(PsStream, LengthFieldsBeyondThePackReadNothingOutside) {
  // Each pack ends where the next begins; its fields claim far more. AddressSanitizer
  // checks every read against the exactly sized blocks; records must lie in the pack.
  const std::vector<std::vector<u8>> bodies = {
      {0x00, 0x00, 0x01, 0xBC, 0xFF, 0xFF, 0x80, 0x01, 0xFF, 0xF0},              // PSM info length
      {0x00, 0x00, 0x01, 0xBC, 0x00, 0x20, 0x80, 0x01, 0x00, 0x00, 0xFF, 0xF0},  // PSM map length
      {0x00, 0x00, 0x01, 0xBC, 0x00, 0x20, 0x80, 0x01, 0x00, 0x00, 0x00, 0x08, 0x1B, 0xE0, 0xFF, 0xFF},
      {0x00, 0x00, 0x01, 0xC0, 0xFF, 0xFF, 0x80, 0x80, 0x05, 0x21},  // audio PES cut in its PTS
      {0x00, 0x00, 0x01, 0xE0, 0xFF, 0xFF, 0x80, 0x80, 0xF0},        // video header data length
      {0x00, 0x00, 0x01, 0xBB, 0xFF, 0xFF},                          // system header length
      {0x00, 0x00, 0x01, 0xBE, 0xFF},                                // padding length cut
  };
  for (const auto& body : bodies) {
    PsWriter w;
    w.PackHeader().Psm({{kPsTypeH264, kPsVideoId}, {kPsTypeG711, kPsAudioId}}).Padding(90);
    w.PackHeader().Raw(body);
    w.PackHeader().Pes(kPsAudioId, std::vector<u8>(100, 0x11));
    const std::vector<u8> bytes = w.Take();
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{0}}) {
      PsHarness h;
      h.Feed(bytes, chunk);
      h.Flush();
      for (const SP_FRAME_INFO& r : h.sink.records) EXPECT_LE(r.frameLength, bytes.size());
    }
  }
}

TEST(PsStream, RegistryChoosesItForThePackStartCode) {
  const std::vector<u8> bytes = WriteProgramStream(SampleSpec());
  const s32 handle = SP_CreateStream(0);
  ASSERT_NE(handle, 0);
  ASSERT_EQ(SP_InputData(handle, bytes.data(), static_cast<u32>(bytes.size())), SP_OK);
  SP_FRAME_INFO f;
  size_t video = 0;
  while (SP_GetOneFrame(handle, &f) == SP_OK) video += f.frameType == 1 ? 1 : 0;
  EXPECT_EQ(video, kPictures - 2);
  SP_Close(handle);
}

}  // namespace
}  // namespace jqtest
