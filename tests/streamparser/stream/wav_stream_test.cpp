// Cutting WAV files into sample chunks: the chunk size by format, the fields of
// the records, blocks of any size, a data size beyond the bytes, and what comes
// after the data chunk.
#include "streamparser/stream/wav_stream.h"

#include <gtest/gtest.h>

#include "streamparser/core/sp_api.h"
#include "tests/streamparser/stream/parser_feed.h"
#include "tests/support/golden_file.h"
#include "tests/support/stream_harness.h"
#include "tests/support/wav_writer.h"

namespace jqtest {
namespace {

using Feed = ParserFeed<CWavStream>;

std::vector<u8> Samples(const WavFile& w, u64 from, u64 n) {
  const auto begin = w.bytes.begin() + static_cast<std::ptrdiff_t>(w.dataOffset + from);
  return std::vector<u8>(begin, begin + static_cast<std::ptrdiff_t>(n));
}

// Every record's bytes, in order, and each record's offset from the first sample.
struct Delivered {
  std::vector<u8> bytes;
  std::vector<u32> lengths;
  bool contiguous = true;
};
Delivered Collect(const Feed& f, const WavFile& w) {
  Delivered d;
  for (size_t i = 0; i < f.Count(); ++i) {
    const SP_FRAME_INFO& r = f.Rec(i);
    if (f.FrameOffset(i) != static_cast<s64>(w.dataOffset + d.bytes.size())) d.contiguous = false;
    d.bytes.insert(d.bytes.end(), f.FrameBytes(i).begin(), f.FrameBytes(i).end());
    d.lengths.push_back(r.frameLength);
  }
  return d;
}

TEST(WavStream, TypeAndChunkSizes) {
  CWavStream p;
  EXPECT_EQ(p.GetType(), 17u);
  struct Case {
    u16 formatTag;
    u16 blockAlign;
    u32 chunk;
  };
  const Case cases[] = {
      {kWavPcm, 4, 4096},
      {kWavPcm, 1024, 4096},
      {kWavImaAdpcm, 1024, 1024},
      {kWavImaAdpcm, 512, 512},
      {kWavImaAdpcm, 0x7FFF, 0x7FFF},
      {kWavImaAdpcm, 0, 4096},  // no block size: 4096
      {kWavImaAdpcm, 0x8000, 4096},
      {kWavImaAdpcm, 0xFFFF, 4096},  // negative as a 16-bit value
      {3, 8, 4096},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CWavStream::ChunkSizeFor(c.formatTag, c.blockAlign), c.chunk)
        << c.formatTag << "/" << c.blockAlign;
  }
}

// 16-bit stereo PCM at 44.1 kHz, 10000 data bytes behind a 44-byte header, in one block.
TEST(WavStream, PcmStereoIsCutIn4096ByteChunks) {
  const WavFile w = BuildWav(WavSpec{});
  ASSERT_EQ(w.dataOffset, 44u);
  Feed f;
  f.Feed(w.bytes);
  ASSERT_EQ(f.Count(), 3u);
  const u32 lengths[] = {4096, 4096, 1808};
  u64 at = 0;
  for (size_t i = 0; i < 3; ++i) {
    const SP_FRAME_INFO& r = f.Rec(i);
    EXPECT_EQ(r.frameType, 2u);
    EXPECT_EQ(r.streamType, 17u);
    EXPECT_EQ(r.encodeType, 16u);
    EXPECT_EQ(r.channels, 2u);
    EXPECT_EQ(r.sampleRate, 44100u);
    EXPECT_EQ(r.bitsPerSample, 16u);
    EXPECT_EQ(r.frameSeq, i + 1);
    EXPECT_EQ(r.frameLength, lengths[i]);
    EXPECT_EQ(r.payloadLength, lengths[i]);
    EXPECT_EQ(r.pPayload, r.pFrame);
    EXPECT_EQ(f.FrameOffset(i), static_cast<s64>(44 + at));
    EXPECT_EQ(f.FrameBytes(i), Samples(w, at, lengths[i]));
    at += lengths[i];
  }
}

// Formats and header fields: the chunk size, the codec number and the sample width reported.
TEST(WavStream, RecordsFollowTheFormatFields) {
  struct Case {
    const char* what;
    WavSpec spec;
    u32 chunk, encodeType, bits;
  };
  auto spec = [](u16 tag, u16 channels, u32 rate, u16 align, u16 bits, size_t bytes) {
    WavSpec s;
    s.formatTag = tag;
    s.channels = channels;
    s.sampleRate = rate;
    s.blockAlign = align;
    s.bitsPerSample = bits;
    s.sampleBytes = bytes;
    return s;
  };
  const Case cases[] = {
      {"IMA ADPCM, blockAlign 1024", spec(kWavImaAdpcm, 1, 8000, 1024, 4, 5000), 1024, 9, 16},
      {"IMA ADPCM, blockAlign 0", spec(kWavImaAdpcm, 1, 8000, 0, 4, 9000), 4096, 9, 16},
      {"IMA ADPCM, blockAlign 0x8000", spec(kWavImaAdpcm, 2, 8000, 0x8000, 4, 9000), 4096, 9, 16},
      {"8-bit mono PCM", spec(kWavPcm, 1, 8000, 1, 8, 5000), 4096, 16, 8},
      {"float samples", spec(3, 1, 48000, 4, 32, 5000), 4096, 0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WavSpec s = c.spec;
    s.chunksBeforeData = WavChunk("fact", {1, 2, 3, 4});
    const WavFile w = BuildWav(s);
    Feed f;
    f.Feed(w.bytes);
    const Delivered d = Collect(f, w);
    EXPECT_TRUE(d.contiguous);
    EXPECT_EQ(d.bytes, Samples(w, 0, w.sampleBytes));
    for (size_t i = 0; i < f.Count(); ++i) {
      EXPECT_EQ(d.lengths[i], i + 1 < f.Count() ? c.chunk : (w.sampleBytes - 1) % c.chunk + 1);
      EXPECT_EQ(f.Rec(i).encodeType, c.encodeType);
      EXPECT_EQ(f.Rec(i).bitsPerSample, c.bits);
      EXPECT_EQ(f.Rec(i).channels, s.channels);
      EXPECT_EQ(f.Rec(i).sampleRate, s.sampleRate);
    }
  }
}

// Nothing comes before the first 36 bytes; then every sample byte comes exactly once,
// whatever the blocks.
TEST(WavStream, SmallBlocksDeliverEveryByteOnce) {
  const WavFile w = BuildWav(WavSpec{});
  for (size_t chunk : {1, 7, 10, 4096}) {
    SCOPED_TRACE(chunk);
    Feed f;
    if (chunk == 10) {
      f.Feed(std::vector<u8>(w.bytes.begin(), w.bytes.begin() + 30), 10);
      EXPECT_EQ(f.data.Length(), 30) << "the header bytes are kept";
      f.Feed(std::vector<u8>(w.bytes.begin() + 30, w.bytes.end()), 10);
    } else {
      f.Feed(w.bytes, chunk);
    }
    const Delivered d = Collect(f, w);
    EXPECT_TRUE(d.contiguous);
    EXPECT_EQ(d.bytes, Samples(w, 0, w.sampleBytes));
    EXPECT_EQ(d.lengths, (std::vector<u32>{4096, 4096, 1808}));
  }
}

// A data size beyond the bytes (an unfinished recording): chunks as long as bytes come;
// the end of a file adds nothing, not even its end marker, and keeps the last partial chunk.
TEST(WavStream, DataSizeBeyondTheBytes) {
  WavSpec s;
  s.sampleBytes = 2 * 4096 + 4093;  // the end marker's four bytes would complete a chunk
  s.dataSizeField = 0x7FFFFFF0;
  const WavFile w = BuildWav(s);
  for (size_t chunk : {0, 7}) {
    Feed f(1048576);
    f.Feed(w.bytes, chunk);
    ASSERT_EQ(f.Count(), 2u);
    EXPECT_EQ(f.Finish(), SP_OK);
    const Delivered d = Collect(f, w);
    EXPECT_EQ(d.lengths, (std::vector<u32>{4096, 4096}));
    EXPECT_EQ(d.bytes, Samples(w, 0, 8192));
  }
}

// Past the data chunk nothing is kept: a long tail after it never fills the view.
TEST(WavStream, BytesAfterTheDataAreConsumed) {
  WavSpec s;
  s.after = WavChunk("LIST", std::vector<u8>(700000, 0x5A));
  const WavFile w = BuildWav(s);
  Feed f;
  f.Feed(w.bytes, 65536);  // fails on a block the view could not keep
  EXPECT_EQ(f.Count(), 3u);
  ASSERT_EQ(f.data.SetInput(nullptr, 0), SP_OK);
  EXPECT_EQ(f.data.Length(), 0);
}

// Through a stream handle the "WAVE" key chooses the parser from the bytes alone, also behind
// leading bytes (whose format fields are then read where a file's first byte would put them).
TEST(WavStream, StreamHandleRecognisesWave) {
  const WavFile w = BuildWav(WavSpec{});
  for (size_t lead : {0, 300}) {
    SCOPED_TRACE(lead);
    const std::vector<u8> bytes = AfterLeadingBytes(lead, 0x3C, w.bytes);
    const s32 handle = SP_CreateStream(0);
    ASSERT_NE(handle, 0);
    std::vector<u32> lengths;
    for (size_t at = 0; at < bytes.size(); at += 1000) {
      const size_t n = std::min<size_t>(1000, bytes.size() - at);
      const s32 r = SP_InputData(handle, bytes.data() + at, static_cast<u32>(n));
      EXPECT_TRUE(r == SP_OK || r == SP_ERR_NEED_MORE) << r;
      SP_FRAME_INFO rec;
      while (SP_GetOneFrame(handle, &rec) == SP_OK) {
        EXPECT_EQ(rec.streamType, 17u);
        lengths.push_back(rec.frameLength);
      }
    }
    EXPECT_EQ(SP_Close(handle), 0);
    EXPECT_EQ(lengths, (std::vector<u32>{4096, 4096, 1808}));
  }
}

TEST(WavStream, GoldenDumpInEveryChunking) {
  WavSpec s;
  s.chunksBeforeData = WavChunk("LIST", {'I', 'N', 'F', 'O'});
  s.sampleBytes = 9999;
  s.after = {1, 2, 3};
  const ChunkingResult r = RunEveryChunking([] { return new CWavStream; }, BuildWav(s).bytes);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_MATCHES_GOLDEN(r.dump, "wav_pcm_stream.dump");
}

}  // namespace
}  // namespace jqtest
