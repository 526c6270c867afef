/*
 * Assembles a WAV file front to back in a byte vector. BuildWav writes the fields of the format
 * chunk, wraps them with WavChunk, then adds the caller's extra chunks, the samples and any
 * trailing bytes. The RIFF size comes last because it depends on all of them.
 */
#include "tests/support/wav_writer.h"

#include <algorithm>

namespace jqtest {

namespace {

void Le16(std::vector<u8>* out, u16 v) {
  out->push_back(static_cast<u8>(v));
  out->push_back(static_cast<u8>(v >> 8));
}

void Le32(std::vector<u8>* out, u32 v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<u8>(v >> (8 * i)));
}

void Id(std::vector<u8>* out, const char* id) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<u8>(id[i]));
}

}  // namespace

std::vector<u8> WavChunk(const char* id, const std::vector<u8>& body) {
  std::vector<u8> chunk;
  Id(&chunk, id);
  Le32(&chunk, static_cast<u32>(body.size()));
  chunk.insert(chunk.end(), body.begin(), body.end());
  // The pad byte is not counted in the size field: a 3-byte body is stored with size 3 but takes
  // 12 bytes in all.
  if (body.size() % 2 != 0) chunk.push_back(0);
  return chunk;
}

std::vector<u8> AfterLeadingBytes(size_t n, u8 value, const std::vector<u8>& bytes) {
  std::vector<u8> out(n + bytes.size(), value);
  std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

WavFile BuildWav(const WavSpec& spec) {
  std::vector<u8> fmt;
  Le16(&fmt, spec.formatTag);                     // 20: format tag
  Le16(&fmt, spec.channels);                      // 22: channels
  Le32(&fmt, spec.sampleRate);                    // 24: samples per second
  Le32(&fmt, spec.sampleRate * spec.blockAlign);  // 28: bytes per second
  Le16(&fmt, spec.blockAlign);                    // 32: block alignment
  Le16(&fmt, spec.bitsPerSample);                 // 34: bits per sample

  WavFile out;
  std::vector<u8>& b = out.bytes;
  Id(&b, "RIFF");
  Le32(&b, 0);  // set below
  Id(&b, "WAVE");
  const std::vector<u8> fmtChunk = WavChunk("fmt ", fmt);
  b.insert(b.end(), fmtChunk.begin(), fmtChunk.end());
  b.insert(b.end(), spec.chunksBeforeData.begin(), spec.chunksBeforeData.end());
  Id(&b, "data");
  Le32(&b, spec.dataSizeField.value_or(static_cast<u32>(spec.sampleBytes)));
  // Without extra chunks this is 12 + 24 + 8 = 44.
  out.dataOffset = b.size();
  out.sampleBytes = spec.sampleBytes;
  // The i / 256 term shifts the pattern by one for each 256 bytes, so neighbouring blocks differ:
  // byte 0 is 0, byte 256 is 1.
  for (size_t i = 0; i < spec.sampleBytes; ++i) b.push_back(static_cast<u8>(i * 13 + i / 256));
  b.insert(b.end(), spec.after.begin(), spec.after.end());
  // Leaves out the id and the size field itself, but includes the bytes after the samples.
  const u32 riffSize = static_cast<u32>(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + static_cast<size_t>(i)] = static_cast<u8>(riffSize >> (8 * i));
  return out;
}

}  // namespace jqtest
