// The box reader on writer-made files: the movie box is found in every layout,
// the track boxes become tracks in file order, the tables and configurations
// are read as stored, and damaged boxes are refused or clamped without reading
// outside their parent.
#include "streamparser/mp4/mp4_box_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "base/sp_file.h"
#include "streamparser/core/file_cursor.h"
#include "streamparser/core/sp_types.h"
#include "tests/support/mp4_writer.h"
#include "tests/support/temp_dir.h"

namespace jqtest {
namespace {

Mp4FileSpec TwoTracks() {
  Mp4FileSpec spec;
  spec.tracks = {H264Track(6, 20, 3), AacTrack(5, 9)};
  return spec;
}

struct Found {
  s32 find = -1;
  u64 at = 0;
  s32 read = -1;
  std::vector<MP4Track> tracks;
};

Found FindAndRead(const TempDir& dir, const Mp4File& file) {
  const std::string path = WriteMp4(dir.Path("f.mp4"), file);
  EXPECT_FALSE(path.empty());
  CSPFile f;
  EXPECT_EQ(f.Open(path.c_str(), 0), 1u);
  FileCursor cursor(&f);
  Found out;
  out.find = FindMovieBox(&cursor, nullptr);
  out.at = cursor.Position();
  if (out.find == SP_OK) out.read = ReadMovieBox(&cursor, &out.tracks);
  return out;
}

std::vector<MP4Track> ReadInMemory(const Mp4File& file, s32* result = nullptr) {
  std::vector<MP4Track> tracks;
  const u64 at = file.Box("moov");
  const s32 r = ReadMovieBoxBytes(file.bytes.data() + at, file.bytes.size() - at, &tracks);
  if (result != nullptr) *result = r;
  return tracks;
}

TEST(Mp4BoxReader, FindsTheMovieBoxInEveryLayout) {
  struct Case {
    const char* what;
    bool moovFirst, wide, large, co64;
    u64 hole;
  };
  const Case cases[] = {
      {"ftyp mdat moov", false, false, false, false, 0},
      {"ftyp moov mdat", true, false, false, false, 0},
      {"a wide box before mdat", false, true, false, false, 0},
      {"mdat with a 64-bit size", false, false, true, false, 0},
      // An 'mdat' of 3 GiB: its 32-bit size is read unsigned, never as a step back.
      {"mdat of 3 GiB", false, false, false, false, 3ull << 30},
  };
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mp4FileSpec spec = TwoTracks();
    spec.moovFirst = c.moovFirst;
    spec.wideBox = c.wide;
    spec.largeMdat = c.large;
    spec.co64 = c.co64;
    spec.holeBytes = c.hole;
    const Mp4File file = BuildMp4(spec);
    const Found f = FindAndRead(dir, file);
    ASSERT_EQ(f.find, SP_OK);
    EXPECT_EQ(f.at, file.moovAt);
    ASSERT_EQ(f.read, SP_OK);
    ASSERT_EQ(f.tracks.size(), 2u);
    EXPECT_EQ(f.tracks[0].sampleTable.chunkOffsets.front(), file.sampleOffsets[0].front());
  }
}

TEST(Mp4BoxReader, TopLevelBoxesThatCannotBeSteppedOver) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Mp4File good = BuildMp4(TwoTracks());
  const u64 mdat = good.mdatAt;
  struct Case {
    const char* what;
    u32 mdatSize;
    s32 find;
  };
  const Case cases[] = {
      // Size 0 runs to the end of the file: nothing after it.
      {"size 0", 0, SP_ERR_NO_STRUCTURE},
      // Sizes 2 to 7 resume the scan behind the header, which finds 'moov' in time.
      {"size 4", 4, SP_OK},
      // A 64-bit size that is not there (the samples' first bytes, a small value) resumes too.
      {"size 1 with a small 64-bit size", 1, SP_OK},
      {"beyond the file", 0xFFFFFFF0u, SP_ERR_NO_STRUCTURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mp4File file = good;
    SetBe32(&file.bytes, mdat, c.mdatSize);
    if (c.mdatSize == 1) {
      SetBe32(&file.bytes, mdat + 8, 0);
      SetBe32(&file.bytes, mdat + 12, 3);
    }
    EXPECT_EQ(FindAndRead(dir, file).find, c.find);
  }
  // A type code in the first four bytes of a file has no size before it: no box.
  std::vector<u8> bytes = {'m', 'o', 'o', 'v', 0, 0, 0, 0};
  Mp4File head;
  head.bytes = bytes;
  EXPECT_EQ(FindAndRead(dir, head).find, SP_ERR_NO_STRUCTURE);
  // No movie box at all, or stopped before the first block.
  Mp4File none = good;
  SetBe32(&none.bytes, good.Box("moov") + 4, 0x6D6F6F77);  // "moow"
  EXPECT_EQ(FindAndRead(dir, none).find, SP_ERR_NO_STRUCTURE);
  const std::string path = WriteMp4(dir.Path("stop.mp4"), good);
  CSPFile f;
  ASSERT_EQ(f.Open(path.c_str(), 0), 1u);
  FileCursor cursor(&f);
  const std::atomic<bool> stop{true};
  EXPECT_EQ(FindMovieBox(&cursor, &stop), SP_ERR_NO_STRUCTURE);
}

// Many small boxes before the movie box are stepped over inside the block that holds them
// (one read per block, not one per box).
TEST(Mp4BoxReader, ManySmallBoxesBeforeTheMovieBox) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  Mp4FileSpec spec = TwoTracks();
  spec.moovFirst = true;
  const Mp4File good = BuildMp4(spec);
  constexpr size_t kFreeBoxes = 300000;
  Mp4File file;
  file.bytes.assign(good.bytes.begin(), good.bytes.begin() + static_cast<std::ptrdiff_t>(good.moovAt));
  for (size_t i = 0; i < kFreeBoxes; ++i)
    file.bytes.insert(file.bytes.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
  file.bytes.insert(file.bytes.end(), good.bytes.begin() + static_cast<std::ptrdiff_t>(good.moovAt),
                    good.bytes.end());
  const Found f = FindAndRead(dir, file);
  ASSERT_EQ(f.find, SP_OK);
  EXPECT_EQ(f.at, good.moovAt + 8 * kFreeBoxes);
  EXPECT_EQ(f.tracks.size(), 2u);
}

TEST(Mp4BoxReader, MovieBoxSizeMustFitTheFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Mp4File good = BuildMp4(TwoTracks());
  for (u32 size : {1u, 8u, 115u, static_cast<u32>(good.bytes.size())}) {
    SCOPED_TRACE(size);
    Mp4File file = good;
    SetBe32(&file.bytes, file.Box("moov"), size);
    const Found f = FindAndRead(dir, file);
    ASSERT_EQ(f.find, SP_OK);
    EXPECT_EQ(f.read, SP_ERR_NO_STRUCTURE);
  }
  // Size 0: the box runs to the end of the file, which it does.
  Mp4File file = good;
  SetBe32(&file.bytes, file.Box("moov"), 0);
  EXPECT_EQ(FindAndRead(dir, file).tracks.size(), 2u);
}

TEST(Mp4BoxReader, TrackCountComesFromNextTrackId) {
  struct Case {
    u32 nextTrackId;
    size_t tracks;
  };
  // ffmpeg writes the number of tracks + 1; the walk ends at the last track box whatever it says.
  for (const Case c : {Case{3, 2}, Case{2, 1}, Case{1, 0}, Case{0, 0}, Case{100, 2}}) {
    SCOPED_TRACE(c.nextTrackId);
    Mp4FileSpec spec = TwoTracks();
    spec.nextTrackId = c.nextTrackId;
    const std::vector<MP4Track> tracks = ReadInMemory(BuildMp4(spec));
    ASSERT_EQ(tracks.size(), c.tracks);
    if (c.tracks > 0) {
      EXPECT_EQ(tracks[0].trackKind, kMp4TrackVideo);
    }
    if (c.tracks > 1) {
      EXPECT_EQ(tracks[1].trackKind, kMp4TrackSound);
    }
  }
}

TEST(Mp4BoxReader, ReadsTablesAndConfigurationsAsStored) {
  Mp4FileSpec spec = TwoTracks();
  spec.tracks[1].syncSamples = std::vector<u32>{1, 2};
  spec.tracks[0].timeScale = 30000;
  const Mp4File file = BuildMp4(spec);
  const std::vector<MP4Track> tracks = ReadInMemory(file);
  ASSERT_EQ(tracks.size(), 2u);
  const MP4Track& v = tracks[0];
  EXPECT_EQ(v.timeScale, 30000u);
  EXPECT_EQ(v.sampleTable.codec, kMp4CodecH264);
  ASSERT_EQ(v.sampleTable.entries.size(), 1u);
  EXPECT_EQ(v.sampleTable.entries[0].width, 176u);
  EXPECT_EQ(v.sampleTable.entries[0].height, 144u);
  ASSERT_EQ(v.sampleTable.timeToSample.size(), 1u);
  EXPECT_EQ(v.sampleTable.timeToSample[0].sampleCount, 6u);
  EXPECT_EQ(v.sampleTable.syncSamples, (std::vector<u32>{1, 4}));
  // avcC with the SPS count byte 0xE1 and PPS count 1.
  ASSERT_EQ(v.sampleTable.avc.sps.size(), 1u);
  EXPECT_EQ(v.sampleTable.avc.sps[0], spec.tracks[0].sps[0]);
  ASSERT_EQ(v.sampleTable.avc.pps.size(), 1u);
  EXPECT_EQ(v.sampleTable.avc.pps[0], spec.tracks[0].pps[0]);
  EXPECT_EQ(v.sampleTable.sampleSizes.size(), 6u);
  // The sound track's 'stts' and 'stss' are stepped over; its other tables are stored.
  const MP4SampleTable& s = tracks[1].sampleTable;
  EXPECT_EQ(s.codec, kMp4CodecAac);
  EXPECT_TRUE(s.timeToSample.empty());
  EXPECT_TRUE(s.syncSamples.empty());
  EXPECT_EQ(s.sampleSizes, std::vector<u32>(5, 9));
  EXPECT_EQ(s.chunkOffsets.size(), 5u);
  EXPECT_EQ(s.sampleToChunk.size(), 1u);
  EXPECT_EQ(s.entries[0].channelCount, 2u);
  EXPECT_EQ(s.entries[0].sampleRate, 44100u);
  // The esds: ES descriptor size 0x19, decoder configuration 0x11, 2 bytes of specific information.
  const u64 esds = file.Box("trak1.esds");
  EXPECT_EQ(file.bytes[esds + 13], 0x19);
  EXPECT_EQ(file.bytes[esds + 18], 0x11);
  EXPECT_EQ(s.audioConfig.decoderSpecificInfo, (std::vector<u8>{0x12, 0x10}));
}

TEST(Mp4BoxReader, SampleEntriesAndTheirCodecs) {
  struct Case {
    const char* format;
    u32 codec;
  };
  for (const Case c : {Case{"avc1", 2}, Case{"avc2", 2}, Case{"mp4v", 1}, Case{"hvc1", 0}}) {
    SCOPED_TRACE(c.format);
    Mp4FileSpec spec;
    spec.tracks = {H264Track(2, 8, 1)};
    spec.tracks[0].format = c.format;
    spec.tracks[0].decoderSpecificInfo = {0, 0, 1, 0xB0, 1};
    const std::vector<MP4Track> tracks = ReadInMemory(BuildMp4(spec));
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].sampleTable.codec, c.codec);
    EXPECT_EQ(tracks[0].sampleTable.videoConfig.empty(), c.codec != 1);
  }
  // Constant sample size: no sizes stored.
  Mp4FileSpec spec;
  spec.tracks = {AacTrack(500, 4)};
  spec.tracks[0].constantSampleSize = 1024;
  const std::vector<MP4Track> tracks = ReadInMemory(BuildMp4(spec));
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].sampleTable.defaultSampleSize, 1024u);
  EXPECT_EQ(tracks[0].sampleTable.sampleCount, 500u);
  EXPECT_TRUE(tracks[0].sampleTable.sampleSizes.empty());
}

// One field of the movie box changed at a time: every read stays inside its box, counts
// are clamped to what their box holds, and the reader answers.
TEST(Mp4BoxReader, DamagedBoxesAreClampedOrRefused) {
  const Mp4File good = BuildMp4(TwoTracks());
  struct Case {
    const char* what;
    std::string box;
    u64 field;
    u32 value;
    std::function<void(const std::vector<MP4Track>&)> check;
  };
  const auto video = [](const std::vector<MP4Track>& t) -> const MP4SampleTable& {
    return t.at(0).sampleTable;
  };
  const std::vector<Case> cases = {
      {"stsz count beyond its box", "trak0.stsz", 16, 0xFFFFFFFF,
       [&](const auto& t) { EXPECT_EQ(video(t).sampleSizes.size(), 6u); }},
      {"stco count beyond its box", "trak0.stco", 12, 0x40000000,
       [&](const auto& t) { EXPECT_EQ(video(t).chunkOffsets.size(), 6u); }},
      {"stsc count beyond its box", "trak0.stsc", 12, 0xFFFFFFFF,
       [&](const auto& t) { EXPECT_EQ(video(t).sampleToChunk.size(), 1u); }},
      {"stts count beyond its box", "trak0.stts", 12, 0x20000000,
       [&](const auto& t) { EXPECT_EQ(video(t).timeToSample.size(), 1u); }},
      {"stss count beyond its box", "trak0.stss", 12, 0xFFFFFFFF,
       [&](const auto& t) { EXPECT_EQ(video(t).syncSamples.size(), 2u); }},
      // A child of size 0 or one larger than the sample table ends the walk there.
      {"stts of size 0", "trak0.stts", 0, 0,
       [&](const auto& t) { EXPECT_TRUE(video(t).sampleSizes.empty()); }},
      {"stts beyond stbl", "trak0.stts", 0, 0x7FFFFFFF,
       [&](const auto& t) { EXPECT_TRUE(video(t).sampleSizes.empty()); }},
      {"stsd smaller than a header", "trak0.stsd", 0, 4,
       [&](const auto& t) { EXPECT_EQ(video(t).codec, 0u); }},
      // A track box of size 0 ends the track list.
      {"trak of size 0", "trak0", 0, 0, [&](const auto& t) { EXPECT_TRUE(t.empty()); }},
      {"second trak beyond moov", "trak1", 0, 0x10000, [&](const auto& t) { EXPECT_EQ(t.size(), 1u); }},
      {"mdia beyond trak", "trak0.mdia", 0, 0x10000,
       [&](const auto& t) { EXPECT_EQ(t.at(0).trackKind, kMp4TrackOther); }},
      {"minf of size 1", "trak0.minf", 0, 1, [&](const auto& t) { EXPECT_TRUE(video(t).entries.empty()); }},
      // An SPS length beyond avcC: the set is not taken.
      {"SPS length beyond avcC", "trak0.avcC", 12, 0xFFE1FFFF,
       [&](const auto& t) { EXPECT_TRUE(video(t).avc.sps.empty()); }},
      {"PPS count beyond avcC", "trak0.avcC", 24, 0x8000FF00,
       [&](const auto& t) { EXPECT_EQ(video(t).avc.sps.size(), 1u); }},
      // Descriptor sizes beyond esds, or too small: no configuration.
      {"specific information beyond esds", "trak1.esds", 32, 0x057F1210,
       [&](const auto& t) { EXPECT_TRUE(t.at(1).sampleTable.audioConfig.decoderSpecificInfo.empty()); }},
      {"ES descriptor too small", "trak1.esds", 12, 0x03130001,
       [&](const auto& t) { EXPECT_TRUE(t.at(1).sampleTable.audioConfig.decoderSpecificInfo.empty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mp4File file = good;
    SetBe32(&file.bytes, file.Box(c.box) + c.field, c.value);
    s32 r = -1;
    const std::vector<MP4Track> tracks = ReadInMemory(file, &r);
    EXPECT_EQ(r, SP_OK);
    c.check(tracks);
  }
}

TEST(Mp4BoxReader, SearchStaysInsideItsRange) {
  const u8 bytes[] = {'t', 'r', 'a', 'k', 0, 0, 0, 8, 't', 'r', 'a', 'k'};
  size_t at = 99;
  // A code at offset 0 would put its box before the range.
  EXPECT_FALSE(SearchBoxType(Mp4Code("trak"), ByteReader(bytes, 4), &at));
  ASSERT_TRUE(SearchBoxType(Mp4Code("trak"), ByteReader(bytes, sizeof bytes), &at));
  EXPECT_EQ(at, 4u);
  EXPECT_FALSE(SearchBoxType(Mp4Code("trak"), ByteReader(bytes, 11), &at));
  EXPECT_FALSE(SearchBoxType(Mp4Code("trak"), ByteReader(), &at));
}

}  // namespace
}  // namespace jqtest
