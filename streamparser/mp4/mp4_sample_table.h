// The MP4 sample tables turned into samples and an index (ISO/IEC 14496-12
// 8.6.1, 8.6.2, 8.7.3 to 8.7.5): one record per sample with its size, chunk,
// file offset and frame rate, the decoder configurations and record templates
// of the video and sound tracks, and one index entry per sample sorted by
// file offset.
#pragma once

#include <vector>

#include "streamparser/core/sp_types.h"
#include "streamparser/mp4/mp4_types.h"

struct MP4SampleInfo {
  static constexpr u32 kNoChunk = 0xFFFFFFFFu;  // no chunk table maps the sample: it has no place
  u64 offset = 0;
  u32 size = 0;
  u32 chunk = kNoChunk;
};

struct RateSegment {
  u64 firstSample;  // 0-based; a sum of sample counts, so 64-bit
  u32 frameRate;
};

// One sample of the index. The records handed out are made from it and the templates.
struct MP4IndexEntry {
  u64 offset;
  u32 size;
  u32 seq;  // 1-based sample number within its kind
  u32 frameRate;
  u8 frameType;  // 1 video, 2 sound
  u8 key;
  u8 placed;  // a chunk table gave the sample its offset
};

// Frame rate of video samples that no time-to-sample entry describes.
constexpr u32 kMp4DefaultFrameRate = 25;

class MP4Media {
 public:
  // Fills the sample records, key frames, rates, configurations and templates from
  // the tracks, in list order. 0; 13 when memory ran out (the tracks read so far stay).
  s32 BuildSampleMaps(const std::vector<MP4Track>& tracks);
  // Only the configurations and templates, as BuildSampleMaps leaves them (no samples).
  void TakeConfigurations(const std::vector<MP4Track>& tracks);
  // One entry per sample, video and sound, sorted by file offset (video first, then by
  // sample number, at equal offsets). The sample records are freed. 0, or 13.
  s32 BuildIndex(std::vector<MP4IndexEntry>* index);

  // kept for the life of the parser
  SP_FRAME_INFO videoTemplate{};
  SP_FRAME_INFO soundTemplate{};
  ByteString videoConfig;
  ByteString sps;
  ByteString pps;
  ByteString soundConfig;

  // until BuildIndex
  std::vector<MP4SampleInfo> videoSamples;  // by 0-based sample index
  std::vector<MP4SampleInfo> soundSamples;
  std::vector<u32> keyFrames;    // 1-based sample numbers of every video track's sync samples
  bool everySampleSync = false;  // a video track without a sync sample box
  // The segments of the last video track that had any, and how many samples the map held then.
  std::vector<RateSegment> rateSegments;
  size_t rateCover = 0;
  bool rated = false;

 private:
  void AddVideo(const MP4Track& track);
  void AddSound(const MP4Track& track);
  void TakeVideoConfiguration(const MP4SampleTable& table);
  void TakeSoundConfiguration(const MP4SampleTable& table);
};

// Places the samples of a table into map: one record per sample size (an index already
// there keeps its size), then chunk and offset from the sample-to-chunk expansion.
void PlaceSamples(const MP4SampleTable& table, std::vector<MP4SampleInfo>* map);

// Frames per second from one time-to-sample entry: 0 deltas give kMp4DefaultFrameRate.
u32 RateOf(u32 timeScale, u32 sampleDelta);
