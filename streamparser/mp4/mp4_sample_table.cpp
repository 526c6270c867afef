/*
 * Turns the sample tables of parsed tracks into one index ordered by file offset. BuildSampleMaps
 * runs first and sends each video or sound track through PlaceSamples, which gives samples their
 * size, chunk and offset, while key frames, rates and decoder configurations collect in the
 * MP4Media members. BuildIndex then merges both sample maps into entries and releases them, so it
 * has to come after. Tracks of one kind share a single map that starts at sample 0, so a later
 * track overwrites the placement of an earlier one.
 */
#include "streamparser/mp4/mp4_sample_table.h"

#include <algorithm>
#include <limits>
#include <new>

namespace {

constexpr u32 kDefaultBitsPerSample = 16;

// The samples-per-chunk value of each chunk in turn, from the sample-to-chunk
// entries: each entry but the last for (next firstChunk - its own) chunks, at
// least one; the last one for every chunk after.
class ChunkRun {
 public:
  explicit ChunkRun(const std::vector<MP4SampleToChunk>& entries) : entries_(entries) {
    if (!entries_.empty()) left_ = Repeat(0);
  }
  bool Empty() const { return entries_.empty(); }
  // Must not be called on an empty table; PlaceSamples checks Empty() first. With entries
  // (firstChunk 1, 3 samples) and (firstChunk 3, 2 samples), Repeat(0) is 2, so the calls return
  // 3, 3, 2, 2 and so on.
  u32 Next() {
    const u32 n = entries_[entry_].samplesPerChunk;
    // The size test comes first, so the last entry is never counted down and serves any number of
    // further chunks.
    if (entry_ + 1 < entries_.size() && --left_ == 0) {
      ++entry_;
      left_ = Repeat(entry_);
    }
    return n;
  }

 private:
  u64 Repeat(size_t e) const {
    if (e + 1 >= entries_.size()) return std::numeric_limits<u64>::max();
    const u32 own = entries_[e].firstChunk;
    const u32 next = entries_[e + 1].firstChunk;
    return next > own ? next - own : 1;  // chunk numbers out of order count once
  }

  // A reference, not a copy: the table has to outlive the run.
  const std::vector<MP4SampleToChunk>& entries_;
  size_t entry_ = 0;
  u64 left_ = 0;
};

}  // namespace

// Integer division drops the fraction: a time scale of 30000 with a delta of 1001 gives 29. A
// delta above the time scale gives 0.
u32 RateOf(u32 timeScale, u32 sampleDelta) {
  if (sampleDelta == 0) return kMp4DefaultFrameRate;
  return static_cast<u32>(static_cast<u64>(timeScale) / sampleDelta);
}

void PlaceSamples(const MP4SampleTable& table, std::vector<MP4SampleInfo>* map) {
  const std::vector<u32>& sizes = table.sampleSizes;
  if (map->size() < sizes.size()) map->reserve(sizes.size());
  for (size_t i = map->size(); i < sizes.size(); ++i) {
    MP4SampleInfo info;
    info.size = sizes[i];
    // Until a chunk claims it, a new record keeps offset 0 and kNoChunk, which BuildIndex turns
    // into placed = 0.
    map->push_back(info);
  }
  ChunkRun run(table.sampleToChunk);
  if (run.Empty()) return;
  size_t s = 0;
  // The expansion stops at the last chunk offset, and the mapping at the last sample size.
  for (size_t j = 0; j < table.chunkOffsets.size() && s < sizes.size(); ++j) {
    const u32 n = run.Next();
    // Samples lie back to back in their chunk. Sizes 10, 20, 30 with two samples per chunk and
    // chunk offsets 100 and 500 land at 100, 110 and 500.
    u64 o = 0;
    for (u32 k = 0; k < n && s < sizes.size(); ++k, ++s) {
      MP4SampleInfo& info = (*map)[s];
      info.chunk = static_cast<u32>(j);
      info.offset = table.chunkOffsets[j] + o;
      o += sizes[s];
    }
  }
}

void MP4Media::TakeVideoConfiguration(const MP4SampleTable& table) {
  videoConfig = table.videoConfig;
  // An empty list leaves the set of an earlier track in place, whereas videoConfig is replaced
  // even by an empty one.
  if (!table.avc.sps.empty()) sps = table.avc.sps.front();
  if (!table.avc.pps.empty()) pps = table.avc.pps.front();
  videoTemplate.encodeType = table.codec;
  // A track without a sample entry describes its pictures as zeros.
  const MP4SampleEntry first = table.entries.empty() ? MP4SampleEntry{} : table.entries.front();
  videoTemplate.width = first.width;
  videoTemplate.height = first.height;
}

void MP4Media::TakeSoundConfiguration(const MP4SampleTable& table) {
  const MP4SampleEntry first = table.entries.empty() ? MP4SampleEntry{} : table.entries.front();
  soundTemplate.sampleRate = first.sampleRate;
  soundTemplate.bitsPerSample = first.sampleSize != 0 ? first.sampleSize : kDefaultBitsPerSample;
  soundTemplate.channels = first.channelCount;
  soundTemplate.encodeType = table.codec;
  soundConfig = table.audioConfig.decoderSpecificInfo;
}

void MP4Media::AddVideo(const MP4Track& track) {
  const MP4SampleTable& table = track.sampleTable;
  // Appended per track, so the numbers may be unordered or repeated until BuildIndex sorts them.
  keyFrames.insert(keyFrames.end(), table.syncSamples.begin(), table.syncSamples.end());
  // ISO/IEC 14496-12 8.6.2.1: without a sync sample box every sample is a sync sample.
  if (!table.hasSyncSampleBox && !table.sampleSizes.empty()) everySampleSync = true;
  PlaceSamples(table, &videoSamples);
  if (!table.timeToSample.empty()) {
    // A later track's segments run from sample 0 to the end of the map, so they replace
    // every rate set before: only the last track's segments are kept.
    std::vector<RateSegment> segments;
    segments.reserve(table.timeToSample.size());
    u64 first = 0;
    for (const MP4TimeToSample& e : table.timeToSample) {
      segments.push_back({first, RateOf(track.timeScale, e.sampleDelta)});
      first += e.sampleCount;
    }
    // Moved in only once complete, so running out of memory while filling leaves the previous
    // segments intact.
    rateSegments = std::move(segments);
    // Samples that a later track adds beyond this count get the default rate, unless that track
    // brings segments of its own.
    rateCover = videoSamples.size();
    rated = true;
  }
  TakeVideoConfiguration(table);
}

void MP4Media::AddSound(const MP4Track& track) {
  const MP4SampleTable& table = track.sampleTable;
  if (table.sampleSizes.empty()) return;
  PlaceSamples(table, &soundSamples);
  TakeSoundConfiguration(table);
}

s32 MP4Media::BuildSampleMaps(const std::vector<MP4Track>& tracks) {
  for (const MP4Track& track : tracks) {
    try {
      if (track.trackKind == kMp4TrackVideo) AddVideo(track);
      if (track.trackKind == kMp4TrackSound) AddSound(track);
    } catch (const std::bad_alloc&) {
      return SP_ERR_MEMORY;  // the later tracks contribute nothing
    }
  }
  return SP_OK;
}

void MP4Media::TakeConfigurations(const std::vector<MP4Track>& tracks) {
  for (const MP4Track& track : tracks) {
    try {
      if (track.trackKind == kMp4TrackVideo) TakeVideoConfiguration(track.sampleTable);
      // The same condition as in AddSound: a sound track without sample sizes must not replace the
      // configuration of an earlier one.
      if (track.trackKind == kMp4TrackSound && !track.sampleTable.sampleSizes.empty()) {
        TakeSoundConfiguration(track.sampleTable);
      }
    } catch (const std::bad_alloc&) {
      return;
    }
  }
}

s32 MP4Media::BuildIndex(std::vector<MP4IndexEntry>* index) {
  try {
    // Reserving here keeps the push_back calls below from allocating, so memory can run out only
    // inside this try block.
    index->reserve(index->size() + videoSamples.size() + soundSamples.size());
    std::sort(keyFrames.begin(), keyFrames.end());
  } catch (const std::bad_alloc&) {
    return SP_ERR_MEMORY;
  }
  // Moves only forward, since sample indexes and segment starts both rise. With segments starting
  // at 0 and 100, sample 99 uses the first and sample 100 the second; the last one holds up to
  // rateCover.
  size_t segment = 0;
  for (size_t i = 0; i < videoSamples.size(); ++i) {
    const MP4SampleInfo& s = videoSamples[i];
    u32 rate = kMp4DefaultFrameRate;
    if (rated && i < rateCover) {
      while (segment + 1 < rateSegments.size() && rateSegments[segment + 1].firstSample <= i) ++segment;
      if (rateSegments[segment].firstSample <= i) rate = rateSegments[segment].frameRate;
    }
    const u32 number = static_cast<u32>(i + 1);
    // The binary search relies on the sort above and on 1-based numbers, hence number rather than
    // i.
    const bool key = everySampleSync || std::binary_search(keyFrames.begin(), keyFrames.end(), number);
    index->push_back({s.offset, s.size, number, rate, 1, static_cast<u8>(key ? 1 : 0),
                      static_cast<u8>(s.chunk != MP4SampleInfo::kNoChunk ? 1 : 0)});
  }
  for (size_t i = 0; i < soundSamples.size(); ++i) {
    const MP4SampleInfo& s = soundSamples[i];
    index->push_back({s.offset, s.size, static_cast<u32>(i + 1), 0, 2, 0,
                      static_cast<u8>(s.chunk != MP4SampleInfo::kNoChunk ? 1 : 0)});
  }
  std::sort(index->begin(), index->end(), [](const MP4IndexEntry& a, const MP4IndexEntry& b) {
    // Samples without a place have offset 0 and so sort to the front.
    if (a.offset != b.offset) return a.offset < b.offset;
    if (a.frameType != b.frameType) return a.frameType < b.frameType;
    return a.seq < b.seq;
  });
  // The records are made from the entries from now on.
  std::vector<MP4SampleInfo>().swap(videoSamples);
  std::vector<MP4SampleInfo>().swap(soundSamples);
  std::vector<u32>().swap(keyFrames);
  std::vector<RateSegment>().swap(rateSegments);
  return SP_OK;
}
