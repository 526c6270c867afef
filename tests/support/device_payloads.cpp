/*
 * Supplies what the device-format writers share: payloads from sample files or a generator,
 * little-endian and packed-date fields, the start-code audio frame, and a builder that gathers a
 * stream with records of its frames. Add is where a frame's bytes and record enter together; the
 * offset comes from TotalBytes, which counts drained bytes as well as held ones. Offsets therefore
 * stay valid for the whole file while WriteBuilderFile alternates between appending and draining.
 */
#include "tests/support/device_payloads.h"

#include <cstdio>
#include <exception>
#include <fstream>

#include "tests/support/portable.h"

namespace jqtest {

namespace {

constexpr u8 kFillerBase = 0x80;
constexpr u8 kFillerSpan = 0x50;
constexpr u32 kYearBase = 2000;
constexpr u32 kAudioSalt = 0x40000000u;

}  // namespace

std::vector<SampleFrame> Mpeg4SampleFrames(const std::string& name) {
  std::vector<SampleFrame> frames;
  std::vector<u8> stream;
  try {
    stream = ReadWholeFile(TestDataPath("mpeg4/" + name + ".m4v"));
  } catch (const std::exception&) {
    // A stream that cannot be read gives an empty list instead of an exception, so callers must
    // test for empty before indexing.
    return frames;
  }
  std::ifstream csv(TestDataPath("mpeg4/" + name + ".packets.csv"));
  std::string line;
  while (std::getline(csv, line)) {
    unsigned long long size = 0, pos = 0;
    char flags[8] = {};
    // Lines that do not start with two numbers and a flag field are passed over; the width 7
    // leaves room for the terminator in flags.
    if (std::sscanf(line.c_str(), "%llu,%llu,%7s", &size, &pos, flags) != 3) continue;
    // Subtracting instead of adding keeps a huge pos + size from wrapping. The first packet beyond
    // the stream ends the cutting, and the frames before it are kept.
    if (pos > stream.size() || size > stream.size() - pos) break;
    SampleFrame f;
    f.bytes.assign(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                   stream.begin() + static_cast<std::ptrdiff_t>(pos + size));
    f.key = flags[0] == 'K';
    f.sourceOffset = pos;
    frames.push_back(std::move(f));
  }
  return frames;
}

const std::vector<SampleFrame>& Mpeg4Sample352x288() {
  static const std::vector<SampleFrame> frames = Mpeg4SampleFrames("mpeg4_352x288_25");
  return frames;
}

std::vector<u8> CodeFreeFiller(size_t n, u32 seed) {
  std::vector<u8> out(n);
  // A xorshift state of 0 would stay 0 for good, so that seed is swapped for a fixed one.
  u32 x = seed != 0 ? seed : 0x9E3779B9u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // The top byte of the state is folded into the span: 0xFF is 255, 255 % 80 = 15, which gives
    // 0x8F.
    out[i] = static_cast<u8>(kFillerBase + (x >> 24) % kFillerSpan);
  }
  return out;
}

void AppendLe16(std::vector<u8>* v, u32 x) {
  v->push_back(static_cast<u8>(x));
  v->push_back(static_cast<u8>(x >> 8));
}

void AppendLe32(std::vector<u8>* v, u32 x) {
  AppendLe16(v, x);
  AppendLe16(v, x >> 16);
}

u32 DevicePackDate(const std::tm& t) {
  // Six bits hold the offset from 2000: 2017 is stored as 17, and 2064 would wrap to 0.
  const u32 year = static_cast<u32>(t.tm_year + 1900) - kYearBase;
  return static_cast<u32>(t.tm_sec & 0x3F) | static_cast<u32>(t.tm_min & 0x3F) << 6 |
         static_cast<u32>(t.tm_hour & 0x1F) << 12 | static_cast<u32>(t.tm_mday & 0x1F) << 17 |
         static_cast<u32>((t.tm_mon + 1) & 0x0F) << 22 | (year & 0x3F) << 26;
}

// Going through a count of seconds lets the carry run across minutes, days and months: 23:59:50
// plus 15 becomes 00:00:05 of the next day.
std::tm AddSeconds(const std::tm& start, long long seconds) {
  std::tm t = start;
  const time_t base = jqtest::UtcSeconds(&t);
  const time_t at = base + static_cast<time_t>(seconds);
  std::tm out{};
  jqtest::UtcTime(at, &out);
  return out;
}

std::vector<u8> BuildStartCodeAudio(u8 codec, u8 rateIndex, const std::vector<u8>& payload) {
  std::vector<u8> f = {0x00,
                       0x00,
                       0x01,
                       0xF0,
                       codec,
                       rateIndex,
                       static_cast<u8>(payload.size()),
                       static_cast<u8>(payload.size() >> 8)};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

void SetStartCodeAudio(u8 codec, u8 rateIndex, size_t payloadBytes, WrittenFrame* w) {
  static constexpr u32 kRates[] = {8000, 4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000};
  w->length = static_cast<u32>(kStartCodeAudioHeaderSize + payloadBytes);
  w->headerLength = kStartCodeAudioHeaderSize;
  w->frameType = 2;
  w->encodeType = codec;
  w->channels = 1;
  w->bitsPerSample = codec == 7 || codec == 30 ? 8 : 16;
  w->sampleRate = rateIndex < sizeof kRates / sizeof kRates[0] ? kRates[rateIndex] : 8000;
}

SampleFrame PadPayload(SampleFrame frame, u32 keySize, u32 deltaSize, u32 seed) {
  const u32 size = frame.key ? keySize : deltaSize;
  // A payload already at or above the size is returned as it is; 500 bytes with a size of 800 gain
  // 300 of filler.
  if (frame.bytes.size() < size) {
    const std::vector<u8> pad = CodeFreeFiller(size - frame.bytes.size(), seed);
    frame.bytes.insert(frame.bytes.end(), pad.begin(), pad.end());
  }
  return frame;
}

void StartCodeStreamBuilder::Add(WrittenFrame w, const std::vector<u8>& bytes) {
  // Read before the bytes are inserted; afterwards it would give the end of the frame.
  w.offset = TotalBytes();
  frames_.push_back(w);
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void StartCodeStreamBuilder::AppendAudio(const std::vector<u8>& payload) {
  WrittenFrame w;
  SetStartCodeAudio(audio_.codec, audio_.rateIndex, payload.size(), &w);
  Add(w, BuildStartCodeAudio(audio_.codec, audio_.rateIndex, payload));
}

void StartCodeStreamBuilder::AppendAudioUpTo(u64 ms) {
  // With an interval of 0, audioMs_ would never advance and the loop would not end.
  if (audio_.intervalMs == 0) return;
  // The bound is inclusive: at 40 ms, a first call with 80 writes the frames for 0, 40 and 80, and
  // a following call with 100 writes none.
  while (audio_.enabled && audioMs_ <= ms) {
    AppendAudio(CodeFreeFiller(audio_.frameBytes, kAudioSalt + audioIndex_));
    ++audioIndex_;
    audioMs_ += audio_.intervalMs;
  }
}

void StartCodeStreamBuilder::AppendBytes(const std::vector<u8>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

// Unlike Drain, this keeps frames_, so the records can still be compared with the bytes handed
// out.
std::vector<u8> StartCodeStreamBuilder::Take() {
  drained_ += bytes_.size();
  std::vector<u8> out;
  out.swap(bytes_);
  return out;
}

bool StartCodeStreamBuilder::Drain(std::FILE* f) {
  if (f == nullptr) return false;
  const bool ok = bytes_.empty() || std::fwrite(bytes_.data(), 1, bytes_.size(), f) == bytes_.size();
  // Counted and dropped even after a short write, so once this returns false the offsets no longer
  // describe the file.
  drained_ += bytes_.size();
  bytes_.clear();
  frames_.clear();
  return ok;
}

bool WriteBuilderFile(const std::string& path, StartCodeStreamBuilder* builder, u64 targetBytes,
                      const std::function<void()>& append) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = true;
  // append has to add bytes on each call, or the target is never reached.
  while (ok && builder->TotalBytes() < targetBytes) {
    append();
    ok = builder->Drain(f);
  }
  // fclose stands first so that the file is closed after a failed write too, and its own result
  // catches errors in flushing.
  return std::fclose(f) == 0 && ok;
}

}  // namespace jqtest
