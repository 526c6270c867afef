// Transport streams cut into records: PAT and PMT, one collector for every PID,
// rates from time stamps, resynchronisation after a stray byte, and table and
// adaptation-field lengths that stay inside the packet.
#include "streamparser/stream/ts_stream.h"

#include <gtest/gtest.h>

#include "streamparser/core/sp_api.h"
#include "tests/streamparser/stream/ps_ts_harness.h"
#include "tests/support/golden_file.h"
#include "tests/support/h264_sample.h"
#include "tests/support/stream_harness.h"
#include "tests/support/ts_writer.h"

namespace jqtest {
namespace {

using TsHarness = MpegHarness<CTSStream>;

constexpr size_t kPictures = 30;

TsStreamSpec SampleSpec(size_t pictures = kPictures) {
  TsStreamSpec s;
  for (size_t i = 0; i < pictures; ++i) {
    s.pictures.push_back(SampleVideoFrames().at(i).bytes);
    s.audio.push_back(SampleAudioFrames().at(i).bytes);
  }
  return s;
}

TEST(TsStream, PatPmtH264AndAacAudio) {
  TsHarness h;
  h.Feed(WriteTransportStream(SampleSpec()));
  const auto video = h.Video();
  const auto audio = h.Audio();
  // The last frame (the last audio block) stays in the collector.
  ASSERT_EQ(video.size(), kPictures);
  ASSERT_EQ(audio.size(), kPictures - 1);
  for (size_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE(i);
    const SampleFrame& want = SampleVideoFrames()[i];
    EXPECT_EQ(video[i].bytes, want.bytes);
    EXPECT_EQ(video[i].rec.frameSubType == 0, want.key);
    EXPECT_EQ(video[i].rec.streamType, 12u);
    EXPECT_EQ(video[i].rec.encodeType, 4u);
    EXPECT_EQ(video[i].rec.frameSeq, i + 1);
    EXPECT_EQ(video[i].rec.width, kSampleWidth);
    EXPECT_EQ(video[i].rec.height, kSampleHeight);
    EXPECT_EQ(video[i].rec.frameRate, kSampleFrameRate);
    EXPECT_EQ(video[i].rec.frameStatus, 0u);
  }
  for (size_t i = 0; i < audio.size(); ++i) {
    EXPECT_EQ(audio[i].bytes, SampleAudioFrames()[i].bytes);
    EXPECT_EQ(audio[i].rec.encodeType, 26u);
    EXPECT_EQ(audio[i].rec.sampleRate, 16000u);
    EXPECT_EQ(audio[i].rec.channels, 1u);
    EXPECT_EQ(audio[i].rec.frameSeq, i + 1);
  }
}

TEST(TsStream, SameRecordsInEveryChunking) {
  const ChunkingResult r = RunEveryChunking([] { return new CTSStream; }, WriteTransportStream(SampleSpec()));
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_MATCHES_GOLDEN(r.dump, "ts_writer_h264_aac.dump");
}

TEST(TsStream, VideoTimeStampStepsGiveTheRate) {
  struct Case {
    u32 step;
    u32 rate;
  };
  // Without time stamps the rate of the elementary stream stays (25 for this sample).
  const Case cases[] = {{3600, 25}, {4500, 20}, {1800, 50}, {0, 25}};
  for (const Case& c : cases) {
    TsStreamSpec s = SampleSpec();
    s.ptsStep = c.step;
    TsHarness h;
    h.Feed(WriteTransportStream(s));
    const auto video = h.Video();
    ASSERT_EQ(video.size(), kPictures);
    // Picture 25 is the second key frame: the step before it gives its rate, and the
    // pictures after it take the key frame's. The first key frame is delivered before
    // a second time stamp has come: it has the rate of its SPS.
    ASSERT_EQ(video[25].rec.frameSubType, 0u);
    EXPECT_EQ(video[25].rec.frameRate, c.rate) << "step " << c.step;
    EXPECT_EQ(video[26].rec.frameRate, c.rate) << "step " << c.step;
    EXPECT_EQ(video[0].rec.frameRate, kSampleFrameRate) << "step " << c.step;
  }
}

TEST(TsStream, VideoBeforeThePmtIsDropped) {
  TsWriter w;
  w.Pat();
  w.Pes(kTsVideoPid, 0xE0, SampleVideoFrames()[0].bytes, 90000);
  w.Pmt({{kTsTypeH264, kTsVideoPid}});
  for (size_t i = 1; i < 4; ++i) w.Pes(kTsVideoPid, 0xE0, SampleVideoFrames()[i].bytes, 90000 + 3600 * i);
  w.Pat();  // a packet is processed once its successor's first bytes are there
  TsHarness h;
  h.Feed(w.Take());
  const auto video = h.Video();
  ASSERT_EQ(video.size(), 2u) << JoinLines(h.sink.lines);
  EXPECT_EQ(video[0].bytes, SampleVideoFrames()[1].bytes);
  EXPECT_EQ(video[0].rec.frameSeq, 1u);
}

TEST(TsStream, StrayByteDropsThePacketBeforeIt) {
  // The picture's first packet is followed by a stray byte: it is dropped, the next
  // packet is found again, and the picture loses those bytes.
  TsWriter w;
  w.Pat().Pmt({{kTsTypeH264, kTsVideoPid}});
  w.Pes(kTsVideoPid, 0xE0, SampleVideoFrames()[0].bytes, 90000);
  std::vector<u8> bytes = w.Take();
  const size_t firstVideoPacket = 2 * TsWriter::kPacketSize;
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(firstVideoPacket + TsWriter::kPacketSize), 0x00);
  TsWriter rest;
  for (size_t i = 1; i < 4; ++i) rest.Pes(kTsVideoPid, 0xE0, SampleVideoFrames()[i].bytes, 90000 + 3600 * i);
  rest.Pat();
  const std::vector<u8> tail = rest.Take();
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  for (size_t chunk : {size_t{1}, size_t{188}, size_t{0}}) {
    TsHarness h;
    h.Feed(bytes, chunk);
    const auto video = h.Video();
    ASSERT_EQ(video.size(), 2u) << chunk;  // the damaged first picture is dropped whole
    EXPECT_EQ(video[0].bytes, SampleVideoFrames()[1].bytes);
    EXPECT_EQ(video[1].bytes, SampleVideoFrames()[2].bytes);
  }
}

TEST(TsStream, SyncBytesAtTheEndOfAPacketDoNotHideTheNextOne) {
  // Payloads whose last bytes are 0x47: the packet after them is still found.
  for (size_t tail = 1; tail <= 3; ++tail) {
    std::vector<u8> picture = SampleVideoFrames()[1].bytes;
    TsWriter w;
    w.Pat().Pmt({{kTsTypeH264, kTsVideoPid}});
    w.Pes(kTsVideoPid, 0xE0, SampleVideoFrames()[0].bytes, 90000);
    std::vector<u8> start = w.Header(kTsVideoPid, true, 1);
    const std::vector<u8> pes = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00};
    start.insert(start.end(), pes.begin(), pes.end());
    start.insert(start.end(), picture.begin(), picture.begin() + (188 - start.size()));
    std::vector<u8> next = w.Header(kTsVideoPid, false, 1);
    next.insert(next.end(), picture.begin() + 100, picture.begin() + 100 + (188 - next.size()));
    std::fill(next.end() - static_cast<std::ptrdiff_t>(tail), next.end(), 0x47);
    std::vector<u8> joined(start.begin() + 4 + pes.size(), start.end());
    joined.insert(joined.end(), next.begin() + 4, next.end());
    w.Packet(start).Packet(next);
    w.Pes(kTsVideoPid, 0xE0, SampleVideoFrames()[2].bytes, 97200).Pat();
    TsHarness h;
    h.Feed(w.Take());
    const auto video = h.Video();
    ASSERT_EQ(video.size(), 2u) << tail;
    EXPECT_EQ(video[1].bytes, joined) << tail;
  }
}

TEST(TsStream, PidsHoldingTheSyncByteDoNotHideTheNextPacket) {
  // The bytes after a packet's sync byte (here its PID, 0x0147 and 0x0747) are no packet start.
  for (u16 pid : {u16{0x0147}, u16{0x0747}, u16{0x0047}}) {
    TsWriter w;
    w.Pat().Pmt({{kTsTypeH264, pid}});
    for (size_t i = 0; i < 6; ++i) w.Pes(pid, 0xE0, SampleVideoFrames()[i].bytes, 90000 + 3600 * i);
    w.Pat();
    TsHarness h;
    h.Feed(w.Take());
    const auto video = h.Video();
    ASSERT_EQ(video.size(), 5u) << pid;
    for (size_t i = 0; i < video.size(); ++i) EXPECT_EQ(video[i].bytes, SampleVideoFrames()[i].bytes) << pid;
  }
}

TEST(TsStream, AudioCodecOfPrivateTypesStaysUnknownUntilNamed) {
  TsWriter w;
  w.Pat().Pmt({{kTsTypeH264, kTsVideoPid}, {kTsTypeG711, kTsAudioPid}});
  for (int i = 0; i < 3; ++i) w.Pes(kTsAudioPid, 0xC0, SampleAudioFrames()[i].bytes);
  w.Pmt({{kTsTypeH264, kTsVideoPid}, {kTsTypeMPEGAudio, kTsAudioPid}});
  for (int i = 0; i < 3; ++i) w.Pes(kTsAudioPid, 0xC0, SampleAudioFrames()[i].bytes);
  TsHarness h;
  h.Feed(w.Take());
  const auto audio = h.Audio();
  ASSERT_EQ(audio.size(), 5u);
  EXPECT_EQ(audio[0].rec.encodeType, 0xFFFFFFFFu);
  EXPECT_EQ(audio[2].rec.encodeType, 31u);  // closed by the first packet of the new type
  EXPECT_EQ(audio[4].rec.encodeType, 31u);
}

TEST(TsStream, MPEG4VisualPictures) {
  std::vector<u8> vol = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB6, 0x10};
  vol.resize(300, 0x5A);
  std::vector<u8> vop = {0x00, 0x00, 0x01, 0xB6, 0x50};
  vop.resize(200, 0x5A);
  TsStreamSpec s;
  s.videoType = kTsTypeMPEG4;
  s.pictures = {vol, vop, vop, vol};
  TsHarness h;
  h.Feed(WriteTransportStream(s));
  const auto video = h.Video();
  ASSERT_EQ(video.size(), 3u);
  EXPECT_EQ(video[0].rec.encodeType, 1u);
  EXPECT_EQ(video[0].rec.frameSubType, 0u);
  EXPECT_EQ(video[1].rec.frameSubType, 1u);
  EXPECT_EQ(video[1].bytes, vop);
}

// Packets whose length fields claim more than the packet holds: nothing is read outside
// it (AddressSanitizer checks the exactly sized blocks) and the stream goes on.
TEST(TsStream, LengthFieldsBeyondThePacketReadNothingOutside) {
  struct Case {
    const char* what;
    u16 pid;
    bool payloadStart;
    u8 adaptationControl;
    std::vector<u8> body;  // after the 4-byte header
  };
  const std::vector<Case> cases = {
      {"adaptation field length 255", kTsVideoPid, true, 3, {0xFF}},
      {"adaptation field length 184", kTsVideoPid, true, 3, {184}},
      {"pointer field past the packet", 0, true, 1, {0xFF}},
      {"adaptation field past the packet in a table", 0, true, 3, {0xB7}},
      {"PAT section length 4095", 0, true, 1, {0x00, 0x00, 0xBF, 0xFF}},
      {"PMT program info length 4095",
       kTsPmtPid,
       true,
       1,
       {0x00, 0x02, 0xBF, 0xFF, 0, 1, 0xC1, 0, 0, 0xE1, 0x00, 0xFF, 0xFF}},
      {"PMT ES info length 4095",
       kTsPmtPid,
       true,
       1,
       {0x00, 0x02, 0xB0, 0x40, 0, 1, 0xC1, 0, 0, 0xE1, 0x00, 0xF0, 0x00, 0x1B, 0xE1, 0x00, 0xFF, 0xFF}},
      {"PES header data length past the packet",
       kTsVideoPid,
       true,
       1,
       {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 0xFF}},
  };
  for (const Case& c : cases) {
    TsWriter w;
    w.Pat().Pmt({{kTsTypeH264, kTsVideoPid}});
    w.Pes(kTsVideoPid, 0xE0, SampleVideoFrames()[0].bytes, 90000);
    std::vector<u8> packet = w.Header(c.pid, c.payloadStart, c.adaptationControl);
    packet.insert(packet.end(), c.body.begin(), c.body.end());
    packet.resize(TsWriter::kPacketSize, c.body.empty() ? 0xFF : c.body.back());
    w.Packet(packet);
    w.Pat().Pmt({{kTsTypeH264, kTsVideoPid}});
    for (size_t i = 1; i < 3; ++i) w.Pes(kTsVideoPid, 0xE0, SampleVideoFrames()[i].bytes, 90000 + 3600 * i);
    TsHarness h;
    h.Feed(w.Take(), 188);
    const auto video = h.Video();
    ASSERT_FALSE(video.empty()) << c.what;
    EXPECT_EQ(video.back().bytes, SampleVideoFrames()[1].bytes) << c.what;
  }
}

TEST(TsStream, CollectorCapDropsAFrameThatNeverEnds) {
  // A cap of 16 KiB: a 40 KB picture is dropped with a notice, the next ones come whole.
  TsWriter w;
  w.Pat().Pmt({{kTsTypeH264, kTsVideoPid}});
  std::vector<u8> huge = SampleVideoFrames()[1].bytes;
  huge.resize(40000, 0x5A);
  w.Pes(kTsVideoPid, 0xE0, SampleVideoFrames()[0].bytes);
  w.Pes(kTsVideoPid, 0xE0, huge);
  for (size_t i = 2; i < 5; ++i) w.Pes(kTsVideoPid, 0xE0, SampleVideoFrames()[i].bytes);
  TsHarness h(16384u);
  h.Feed(w.Take());
  const auto video = h.Video();
  ASSERT_EQ(video.size(), 4u);
  EXPECT_EQ(video[0].rec.frameStatus, 0u);
  EXPECT_EQ(video[1].rec.frameStatus, SP_STATUS_FRAMES_LOST);
  EXPECT_EQ(video[1].rec.frameLength, 0u);
  EXPECT_EQ(video[1].rec.frameSeq, 2u);
  EXPECT_EQ(video[2].rec.frameStatus, 0u);
  EXPECT_EQ(video[2].rec.frameSeq, 3u);
  EXPECT_EQ(video[2].bytes, SampleVideoFrames()[2].bytes);
}

TEST(TsStream, RegistryChoosesItForThreePackets) {
  const std::vector<u8> bytes = WriteTransportStream(SampleSpec());
  const s32 handle = SP_CreateStream(0);
  ASSERT_NE(handle, 0);
  size_t video = 0;
  for (size_t at = 0; at < bytes.size(); at += 4096) {
    const u32 n = static_cast<u32>(std::min<size_t>(4096, bytes.size() - at));
    const s32 r = SP_InputData(handle, bytes.data() + at, n);
    ASSERT_TRUE(r == SP_OK || r == SP_ERR_NEED_MORE) << r;
    SP_FRAME_INFO f;
    while (SP_GetOneFrame(handle, &f) == SP_OK) video += f.frameType == 1 && f.streamType == 12 ? 1 : 0;
  }
  EXPECT_EQ(video, kPictures);
  SP_Close(handle);
}

}  // namespace
}  // namespace jqtest
