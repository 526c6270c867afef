// Export of the indexed frames through the plug-in's StartIndexExport: the
// loop that drives it, and the elementary-stream export built on it, shared by
// the export subcommand, remux and the demo.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tools/jqfs_session.h"

namespace jqfs {

// The payload of a handed-over frame lies inside the frame's bytes.
bool PayloadInside(const JQ_FRAME_INFO& f);

// Video sub-types 4 to 6 are still pictures (text, JPEG, bitmap), not part of
// the video stream.
bool IsStillPicture(const JQ_FRAME_INFO& f);

// What an export has done so far; the handler updates it.
struct ExportProgress {
  uint64_t entries = 0;   // OnExportFrame calls
  uint64_t bytes = 0;     // bytes handled, for the progress line
  bool complete = false;  // the last entry arrived
  bool done = false;      // the handler needs nothing more
  std::string error;      // a write that failed, or why the export stopped
};

// Called on the export thread for each entry handed over, in index order, one
// call at a time; its pointers are valid during the call only.
using ExportHandler = std::function<void(const JQ_INDEX_ENTRY& e, ExportProgress* progress)>;

// Runs StartIndexExport on the session's instance, hands every entry to
// handler and shows a progress line (label, then the share of expected
// entries handled) until the last entry, an error, the handler's done, an
// interruption or a stall. Returns kExitOk, or kExitError when the export
// could not be started; errors of the handler are left in progress->error.
int DriveExport(Session* session, const std::string& label, size_t expected, const ExportHandler& handler,
                ExportProgress* progress);

struct ExportTotals {
  uint64_t entries = 0;  // OnExportFrame calls
  uint64_t videoFrames = 0, videoBytes = 0;
  uint64_t audioFrames = 0, audioBytes = 0;
  uint64_t pictures = 0;   // still pictures, not part of the video stream
  uint64_t malformed = 0;  // records whose payload lies outside the frame
  bool complete = false;   // the last entry arrived
  std::string error;       // a write that failed, or why the export stopped
};

// Writes video and audio payloads to the given paths (either may be empty).
// Returns kExitOk or kExitError.
int ExportStreams(Session* session, const std::string& videoPath, const std::string& audioPath,
                  ExportTotals* totals);

}  // namespace jqfs
