// What the device-format road tests share: a recording as a writer made it, and the
// road through the loaded module, indexed to OnIndexResult(1, 1), every exported entry
// carrying what the writer put into its frame, and playback handing over every frame
// exactly as stored.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/integration/module_fixture.h"
#include "tests/support/device_payloads.h"

namespace jqtest {

constexpr float kRoadSpeed = 16.0f;

struct DeviceRecording {
  std::string name;
  std::vector<u8> bytes;
  std::vector<WrittenFrame> frames;

  std::vector<u8> FrameBytes(const WrittenFrame& w) const {
    auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(w.offset);
    return std::vector<u8>(begin, begin + w.length);
  }
};

// The writer's calendar time as the plug-in converts it: local time.
inline u32 LocalSeconds(const std::tm& written) {
  std::tm t = written;
  t.tm_isdst = -1;
  return static_cast<u32>(mktime(&t));
}

// Indexes, exports and plays rec through an instance of module, in dir.
inline void ExpectRoadAsWritten(PluginModule* module, const TempDir& dir, const DeviceRecording& rec) {
  SCOPED_TRACE(rec.name);
  const std::string path = dir.Write("device.bin", rec.bytes);
  ASSERT_FALSE(path.empty());
  HostInstance instance(module);
  ASSERT_TRUE(instance.ok());
  RecordingListener listener;
  FileSourceRef& source = instance.Source();
  source.SetListener(listener.Interface());
  ASSERT_EQ(source.SetFileName(path.c_str()), 1);
  ASSERT_EQ(source.StartIndex(), 1);
  std::optional<RecordingListener::IndexResult> result = listener.WaitIndexResult(kHangGuard);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->ok, 1u);
  EXPECT_EQ(result->fromWorker, 1u);

  // Every frame is indexed (the last one too) with what the writer put in.
  ASSERT_EQ(source.StartIndexExport(), 1);
  ASSERT_TRUE(listener.WaitExportDone(kHangGuard));
  const std::vector<RecordingListener::ExportedFrame> exported = listener.Exports();
  ASSERT_EQ(exported.size(), rec.frames.size());
  for (size_t i = 0; i < rec.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const WrittenFrame& w = rec.frames[i];
    const JQ_INDEX_ENTRY& e = exported[i].entry;
    EXPECT_EQ(e.fileOffset, w.offset);
    EXPECT_EQ(e.headerLength, w.headerLength);
    EXPECT_EQ(e.info.frameLength, w.length);
    EXPECT_EQ(e.info.frameType, w.frameType);
    EXPECT_EQ(e.info.frameStatus, 0u);
    EXPECT_EQ(exported[i].bytes, rec.FrameBytes(w));
    if (w.frameType == 1) {
      EXPECT_EQ(e.info.frameSubType == 0, w.key);
      EXPECT_EQ(e.info.encodeType, w.encodeType);
      EXPECT_EQ(e.info.width, w.width);
      EXPECT_EQ(e.info.height, w.height);
      EXPECT_EQ(e.info.frameRate, w.frameRate);
    } else if (w.frameType == 2) {
      EXPECT_EQ(e.info.encodeType, w.encodeType);
      EXPECT_EQ(e.info.sampleRate, w.sampleRate);
      EXPECT_EQ(e.info.channels, w.channels);
      EXPECT_EQ(e.info.bitsPerSample, w.bitsPerSample);
    }
    if (w.dated) {
      EXPECT_EQ(e.info.year, static_cast<u32>(w.date.tm_year + 1900));
      EXPECT_EQ(e.time, LocalSeconds(w.date));
    }
  }

  // Playback hands over every frame exactly as stored, in file order.
  RecordingSink sink;
  ASSERT_EQ(instance.Stream().SetSpeed(kRoadSpeed), 0);
  ASSERT_EQ(instance.Stream().Start(sink.Interface(), 1), 0);
  ASSERT_TRUE(sink.WaitEndOfStream(kHangGuard));
  EXPECT_EQ(instance.Stream().Stop(), 0);
  const std::vector<DeliveredFrame> played = sink.Frames();
  ASSERT_EQ(played.size(), rec.frames.size());
  for (size_t i = 0; i < played.size(); ++i) {
    SCOPED_TRACE("delivery " + std::to_string(i));
    ASSERT_TRUE(played[i].pointersValid);
    ASSERT_EQ(played[i].bytes, rec.FrameBytes(rec.frames[i]));
    EXPECT_EQ(played[i].payloadOffset, rec.frames[i].headerLength);
  }
}

}  // namespace jqtest
