/*
 * Compares a text byte for byte with a stored file, or overwrites that file when the environment
 * asks for it. A mismatch is narrowed to the first differing line by counting newlines up to the
 * first unequal byte, then fetching that line from both texts.
 */
#include "tests/support/golden_file.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/h264_sample.h"

namespace jqtest {

namespace {

bool UpdateRequested() {
  const char* value = std::getenv("JQ_UPDATE_GOLDEN");
  // Just the exact value "1" counts; an empty value or "true" leaves the comparison on.
  return value != nullptr && std::string(value) == "1";
}

// Line n (from 1) of text, without its newline; false past the end.
bool LineAt(const std::string& text, size_t n, std::string* line) {
  std::istringstream in(text);
  for (size_t i = 1; std::getline(in, *line); ++i) {
    if (i == n) return true;
  }
  return false;
}

size_t FirstDifferentLine(const std::string& a, const std::string& b) {
  size_t line = 1;
  for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    if (a[i] == '\n') ++line;
  }
  return line;
}

}  // namespace

std::string DescribeLineDifference(const std::string& want, const std::string& got) {
  if (want == got) return {};
  const size_t n = FirstDifferentLine(want, got);
  std::string wantLine, gotLine;
  const bool hasWant = LineAt(want, n, &wantLine);
  const bool hasGot = LineAt(got, n, &gotLine);
  std::string out = "line " + std::to_string(n) + ":\n";
  out += hasWant ? "  want: " + wantLine + "\n" : "  want: (end of text)\n";
  out += hasGot ? "  got:  " + gotLine + "\n" : "  got:  (end of text)\n";
  return out;
}

GoldenResult CompareWithGolden(const std::string& text, const std::string& name) {
  const std::string path = TestDataPath("golden/" + name);
  GoldenResult result;
  if (UpdateRequested()) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Closing flushes the buffer first, so the stream state also covers write errors that show up
    // late.
    result.ok = static_cast<bool>(out);
    result.message = result.ok ? "rewrote " + path : "cannot write " + path;
    return result;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.message =
        "golden file " + path + " is missing; run the test once with JQ_UPDATE_GOLDEN=1 to write it";
    return result;
  }
  std::stringstream golden;
  golden << in.rdbuf();
  result.ok = golden.str() == text;
  if (!result.ok) {
    result.message = "differs from " + path + " at " + DescribeLineDifference(golden.str(), text) +
                     "(JQ_UPDATE_GOLDEN=1 rewrites it after a change on purpose)";
  }
  return result;
}

}  // namespace jqtest
