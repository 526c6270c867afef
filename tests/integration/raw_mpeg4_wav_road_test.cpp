// Raw MPEG-4 Visual and WAV files through the loaded module: each indexes with
// OnIndexResult(1, 1), its entries carry what the file holds, and playback hands
// over every indexed frame exactly as stored.
#include <gtest/gtest.h>

#include "plugin/saved_index.h"
#include "tests/integration/module_fixture.h"
#include "tests/support/h264_sample.h"
#include "tests/support/raw_mpeg4_writer.h"
#include "tests/support/wav_writer.h"

namespace jqtest {
namespace {

// Playback runs on a timer, so a higher speed shortens the wait for the end of stream; the frames
// expected stay the same.
constexpr float kFastSpeed = 8.0f;

// One frame the file holds, as the test expects its entry.
struct Expected {
  u64 offset = 0;
  u32 length = 0;
  // Bytes between the frame's start and its payload; zero when the whole frame is payload, as for
  // WAV chunks.
  u32 headerLength = 0;
  u32 frameType = 0;
  // Compared for video entries only, where frameSubType 0 marks a key frame.
  bool key = false;
};

class RawMpeg4WavRoadTest : public StartedModuleTest {
 protected:
  // Indexes path, checks the result and the entries against want, plays the index to its
  // end and checks every delivered frame against the file's bytes.
  void IndexAndPlay(const std::string& path, const std::vector<u8>& bytes, const std::vector<Expected>& want,
                    const std::function<void(const JQ_INDEX_ENTRY&, size_t)>& checkEntry) {
    HostInstance instance(&module());
    ASSERT_TRUE(instance.ok());
    RecordingListener listener;
    FileSourceRef& source = instance.Source();
    // The listener is in place before StartIndex, so the result cannot arrive with nobody to
    // record it.
    source.SetListener(listener.Interface());
    ASSERT_EQ(source.SetFileName(path.c_str()), 1);
    ASSERT_EQ(source.StartIndex(), 1);
    std::optional<RecordingListener::IndexResult> result = listener.WaitIndexResult(kHangGuard);
    ASSERT_TRUE(result.has_value()) << "no index result";
    EXPECT_EQ(result->ok, 1u);
    EXPECT_EQ(result->fromWorker, 1u);

    const std::vector<u8> saved = source.SavedIndex();
    JQ_FILE_DESC desc{};
    std::vector<JQ_INDEX_ENTRY> entries;
    ASSERT_TRUE(DecodeSavedIndex(saved.data(), saved.size(), &desc, &entries));
    EXPECT_EQ(desc.indexFinished, 1);
    EXPECT_EQ(desc.fileSize, bytes.size());
    // Fatal on a mismatch, because the loop below uses k to index both vectors.
    ASSERT_EQ(entries.size(), want.size());
    for (size_t k = 0; k < entries.size(); ++k) {
      SCOPED_TRACE("entry " + std::to_string(k));
      const JQ_INDEX_ENTRY& e = entries[k];
      EXPECT_EQ(e.fileOffset, want[k].offset);
      EXPECT_EQ(e.info.frameLength, want[k].length);
      EXPECT_EQ(e.headerLength, want[k].headerLength);
      EXPECT_EQ(e.info.payloadLength, want[k].length - want[k].headerLength);
      EXPECT_EQ(e.info.frameType, want[k].frameType);
      EXPECT_EQ(e.info.frameStatus, 0u);
      // For audio the subtype is left unchecked, since key has no meaning there.
      if (want[k].frameType == 1) {
        EXPECT_EQ(e.info.frameSubType == 0, want[k].key);
      }
      checkEntry(e, k);
    }

    RecordingSink sink;
    ASSERT_EQ(instance.Stream().SetSpeed(kFastSpeed), 0);
    ASSERT_EQ(instance.Stream().Start(sink.Interface(), 7), 0);
    // The end of stream alone would not show a surplus delivery; the quiet period lets late frames
    // arrive before they are counted.
    ASSERT_TRUE(sink.WaitEndOfStream(kHangGuard));
    ASSERT_TRUE(sink.WaitQuiet(200ms, kHangGuard));
    EXPECT_EQ(instance.Stream().Stop(), 0);
    const std::vector<DeliveredFrame> frames = sink.Frames();
    ASSERT_EQ(frames.size(), want.size());
    for (size_t k = 0; k < frames.size(); ++k) {
      SCOPED_TRACE("delivery " + std::to_string(k));
      // The expected bytes are cut from the file image itself, so want must hold offsets and
      // lengths that lie within bytes.
      const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(want[k].offset);
      ASSERT_TRUE(frames[k].pointersValid);
      EXPECT_EQ(frames[k].bytes, std::vector<u8>(begin, begin + want[k].length));
      EXPECT_EQ(frames[k].payloadOffset, want[k].headerLength);
    }
  }
};

TEST_F(RawMpeg4WavRoadTest, RawMpeg4WithAudioIndexesAndPlaysAsStored) {
  RawMpeg4Builder b;
  b.AppendSample("mpeg4_352x288_25", 320);
  const std::string path = dir_.Write("road.m4v", b.Bytes());
  std::vector<Expected> want;
  for (const RawMpeg4Frame& f : b.Frames()) {
    const bool audio = f.kind == RawMpeg4Frame::kAudio;
    // The header length is derived from two file offsets: a payload at 120 in a frame starting at
    // 100 gives 20.
    want.push_back({f.offset, static_cast<u32>(f.length), static_cast<u32>(f.payloadOffset - f.offset),
                    audio ? 2u : 1u, f.key});
  }
  // A fatal assertion inside the helper returns only from the helper; this wrapper ends the test
  // as well.
  ASSERT_NO_FATAL_FAILURE(IndexAndPlay(path, b.Bytes(), want, [&](const JQ_INDEX_ENTRY& e, size_t) {
    if (e.info.frameType == 1) {
      EXPECT_EQ(e.info.encodeType, 1u);
      EXPECT_EQ(e.info.width, kSampleWidth);
      EXPECT_EQ(e.info.height, kSampleHeight);
      EXPECT_EQ(e.info.frameRate, 25u);
    } else {
      EXPECT_EQ(e.info.encodeType, 7u);
      EXPECT_EQ(e.info.sampleRate, 8000u);
      EXPECT_EQ(e.info.bitsPerSample, 8u);
      EXPECT_EQ(e.info.channels, 1u);
    }
  }));
}

TEST_F(RawMpeg4WavRoadTest, WavIndexesAndPlaysAsStored) {
  struct Case {
    const char* what;
    u16 formatTag;
    u16 blockAlign;
    u32 chunk, encodeType;
  };
  // The PCM chunk spans 1024 blocks of 4 bytes, while the ADPCM chunk is exactly one 512-byte
  // block.
  const Case cases[] = {{"PCM", kWavPcm, 4, 4096, 16}, {"IMA ADPCM", kWavImaAdpcm, 512, 512, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WavSpec s;
    s.formatTag = c.formatTag;
    s.blockAlign = c.blockAlign;
    s.sampleBytes = 30000;
    const WavFile w = BuildWav(s);
    const std::string path = dir_.Write(std::string(c.what) + ".wav", w.bytes);
    std::vector<Expected> want;
    // One entry per chunk, the last holding the remainder. For 30000 sample bytes, PCM gives seven
    // chunks of 4096 and one of 1328, and ADPCM gives 58 of 512 and one of 304.
    for (u64 at = 0; at < w.sampleBytes; at += c.chunk) {
      want.push_back(
          {w.dataOffset + at, static_cast<u32>(std::min<u64>(c.chunk, w.sampleBytes - at)), 0, 2, false});
    }
    ASSERT_NO_FATAL_FAILURE(IndexAndPlay(path, w.bytes, want, [&](const JQ_INDEX_ENTRY& e, size_t k) {
      EXPECT_EQ(e.info.encodeType, c.encodeType);
      EXPECT_EQ(e.info.sampleRate, 44100u);
      EXPECT_EQ(e.info.channels, 2u);
      EXPECT_EQ(e.info.bitsPerSample, 16u);
      // Sequence numbers start at 1, while k starts at 0.
      EXPECT_EQ(e.info.frameSeq, k + 1);
    }));
  }
}

}  // namespace
}  // namespace jqtest
