// The typical road through the loaded module: name a ZRAV recording, index
// it, read back the index, play it end to end on the real media timer, and
// steer playback with Seek, Pause, SetSpeed and SetDirection. Every frame the
// sink receives is compared byte for byte with the frame in the file.
#include <gtest/gtest.h>

#include <thread>

#include "plugin/saved_index.h"
#include "tests/integration/module_fixture.h"
#include "tests/support/h264_sample.h"

namespace jqtest {
namespace {

constexpr u32 kVideoFrames = 75;  // three seconds, three groups of pictures
constexpr float kFastSpeed = 8.0f;
constexpr u32 kSinkContext = 0x5A5A1234u;

class PlaybackRoadTest : public RecordingTest<kVideoFrames> {
 protected:
  // Checks that frames[from, to) are the file's frames first, first + 1, ...
  // exactly as stored, handed over with the instance, direction and context.
  void ExpectFileFrames(const std::vector<DeliveredFrame>& frames, size_t from, size_t to, size_t first,
                        void* instance, int32_t direction) {
    ASSERT_LE(to, frames.size());
    ASSERT_LE(first + (to - from), rec_.FrameCount());
    for (size_t i = from; i < to; ++i) {
      const size_t k = first + (i - from);
      const DeliveredFrame& f = frames[i];
      SCOPED_TRACE("delivery " + std::to_string(i) + ", file frame " + std::to_string(k));
      ASSERT_TRUE(f.pointersValid);
      ASSERT_EQ(f.bytes, rec_.FrameBytes(k));
      EXPECT_EQ(f.payloadOffset, rec_.HeaderLength(k));
      EXPECT_EQ(f.info.frameType, rec_.IsVideo(k) ? 1u : 2u);
      if (rec_.IsVideo(k)) {
        EXPECT_EQ(f.info.frameSubType == 0, rec_.IsKey(k));
      }
      EXPECT_EQ(f.info.time, rec_.Time(k));
      EXPECT_EQ(f.source, instance);
      EXPECT_EQ(f.direction, direction);
      EXPECT_EQ(f.sinkContext, kSinkContext);
    }
  }
};

TEST_F(PlaybackRoadTest, IndexThenPlayEveryFrameAsStoredToOneEndOfStream) {
  HostInstance instance(&module());
  RecordingListener listener;
  ASSERT_NO_FATAL_FAILURE(Index(instance, listener));
  FileSourceRef& source = instance.Source();

  // The time range, reported once and kept.
  const std::pair<u32, u32> range(rec_.StartTime(), rec_.EndTime());
  ASSERT_EQ(listener.TimeRanges(), (std::vector<std::pair<u32, u32>>{range}));
  u32 start = 0, end = 0;
  ASSERT_EQ(source.GetTimeRange(&start, &end), 1);
  EXPECT_EQ(std::make_pair(start, end), range);

  // The index holds every frame in file order, at its offset.
  std::vector<u8> saved = source.SavedIndex();
  JQ_FILE_DESC desc{};
  std::vector<JQ_INDEX_ENTRY> entries;
  ASSERT_TRUE(DecodeSavedIndex(saved.data(), saved.size(), &desc, &entries));
  EXPECT_EQ(desc.indexFinished, 1);
  EXPECT_EQ(desc.fileSize, rec_.bytes.size());
  EXPECT_EQ(desc.startTime, range.first);
  EXPECT_EQ(desc.endTime, range.second);
  ASSERT_EQ(entries.size(), rec_.FrameCount());
  for (size_t k = 0; k < entries.size(); ++k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    const JQ_INDEX_ENTRY& e = entries[k];
    EXPECT_EQ(e.fileOffset, rec_.offsets[k]);
    EXPECT_EQ(e.info.frameLength, rec_.FrameLength(k));
    EXPECT_EQ(e.headerLength, rec_.HeaderLength(k));
    EXPECT_EQ(e.time, rec_.Time(k));
    EXPECT_EQ(e.info.frameType, rec_.IsVideo(k) ? 1u : 2u);
    if (rec_.IsVideo(k)) {
      EXPECT_EQ(e.info.frameSubType == 0, rec_.IsKey(k));
      EXPECT_EQ(e.info.frameRate, 25u);
    }
    if (rec_.IsKey(k)) {
      EXPECT_EQ(e.info.width, kSampleWidth);
      EXPECT_EQ(e.info.height, kSampleHeight);
    }
  }

  // Key frames by time: the entry of each second's group of pictures.
  const std::vector<size_t> keys = rec_.KeyFrames();
  ASSERT_EQ(keys.size(), 3u);
  for (size_t g = 0; g < keys.size(); ++g) {
    JQ_INDEX_ENTRY* key = source.GetKeyFrame(rec_.Time(keys[g]));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->fileOffset, rec_.offsets[keys[g]]);
  }
  EXPECT_EQ(source.GetKeyFrame(range.first - 1), nullptr);
  EXPECT_EQ(source.GetKeyFrame(range.second + 1), nullptr);

  // Nothing has been delivered yet, so there is no stream description.
  JQ_FRAME_INFO info{};
  EXPECT_EQ(source.GetVideoInfo(&info), 0);
  EXPECT_EQ(source.GetAudioInfo(&info), 0);

  // Play it all. The sink refuses one frame once: it comes again, unchanged.
  constexpr size_t kRefused = 5;
  RecordingSink sink;
  sink.SetAnswer([](const JQ_FRAME_INFO&, size_t call) { return call == kRefused ? 1 : 0; });
  SourceStreamRef& stream = instance.Stream();
  ASSERT_EQ(stream.SetSpeed(kFastSpeed), 0);
  ASSERT_EQ(stream.Start(sink.Interface(), kSinkContext), 0);
  ASSERT_TRUE(sink.WaitEndOfStream(kHangGuard));
  ASSERT_TRUE(sink.WaitQuiet(200ms, kHangGuard));
  std::vector<DeliveredFrame> frames = sink.Frames();
  ASSERT_EQ(frames.size(), rec_.FrameCount() + 1);
  EXPECT_EQ(frames[kRefused].answer, 1);
  EXPECT_EQ(frames[kRefused].bytes, frames[kRefused + 1].bytes);
  frames.erase(frames.begin() + kRefused);
  ExpectFileFrames(frames, 0, frames.size(), 0, instance.Object(), 0);

  std::vector<EndOfStreamCall> ends = sink.Ends();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].source, instance.Object());
  EXPECT_EQ(ends[0].direction, 0);
  EXPECT_EQ(ends[0].sinkContext, kSinkContext);

  // The descriptions are those of the last key frame and audio frame delivered.
  ASSERT_EQ(source.GetVideoInfo(&info), 1);
  EXPECT_EQ(info.time, rec_.Time(keys.back()));
  EXPECT_EQ(info.frameSubType, 0u);
  EXPECT_EQ(info.width, kSampleWidth);
  EXPECT_EQ(info.height, kSampleHeight);
  ASSERT_EQ(source.GetAudioInfo(&info), 1);
  EXPECT_EQ(info.frameType, 2u);
  EXPECT_EQ(info.sampleRate, kSampleAudioRate);

  EXPECT_EQ(stream.Stop(), 0);
  EXPECT_EQ(stream.GetStreamKind(), 2);
  EXPECT_EQ(listener.IndexResults().size(), 1u);
  EXPECT_EQ(listener.DestroyCalls(), 0);
  EXPECT_EQ(sink.DestroyCalls(), 0);
}

TEST_F(PlaybackRoadTest, SeekPauseAndBackwardPlaySteerTheCursor) {
  HostInstance instance(&module());
  RecordingListener listener;
  ASSERT_NO_FATAL_FAILURE(Index(instance, listener));
  SourceStreamRef& stream = instance.Stream();
  const std::vector<size_t> keys = rec_.KeyFrames();
  ASSERT_EQ(keys.size(), 3u);

  // Outside the index nothing moves.
  JQ_DATETIME before = DateTimeFromSeconds(rec_.StartTime() - 1);
  JQ_DATETIME after = DateTimeFromSeconds(rec_.EndTime() + 1);
  EXPECT_EQ(stream.Seek(&before), -1);
  EXPECT_EQ(stream.Seek(&after), -1);

  // Seek into the second group, paused: nothing comes until the pause ends.
  RecordingSink sink;
  ASSERT_EQ(stream.SetSpeed(kFastSpeed), 0);
  ASSERT_EQ(stream.Pause(1), 0);
  JQ_DATETIME second = DateTimeFromSeconds(rec_.Time(keys[1]));
  ASSERT_EQ(stream.Seek(&second), 0);
  ASSERT_EQ(stream.Start(sink.Interface(), kSinkContext), 0);
  std::this_thread::sleep_for(100ms);  // several ticks
  EXPECT_EQ(sink.FrameCount(), 0u);
  ASSERT_EQ(stream.Pause(0), 0);

  // Pause in mid-stream, then resume: delivery goes on with the next frame.
  ASSERT_TRUE(sink.WaitFrames(10, kHangGuard));
  ASSERT_EQ(stream.Pause(1), 0);
  ASSERT_TRUE(sink.WaitQuiet(100ms, kHangGuard));
  const size_t pausedAt = sink.FrameCount();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sink.FrameCount(), pausedAt);
  ASSERT_EQ(stream.Pause(0), 0);
  ASSERT_TRUE(sink.WaitEndOfStream(kHangGuard));
  ASSERT_TRUE(sink.WaitQuiet(200ms, kHangGuard));

  // From the sought key frame to the end, in file order, without a gap.
  std::vector<DeliveredFrame> frames = sink.Frames();
  ASSERT_EQ(frames.size(), rec_.FrameCount() - keys[1]);
  ExpectFileFrames(frames, 0, frames.size(), keys[1], instance.Object(), 0);
  EXPECT_EQ(sink.EndCount(), 1u);

  // Backward from the last group: groups from last to first, each played
  // forward, then one end of stream for direction 1.
  sink.Clear();
  JQ_DATETIME third = DateTimeFromSeconds(rec_.Time(keys[2]));
  ASSERT_EQ(stream.SetDirection(1), 0);
  ASSERT_EQ(stream.Seek(&third), 0);
  ASSERT_TRUE(sink.WaitEndOfStream(kHangGuard));
  ASSERT_TRUE(sink.WaitQuiet(200ms, kHangGuard));
  frames = sink.Frames();
  ASSERT_FALSE(frames.empty());
  std::vector<long> positions;
  for (const DeliveredFrame& f : frames) {
    positions.push_back(rec_.Find(f.bytes));
    ASSERT_GE(positions.back(), 0) << "a delivered frame is not one of the file's";
    EXPECT_EQ(f.direction, 1);
  }
  auto groupOf = [&](long k) {
    size_t g = 0;
    while (g + 1 < keys.size() && static_cast<long>(keys[g + 1]) <= k) ++g;
    return g;
  };
  // Runs of one group each: groups strictly decreasing, frames consecutive
  // from the group's key frame.
  size_t i = 0;
  long lastGroup = static_cast<long>(keys.size());
  while (i < positions.size()) {
    const size_t g = groupOf(positions[i]);
    EXPECT_LT(static_cast<long>(g), lastGroup) << "groups must come last to first";
    EXPECT_EQ(positions[i], static_cast<long>(keys[g])) << "a group starts at its key frame";
    lastGroup = static_cast<long>(g);
    size_t j = i + 1;
    while (j < positions.size() && positions[j] == positions[j - 1] + 1 && groupOf(positions[j]) == g) ++j;
    const size_t groupEnd = g + 1 < keys.size() ? keys[g + 1] : rec_.FrameCount();
    if (g < 2) {
      EXPECT_EQ(static_cast<size_t>(positions[j - 1]) + 1, groupEnd) << "earlier groups play whole";
    }
    i = j;
  }
  EXPECT_EQ(lastGroup, 0);
  std::vector<EndOfStreamCall> ends = sink.Ends();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].direction, 1);
  EXPECT_EQ(stream.Stop(), 0);
}

}  // namespace
}  // namespace jqtest
