// Runs the built jqfs as a user would, with its standard output and standard
// error captured apart, and checks machine-readable output against the
// published schema.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/h264_sample.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zrav_writer.h"

namespace jqfstest {

struct RunResult {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
  bool timedOut = false;
};

// Runs jqfs with args; env entries ("NAME=value") are added to the environment.
// A run that outlives timeout is killed and reported as timed out.
RunResult RunJqfs(const std::vector<std::string>& args,
                  std::chrono::seconds timeout = std::chrono::seconds(120),
                  const std::vector<std::string>& env = {});

// Runs another copy of jqfs (or any program) the same way.
RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                     std::chrono::seconds timeout = std::chrono::seconds(120));

// RunJqfs that calls watch with the standard output received so far each time
// more of it arrives, while jqfs still runs.
RunResult RunJqfsWatching(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::function<void(const std::string& out)>& watch,
                          std::chrono::seconds timeout = std::chrono::seconds(120));

// The directory of the jqfs executable (the noisy test module lies there).
std::string JqfsDir();
// ffprobe is on the PATH.
bool HaveFfprobe();
// What ffprobe decodes of the first video stream of an elementary-stream file:
// "width,height,frames", or its error text (empty when it printed nothing).
std::string DecodedVideo(const std::string& path);

// The lines of text, without their line breaks.
std::vector<std::string> Lines(const std::string& text);

// The published schema, and a check of a document against one of its $defs:
// type, enum, required, properties, additionalProperties false, items, anyOf,
// $ref. Returns the first mismatch, or an empty string.
const nlohmann::json& Schema();
std::string SchemaMismatch(const nlohmann::json& doc, const std::string& def);

// A ZRAV recording written with the fixture writer: seconds of 25 fps video
// (a key frame every second) with 40 ms audio blocks, the committed samples
// as payloads. Returns the builder's frame offsets.
std::vector<uint64_t> WriteRecording(const std::string& path, unsigned seconds,
                                     const jqtest::ZravStreamOptions& options = jqtest::ZravSampleOptions());

// Every line of a JSON Lines text, parsed; a line that is not JSON fails the test.
std::vector<nlohmann::json> JsonLines(const std::string& text);

// Two recordings one after the other in one file, each with its own options
// and number of video frames; returns the offset where the second begins.
uint64_t WriteTwoRecordings(const std::string& path, const jqtest::ZravStreamOptions& first,
                            uint32_t firstFrames, const jqtest::ZravStreamOptions& second,
                            uint32_t secondFrames);

// 2017-07-03 11:10:37 (TZ is UTC in the tests), the writer's first frame.
constexpr uint32_t kRecordingStart = 1499080237;

}  // namespace jqfstest
