// play: frames through the real media timer into a sink, with statistics.
#include "tools/jqfs_commands.h"
#include "tools/jqfs_output.h"
#include "tools/jqfs_play.h"
#include "tools/jqfs_report.h"
#include "tools/jqfs_time.h"

namespace jqfs {

// Resolves a TIME argument against a recording; reports and returns nullopt when
// it is malformed or outside the recording.
std::optional<uint32_t> TimeInRecording(const Recording& rec, const std::string& text, const char* what) {
  // Without a range there is no start to resolve the text against and no limits to check it with.
  if (!rec.hasRange) {
    Error(rec.file.path + ": the recording has no time range, so " + what + " cannot be placed");
    return std::nullopt;
  }
  std::string error;
  std::optional<uint32_t> t = ParseTime(text, rec.start, &error);
  if (!t) {
    Error(std::string(what) + ": " + error);
    return std::nullopt;
  }
  // Both ends belong to the recording, so its exact start and end are accepted.
  if (*t < rec.start || *t > rec.end) {
    Error(std::string(what) + ": " + FormatLocal(*t) + " lies outside the recording (" +
          FormatLocal(rec.start) + " to " + FormatLocal(rec.end) + ")");
    return std::nullopt;
  }
  return t;
}

int RunPlay(const GlobalOptions& g, const PlayOptions& o) {
  Module module;
  Session session(&module);
  if (LoadAndIndex(g, o.file, &module, &session) != kExitOk) return kExitError;
  const Recording& rec = session.Rec();
  IJQSourceStream* stream = session.GetSource().Stream();

  std::optional<uint32_t> from;
  if (!o.from.empty()) {
    from = TimeInRecording(rec, o.from, "--from");
    if (!from) return kExitError;
  } else if (o.reverse && rec.hasRange) {
    // Reverse playback without --from begins at the end. Without a time range from stays empty and
    // no seek is made.
    from = rec.end;
  }
  // Direction and speed are set before the seek and the start, so they already hold for the first
  // frame delivered.
  stream->SetDirection(o.reverse ? 1 : 0, 0);
  stream->SetSpeed(static_cast<float>(o.speed));
  if (from) {
    JQ_DATETIME when = DateTimeOf(*from);
    if (stream->Seek(&when) != 0) {
      Error("--from: no key frame at or before " + FormatLocal(*from));
      return kExitError;
    }
  }
  PlaySink sink;
  sink.NewSegment();
  if (o.frameLines) sink.WriteFrameLines(o.speed);
  const std::string failed = StartPlayback(&session.GetSource(), &sink);
  if (!failed.empty()) {
    Error(failed);
    return kExitError;
  }
  bool stalled = false;
  const PlayStats stats = PlayFor(&sink, o.seconds, &stalled);
  // Must come before the function returns: sink is declared after session and so is destroyed
  // first, and no frame may reach it after that.
  stream->Stop();
  // A stall is only a warning; the statistics gathered so far are still printed and the exit code
  // stays kExitOk.
  if (stalled) Warning("delivery stalled: no frame arrived for a long time; playback was stopped");
  // The frame lines are already on the output, so the summary has to be one more line of the same
  // stream and carries its format version itself.
  if (o.json && o.frameLines) {
    // JSON Lines: the summary is the last line.
    nlohmann::json summary = PlayJson(stats, o.speed, o.reverse);
    summary["format_version"] = kJsonFormatVersion;
    DataWrite(JsonText(summary) + "\n");
  } else if (o.json) {
    WriteJson(PlayJson(stats, o.speed, o.reverse));
  } else {
    DataWrite(PlayText(stats, o.speed, o.reverse));
  }
  return kExitOk;
}

}  // namespace jqfs
