// Invariants every fuzz target checks on the records the library hands out.
// A violation aborts, which libFuzzer reports as a crash with its input.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "streamparser/core/sp_types.h"
#include "tests/support/record_dump.h"

namespace jqfuzz {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

// Reads every byte, so AddressSanitizer proves the range lies in live memory.
inline void Touch(const u8* p, u32 n) {
  volatile u8 sum = 0;
  for (u32 i = 0; i < n; ++i) sum = sum + p[i];
  (void)sum;
}

// A known status, readable frame and payload bytes, and the payload inside its frame.
inline void CheckRecord(const SP_FRAME_INFO& f) {
  Check(jqtest::IsKnownFrameStatus(f.frameStatus));
  if (f.pFrame != nullptr) Touch(f.pFrame, f.frameLength);
  if (f.pPayload != nullptr) Touch(f.pPayload, f.payloadLength);
  if (f.pFrame != nullptr && f.pPayload != nullptr) {
    const auto frame = reinterpret_cast<std::uintptr_t>(f.pFrame);
    const auto frameEnd = frame + f.frameLength;
    const auto payload = reinterpret_cast<std::uintptr_t>(f.pPayload);
    Check(payload >= frame && payload <= frameEnd);
    Check(f.payloadLength <= frameEnd - payload);
  }
}

}  // namespace jqfuzz
