// Any file indexed through SP_OpenFileIndex as the plug-in indexes it: every
// record the callback gets is kept with its SP_INDEX_INFO and dumped as one
// line with the index's file offsets (record_dump.h), and the end-of-index
// call is awaited with a time limit. The callback's contract is checked on
// the way: known statuses, offsets that never go back, the payload at or
// behind its frame, progress within 0..100, one end call with progress 100.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "streamparser/core/sp_types.h"

namespace jqtest {

struct IndexedRecord {
  SP_FRAME_INFO frame{};  // pointers cleared: they were valid only during the callback
  SP_INDEX_INFO index{};
  s32 progress = 0;
  std::string line;  // dump line with the index's offsets, hashes taken during the callback
};

struct FileIndexRun {
  bool opened = false;  // SP_OpenFileIndex gave a handle
  bool ended = false;   // the end-of-index call came within the time limit
  s32 endProgress = -1;
  std::vector<IndexedRecord> records;
  std::vector<std::string> problems;  // breaches of the callback's contract, a missed time limit

  std::vector<std::string> Lines() const;
  // The lines joined, one per record: what a golden file holds.
  std::string Dump() const;
};

constexpr std::chrono::milliseconds kIndexTimeLimit{60000};

// Indexes path and closes the handle once the end call came (or the limit passed: the
// close then stops the worker and waits for it). A file that does not open or is not
// recognised gives opened = false and no records.
FileIndexRun IndexFile(const std::string& path, std::chrono::milliseconds limit = kIndexTimeLimit);

}  // namespace jqtest
