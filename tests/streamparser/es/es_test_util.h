// Helpers shared by the elementary-stream parser tests.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "streamparser/core/sp_types.h"

namespace estest {

inline bool SameBytes(const SP_FRAME_INFO& a, const SP_FRAME_INFO& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// A heap copy of exactly the given bytes, so AddressSanitizer catches any read past them.
inline std::unique_ptr<u8[]> ExactCopy(const std::vector<u8>& bytes) {
  std::unique_ptr<u8[]> copy(new u8[bytes.empty() ? 1 : bytes.size()]);
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

inline s32 Length(const std::vector<u8>& bytes) { return static_cast<s32>(bytes.size()); }

}  // namespace estest
