// Sample tables into samples and index entries: rates from the time-to-sample
// table, the sample-to-chunk expansion, tables that disagree, the order of
// interleaved chunks, key frames and the sound template.
#include "streamparser/mp4/mp4_sample_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds the smallest video track the index can be built from: one chunk at offset 1000 holding
// all samples, 10 bytes each. The sync sample box counts as present but lists nothing, so no
// sample is a key frame until a test fills syncSamples or clears the flag.
MP4Track VideoTrack(u32 samples, u32 timeScale, std::vector<MP4TimeToSample> tts) {
  MP4Track t;
  t.trackKind = kMp4TrackVideo;
  t.timeScale = timeScale;
  t.sampleTable.codec = kMp4CodecH264;
  t.sampleTable.sampleSizes.assign(samples, 10);
  t.sampleTable.chunkOffsets = {1000};
  t.sampleTable.sampleToChunk = {{1, samples, 1}};
  t.sampleTable.timeToSample = std::move(tts);
  t.sampleTable.hasSyncSampleBox = true;
  return t;
}

// BuildSampleMaps has to run first, since BuildIndex works from what it leaves in the media
// object. Pass media to inspect that object afterwards; otherwise a local one is used and dropped.
std::vector<MP4IndexEntry> Index(const std::vector<MP4Track>& tracks, MP4Media* media = nullptr) {
  MP4Media local;
  MP4Media& m = media != nullptr ? *media : local;
  EXPECT_EQ(m.BuildSampleMaps(tracks), SP_OK);
  std::vector<MP4IndexEntry> index;
  EXPECT_EQ(m.BuildIndex(&index), SP_OK);
  return index;
}

TEST(Mp4SampleTable, FrameRatesFromTimeToSample) {
  struct Case {
    const char* what;
    u32 timeScale;
    std::vector<MP4TimeToSample> tts;
    u32 first, last;  // rates of samples 0 and 99
  };
  // Rates are timescale over delta, rounded down: 30000 / 1001 = 29.97 gives 29, and 30000 / 2002
  // = 14.98 gives 14. A delta of 0 must still yield a usable rate instead of a division by zero.
  const Case cases[] = {
      {"(100, 1000) at 25000", 25000, {{100, 1000}}, 25, 25},
      {"(50, 1001), (50, 2002) at 30000", 30000, {{50, 1001}, {50, 2002}}, 29, 14},
      {"delta 0", 25000, {{100, 0}}, 25, 25},
      // A timescale above 2^31 divides as the unsigned value it is.
      {"timescale 3000000000", 3000000000u, {{100, 100000000}}, 30, 30},
      {"no entries", 25000, {}, kMp4DefaultFrameRate, kMp4DefaultFrameRate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<MP4IndexEntry> index = Index({VideoTrack(100, c.timeScale, c.tts)});
    ASSERT_EQ(index.size(), 100u);
    EXPECT_EQ(index[0].frameRate, c.first);
    // Samples 49 and 50 lie on either side of the boundary between two runs of 50, so a run
    // applied one sample too long or too short shows here.
    EXPECT_EQ(index[49].frameRate, c.first);
    EXPECT_EQ(index[50].frameRate, c.last);
    EXPECT_EQ(index[99].frameRate, c.last);
  }
}

TEST(Mp4SampleTable, SampleToChunkExpansion) {
  struct Case {
    const char* what;
    std::vector<MP4SampleToChunk> stsc;
    std::vector<u64> chunks;
    u32 samples;
    std::vector<u32> chunkOfSample;  // MP4SampleInfo::kNoChunk: not placed
  };
  const u32 none = MP4SampleInfo::kNoChunk;
  // Each entry is first chunk, samples per chunk, description index, and holds until the next
  // entry's first chunk. First chunks count from 1, but the expected chunks count from 0: (3,2)
  // covers chunks 2 and 3 of the result. In the out of order case the first entry puts 1 sample in
  // chunk 0, the second puts 2 each in chunks 1 and 2, and the sixth sample finds no chunk left.
  const Case cases[] = {
      {"(1,3), (3,2) over 4 chunks: 3, 3, 2, 2",
       {{1, 3, 1}, {3, 2, 1}},
       {0, 100, 200, 300},
       10,
       {0, 0, 0, 1, 1, 1, 2, 2, 3, 3}},
      {"(1,5) over 3 chunks: 5 each",
       {{1, 5, 1}},
       {0, 100, 200},
       15,
       {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2}},
      {"10 sizes, chunks for 12", {{1, 4, 1}}, {0, 100, 200}, 10, {0, 0, 0, 0, 1, 1, 1, 1, 2, 2}},
      // More sizes than the chunks describe: the rest has no place.
      {"fewer chunks than samples", {{1, 2, 1}}, {0, 100}, 6, {0, 0, 1, 1, none, none}},
      // First chunks out of order or beyond the chunk offsets count once each.
      {"out of order", {{3, 1, 1}, {1, 2, 1}, {9, 1, 1}}, {0, 100, 200}, 6, {0, 1, 1, 2, 2, none}},
      {"empty sample-to-chunk", {}, {0, 100}, 3, {none, none, none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MP4SampleTable t;
    t.sampleSizes.assign(c.samples, 10);
    t.sampleToChunk = c.stsc;
    t.chunkOffsets = c.chunks;
    std::vector<MP4SampleInfo> map;
    PlaceSamples(t, &map);
    // The map has one element per sample size even when some samples have no place.
    ASSERT_EQ(map.size(), c.samples);
    for (u32 s = 0; s < c.samples; ++s) {
      EXPECT_EQ(map[s].chunk, c.chunkOfSample[s]) << "sample " << s;
      // kNoChunk is a marker, not an index into the chunk offsets.
      if (map[s].chunk != none) {
        EXPECT_GE(map[s].offset, c.chunks[map[s].chunk]);
      }
    }
  }
}

TEST(Mp4SampleTable, HugeSamplesPerChunkStopsAtTheLastSize) {
  MP4SampleTable t;
  t.sampleSizes.assign(3, 7);
  // Expanding this count over a million chunks would take over 10^15 steps, so placement has to be
  // bounded by the three sizes.
  t.sampleToChunk = {{1, 0xFFFFFFFF, 1}};
  t.chunkOffsets = std::vector<u64>(1000000, 5);
  std::vector<MP4SampleInfo> map;
  PlaceSamples(t, &map);
  ASSERT_EQ(map.size(), 3u);
  // The third sample follows two of 7 bytes in the same chunk: 5 + 14 = 19.
  EXPECT_EQ(map[2].offset, 5u + 14u);
}

TEST(Mp4SampleTable, InterleavedChunksComeInFileOrder) {
  MP4Track v = VideoTrack(4, 25000, {{4, 1000}});
  v.sampleTable.sampleSizes = {100, 100, 100, 100};
  // The first video chunk holds three samples and ends at 1300, where the sound chunk starts; that
  // one ends at 1400, where the second video chunk starts.
  v.sampleTable.chunkOffsets = {1000, 1400};
  v.sampleTable.sampleToChunk = {{1, 3, 1}, {2, 1, 1}};
  v.sampleTable.syncSamples = {1};
  MP4Track s;
  s.trackKind = kMp4TrackSound;
  s.sampleTable.codec = kMp4CodecAac;
  s.sampleTable.sampleSizes = {50, 50};
  s.sampleTable.chunkOffsets = {1300};
  s.sampleTable.sampleToChunk = {{1, 2, 1}};
  const std::vector<MP4IndexEntry> index = Index({v, s});
  ASSERT_EQ(index.size(), 6u);
  const u64 offsets[] = {1000, 1100, 1200, 1300, 1350, 1400};
  const u8 types[] = {1, 1, 1, 2, 2, 1};
  // Sequence numbers run per track, so video resumes at 4 after the two sound samples.
  const u32 seqs[] = {1, 2, 3, 1, 2, 4};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(index[i].offset, offsets[i]);
    EXPECT_EQ(index[i].frameType, types[i]);
    EXPECT_EQ(index[i].seq, seqs[i]);
  }
}

TEST(Mp4SampleTable, KeyFramesFromSyncSamples) {
  MP4Track v = VideoTrack(90, 25000, {{90, 1000}});
  // Sync samples are numbered from 1 and need not be sorted: 61, 1 and 31 mark indexes 60, 0 and
  // 30.
  v.sampleTable.syncSamples = {61, 1, 31};
  std::vector<MP4IndexEntry> index = Index({v});
  ASSERT_EQ(index.size(), 90u);
  for (size_t i = 0; i < index.size(); ++i) {
    EXPECT_EQ(index[i].key, (i == 0 || i == 30 || i == 60) ? 1 : 0) << i;
  }
  // Without a sync sample box every sample is a sync sample (ISO/IEC 14496-12 8.6.2.1).
  v.sampleTable.syncSamples.clear();
  // The flag is what tells a missing box from an empty one; the list is empty in both cases.
  v.sampleTable.hasSyncSampleBox = false;
  index = Index({v});
  for (const MP4IndexEntry& e : index) EXPECT_EQ(e.key, 1);
  // An empty one lists none.
  v.sampleTable.hasSyncSampleBox = true;
  index = Index({v});
  for (const MP4IndexEntry& e : index) EXPECT_EQ(e.key, 0);
}

TEST(Mp4SampleTable, SoundTemplate) {
  // A sample size of 0 in the entry falls back to 16 bits; other values are kept.
  for (u16 bits : {0, 16, 8}) {
    SCOPED_TRACE(bits);
    MP4Track s;
    s.trackKind = kMp4TrackSound;
    s.sampleTable.codec = kMp4CodecAac;
    MP4SampleEntry e;
    e.sampleSize = bits;
    e.channelCount = 2;
    e.sampleRate = 44100;
    s.sampleTable.entries = {e};
    // One listed size is enough for the track to fill the template.
    s.sampleTable.sampleSizes = {4};
    s.sampleTable.audioConfig.decoderSpecificInfo = {0x12, 0x10};
    MP4Media media;
    ASSERT_EQ(media.BuildSampleMaps({s}), SP_OK);
    EXPECT_EQ(media.soundTemplate.bitsPerSample, bits == 0 ? 16u : bits);
    EXPECT_EQ(media.soundTemplate.sampleRate, 44100u);
    EXPECT_EQ(media.soundTemplate.channels, 2u);
    EXPECT_EQ(media.soundTemplate.encodeType, kMp4CodecAac);
    EXPECT_EQ(media.soundConfig, (std::vector<u8>{0x12, 0x10}));
  }
  // A sound track without sample sizes (a constant sample size) leaves the template as it was.
  MP4Track s;
  s.trackKind = kMp4TrackSound;
  s.sampleTable.defaultSampleSize = 1024;
  s.sampleTable.sampleCount = 500;
  // The configuration is present here, so an empty soundConfig below shows that the track was
  // passed over.
  s.sampleTable.audioConfig.decoderSpecificInfo = {0x12, 0x10};
  MP4Media media;
  EXPECT_TRUE(Index({s}, &media).empty());
  EXPECT_TRUE(media.soundConfig.empty());
}

}  // namespace
