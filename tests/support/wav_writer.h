// WAV fixture writer: a canonical header with chosen field values
// ("RIFF" size "WAVE", "fmt " 16 and its fields at offsets 20-35), optional
// chunks before "data", a data size that may differ from the samples written
// (an unfinished recording claims more), and bytes after the data chunk.
#pragma once

#include <optional>
#include <vector>

#include "base/jq_types.h"

namespace jqtest {

constexpr u16 kWavPcm = 1;
constexpr u16 kWavImaAdpcm = 17;

struct WavSpec {
  u16 formatTag = kWavPcm;
  u16 channels = 2;
  u32 sampleRate = 44100;
  u16 blockAlign = 4;
  u16 bitsPerSample = 16;
  std::vector<u8> chunksBeforeData;  // whole chunks, written between "fmt " and "data"
  size_t sampleBytes = 10000;        // sample bytes written (a counting pattern)
  std::optional<u32> dataSizeField;  // the data size written; the samples written by default
  std::vector<u8> after;             // bytes after the samples
};

struct WavFile {
  std::vector<u8> bytes;
  u64 dataOffset = 0;  // first sample byte
  u64 sampleBytes = 0;
};

WavFile BuildWav(const WavSpec& spec);

// n bytes of value before bytes: a file that does not begin at its first byte.
std::vector<u8> AfterLeadingBytes(size_t n, u8 value, const std::vector<u8>& bytes);

// A chunk of the given id (four letters) and body, padded to an even size.
std::vector<u8> WavChunk(const char* id, const std::vector<u8>& body);

}  // namespace jqtest
