// ZROld fixture writer: audio frames 00 00 01 F0 with the 8-byte header
// (code | codec | rate index | u16 payloadLength) or the 16-byte one (the same,
// then 8 bytes not read), 40 ms A-law blocks of the committed sample as payloads,
// optionally followed by the stream of another device format that the ZROld
// parser hands over to. Damaged on request.
#pragma once

#include <string>
#include <vector>

#include "base/jq_types.h"
#include "tests/support/device_payloads.h"

namespace jqtest {

constexpr u32 kZroldCodeAudio = 0x000001F0;

enum class ZroldDamage {
  kNone,
  kLongLength,  // payloadLength 16 more than the payload: no audio code where it says
  kCut,         // only the first half of the frame's bytes
};

// One audio frame of headerSize (8 or 16) bytes.
std::vector<u8> BuildZroldAudio(size_t headerSize, u8 codec, u8 rateIndex, const std::vector<u8>& payload,
                                ZroldDamage damage = ZroldDamage::kNone);

struct ZroldStreamOptions {
  size_t headerSize = 8;  // 8 or 16
  u8 codec = 7;           // 8 bits per sample
  u8 rateIndex = 0;       // 8000 Hz
  // When nonzero, payloads of this many bytes (code-free filler); 0: the A-law sample's blocks.
  u32 frameBytes = 0;
};

class ZroldStreamBuilder : public StartCodeStreamBuilder {
 public:
  explicit ZroldStreamBuilder(ZroldStreamOptions options = {});

  void AppendFrames(u32 count);
  // The next frame that AppendFrames writes gets this damage (it is not listed in Frames()).
  void DamageNext(ZroldDamage damage) { nextDamage_ = damage; }
  // Appends another writer's stream, with its frames at their places here.
  void AppendStream(const std::vector<u8>& bytes, const std::vector<WrittenFrame>& frames);

 private:
  ZroldStreamOptions options_;
  u32 index_ = 0;
  ZroldDamage nextDamage_ = ZroldDamage::kNone;
};

// Writes a recording of at least targetBytes of audio frames to path. False on I/O error.
bool WriteZroldFile(const std::string& path, const ZroldStreamOptions& options, u64 targetBytes);

}  // namespace jqtest
