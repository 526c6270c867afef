// Helpers shared by the elementary-stream parser tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "streamparser/core/sp_types.h"
#include "streamparser/es/es_parser.h"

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

// One parser object asked about every unit from several threads at once gives
// each thread the answers it gives a single caller.
inline void ExpectSameAnswersOnThreads(CESParser* parser, const std::vector<std::vector<u8>>& units) {
  struct Answer {
    s32 type, info;
    u32 rate, width, height;
  };
  auto run = [&](std::vector<Answer>* out) {
    for (const std::vector<u8>& u : units) {
      SP_FRAME_INFO rec{};
      const s32 type = parser->GetFrameType(u.data(), Length(u));
      const s32 info = parser->GetStreamInfo(u.data(), Length(u), &rec);
      out->push_back({type, info, rec.frameRate, rec.width, rec.height});
    }
  };
  std::vector<Answer> serial;
  run(&serial);
  constexpr int kThreads = 4;
  std::vector<std::vector<Answer>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(run, &results[t]);
  for (std::thread& t : threads) t.join();
  for (const auto& answers : results) {
    ASSERT_EQ(answers.size(), serial.size());
    for (size_t i = 0; i < serial.size(); ++i) {
      EXPECT_EQ(std::memcmp(&answers[i], &serial[i], sizeof(Answer)), 0) << i;
    }
  }
}

}  // namespace estest
