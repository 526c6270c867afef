/*
 * Feeds the same bytes to fresh parsers in several block sizes and checks that the records come
 * out the same. RunStreamParser makes one pass, moving each block through SetInput and Parse into
 * a collecting sink. RunEveryChunking takes the whole-input pass as the reference and gathers
 * every problem and difference of the passes into one message.
 */
#include "tests/support/stream_harness.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "streamparser/core/logic_data.h"
#include "tests/support/golden_file.h"
#include "tests/support/record_dump.h"

namespace jqtest {

namespace {

// Until four bytes have come no sync code can complete, and Parse answers 6.
constexpr s32 kSyncCodeBytes = 4;
// Problems kept per run; a parser that fails on every block would drown the message.
constexpr size_t kMaxProblems = 8;

void AddProblem(StreamRun* run, const std::string& text) {
  if (run->problems.size() < kMaxProblems) run->problems.push_back(text);
}

std::string ChunkName(size_t chunk) {
  return chunk == 0 ? "whole input" : std::to_string(chunk) + "-byte blocks";
}

}  // namespace

StreamRun RunStreamParser(const StreamParserFactory& factory, const std::vector<u8>& bytes, size_t chunk,
                          u32 extraBufferSize) {
  StreamRun run;
  std::unique_ptr<IStreamAnalzyer> parser(factory());
  CLogicData data;
  // The order matters: a null parser is caught before Init is called on it, and the buffer is
  // allocated first.
  if (parser == nullptr || data.Alloc(extraBufferSize) != SP_OK || parser->Init() != SP_OK) {
    AddProblem(&run, "the parser could not be made, allocated or initialised");
    return run;
  }
  RecordCollector sink(&data);
  // At least 1, so the loop step is never zero; empty input skips the loop and gives no lines.
  if (chunk == 0) chunk = std::max<size_t>(bytes.size(), 1);
  std::unique_ptr<u8[]> block;
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    // The last block may be shorter: 10 bytes in blocks of 7 give 7, then 3.
    const size_t n = std::min(chunk, bytes.size() - at);
    // The old block must outlive SetInput, which may still have to save unread bytes from it.
    std::unique_ptr<u8[]> previous = std::move(block);
    block = std::make_unique<u8[]>(n);
    std::memcpy(block.get(), bytes.data() + at, n);
    if (data.SetInput(block.get(), static_cast<s32>(n)) != SP_OK) {
      AddProblem(&run, "SetInput failed at offset " + std::to_string(at));
      // Records gathered before the failure are still checked and returned below.
      break;
    }
    previous.reset();  // the view holds what it kept of it
    const s32 r = parser->Parse(&data, &sink);
    // SP_ERR_PARAM is accepted only while the view holds fewer than four bytes, as on the first
    // three calls with 1-byte blocks. With more bytes in the view it is a problem.
    if (r != SP_OK && !(r == SP_ERR_PARAM && data.Length() < kSyncCodeBytes)) {
      AddProblem(&run,
                 "Parse of the block at offset " + std::to_string(at) + " returned " + std::to_string(r));
    }
  }
  for (size_t i = 0; i < sink.records.size(); ++i) {
    if (!IsKnownFrameStatus(sink.records[i].frameStatus)) {
      AddProblem(&run, "record " + std::to_string(i) + " has the unknown status " +
                           std::to_string(sink.records[i].frameStatus));
    }
  }
  run.lines = std::move(sink.lines);
  return run;
}

ChunkingResult RunEveryChunking(const StreamParserFactory& factory, const std::vector<u8>& bytes,
                                u32 extraBufferSize) {
  ChunkingResult result;
  const StreamRun whole = RunStreamParser(factory, bytes, 0, extraBufferSize);
  result.dump = JoinLines(whole.lines);
  result.ok = true;
  for (size_t chunk : kStreamChunkings) {
    // The reference run is reused for 0, so the whole input is parsed once, yet its own problems
    // still reach the message.
    const StreamRun run = chunk == 0 ? whole : RunStreamParser(factory, bytes, chunk, extraBufferSize);
    for (const std::string& p : run.problems) {
      result.ok = false;
      result.message += ChunkName(chunk) + ": " + p + "\n";
    }
    const std::string dump = JoinLines(run.lines);
    if (dump != result.dump) {
      result.ok = false;
      result.message +=
          ChunkName(chunk) + " differ from the whole input at " + DescribeLineDifference(result.dump, dump);
    }
  }
  return result;
}

}  // namespace jqtest
