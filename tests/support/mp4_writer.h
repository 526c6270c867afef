// MP4 fixture writer: an 'ftyp', the media data ('mdat', optionally 64-bit sized
// and with a hole before the samples, for files past 4 GiB) and a movie box with
// one track box per track spec, in the layouts the parser meets: the movie box
// after the media data or before it, an unknown "wide" box before the media data.
// Chunks of the tracks alternate in the media data. The layout it returns says
// where every box went, so a test can damage one field (SetBe32) or cut the file.
//
// Movie box written (big-endian):
//   moov | mvhd v0 (next_track_ID at moov + 112)
//        | trak | tkhd | mdia | mdhd v0 | hdlr | minf | vmhd or smhd | dinf
//                                             | stbl | stsd | entry (avc1 + avcC, mp4v + esds, mp4a + esds)
//                                                    | stts | [stss] | stsc | stsz | stco or co64
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/jq_types.h"

namespace jqtest {

struct Mp4TrackSpec {
  bool video = true;
  std::string format = "avc1";  // sample entry format
  std::string handler;          // empty: "vide" or "soun"
  u16 width = 176;
  u16 height = 144;
  u16 channels = 2;
  u16 sampleBits = 16;
  u16 sampleRate = 44100;
  u32 timeScale = 25000;
  // stts entries; empty: one entry of every sample with sampleDelta
  std::vector<std::pair<u32, u32>> timeToSample;
  u32 sampleDelta = 1000;
  std::optional<std::vector<u32>> syncSamples;  // 1-based; no 'stss' box when absent
  std::vector<std::vector<u8>> samples;
  u32 samplesPerChunk = 1;
  // stsc entries; empty: one entry of samplesPerChunk
  std::vector<std::pair<u32, u32>> sampleToChunk;  // first chunk (1-based), samples per chunk
  u32 constantSampleSize = 0;                      // nonzero: stsz with this sample_size and no entries
  std::vector<std::vector<u8>> sps;                // avcC
  std::vector<std::vector<u8>> pps;
  std::vector<u8> decoderSpecificInfo;  // esds of mp4v and mp4a
};

struct Mp4FileSpec {
  bool moovFirst = false;          // ftyp, moov, mdat (as +faststart writes it) instead of ftyp, mdat, moov
  bool wideBox = false;            // an 8-byte "wide" box before 'mdat'
  std::optional<u32> nextTrackId;  // default: the number of tracks + 1
  bool co64 = false;               // 64-bit chunk offsets
  bool largeMdat = false;          // 'mdat' with size 1 and a 64-bit size
  u64 holeBytes = 0;               // zeros at the start of the media data, not held in memory
  std::vector<Mp4TrackSpec> tracks;
};

struct Mp4File {
  // The file, without the hole of holeBytes zeros that stands at holeAt (WriteMp4 puts it back).
  std::vector<u8> bytes;
  u64 holeAt = 0;
  u64 holeBytes = 0;
  u64 moovAt = 0;
  u64 mdatAt = 0;
  // Offsets (in bytes) of the boxes by name: "moov", "mvhd", "trak0", "trak0.stsz", "trak1.esds", ...
  std::map<std::string, u64> boxes;
  std::vector<std::vector<u64>> sampleOffsets;  // per track, file offsets

  u64 Box(const std::string& name) const { return boxes.at(name); }
  u64 FileSize() const { return bytes.size() + holeBytes; }
};

Mp4File BuildMp4(const Mp4FileSpec& spec);
// Writes the file, the hole as a sparse region. The path, or empty on failure.
std::string WriteMp4(const std::string& path, const Mp4File& file);

// Overwrites the big-endian u32 at offset (an offset in bytes, before any hole).
void SetBe32(std::vector<u8>* bytes, u64 offset, u32 value);

// H.264 samples with 4-byte NAL lengths: sample k holds a slice (0x65 for keys, 0x41 else)
// of payloadBytes distinct bytes; keys every keyEvery samples, from the first.
std::vector<std::vector<u8>> AvccSamples(size_t count, size_t payloadBytes, size_t keyEvery);
// A video track of those samples with a 10-byte SPS and a 4-byte PPS, and its sync samples.
Mp4TrackSpec H264Track(size_t count, size_t payloadBytes, size_t keyEvery);
// An AAC track of count frames of frameBytes distinct bytes, AudioSpecificConfig 12 10.
Mp4TrackSpec AacTrack(size_t count, size_t frameBytes);

}  // namespace jqtest
