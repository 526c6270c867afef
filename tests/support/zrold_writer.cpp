/*
 * Assembles audio frames byte by byte and appends them to a stream together with a record of each
 * undamaged one, so a test can compare what a parser finds with what was written. Payloads come
 * from the committed sample, or from filler when a size is set or the sample is empty. A requested
 * damage applies to one frame and is then cleared. A stream from another writer can be joined on,
 * and its records go along with its bytes.
 */
#include "tests/support/zrold_writer.h"

#include "tests/support/h264_sample.h"

namespace jqtest {

namespace {

constexpr u32 kLongBy = 16;
constexpr u8 kNotRead = 0xA5;
constexpr u32 kFillerSalt = 0x30000000u;

}  // namespace

std::vector<u8> BuildZroldAudio(size_t headerSize, u8 codec, u8 rateIndex, const std::vector<u8>& payload,
                                ZroldDamage damage) {
  // Only the low 16 bits are stored, so payload plus any excess must stay below 65536. A 320-byte
  // payload with kLongLength gives 336, 0x0150, written as 50 01.
  const u32 length = static_cast<u32>(payload.size()) + (damage == ZroldDamage::kLongLength ? kLongBy : 0);
  std::vector<u8> f = {0x00, 0x00, 0x01, 0xF0};
  f.push_back(codec);                    // audio codec
  f.push_back(rateIndex);                // index into the rate table
  f.push_back(static_cast<u8>(length));  // payload length, little-endian
  f.push_back(static_cast<u8>(length >> 8));
  while (f.size() < headerSize) f.push_back(kNotRead);
  f.insert(f.end(), payload.begin(), payload.end());
  // Halves header and payload together after the length is written: 8 + 320 bytes become 164,
  // while the field still says 320.
  if (damage == ZroldDamage::kCut) f.resize(f.size() / 2);
  return f;
}

ZroldStreamBuilder::ZroldStreamBuilder(ZroldStreamOptions options)
    : StartCodeStreamBuilder(StartCodeAudioOptions{}), options_(options) {}

void ZroldStreamBuilder::AppendFrames(u32 count) {
  for (u32 i = 0; i < count; ++i, ++index_) {
    std::vector<u8> payload;
    const std::vector<SampleFrame>& sample = SampleAudioFrames();
    if (options_.frameBytes != 0 || sample.empty()) {
      payload = CodeFreeFiller(options_.frameBytes != 0 ? options_.frameBytes : 320, kFillerSalt + index_);
    } else {
      payload = sample[index_ % sample.size()].bytes;
    }
    const std::vector<u8> bytes =
        BuildZroldAudio(options_.headerSize, options_.codec, options_.rateIndex, payload, nextDamage_);
    // A damaged frame goes in as bare bytes with no record, yet index_ still advances, so the next
    // frame takes the following sample block.
    if (nextDamage_ != ZroldDamage::kNone) {
      nextDamage_ = ZroldDamage::kNone;
      AppendBytes(bytes);
      continue;
    }
    WrittenFrame w;
    SetStartCodeAudio(options_.codec, options_.rateIndex, payload.size(), &w);
    w.headerLength = static_cast<u32>(options_.headerSize);
    w.length = static_cast<u32>(bytes.size());
    Add(w, bytes);
  }
}

// Frames must be in ascending offset order without overlap. Bytes between and after them are kept
// too: with frames at 0 (100 long) and 120 (50 long) in 180 bytes, 100 to 119 and 170 to 179 are
// copied without a record.
void ZroldStreamBuilder::AppendStream(const std::vector<u8>& bytes, const std::vector<WrittenFrame>& frames) {
  // The other writer's offsets count from the start of its bytes.
  u64 at = 0;
  for (const WrittenFrame& w : frames) {
    if (w.offset > at)
      AppendBytes(std::vector<u8>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(w.offset)));
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(w.offset);
    Add(w, std::vector<u8>(begin, begin + w.length));
    at = w.offset + w.length;
  }
  if (at < bytes.size())
    AppendBytes(std::vector<u8>(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end()));
}

bool WriteZroldFile(const std::string& path, const ZroldStreamOptions& options, u64 targetBytes) {
  ZroldStreamBuilder b(options);
  return WriteBuilderFile(path, &b, targetBytes, [&] { b.AppendFrames(256); });
}

}  // namespace jqtest
