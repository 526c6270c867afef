// Video payloads of the shape of the ZRAV benchmark, from a sample's frames: a key
// frame every kGopLength frames, the sample's other frames between them, in their order.
#pragma once

#include <functional>
#include <vector>

#include "tests/support/h264_sample.h"

namespace jqbench {

constexpr u32 kGopLength = 50;

inline std::function<jqtest::SampleFrame(u32)> GopOf(const std::vector<jqtest::SampleFrame>* sample) {
  std::vector<size_t> keys, others;
  for (size_t i = 0; i < sample->size(); ++i) ((*sample)[i].key ? keys : others).push_back(i);
  return [sample, keys, others](u32 index) {
    if (keys.empty() || others.empty()) return jqtest::SampleFrame{};
    const u32 gop = index / kGopLength;
    const u32 inGop = index % kGopLength;
    if (inGop == 0) return (*sample)[keys[gop % keys.size()]];
    return (*sample)[others[(gop * (kGopLength - 1) + inGop - 1) % others.size()]];
  };
}

}  // namespace jqbench
