// Any stream parser driven the way a stream handle drives it, one block at a
// time through a CLogicData, with every record dumped (record_dump.h) with its
// stream offsets. A parser must give the same dump whatever the block sizes,
// so the same bytes are fed in several chunkings and the dumps compared.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "streamparser/core/stream_parse_base.h"

namespace jqtest {

// Makes a fresh parser, e.g. [] { return new CZRAVStream; }; the harness owns it.
using StreamParserFactory = std::function<IStreamAnalzyer*()>;

// The block sizes every parser must agree in; 0 feeds the whole input as one block.
inline constexpr size_t kStreamChunkings[] = {1, 7, 65536, 0};

struct StreamRun {
  std::vector<std::string> lines;     // one per record, with its stream offsets
  std::vector<std::string> problems;  // a failed Init, a Parse that lost bytes, an unknown status
};

// Feeds bytes in blocks of chunk bytes (0: one block) to a new parser through
// a CLogicData of extraBufferSize + 512000 bytes, as SP_CreateStream
// (extraBufferSize) allocates it. Each block is its own exactly sized heap copy,
// freed once the next block is set, so AddressSanitizer catches a read past a
// block or of a block the stream has moved on from.
StreamRun RunStreamParser(const StreamParserFactory& factory, const std::vector<u8>& bytes, size_t chunk,
                          u32 extraBufferSize = 0);

struct ChunkingResult {
  bool ok = false;
  std::string dump;     // the whole input's records, one line each, for a golden file
  std::string message;  // the first chunking that differs and where, and every problem met
};

// Runs every chunking of kStreamChunkings; ok when each gives the whole input's
// dump and no run met a problem.
ChunkingResult RunEveryChunking(const StreamParserFactory& factory, const std::vector<u8>& bytes,
                                u32 extraBufferSize = 0);

}  // namespace jqtest
