// Indexing WAV files through SP_OpenFileIndex: ffmpeg's PCM and IMA ADPCM files
// cut over exactly ffprobe's data bytes, an unfinished recording, and the same
// index however the reads are cut.
#include "streamparser/stream/wav_file.h"

#include <gtest/gtest.h>

#include "tests/support/file_index_harness.h"
#include "tests/support/golden_file.h"
#include "tests/support/h264_sample.h"
#include "tests/support/probe_packets.h"
#include "tests/support/read_fault.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_writer.h"

namespace jqtest {
namespace {

class WavFileTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_;
};

// The records lie back to back from first on, each of chunk bytes but the last; where they end.
u64 ExpectBackToBack(const FileIndexRun& run, u64 first, u32 chunk) {
  u64 at = first;
  for (size_t i = 0; i < run.records.size(); ++i) {
    SCOPED_TRACE(i);
    const IndexedRecord& r = run.records[i];
    EXPECT_EQ(r.frame.frameStatus, 0u);
    EXPECT_EQ(r.index.frameOffset, at);
    EXPECT_EQ(r.index.payloadOffset, at);
    EXPECT_EQ(r.frame.frameSeq, i + 1);
    if (i + 1 < run.records.size()) {
      EXPECT_EQ(r.frame.frameLength, chunk);
    } else {
      EXPECT_LE(r.frame.frameLength, chunk);
    }
    at += r.frame.frameLength;
  }
  return at;
}

// ffmpeg's files: the records cover exactly the bytes of ffprobe's packets, in chunks of
// 4096 bytes for PCM and of one 1024-byte block for IMA ADPCM, with ffprobe's format.
TEST_F(WavFileTest, SamplesAreCutOverFfprobesDataBytes) {
  struct Case {
    const char* name;
    u32 chunk, encodeType, bits;
  };
  const Case cases[] = {{"pcm_s16_44100_stereo", 4096, 16, 16},
                        {"pcm_u8_8000_mono", 4096, 16, 8},
                        {"ima_adpcm_22050_mono", 1024, 9, 16},
                        {"ima_adpcm_44100_stereo", 1024, 9, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = TestDataPath(std::string("wav/") + c.name);
    const std::vector<ProbePacket> packets = ReadProbePackets(base + ".packets.csv");
    ASSERT_FALSE(packets.empty());
    const u64 dataStart = packets.front().pos;
    const u64 dataEnd = packets.back().pos + packets.back().size;
    const FileIndexRun run = IndexFile(base + ".wav");
    ASSERT_TRUE(run.opened);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.problems, std::vector<std::string>{});
    ASSERT_FALSE(run.records.empty());
    EXPECT_EQ(ExpectBackToBack(run, dataStart, c.chunk), dataEnd);
    const SP_FRAME_INFO& f = run.records.front().frame;
    EXPECT_EQ(f.frameType, 2u);
    EXPECT_EQ(f.streamType, 17u);
    EXPECT_EQ(f.encodeType, c.encodeType);
    EXPECT_EQ(f.bitsPerSample, c.bits);
    EXPECT_EQ(std::to_string(f.sampleRate), ReadProbeField(base + ".json", "sample_rate"));
    EXPECT_EQ(std::to_string(f.channels), ReadProbeField(base + ".json", "channels"));
  }
}

// An unfinished recording claims more data than the file holds: whole chunks up to the
// file's end, none of them holding the end marker's bytes.
TEST_F(WavFileTest, DataSizeBeyondTheFile) {
  WavSpec s;
  s.sampleBytes = 3 * 4096 + 4093;
  s.dataSizeField = 0xFFFFFF00;
  const WavFile w = BuildWav(s);
  const FileIndexRun run = IndexFile(dir_.Write("unfinished.wav", w.bytes));
  ASSERT_TRUE(run.opened);
  EXPECT_EQ(run.problems, std::vector<std::string>{});
  ASSERT_EQ(run.records.size(), 3u);
  EXPECT_EQ(ExpectBackToBack(run, w.dataOffset, 4096), w.dataOffset + 3 * 4096);
}

// Behind leading bytes the "WAVE" key still chooses the format; the format fields are
// read where a WAV file's first byte would put them, and the data chunk is found.
TEST_F(WavFileTest, RecognisedBehindLeadingBytes) {
  const WavFile w = BuildWav(WavSpec{});
  const std::vector<u8> bytes = AfterLeadingBytes(300, 0x3C, w.bytes);
  const FileIndexRun run = IndexFile(dir_.Write("shifted.wav", bytes));
  ASSERT_TRUE(run.opened);
  EXPECT_EQ(run.problems, std::vector<std::string>{});
  ASSERT_EQ(run.records.size(), 3u);
  EXPECT_EQ(ExpectBackToBack(run, 300 + w.dataOffset, 4096), bytes.size());
}

TEST_F(WavFileTest, GoldenIndexInEveryReadSize) {
  WavSpec s;
  s.formatTag = kWavImaAdpcm;
  s.channels = 1;
  s.sampleRate = 8000;
  s.blockAlign = 256;
  s.bitsPerSample = 4;
  s.chunksBeforeData = WavChunk("fact", {0x10, 0x20, 0, 0});
  s.sampleBytes = 2000;
  s.after = WavChunk("LIST", std::vector<u8>(300, 0x41));
  const std::string path = dir_.Write("ima.wav", BuildWav(s).bytes);
  const FileIndexRun whole = IndexFile(path);
  ASSERT_TRUE(whole.opened);
  EXPECT_EQ(whole.problems, std::vector<std::string>{});
  EXPECT_MATCHES_GOLDEN(whole.Dump(), "wav_ima_file.dump");
  for (u64 piece : {1, 7, 4096}) {
    SCOPED_TRACE(piece);
    ScopedReadFault fault(path, ScopedReadFault::Kind::kPieces, piece);
    EXPECT_EQ(IndexFile(path).Dump(), whole.Dump());
  }
}

}  // namespace
}  // namespace jqtest
