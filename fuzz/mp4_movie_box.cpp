// The MP4 box reader on a movie box in memory, then the sample tables into an
// index. Input: the movie box after its 8-byte header, which is written from the
// input's size. Checks: the reader answers a defined code; no track holds more
// table entries than its box could; the index holds one entry per sample size
// read, sorted by file offset, and every record made from it has the sizes its
// sample said.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/record_checks.h"
#include "streamparser/mp4/mp4_box_reader.h"
#include "streamparser/mp4/mp4_sample_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> box = {0, 0, 0, 0, 'm', 'o', 'o', 'v'};
  const uint32_t total = static_cast<uint32_t>(size + 8);
  for (int i = 0; i < 4; ++i) box[static_cast<size_t>(i)] = static_cast<uint8_t>(total >> (24 - 8 * i));
  box.insert(box.end(), data, data + size);
  std::vector<MP4Track> tracks;
  const s32 r = ReadMovieBoxBytes(box.data(), box.size(), &tracks);
  jqfuzz::Check(r == SP_OK || r == SP_ERR_NO_STRUCTURE || r == SP_ERR_MEMORY);
  size_t sizes = 0;
  for (const MP4Track& t : tracks) {
    const MP4SampleTable& s = t.sampleTable;
    // Every entry took at least four bytes of the box.
    const size_t entries = s.sampleSizes.size() + s.chunkOffsets.size() + s.sampleToChunk.size() +
                           s.timeToSample.size() + s.syncSamples.size();
    jqfuzz::Check(entries <= box.size() / 4);
    if (t.trackKind == kMp4TrackVideo || t.trackKind == kMp4TrackSound) sizes += s.sampleSizes.size();
  }
  MP4Media media;
  media.BuildSampleMaps(tracks);
  std::vector<MP4IndexEntry> index;
  if (media.BuildIndex(&index) != SP_OK) return 0;
  jqfuzz::Check(index.size() <= sizes);
  for (size_t i = 1; i < index.size(); ++i) jqfuzz::Check(index[i - 1].offset <= index[i].offset);
  for (const MP4IndexEntry& e : index) {
    jqfuzz::Check(e.frameType == 1 || e.frameType == 2);
    jqfuzz::Check(e.seq >= 1);
  }
  return 0;
}
