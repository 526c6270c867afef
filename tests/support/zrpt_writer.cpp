/*
 * Wraps MPEG-4 payloads in video frames and lets audio follow by the clock of the frame index. The
 * constructor fills in a frame rate and payload source where none is given, and AppendVideo relies
 * on both. Each video frame is recorded, damaged ones with a flag, and a requested damage is used
 * up by one frame.
 */
#include "tests/support/zrpt_writer.h"

#include <cstring>

namespace jqtest {

namespace {

// Adding the 8 header bytes gives exactly 2^32, which is 0 in 32 bits.
constexpr u32 kHugeLength = 0xFFFFFFF8u;
constexpr u32 kLongBy = 16;

// Overwrites four bytes that must already exist: 336 at offset 4 becomes 50 01 00 00.
void PutLe32(std::vector<u8>* v, size_t at, u32 x) {
  for (int i = 0; i < 4; ++i) (*v)[at + i] = static_cast<u8>(x >> (8 * i));
}

}  // namespace

std::vector<u8> BuildZrptVideo(const std::vector<u8>& payload, ZrptDamage damage,
                               std::optional<u32> lengthOverride) {
  std::vector<u8> f(kZrptVideoHeaderSize);
  std::memcpy(f.data(), "ZRPT", 4);
  // The override comes first and damage acts on it: kHugeLength replaces it, kLongLength adds 16
  // to it. kCut leaves the field alone and shortens only the bytes.
  u32 length = lengthOverride ? *lengthOverride : static_cast<u32>(payload.size());
  if (damage == ZrptDamage::kHugeLength) length = kHugeLength;
  if (damage == ZrptDamage::kLongLength) length += kLongBy;
  PutLe32(&f, 4, length);
  f.insert(f.end(), payload.begin(), payload.end());
  if (damage == ZrptDamage::kCut) f.resize(f.size() / 2);
  return f;
}

ZrptStreamBuilder::ZrptStreamBuilder(ZrptStreamOptions options)
    : StartCodeStreamBuilder(options.audio), options_(std::move(options)) {
  // AppendVideo divides by fps, so zero must not remain. From here on options_ is the one to use,
  // as options has been moved from.
  if (options_.fps == 0) options_.fps = kMpeg4SampleFrameRate;
  if (!options_.videoPayload) {
    options_.videoPayload = [](u32 index) {
      const std::vector<SampleFrame>& v = Mpeg4Sample352x288();
      return v.empty() ? SampleFrame{} : v[index % v.size()];
    };
  }
}

void ZrptStreamBuilder::AppendVideo(u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const SampleFrame payload = PadPayload(options_.videoPayload(videoIndex_), options_.keyFrameBytes,
                                           options_.deltaFrameBytes, videoIndex_ * 2 + 1);
    WrittenFrame w;
    // This is the length of the whole frame, even when kCut writes half of it.
    w.length = static_cast<u32>(kZrptVideoHeaderSize + payload.bytes.size());
    w.headerLength = kZrptVideoHeaderSize;
    w.frameType = 1;
    w.key = payload.key;
    w.encodeType = 1;
    w.width = options_.width;
    w.height = options_.height;
    w.frameRate = options_.frameRate;
    w.damaged = nextDamage_ != ZrptDamage::kNone;
    Add(w, BuildZrptVideo(payload.bytes, nextDamage_));
    nextDamage_ = ZrptDamage::kNone;
    // Time of the frame just written, in milliseconds: at 25 fps index 3 gives 120. The product is
    // widened to 64 bits first, since an index above 4294967 times 1000 would overflow 32.
    AppendAudioUpTo(static_cast<u64>(videoIndex_) * 1000 / options_.fps);
    ++videoIndex_;
  }
}

bool WriteZrptFile(const std::string& path, const ZrptStreamOptions& options, u64 targetBytes) {
  ZrptStreamBuilder b(options);
  return WriteBuilderFile(path, &b, targetBytes, [&] { b.AppendVideo(options.fps); });
}

}  // namespace jqtest
