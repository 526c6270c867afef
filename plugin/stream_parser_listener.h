// How the scanner reports to its file source. Every pointer argument is valid
// only during the call; the listener copies what it keeps.
#pragma once

#include "base/jq_types.h"
#include "include/JQ_FileSource.h"

class IStreamParserListener {
 public:
  virtual ~IStreamParserListener() = default;
  // Once per usable indexed frame, in file order, on the parser library's worker thread.
  virtual void OnIndexEntry(JQ_INDEX_ENTRY* entry) = 0;
  // Once, when the parser library's end-of-index call arrives (also after a stop or failure).
  virtual void OnIndexDone() = 0;
  // The file could not be handed to the parser library's indexing; on the scanner thread.
  virtual void OnIndexFailed() = 0;
  // After each record handled while a stop is asked; on the worker thread.
  virtual void OnIndexStopped() = 0;
  // After the time-range scan unless a stop was asked; (0, 0) when nothing usable was found.
  virtual void OnTimeRange(u32 start, u32 end) = 0;
};
