/*
 * Builds byte images of video key frames, P frames and data frames, and strings them into a
 * stream. The Build functions are stateless: each lays down the code and header fields, then the
 * payload, with damage put in the length field or done by cutting the finished bytes.
 * NewStreamBuilder keeps the running state (video index, last key date, pending damage) and passes
 * Add each frame's bytes with a WrittenFrame describing them. AppendVideo drives the rest: after
 * each picture it lets audio catch up, then may add a data frame.
 */
#include "tests/support/new_writer.h"

namespace jqtest {

namespace {

// Added to the 16-byte key header this gives exactly 2^32, which is 0 in 32 bits; with the 8-byte
// P header it gives 0xFFFFFFF8.
constexpr u32 kHugeLength = 0xFFFFFFF0u;
constexpr u32 kLongBy = 16;
// Starts the filler seeds of data frames far from the small odd seeds that pad video payloads.
constexpr u32 kDataSalt = 0x20000000u;
constexpr u32 kDataHeaderLengths[] = {0, 12, 12, 0, 17, 16, 17, 12};
// Bytes a data frame's header always has: the code and the kind.
constexpr size_t kDataKindBytes = 5;

std::vector<u8> Code(u32 c) {
  return {static_cast<u8>(c >> 24), static_cast<u8>(c >> 16), static_cast<u8>(c >> 8), static_cast<u8>(c)};
}

// kCut keeps the true length here, because Finish does that damage once the frame is whole.
u32 DamagedLength(u32 length, NewDamage damage) {
  if (damage == NewDamage::kHugeLength) return kHugeLength;
  if (damage == NewDamage::kLongLength) return length + kLongBy;
  return length;
}

void Finish(std::vector<u8>* f, const std::vector<u8>& payload, NewDamage damage) {
  f->insert(f->end(), payload.begin(), payload.end());
  // Half of header plus payload, so a P frame with 100 payload bytes shrinks from 108 to 54. A
  // payload shorter than the header puts the cut inside the header.
  if (damage == NewDamage::kCut) f->resize(f->size() / 2);
}

}  // namespace

std::vector<u8> BuildNewKeyFrame(const NewKeySpec& spec) {
  std::vector<u8> f = Code(spec.code);
  f.push_back(static_cast<u8>(spec.variant & 0x0F));
  // Rate 25 with scan 1 gives 0x19 | 0x20 = 0x39.
  f.push_back(static_cast<u8>((spec.frameRate & 0x1F) | (spec.scan & 0x07) << 5));
  // Sizes survive only as multiples of 8 up to 2040: 352 is stored as 44, and 356 would be too.
  f.push_back(static_cast<u8>(spec.width / 8));
  f.push_back(static_cast<u8>(spec.height / 8));
  AppendLe32(&f, spec.date);
  AppendLe32(&f, DamagedLength(static_cast<u32>(spec.payload.size()), spec.damage));
  Finish(&f, spec.payload, spec.damage);
  return f;
}

std::vector<u8> BuildNewDeltaFrame(u32 code, const std::vector<u8>& payload, NewDamage damage) {
  std::vector<u8> f = Code(code);
  AppendLe32(&f, DamagedLength(static_cast<u32>(payload.size()), damage));
  Finish(&f, payload, damage);
  return f;
}

u32 NewDataHeaderLength(u8 kind) {
  return kind < sizeof kDataHeaderLengths / sizeof kDataHeaderLengths[0] ? kDataHeaderLengths[kind] : 0;
}

std::vector<u8> BuildNewDataFrame(u8 kind, const std::vector<u8>& data, int headerBytes) {
  std::vector<u8> f = Code(kNewCodeData);
  f.push_back(kind);
  // Any negative headerBytes selects the length from the table.
  size_t header = headerBytes >= 0 ? static_cast<size_t>(headerBytes) : NewDataHeaderLength(kind);
  // The code and kind are written regardless, so a shorter length, such as the table's 0, becomes
  // 5 and the subtraction below cannot wrap.
  if (header < kDataKindBytes) header = kDataKindBytes;
  const std::vector<u8> rest = CodeFreeFiller(header - kDataKindBytes, kind + 1u);
  f.insert(f.end(), rest.begin(), rest.end());
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// The base is initialised before options_, so options.audio is read before options is moved from.
NewStreamBuilder::NewStreamBuilder(NewStreamOptions options)
    : StartCodeStreamBuilder(options.audio), options_(std::move(options)) {
  // AppendVideo divides by fps.
  if (options_.fps == 0) options_.fps = 25;
  if (!options_.videoPayload) {
    if (options_.codec == 1) {
      options_.videoPayload = [](u32 index) {
        const std::vector<SampleFrame>& v = Mpeg4Sample352x288();
        // The empty test also keeps the modulo from dividing by zero.
        return v.empty() ? SampleFrame{} : v[index % v.size()];
      };
    } else {
      options_.videoPayload = [](u32 index) {
        const std::vector<SampleFrame>& v = SampleVideoFrames();
        return v.empty() ? SampleFrame{} : v[index % v.size()];
      };
    }
  }
}

void NewStreamBuilder::AppendData(u8 kind, const std::vector<u8>& data) {
  const std::vector<u8> bytes = BuildNewDataFrame(kind, data);
  WrittenFrame w;
  w.length = static_cast<u32>(bytes.size());
  w.headerLength = NewDataHeaderLength(kind);
  w.frameType = 3;
  Add(w, bytes);
}

void NewStreamBuilder::AppendVideo(u32 count) {
  const bool h264 = options_.codec != 1;
  for (u32 i = 0; i < count; ++i) {
    // The seed 2 * index + 1 differs from frame to frame, so padded frames do not repeat each
    // other's filler.
    const SampleFrame payload = PadPayload(options_.videoPayload(videoIndex_), options_.keyFrameBytes,
                                           options_.deltaFrameBytes, videoIndex_ * 2 + 1);
    WrittenFrame w;
    w.frameType = 1;
    w.key = payload.key;
    w.damaged = nextDamage_ != NewDamage::kNone;
    std::vector<u8> bytes;
    if (payload.key) {
      // Whole seconds only: at 25 fps, frame 60 is dated start + 2 s.
      keyDate_ = AddSeconds(options_.start, videoIndex_ / options_.fps);
      keyWritten_ = true;
      NewKeySpec spec;
      spec.code = h264 ? kNewCodeKey4 : kNewCodeKey1;
      spec.variant = options_.variant;
      spec.frameRate = static_cast<u8>(options_.fps);
      spec.scan = options_.scan;
      spec.width = options_.width;
      spec.height = options_.height;
      spec.date = DevicePackDate(keyDate_);
      spec.payload = payload.bytes;
      spec.damage = nextDamage_;
      bytes = BuildNewKeyFrame(spec);
      w.headerLength = kNewKeyHeaderSize;
    } else {
      bytes = BuildNewDeltaFrame(h264 ? kNewCodeDelta4 : kNewCodeDelta1, payload.bytes, nextDamage_);
      w.headerLength = kNewDeltaHeaderSize;
    }
    // P frames carry what their key frame said.
    if (keyWritten_) {
      // P frames ahead of the first key leave these fields at their defaults, since no header has
      // stated them yet.
      w.encodeType = h264 ? 4 : 1;
      w.width = options_.width;
      w.height = options_.height;
      // Masked as the key header stores it, so the expected rate matches the five bits written.
      w.frameRate = options_.fps & 0x1F;
      w.dated = true;
      w.date = keyDate_;
    }
    // Taken from the undamaged frame, so for kCut it exceeds bytes.size().
    w.length = static_cast<u32>(w.headerLength + payload.bytes.size());
    // Damage applies to one frame, whether key or P.
    nextDamage_ = NewDamage::kNone;
    Add(w, bytes);
    // Milliseconds since the first frame: index 30 at 25 fps gives 1200. The product is 64-bit
    // because it would overflow u32 in long streams.
    AppendAudioUpTo(static_cast<u64>(videoIndex_) * 1000 / options_.fps);
    ++videoIndex_;
    // Tested after the increment, so dataEvery = 10 puts the first data frame after ten pictures,
    // not after the first.
    if (options_.dataEvery != 0 && videoIndex_ % options_.dataEvery == 0) {
      AppendData(options_.dataKind, CodeFreeFiller(options_.dataBytes, kDataSalt + dataIndex_++));
    }
  }
}

bool WriteNewFile(const std::string& path, const NewStreamOptions& options, u64 targetBytes) {
  NewStreamBuilder b(options);
  // Each call appends one second of video; the indexes live in b, so dates and sample loops carry
  // on between calls.
  return WriteBuilderFile(path, &b, targetBytes, [&] { b.AppendVideo(options.fps); });
}

}  // namespace jqtest
