// Clip cutting: the clip is the queue's byte range and a valid recording of
// the span; refused spans; a clip never written over its source; and a clip
// that cannot be written whole is removed.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/file_stream_source.h"
#include "tests/plugin/file_stream_source_test_util.h"
#include "tests/support/read_fault.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zrav_writer.h"

namespace {

using namespace fsstest;
using namespace jqtest;

// Ten seconds at 25 fps, a key frame every second, with audio.
constexpr u32 kFrames = 250;

class CutFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    rec = WriteRecording(dir, "rec.zrav", SmallFrames(true, 25), kFrames);
    ASSERT_TRUE(IndexFile(&src, &listener, rec.path));
    src.StopIndex();
    ASSERT_EQ(src.GetTimeRange(&start, &end), 1);
  }
  bool Exists(const std::string& path) {
    return std::filesystem::exists(std::filesystem::symlink_status(path));
  }

  TempDir dir;
  Recording rec;
  RecordingListener listener;
  CFileStreamSource src{nullptr};
  u32 start = 0;
  u32 end = 0;
};

TEST_F(CutFile, TheClipIsTheQueuesRangeAndARecordingOfTheClampedSpan) {
  struct Case {
    const char* name;
    u32 from;
    u32 to;
    u32 clampedFrom;
    u32 clampedTo;
  } cases[] = {
      {"inside the recording", kT + 2, kT + 5, kT + 2, kT + 5},
      {"from before the start", kT - 100, kT + 3, kT, kT + 3},
      {"to after the end", kT + 7, kT + 1000, kT + 7, kT + 9},
      {"one second", kT + 4, kT + 5, kT + 4, kT + 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(end, kT + 9);
    const std::string out = dir.Path("clip.zrav");
    ASSERT_EQ(src.CutFile(c.from, c.to, out.c_str()), 1);
    u64 first = 0;
    u64 length = 0;
    ASSERT_EQ(src.Queue()->CutRange(c.clampedFrom, c.clampedTo, &first, &length), 1);
    const std::vector<u8> clip = ReadWholeFile(out);
    ASSERT_EQ(clip.size(), length);
    EXPECT_LT(clip.size(), rec.bytes.size()) << "a clip, not the whole recording";
    EXPECT_TRUE(std::equal(clip.begin(), clip.end(), rec.bytes.begin() + static_cast<long>(first)));

    // Indexed on its own, the clip covers the span from the key frame at or before it.
    RecordingListener clipListener;
    CFileStreamSource clipSource(nullptr);
    ASSERT_TRUE(IndexFile(&clipSource, &clipListener, out));
    clipSource.StopIndex();
    u32 clipStart = 0;
    u32 clipEnd = 0;
    ASSERT_EQ(clipSource.GetTimeRange(&clipStart, &clipEnd), 1);
    EXPECT_EQ(clipStart, src.GetKeyFrame(c.clampedFrom)->time);
    EXPECT_LE(clipStart, c.clampedFrom);
    EXPECT_GE(clipEnd, c.clampedTo);
    // Frame for frame the source's, byte for byte.
    std::vector<u64> expected;
    for (u64 offset : rec.offsets) {
      if (offset >= first && offset < first + length) expected.push_back(offset - first);
    }
    std::vector<u64> offsets;
    JQ_INDEX_ENTRY e;
    for (u32 i = 0; clipSource.Queue()->CopyAt(i, &e); ++i) {
      offsets.push_back(e.fileOffset);
      ASSERT_LE(e.info.frameLength, clip.size() - e.fileOffset);
      EXPECT_TRUE(std::equal(clip.begin() + static_cast<long>(e.fileOffset),
                             clip.begin() + static_cast<long>(e.fileOffset + e.info.frameLength),
                             rec.bytes.begin() + static_cast<long>(first + e.fileOffset)))
          << i;
    }
    EXPECT_EQ(offsets, expected);
  }
}

TEST_F(CutFile, SpansWithoutAClipAnswer0AndWriteNothing) {
  const std::string out = dir.Path("clip.zrav");
  struct Case {
    const char* name;
    u32 from;
    u32 to;
  } cases[] = {
      {"to before from", kT + 5, kT + 2},
      {"to equal to from", kT + 5, kT + 5},
      {"from at the end", kT + 9, kT + 20},
      {"from after the end", kT + 10, kT + 20},
      // Clamped to the recording, [kT - 20, kT - 10] becomes [kT, kT - 10].
      {"wholly before the start", kT - 20, kT - 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(src.CutFile(c.from, c.to, out.c_str()), 0);
    EXPECT_FALSE(Exists(out));
  }
  EXPECT_EQ(src.CutFile(kT + 1, kT + 2, nullptr), 0);
  EXPECT_EQ(src.CutFile(kT + 1, kT + 2, dir.Path("no-such-folder/clip.zrav").c_str()), 0);
  CFileStreamSource unindexed(nullptr);
  ASSERT_EQ(unindexed.SetFileName(rec.path.c_str()), 1);
  EXPECT_EQ(unindexed.CutFile(kT + 1, kT + 2, out.c_str()), 0);
  EXPECT_FALSE(Exists(out));
}

TEST_F(CutFile, AClipIsNeverWrittenOverItsSource) {
  const std::string link = dir.Path("link.zrav");
  const std::string hard = dir.Path("hard.zrav");
  std::filesystem::create_hard_link(rec.path, hard);
  std::vector<std::string> names = {
      rec.path,
      dir.Path(".") + "/rec.zrav",  // another path to it
      hard,
  };
  // A symbolic link where the system lets this process make one (Windows
  // needs a privilege for it, wine has none).
  std::error_code noLink;
  std::filesystem::create_symlink(rec.path, link, noLink);
  if (!noLink) names.push_back(link);
  for (const std::string& out : names) {
    SCOPED_TRACE(out);
    EXPECT_EQ(src.CutFile(kT + 2, kT + 5, out.c_str()), 0);
    EXPECT_EQ(ReadWholeFile(rec.path), rec.bytes) << "the source is intact";
    EXPECT_TRUE(Exists(out)) << "nothing of the source's is removed";
  }
  // A clip of its own is written.
  EXPECT_EQ(src.CutFile(kT + 2, kT + 5, dir.Path("clip.zrav").c_str()), 1);
}

TEST_F(CutFile, AClipThatCannotBeReadOrWrittenWholeIsRemoved) {
  const std::string out = dir.Path("clip.zrav");
  u64 first = 0;
  u64 length = 0;
  ASSERT_EQ(src.Queue()->CutRange(kT + 2, kT + 8, &first, &length), 1);
  const u64 middle = first + length / 2;
  struct Case {
    const char* name;
    ScopedReadFault::Kind kind;
  } cases[] = {
      {"a read fails inside the range", ScopedReadFault::Kind::kErrorAt},
      {"the source ends inside the range", ScopedReadFault::Kind::kEndAt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedReadFault fault(rec.path, c.kind, middle);
    EXPECT_EQ(src.CutFile(kT + 2, kT + 8, out.c_str()), 0);
    EXPECT_FALSE(Exists(out));
  }
  {
    SCOPED_TRACE("the disk is full 8 KiB into the clip");
    ASSERT_GT(length, 8192u);
    ScopedReadFault fault(out, ScopedReadFault::Kind::kDiskFullAt, 8192);
    EXPECT_EQ(src.CutFile(kT + 2, kT + 8, out.c_str()), 0);
    EXPECT_FALSE(Exists(out));
    EXPECT_EQ(ReadWholeFile(rec.path), rec.bytes);
  }
  // The source was cut short since it was indexed.
  std::filesystem::resize_file(rec.path, middle);
  EXPECT_EQ(src.CutFile(kT + 2, kT + 8, out.c_str()), 0);
  EXPECT_FALSE(Exists(out));
}

// A file system that takes fewer bytes than the clip holds (a file size
// limit stands in for a full disk): 0, and no partial clip is left. In a
// child process, so that the limit binds nothing else.
TEST_F(CutFile, AFailedWriteAnswers0AndRemovesThePartialClip) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a per-process file size limit (POSIX RLIMIT_FSIZE); the full disk of "
                  "AClipThatCannotBeReadOrWrittenWholeIsRemoved stands in here";
#else
  const std::string out = dir.Path("clip.zrav");
  u64 first = 0;
  u64 length = 0;
  ASSERT_EQ(src.Queue()->CutRange(kT + 1, kT + 8, &first, &length), 1);
  ASSERT_GT(length, 8192u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // an oversized write fails with EFBIG instead
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 8192;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    const s32 answer = src.CutFile(kT + 1, kT + 8, out.c_str());
    _exit(answer != 0 ? 1 : Exists(out) ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the cut answered 1; 2: the partial clip was left; 3: no limit";
  EXPECT_FALSE(Exists(out));
  EXPECT_EQ(ReadWholeFile(rec.path), rec.bytes);
#endif
}

}  // namespace
