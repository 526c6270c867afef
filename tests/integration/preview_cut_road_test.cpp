// Preview and clip cutting through the loaded module, on the real media
// timer: the pictures a host asks for while it plays the same instance, the
// calls a host makes from inside the preview listener's callbacks, and a clip
// that is itself a recording of the span.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "plugin/saved_index.h"
#include "tests/integration/module_fixture.h"

namespace jqtest {
namespace {

constexpr u32 kVideoFrames = 125;  // five seconds, a key frame every second

class PreviewCutRoadTest : public RecordingTest<kVideoFrames> {
 protected:
  // The file positions of the video frames the picture at t needs: from the
  // last key frame not after t through the last frame of t's second.
  std::vector<long> Picture(u32 t) const {
    long key = -1;
    for (size_t k : rec_.KeyFrames()) {
      if (rec_.Time(k) <= t) key = static_cast<long>(k);
    }
    std::vector<long> out;
    for (size_t k = static_cast<size_t>(std::max(key, 0L)); key >= 0 && k < rec_.FrameCount(); ++k) {
      if (rec_.IsVideo(k) && rec_.Time(k) <= t) out.push_back(static_cast<long>(k));
    }
    return out;
  }
  // The file positions of the frames preview handed over (-1 for bytes that are no frame of the file).
  std::vector<long> Positions(const RecordingPreview& preview) const {
    std::vector<long> out;
    for (const RecordingPreview::PreviewFrame& f : preview.Frames()) out.push_back(rec_.Find(f.bytes));
    return out;
  }
};

TEST_F(PreviewCutRoadTest, PicturesArriveWhilePlaybackOfTheSameInstanceRuns) {
  RunWithinLimit([&] {
    HostInstance instance(&module());
    RecordingListener listener;
    ASSERT_NO_FATAL_FAILURE(Index(instance, listener));
    RecordingSink sink;
    ASSERT_EQ(instance.Stream().SetSpeed(4.0f), 0);
    ASSERT_EQ(instance.Stream().Start(sink.Interface(), 7), 0);
    const u32 start = rec_.StartTime();
    for (u32 t = start; t < rec_.EndTime(); ++t) {
      SCOPED_TRACE("picture at +" + std::to_string(t - start) + " s");
      RecordingPreview preview;
      ASSERT_EQ(instance.Source().StartPreview(t, t, 1, preview.Interface()), 1);
      ASSERT_TRUE(preview.WaitEnd(kHangGuard));
      EXPECT_EQ(instance.Source().StopPreview(), 1);
      EXPECT_EQ(Positions(preview), Picture(t));
      for (const RecordingPreview::PreviewFrame& f : preview.Frames()) EXPECT_EQ(f.info.frameType, 1u);
      EXPECT_EQ(preview.DestroyCalls(), 0);
    }
    ASSERT_TRUE(sink.WaitEndOfStream(kHangGuard));
    instance.Stream().Stop();
    const std::vector<DeliveredFrame> frames = sink.Frames();
    ASSERT_EQ(frames.size(), rec_.FrameCount()) << "playback went on undisturbed";
    for (size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(frames[k].bytes, rec_.FrameBytes(k)) << k;
  });
}

// "Got it, stop" and "now this one" from inside the listener's calls, on the
// timer's own thread: nothing may hang, and what the host does afterwards
// (StopPreview, JQFS_DestroyInstance) must not either.
TEST_F(PreviewCutRoadTest, StopAndStartPreviewFromInsideTheListenersCalls) {
  const u32 second = rec_.StartTime() + 2;
  struct Case {
    const char* name;
    bool inEnd;  // in OnPreviewEnd, else in the third OnPreviewFrame
    bool stop;
    bool restart;  // StartPreview of the picture at second
  } cases[] = {
      {"stop in a frame", false, true, false},
      {"restart in a frame", false, false, true},
      {"stop and restart at the end", true, true, true},
      {"restart at the end", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunWithinLimit([&] {
      RecordingPreview preview;
      HostInstance instance(&module());
      RecordingListener listener;
      ASSERT_NO_FATAL_FAILURE(Index(instance, listener));
      FileSourceRef& source = instance.Source();
      std::atomic<bool> armed{true};
      std::atomic<bool> acted{false};
      std::atomic<int32_t> stopped{-1};
      std::atomic<int32_t> started{-1};
      std::atomic<size_t> framesThen{0};
      auto act = [&](size_t frames) {
        if (!armed.exchange(false)) return;
        framesThen = frames;
        if (c.stop) stopped = source.StopPreview();
        if (c.restart) started = source.StartPreview(second, second, 1, preview.Interface());
        acted = true;
      };
      preview.onFrame = [&](size_t frames) {
        if (!c.inEnd && frames == 3) act(frames);
      };
      preview.onEnd = [&](size_t) {
        if (c.inEnd) act(preview.Frames().size());
      };
      ASSERT_EQ(source.StartPreview(rec_.StartTime(), 0, 1, preview.Interface()), 1);
      ASSERT_TRUE(WaitUntil([&] { return acted.load(); }, kHangGuard));
      if (c.stop) {
        EXPECT_EQ(stopped.load(), 1);
      }
      if (c.restart) {
        EXPECT_EQ(started.load(), 1);
        const std::vector<long> picture = Picture(second);
        ASSERT_TRUE(WaitUntil([&] { return preview.EndCount() > (c.inEnd ? 1u : 0u); }, kHangGuard));
        const std::vector<long> got = Positions(preview);
        ASSERT_EQ(got.size(), framesThen.load() + picture.size());
        EXPECT_EQ(std::vector<long>(got.begin() + static_cast<long>(framesThen.load()), got.end()), picture);
      } else {
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(preview.Frames().size(), framesThen.load()) << "nothing after the stop";
      }
      EXPECT_EQ(source.StopPreview(), 1);
    });
  }
}

TEST_F(PreviewCutRoadTest, AClipIsARecordingOfTheSpanAndNeverOverwritesItsSource) {
  RunWithinLimit([&] {
    HostInstance instance(&module());
    RecordingListener listener;
    ASSERT_NO_FATAL_FAILURE(Index(instance, listener));
    const u32 from = rec_.StartTime() + 1;
    const u32 to = rec_.StartTime() + 3;
    const std::string link = dir_.Path("link.zrav");
    std::error_code noLink;  // Windows needs a privilege for symbolic links, wine has none
    std::filesystem::create_symlink(rec_.path, link, noLink);
    if (!noLink) {
      EXPECT_EQ(instance.Source().CutFile(from, to, link.c_str()), 0);
    }
    EXPECT_EQ(instance.Source().CutFile(from, to, rec_.path.c_str()), 0);
    std::ifstream in(rec_.path, std::ios::binary);
    EXPECT_EQ(std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              rec_.bytes);

    const std::string clip = dir_.Path("clip.zrav");
    ASSERT_EQ(instance.Source().CutFile(from, to, clip.c_str()), 1);
    HostInstance other(&module());
    RecordingListener otherListener;
    ASSERT_NO_FATAL_FAILURE(Index(other, otherListener, clip));
    u32 start = 0, end = 0;
    ASSERT_EQ(other.Source().GetTimeRange(&start, &end), 1);
    EXPECT_EQ(start, from);
    EXPECT_GE(end, to);
    // Every frame of the clip is one of the recording's, whole, in file order.
    const std::vector<u8> saved = other.Source().SavedIndex();
    JQ_FILE_DESC desc{};
    std::vector<JQ_INDEX_ENTRY> entries;
    ASSERT_TRUE(DecodeSavedIndex(saved.data(), saved.size(), &desc, &entries));
    std::ifstream clipIn(clip, std::ios::binary);
    const std::vector<u8> clipBytes((std::istreambuf_iterator<char>(clipIn)),
                                    std::istreambuf_iterator<char>());
    ASSERT_FALSE(entries.empty());
    long previous = -1;
    for (const JQ_INDEX_ENTRY& e : entries) {
      ASSERT_LE(e.info.frameLength, clipBytes.size() - e.fileOffset);
      const auto first = clipBytes.begin() + static_cast<long>(e.fileOffset);
      const long k = rec_.Find(std::vector<u8>(first, first + e.info.frameLength));
      ASSERT_GE(k, 0) << "frame at " << e.fileOffset;
      if (previous < 0) {
        // The clip begins with the key frame of its first second.
        EXPECT_TRUE(rec_.IsKey(static_cast<size_t>(k)));
        EXPECT_EQ(rec_.Time(static_cast<size_t>(k)), from);
      } else {
        ASSERT_EQ(k, previous + 1) << "frame at " << e.fileOffset;
      }
      previous = k;
    }
  });
}

}  // namespace
}  // namespace jqtest
