// The subcommands. Each returns an exit code (jqfs_output.h).
#pragma once

#include <optional>
#include <string>

#include "tools/jqfs_session.h"

namespace jqfs {

struct InfoOptions {
  std::string file;
  bool json = false;
  bool csv = false;
};
struct IndexOptions {
  std::string file;
  std::string save;
  bool json = false;
};
struct FramesOptions {
  std::string file;
  bool json = false;
  bool csv = false;
  std::string type;  // video, audio or data; empty for all
  bool keyOnly = false;
  std::string from;  // TIME; empty for the start
  std::string to;    // TIME (frames before it); empty for the end
};
struct PlayOptions {
  std::string file;
  double speed = 1.0;
  bool reverse = false;
  std::string from;
  double seconds = 0;  // 0: until the end of the stream
  bool json = false;
  bool frameLines = false;  // with json: one line per delivered frame, then the summary
};
struct ExportOptions {
  std::string file;
  std::string video;
  std::string audio;
  bool json = false;
};
struct CutOptions {
  std::string file;
  std::string from;
  std::string to;
  std::string output;
};
struct PreviewOptions {
  std::string file;
  std::string at;
  std::string output;
  bool exact = false;  // PNG/JPEG: decode forward to the picture at the time, not its key frame
};
struct RemuxOptions {
  std::string file;
  std::string output;  // .mp4 or .mkv
  std::string from;    // TIME; empty for the start
  std::string to;      // TIME (frames before it); empty for the end
  bool noAudio = false;
  bool json = false;
};
struct TimelineOptions {
  std::string file;
  std::string output;
  int width = 1200;
};
struct GenOptions {
  std::string format;
  std::string output;
  unsigned seconds = 60;
  std::string damage = "none";
};
struct DemoOptions {
  unsigned seconds = 60;
};

int RunInfo(const GlobalOptions& g, const InfoOptions& o);
int RunIndex(const GlobalOptions& g, const IndexOptions& o);
int RunFrames(const GlobalOptions& g, const FramesOptions& o);
int RunPlay(const GlobalOptions& g, const PlayOptions& o);
int RunExport(const GlobalOptions& g, const ExportOptions& o);
int RunCut(const GlobalOptions& g, const CutOptions& o);
int RunPreview(const GlobalOptions& g, const PreviewOptions& o);
int RunRemux(const GlobalOptions& g, const RemuxOptions& o);
int RunTimeline(const GlobalOptions& g, const TimelineOptions& o);
int RunGen(const GenOptions& o);
int RunDemo(const GlobalOptions& g, const DemoOptions& o);

// A TIME argument placed in a recording; reports the error and returns nullopt
// when it is malformed or lies outside the recording.
std::optional<uint32_t> TimeInRecording(const Recording& rec, const std::string& text, const char* what);

// output is not the recording (by any path or link) and its folder may be
// written to; otherwise reports why not.
bool OutputAllowed(const std::string& output, const std::string& recording);

// jqfs was built with FFmpeg's libraries: remux and PNG/JPEG previews.
constexpr bool kHaveFfmpeg =
#ifdef JQFS_HAVE_FFMPEG
    true;
#else
    false;
#endif

// Damage kinds that gen knows, for its help text.
std::string GenDamageKinds();

}  // namespace jqfs
