/*
 * Cuts the committed samples into frames in memory. A video unit runs from one access unit
 * delimiter to the next, or to the end of the stream; audio is cut into fixed-size blocks. The two
 * sample functions read their file on first use and return the same static vector afterwards.
 */
#include "tests/support/h264_sample.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace jqtest {

namespace {

constexpr u8 kNalAccessUnitDelimiter = 9;
constexpr u8 kNalIdrSlice = 5;

// Offsets of every start code (00 00 01, or 00 00 00 01 counted from its first zero).
std::vector<size_t> StartCodes(const std::vector<u8>& s) {
  std::vector<size_t> out;
  // Adding to i instead of subtracting from the size keeps streams under 3 bytes from wrapping the
  // unsigned bound.
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      // For 00 00 00 01 at offset 0 the match comes at i = 1, and the zero before it moves the
      // result back to 0.
      out.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  return out;
}

u8 NalType(const std::vector<u8>& s, size_t startCode) {
  // The third byte tells the two start code lengths apart. The type is the low 5 bits of the next
  // byte, so 0x65 gives 5; a start code that ends the stream gives 0.
  size_t header = startCode + (s[startCode + 2] == 1 ? 3 : 4);
  return header < s.size() ? (s[header] & 0x1F) : 0;
}

}  // namespace

std::string TestDataPath(const std::string& name) { return std::string(JQ_TEST_DATA_DIR) + "/" + name; }

std::vector<u8> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<SampleFrame> SplitH264AccessUnits(const std::vector<u8>& stream) {
  std::vector<SampleFrame> units;
  std::vector<size_t> codes = StartCodes(stream);
  size_t unitStart = 0;
  bool open = false;
  bool key = false;
  auto close = [&](size_t end) {
    // Nothing is open until the first delimiter, so bytes before it belong to no unit.
    if (!open) return;
    SampleFrame f;
    f.bytes.assign(stream.begin() + static_cast<std::ptrdiff_t>(unitStart),
                   stream.begin() + static_cast<std::ptrdiff_t>(end));
    f.key = key;
    f.sourceOffset = unitStart;
    units.push_back(std::move(f));
  };
  for (size_t c : codes) {
    u8 type = NalType(stream, c);
    if (type == kNalAccessUnitDelimiter) {
      close(c);
      unitStart = c;
      open = true;
      key = false;
    } else if (type == kNalIdrSlice) {
      key = true;
    }
  }
  close(stream.size());
  return units;
}

const std::vector<SampleFrame>& SampleVideoFrames() {
  static const std::vector<SampleFrame> frames =
      SplitH264AccessUnits(ReadWholeFile(TestDataPath("sample_352x288_25fps.h264")));
  return frames;
}

const std::vector<SampleFrame>& SampleAudioFrames() {
  static const std::vector<SampleFrame> frames = [] {
    std::vector<u8> pcm = ReadWholeFile(TestDataPath("sample_8k_mono.alaw"));
    std::vector<SampleFrame> out;
    for (size_t pos = 0; pos < pcm.size(); pos += kSampleAudioFrameBytes) {
      // The last block is shorter when the file is not a multiple of the block size.
      size_t n = std::min(kSampleAudioFrameBytes, pcm.size() - pos);
      SampleFrame f;
      f.bytes.assign(pcm.begin() + static_cast<std::ptrdiff_t>(pos),
                     pcm.begin() + static_cast<std::ptrdiff_t>(pos + n));
      f.sourceOffset = pos;
      out.push_back(std::move(f));
    }
    return out;
  }();
  return frames;
}

}  // namespace jqtest
