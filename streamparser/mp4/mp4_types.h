// What the MP4 box reader takes from the movie box: one record per track box
// with its sample table, decoder configuration and sample entries (ISO/IEC
// 14496-12 8.5, 14496-14, 14496-15).
#pragma once

#include <vector>

#include "base/jq_types.h"

// Four characters as a box type, first character most significant.
constexpr u32 Mp4Code(const char (&c)[5]) {
  return static_cast<u32>(static_cast<u8>(c[0])) << 24 | static_cast<u32>(static_cast<u8>(c[1])) << 16 |
         static_cast<u32>(static_cast<u8>(c[2])) << 8 | static_cast<u32>(static_cast<u8>(c[3]));
}

constexpr s32 kMp4TrackVideo = 0;
constexpr s32 kMp4TrackSound = 1;
constexpr s32 kMp4TrackHint = 2;
constexpr s32 kMp4TrackOther = 3;

constexpr u32 kMp4CodecNone = 0;
constexpr u32 kMp4CodecMpeg4 = 1;
constexpr u32 kMp4CodecH264 = 2;
constexpr u32 kMp4CodecAac = 26;

using ByteString = std::vector<u8>;

struct MP4SampleEntry {
  u32 format = 0;
  // visual entries
  u16 width = 0;
  u16 height = 0;
  // audio entries
  u16 channelCount = 0;
  u16 sampleSize = 0;
  u16 sampleRate = 0;  // integer part of the 16.16 value
};

struct MP4AvcConfig {
  std::vector<ByteString> sps;
  std::vector<ByteString> pps;
};

struct MP4EsDescriptor {
  ByteString decoderSpecificInfo;
};

struct MP4TimeToSample {
  u32 sampleCount;
  u32 sampleDelta;
};

struct MP4SampleToChunk {
  u32 firstChunk;
  u32 samplesPerChunk;
  u32 descriptionIndex;
};

struct MP4SampleTable {
  u32 codec = kMp4CodecNone;
  std::vector<MP4SampleEntry> entries;
  MP4AvcConfig avc;
  MP4EsDescriptor audioConfig;
  ByteString videoConfig;
  std::vector<MP4TimeToSample> timeToSample;  // video tracks only
  std::vector<u32> syncSamples;               // video tracks only; 1-based sample numbers
  bool hasSyncSampleBox = false;              // without one every sample is a sync sample
  std::vector<MP4SampleToChunk> sampleToChunk;
  u32 defaultSampleSize = 0;
  u32 sampleCount = 0;
  std::vector<u32> sampleSizes;   // present only when defaultSampleSize is 0
  std::vector<u64> chunkOffsets;  // 'stco' or 'co64'
};

struct MP4Track {
  u32 timeScale = 0;
  s32 trackKind = kMp4TrackOther;
  MP4SampleTable sampleTable;
};
