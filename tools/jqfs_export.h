// Export of the indexed frames' payloads as elementary streams, shared by the
// export subcommand and the demo.
#pragma once

#include <cstdint>
#include <string>

#include "tools/jqfs_session.h"

namespace jqfs {

struct ExportTotals {
  uint64_t entries = 0;  // OnExportFrame calls
  uint64_t videoFrames = 0, videoBytes = 0;
  uint64_t audioFrames = 0, audioBytes = 0;
  uint64_t pictures = 0;   // still pictures, not part of the video stream
  uint64_t malformed = 0;  // records whose payload lies outside the frame
  bool complete = false;   // the last entry arrived
  std::string error;       // a write that failed, or why the export stopped
};

// Runs StartIndexExport on the session's instance and writes video and audio
// payloads to the given paths (either may be empty). Returns kExitOk or kExitError.
int ExportStreams(Session* session, const std::string& videoPath, const std::string& audioPath,
                  ExportTotals* totals);

}  // namespace jqfs
