/*
 * Builds HB streams for tests. HbStreamBuilder collects unit bytes in es_ and, whenever 1024 are
 * there, WriteBlock wraps them in a header and appends them to bytes_, with an audio frame after
 * it when one is due. FinishBlock has to come last, or the remainder stays in es_ and never
 * reaches Bytes().
 */
#include "tests/support/hb_writer.h"

#include "tests/support/device_payloads.h"

namespace jqtest {

namespace {

constexpr u8 kNotRead = 0xA5;
constexpr u32 kFillerSalt = 0x50000000u;

}  // namespace

u16 HbSizeWord(u32 width, u32 height) {
  // 352x288 gives 22 << 3 | 18 << 9 = 0x24B0. The masks hold width to 63 and height to 127 steps
  // of 16.
  return static_cast<u16>(((width / 16) & 0x3F) << 3 | ((height / 16) & 0x7F) << 9);
}

std::vector<u8> BuildHbBlock(const HbBlockSpec& spec) {
  std::vector<u8> b = {0x00, 0x00, 0x01, 0xF2, kNotRead};
  b.push_back(static_cast<u8>(spec.frameRate << 3));  // high 5 bits: frame rate
  AppendLe16(&b, HbSizeWord(spec.width, spec.height));
  AppendLe32(&b, spec.seconds);
  AppendLe32(&b, spec.number);
  std::vector<u8> data = spec.data;
  if (data.size() < kHbBlockDataSize) {
    const std::vector<u8> pad = CodeFreeFiller(kHbBlockDataSize - data.size(), kFillerSalt + spec.number);
    data.insert(data.end(), pad.begin(), pad.end());
  }
  data.resize(kHbBlockDataSize);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

std::vector<u8> BuildHbAudio(u8 codec, u8 rateIndex, const std::vector<u8>& payload) {
  std::vector<u8> f = {0x00, 0x00, 0x01, 0xF0, codec, rateIndex};
  AppendLe16(&f, static_cast<u32>(payload.size()));
  f.resize(kHbAudioHeaderSize, kNotRead);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

HbStreamBuilder::HbStreamBuilder(HbStreamOptions options) : options_(options), number_(options.firstBlock) {}

void HbStreamBuilder::AppendUnit(const std::vector<u8>& unit, bool key) {
  // The block number is taken before the loop below advances number_. Earlier calls left less than
  // a full block in es_, so the unit starts in the next block to be written.
  units_.push_back({unit, key, number_ + static_cast<u32>(es_.size() / kHbBlockDataSize)});
  es_.insert(es_.end(), unit.begin(), unit.end());
  while (es_.size() >= kHbBlockDataSize) {
    WriteBlock(std::vector<u8>(es_.begin(), es_.begin() + kHbBlockDataSize));
    es_.erase(es_.begin(), es_.begin() + kHbBlockDataSize);
  }
}

void HbStreamBuilder::AppendUnits(u32 count) {
  const std::vector<SampleFrame>& sample = Mpeg4Sample352x288();
  // unitIndex_ lives on between calls, so a later call goes on where the last one stopped in the
  // sample. The empty check also keeps the modulo from dividing by zero.
  for (u32 i = 0; i < count && !sample.empty(); ++i, ++unitIndex_) {
    const SampleFrame& f = sample[unitIndex_ % sample.size()];
    AppendUnit(f.bytes, f.key);
  }
}

void HbStreamBuilder::FinishBlock() {
  if (es_.empty()) return;
  WriteBlock(es_);
  es_.clear();
}

void HbStreamBuilder::WriteBlock(std::vector<u8> data) {
  HbBlockSpec spec;
  spec.number = number_++;
  spec.frameRate = options_.frameRate;
  spec.width = options_.width;
  spec.height = options_.height;
  // Time moves one second per 16 blocks written. It follows blocks_, not number_, so skipped block
  // numbers leave no gap in time.
  spec.seconds = options_.startSeconds + blocks_ / 16;
  spec.data = std::move(data);
  const std::vector<u8> block = BuildHbBlock(spec);
  bytes_.insert(bytes_.end(), block.begin(), block.end());
  ++blocks_;
  // blocks_ is already raised here, so audioEvery = 4 puts the first audio frame behind the fourth
  // block.
  if (options_.audioEvery != 0 && blocks_ % options_.audioEvery == 0) AppendAudio();
}

void HbStreamBuilder::AppendAudio() {
  const std::vector<u8> f = BuildHbAudio(options_.audioCodec, 0,
                                         CodeFreeFiller(options_.audioBytes, kFillerSalt + 0x1000 + audio_));
  bytes_.insert(bytes_.end(), f.begin(), f.end());
  ++audio_;
}

}  // namespace jqtest
