// ffmpeg-made ASF files through the loaded module: indexed to OnIndexResult(1, 1),
// exported and played from end to end, also after the saved index was loaded into a
// new instance. Every frame handed out is the frame the file parser handed to
// OnIndex (its payloads joined), never the raw bytes at its offset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sp_file.h"
#include "streamparser/asf/asf_file.h"
#include "tests/integration/module_fixture.h"
#include "tests/support/asf_samples.h"

namespace jqtest {
namespace {

constexpr float kFastSpeed = 8.0f;

// The usable frames the file parser hands to OnIndex, in order, with their bytes.
class FrameCollector : public IIndexCallBack {
 public:
  // Copies the bytes out, so the frames stay usable after the parser and its file are gone. Both
  // vectors grow together, so frames[i] and offsets[i] describe the same frame; a skipped frame
  // leaves no gap.
  s32 OnIndex(SP_INDEX_INFO* index, SP_FRAME_INFO* frame) override {
    if (frame->frameStatus == 0 && (frame->frameType == 1 || frame->frameType == 2) &&
        frame->pFrame != nullptr) {
      frames.emplace_back(frame->pFrame, frame->pFrame + frame->frameLength);
      offsets.push_back(index->frameOffset);
    }
    return 0;
  }
  std::vector<std::vector<u8>> frames;
  std::vector<u64> offsets;
};

// How the frames handed out compare with those of the file parser.
enum class Match { kSame, kRawBytes, kDifferent };

// Tells three outcomes apart: kDifferent at the first frame that matches neither source, kRawBytes
// when every mismatch equals the file's bytes at that offset, otherwise kSame. The text in first
// names the earliest mismatch, even if a later one decides the result.
Match Compare(const FrameCollector& want, const std::vector<std::vector<u8>>& got,
              const std::vector<u8>& file, std::string* first) {
  // Equal counts are needed before the loop, which uses one index for got, want.frames and
  // want.offsets.
  if (got.size() != want.frames.size()) {
    *first =
        "frame count " + std::to_string(got.size()) + ", the parser's " + std::to_string(want.frames.size());
    return Match::kDifferent;
  }
  Match m = Match::kSame;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == want.frames[i]) continue;
    const u64 at = want.offsets[i];
    // The bounds check must come first, as std::equal would otherwise read past the end. With
    // offset 100, 20 bytes and a 110-byte file, 120 > 110, so the frame is not raw.
    const bool raw = at + got[i].size() <= file.size() &&
                     std::equal(got[i].begin(), got[i].end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    if (first->empty()) *first = "frame " + std::to_string(i) + (raw ? ": the raw bytes at its offset" : "");
    if (!raw) return Match::kDifferent;
    m = Match::kRawBytes;
  }
  return m;
}

// Uses EXPECT throughout because gtest's ASSERT macros need a function returning void. The
// one-argument call selects this overload; the one in module_fixture.h also takes a sink.
std::vector<std::vector<u8>> PlayToEnd(HostInstance& instance) {
  RecordingSink sink;
  EXPECT_EQ(instance.Stream().SetSpeed(kFastSpeed), 0);
  EXPECT_EQ(instance.Stream().Start(sink.Interface(), 3), 0);
  EXPECT_TRUE(sink.WaitEndOfStream(kHangGuard));
  EXPECT_TRUE(sink.WaitQuiet(200ms, kHangGuard));
  EXPECT_EQ(instance.Stream().Stop(), 0);
  EXPECT_EQ(sink.EndCount(), 1u);
  std::vector<std::vector<u8>> out;
  for (const DeliveredFrame& f : sink.Frames()) {
    EXPECT_TRUE(f.pointersValid);
    out.push_back(f.bytes);
  }
  return out;
}

class AsfRoadTest : public StartedModuleTest, public testing::WithParamInterface<const char*> {};

// The parser run on its own gives the reference frames. Export, playback and playback from the
// saved index are each compared with it. A kDifferent result ends the test at once, while raw
// bytes are only noted, so the later paths still run.
TEST_P(AsfRoadTest, ExportedAndPlayedFramesAreTheParsersFrames) {
  const std::string path = AsfSamplePath(GetParam());
  const std::vector<u8> file = ReadWholeFile(path);
  FrameCollector parsed;
  {
    CASFFile parser;
    CSPFile f;
    ASSERT_EQ(f.Open(path.c_str(), 0), 1u);
    ASSERT_EQ(parser.Parse(&f, &parsed), SP_OK);
  }
  // With no reference frames, a module that delivered nothing would pass every comparison.
  ASSERT_FALSE(parsed.frames.empty());

  std::vector<u8> saved;
  std::vector<std::string> raw;  // where the module handed out raw bytes instead
  {
    HostInstance instance(&module());
    ASSERT_TRUE(instance.ok());
    RecordingListener listener;
    instance.Source().SetListener(listener.Interface());
    ASSERT_EQ(instance.Source().SetFileName(path.c_str()), 1);
    ASSERT_EQ(instance.Source().StartIndex(), 1);
    const std::optional<RecordingListener::IndexResult> result = listener.WaitIndexResult(kHangGuard);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->ok, 1u);
    EXPECT_EQ(result->fromWorker, 1u);
    saved = instance.Source().SavedIndex();
    // The size ties the index to the usable frames alone: 10 frames give 40 + 1200 = 1240 bytes.
    EXPECT_EQ(saved.size(), 40u + 120u * parsed.frames.size());

    ASSERT_EQ(instance.Source().StartIndexExport(), 1);
    ASSERT_TRUE(listener.WaitExportDone(kHangGuard));
    std::vector<std::vector<u8>> exported;
    for (const RecordingListener::ExportedFrame& e : listener.Exports()) exported.push_back(e.bytes);
    std::string first;
    const Match e = Compare(parsed, exported, file, &first);
    ASSERT_NE(e, Match::kDifferent) << "export: " << first;
    if (e == Match::kRawBytes) raw.push_back("export: " + first);

    // Compare writes only into an empty string, so an export message left here would be reported
    // for playback.
    first.clear();
    const Match p = Compare(parsed, PlayToEnd(instance), file, &first);
    ASSERT_NE(p, Match::kDifferent) << "play: " << first;
    if (p == Match::kRawBytes) raw.push_back("play: " + first);
  }

  HostInstance loaded(&module());
  ASSERT_TRUE(loaded.ok());
  RecordingListener listener;
  loaded.Source().SetListener(listener.Interface());
  ASSERT_EQ(loaded.Source().SetFileName(path.c_str()), 1);
  ASSERT_EQ(loaded.Source().SetIndex(saved.data(), static_cast<u32>(saved.size())), 1);
  // Playback follows directly, with no wait for an index result as in the first pass.
  ASSERT_EQ(loaded.Source().StartIndex(), 1);
  std::string first;
  const Match p = Compare(parsed, PlayToEnd(loaded), file, &first);
  ASSERT_NE(p, Match::kDifferent) << "play after SetIndex: " << first;
  if (p == Match::kRawBytes) raw.push_back("play after SetIndex: " + first);
  // gtest evaluates the streamed message only on failure, so raw[0] is not touched when raw is
  // empty.
  EXPECT_TRUE(raw.empty()) << "raw bytes at fileOffset were handed out: " << raw[0];
}

// The sample name becomes part of the test name, so each must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Samples, AsfRoadTest, testing::ValuesIn(kAsfSamples),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace jqtest
