// Golden files: a text compared with tests/data/golden/<name>, rewritten from
// the text instead when the environment has JQ_UPDATE_GOLDEN=1 (after a change
// of behaviour on purpose; review the diff before committing it).
#pragma once

#include <string>

namespace jqtest {

struct GoldenResult {
  bool ok = false;
  std::string message;  // what differs, or how to create a missing file
};

// Compares text with the golden file name (a path below tests/data/golden/).
GoldenResult CompareWithGolden(const std::string& text, const std::string& name);

// Where two texts first part, line by line: the line number and both lines,
// or which one ends early. Empty when they are equal.
std::string DescribeLineDifference(const std::string& want, const std::string& got);

}  // namespace jqtest

// In a test: EXPECT_MATCHES_GOLDEN(JoinLines(lines), "zrav_small.dump");
#define EXPECT_MATCHES_GOLDEN(text, name)                                              \
  do {                                                                                 \
    const ::jqtest::GoldenResult jq_golden_ = ::jqtest::CompareWithGolden(text, name); \
    EXPECT_TRUE(jq_golden_.ok) << jq_golden_.message;                                  \
  } while (0)
